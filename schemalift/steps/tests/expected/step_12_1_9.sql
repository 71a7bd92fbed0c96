UPDATE TmplData SET `value` = 'false' WHERE `element` = 'iis_app_pool_addons' AND `value` IS NULL AND `tmpl_id` IN (SELECT id FROM Templates WHERE type = 'domain')
SELECT t.id FROM Templates AS t LEFT JOIN TmplData AS td ON (t.id = td.tmpl_id AND td.element = 'iis_app_pool_addons') WHERE td.tmpl_id IS NULL AND t.type = 'domain'
INSERT INTO TmplData (`tmpl_id`, `element`, `value`) VALUES (1, 'iis_app_pool_addons', 'false')
INSERT INTO TmplData (`tmpl_id`, `element`, `value`) VALUES (3, 'iis_app_pool_addons', 'false')
INSERT INTO TmplData (`tmpl_id`, `element`, `value`) VALUES (4, 'iis_app_pool_addons', 'false')
INSERT INTO TmplData (`tmpl_id`, `element`, `value`) VALUES (5, 'iis_app_pool_addons', 'false')
INSERT INTO `IisAppPoolDomains` (`domainId`, `poolId`) SELECT d.id, wp.poolId FROM `domains` d JOIN `IisAppPoolDomains` wp ON d.webspace_id = wp.domainId LEFT JOIN `IisAppPoolDomains` p ON d.id = p.domainId WHERE d.webspace_id <> 0 AND d.htype <> 'none' AND p.poolId IS NULL
ALTER TABLE `BackupsScheduled` MODIFY COLUMN `split_size` bigint(20) unsigned NOT NULL DEFAULT '0'

SELECT `val` FROM `misc` WHERE `param` = 'upgrade_11_1_0_created_MailServerProperties'
INSERT INTO `misc` (`param`, `val`) VALUES ('upgrade_11_1_0_created_MailServerProperties', 'true')
SELECT `param`, `val` FROM `misc` WHERE `param` IN ('spf_enabled', 'spf_behavior', 'spf_guess', 'spf_rules', 'spf_exp', 'disable_pop_auth', 'disable_smtp_auth', 'message_submission', 'message_submission_ip', 'poplock_time', 'rbl', 'rbl_server', 'spf_rule', 'relay', 'domain_keys_sign', 'domain_keys_verify', 'ml_size')
DELETE FROM `MailServerProperties` WHERE `name`='ml_size' AND `serviceNodeId`=1
INSERT INTO `MailServerProperties` (`serviceNodeId`, `name`, `value`) VALUES (1, 'ml_size', '')
DELETE FROM `misc` WHERE `param`='ml_size'
DELETE FROM `MailServerProperties` WHERE `name`='rbl_server' AND `serviceNodeId`=1
INSERT INTO `MailServerProperties` (`serviceNodeId`, `name`, `value`) VALUES (1, 'rbl_server', 'zen.example.org\'; DROP TABLE misc; --')
DELETE FROM `misc` WHERE `param`='rbl_server'
DELETE FROM `MailServerProperties` WHERE `name`='relay' AND `serviceNodeId`=1
INSERT INTO `MailServerProperties` (`serviceNodeId`, `name`, `value`) VALUES (1, 'relay', 'closed')
DELETE FROM `misc` WHERE `param`='relay'
DELETE FROM `MailServerProperties` WHERE `name`='spf_enabled' AND `serviceNodeId`=1
INSERT INTO `MailServerProperties` (`serviceNodeId`, `name`, `value`) VALUES (1, 'spf_enabled', 'true')
DELETE FROM `misc` WHERE `param`='spf_enabled'
DELETE FROM `MailServerProperties` WHERE `name`='spf_exp' AND `serviceNodeId`=1
INSERT INTO `MailServerProperties` (`serviceNodeId`, `name`, `value`) VALUES (1, 'spf_exp', 'Rejected 🚫 by \"SPF\": <%{i}> & \\ back\nslash')
DELETE FROM `misc` WHERE `param`='spf_exp'
DELETE FROM `MailServerProperties` WHERE `name`='spf_rule' AND `serviceNodeId`=1
INSERT INTO `MailServerProperties` (`serviceNodeId`, `name`, `value`) VALUES (1, 'spf_rule', '')
DELETE FROM `misc` WHERE `param`='spf_rule'
DELETE FROM `MailServerProperties` WHERE `name`='spf_rules' AND `serviceNodeId`=1
INSERT INTO `MailServerProperties` (`serviceNodeId`, `name`, `value`) VALUES (1, 'spf_rules', 'include:_spf.example.com')
DELETE FROM `misc` WHERE `param`='spf_rules'
SELECT val FROM misc WHERE (param = 'shared_ssl_domain')
SELECT name FROM domains WHERE id = 1
SELECT id FROM SharedSslDomains WHERE clientId = 0 AND domainId = 1 AND serviceNodeId = 1
INSERT INTO `SharedSslDomains` (clientId, domainId) VALUES (0, 1)
SELECT `cl_id`, `val` FROM `cl_param` WHERE `param` = 'shared_ssl_domain'
SELECT name FROM domains WHERE id = 2
SELECT id FROM SharedSslDomains WHERE clientId = 3 AND domainId = 2 AND serviceNodeId = 1
INSERT INTO `SharedSslDomains` (clientId, domainId) VALUES (3, 2)
SELECT id FROM SharedSslDomains WHERE clientId = 0 AND serviceNodeId = 1
SELECT c.id FROM clients c JOIN domains d ON c.id = d.cl_id WHERE d.id = 1
SELECT id FROM SharedSslDomains WHERE clientId = 3 AND serviceNodeId = 1
SELECT c.id FROM clients c JOIN domains d ON c.id = d.cl_id WHERE d.id = 3
SELECT id FROM SharedSslDomains WHERE clientId = 4 AND serviceNodeId = 1
SELECT `val` FROM `misc` WHERE `param` = 'upgrade_11_1_0_created_IisAppPoolsPolicy'
INSERT INTO `misc` (`param`, `val`) VALUES ('upgrade_11_1_0_created_IisAppPoolsPolicy', 'true')
SELECT `val` FROM `misc` WHERE `param` = 'upgrade_11_1_0_created_IisAppPools'
INSERT INTO `misc` (`param`, `val`) VALUES ('upgrade_11_1_0_created_IisAppPools', 'true')
SELECT `val` FROM `misc` WHERE `param` = 'upgrade_11_1_0_created_IisAppPoolDomains'
INSERT INTO `misc` (`param`, `val`) VALUES ('upgrade_11_1_0_created_IisAppPoolDomains', 'true')
SELECT `val` FROM `misc` WHERE `param` = 'upgrade_11_1_0_converted_IisAppPools'
SELECT mode FROM IisAppPoolsPolicy WHERE serviceNodeId = 1
SELECT val FROM misc WHERE (param = 'iis_app_pool_mode)')
INSERT INTO IisAppPoolsPolicy (serviceNodeId, mode) VALUES(1, 'shared')
select `id` from clients where `type`='admin'
SELECT id FROM IisAppPools WHERE serviceNodeId = 1 AND ownerType = 'client' AND ownerId = 1
select `id` from clients where `type`='admin'
INSERT INTO IisAppPools (`ownerId`, `identity`) VALUES(1, 'IWAM_tovix(default)')
SELECT d.domainId, p.ownerType FROM IisAppPoolDomains d JOIN IisAppPools p ON p.id = d.poolId
SELECT d.id, su.login FROM domains d JOIN hosting h ON d.id = h.dom_id JOIN sys_users su ON su.id = h.sys_user_id JOIN dom_param dp ON d.id = dp.dom_id WHERE d.webspace_id = 0 AND dp.param = 'iis_app_pool' AND dp.val = 'true'
SELECT id FROM IisAppPools WHERE serviceNodeId = 1 AND ownerType = 'domain' AND ownerId = 2
INSERT INTO IisAppPools (`ownerType`, `ownerId`, `identity`) VALUES('domain', 2, 'IWPD_2(mueller)')
INSERT INTO `IisAppPoolDomains` (poolId, domainId) VALUES(2, 2)
DELETE FROM `dom_param` WHERE param = 'iis_app_pool' AND val = 'true'
SELECT c.id as clientId, c.login, d.id as domainId, d.webspace_id, d.htype FROM clients c JOIN cl_param cp ON c.id = cp.cl_id LEFT JOIN domains d ON c.id = d.cl_id WHERE cp.param = 'iis_app_pool' AND cp.val = 'true'
SELECT id FROM IisAppPools WHERE serviceNodeId = 1 AND ownerType = 'client' AND ownerId = 4
select `id` from clients where `type`='admin'
INSERT INTO IisAppPools (`ownerId`, `identity`) VALUES(4, 'IWPC_4(ivan)')
INSERT INTO `IisAppPoolDomains` (poolId, domainId) VALUES(3, 3)
INSERT INTO `IisAppPoolDomains` (poolId, domainId) VALUES(3, 44)
INSERT INTO `IisAppPoolDomains` (poolId, domainId) VALUES(3, 45)
DELETE FROM `cl_param` WHERE param = 'iis_app_pool' AND val = 'true'
select `id` from clients where `type`='admin'
SELECT id FROM IisAppPools WHERE serviceNodeId = 1 AND ownerType = 'client' AND ownerId = 1
SELECT id FROM domains WHERE webspace_id = 0 AND htype <> 'none'
INSERT INTO `IisAppPoolDomains` (poolId, domainId) VALUES(1, 1)
INSERT INTO `IisAppPoolDomains` (poolId, domainId) VALUES(1, 46)
INSERT INTO `misc` (`param`, `val`) VALUES ('upgrade_11_1_0_converted_IisAppPools', 'true')
DELETE FROM `ServiceNodeProperties` WHERE `serviceNodeId` = 1 AND `name` = 'server.configuration.synced'
UPDATE `PhpSettingsParameters` SET `value` = '{DOCROOT}\\;{TMP}\\' WHERE `name` = 'open_basedir' AND `value` = '{DOCROOT}\\'

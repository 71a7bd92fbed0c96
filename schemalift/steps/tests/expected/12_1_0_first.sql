ALTER TABLE `accounts` MODIFY `password` text NULL 
SHOW INDEXES FROM `APSApplicationItems` WHERE Key_name = 'pkg_id'
ALTER TABLE `APSApplicationItems` ADD  INDEX `pkg_id` (`pkg_id`)
SHOW INDEXES FROM `APSClientApplicationItems` WHERE Key_name = 'client_id'
SHOW INDEXES FROM `APSClientApplicationItems` WHERE Key_name = 'app_item_id'
ALTER TABLE `APSClientApplicationItems`  ADD INDEX `client_id` (`client_id`)
ALTER TABLE `BackupsScheduled` ALTER `repository` SET DEFAULT 'local'
ALTER TABLE `BackupsScheduled` ALTER `suspend` SET DEFAULT 'false'
SHOW INDEXES FROM `clients` WHERE Key_name = 'parent_id'
SHOW INDEXES FROM `clients` WHERE Key_name = 'account_id'
SHOW INDEXES FROM `clients` WHERE Key_name = 'limits_id'
SHOW INDEXES FROM `clients` WHERE Key_name = 'params_id'
SHOW INDEXES FROM `clients` WHERE Key_name = 'perm_id'
SHOW INDEXES FROM `clients` WHERE Key_name = 'pool_id'
SHOW INDEXES FROM `clients` WHERE Key_name = 'logo_id'
SHOW INDEXES FROM `clients` WHERE Key_name = 'tmpl_id'
SHOW INDEXES FROM `clients` WHERE Key_name = 'sapp_pool_id'
ALTER TABLE `clients`  ADD INDEX `parent_id` (`parent_id`), ADD INDEX `limits_id` (`limits_id`), ADD INDEX `params_id` (`params_id`), ADD INDEX `perm_id` (`perm_id`), ADD INDEX `logo_id` (`logo_id`), ADD INDEX `tmpl_id` (`tmpl_id`), ADD INDEX `sapp_pool_id` (`sapp_pool_id`)
SHOW INDEXES FROM `db_users` WHERE Key_name = 'account_id'
ALTER TABLE `db_users` ADD  INDEX `account_id` (`account_id`)
SHOW INDEXES FROM `domain_aliases` WHERE Key_name = 'dns_zone_id'
ALTER TABLE `domain_aliases` ADD  INDEX `dns_zone_id` (`dns_zone_id`)
SHOW INDEXES FROM `domains` WHERE Key_name = 'cert_rep_id'
SHOW INDEXES FROM `domains` WHERE Key_name = 'limits_id'
SHOW INDEXES FROM `domains` WHERE Key_name = 'params_id'
ALTER TABLE `domains`  ADD INDEX `cert_rep_id` (`cert_rep_id`), ADD INDEX `limits_id` (`limits_id`), ADD INDEX `params_id` (`params_id`)
SHOW INDEXES FROM `DomainServices` WHERE Key_name = 'dom_id'
SHOW INDEXES FROM `DomainServices` WHERE Key_name = 'parameters_id'
ALTER TABLE `DomainServices`  ADD INDEX `dom_id` (`dom_id`), ADD INDEX `parameters_id` (`parameters_id`)
SHOW INDEXES FROM `event_handlers` WHERE Key_name = 'action_id'
ALTER TABLE `event_handlers` ADD  INDEX `action_id` (`action_id`)
SHOW INDEXES FROM `IP_Addresses` WHERE Key_name = 'ssl_certificate_id'
SHOW INDEXES FROM `IP_Addresses` WHERE Key_name = 'default_domain_id'
ALTER TABLE `IP_Addresses`  ADD INDEX `ssl_certificate_id` (`ssl_certificate_id`), ADD INDEX `default_domain_id` (`default_domain_id`)
SHOW INDEXES FROM `log_actions` WHERE Key_name = 'action_id'
ALTER TABLE `log_actions` ADD  INDEX `action_id` (`action_id`)
SHOW INDEXES FROM `mail` WHERE Key_name = 'account_id'
SHOW INDEXES FROM `mail` WHERE Key_name = 'perm_id'
ALTER TABLE `mail`  ADD INDEX `account_id` (`account_id`), ADD INDEX `perm_id` (`perm_id`)
SHOW INDEXES FROM `MailLists` WHERE Key_name = 'dom_id'
ALTER TABLE `MailLists` ADD  INDEX `dom_id` (`dom_id`)
SHOW INDEXES FROM `Notifications` WHERE Key_name = 'note_id'
ALTER TABLE `Notifications` ADD  INDEX `note_id` (`note_id`)
SHOW INDEXES FROM `pd_users` WHERE Key_name = 'account_id'
ALTER TABLE `pd_users` ADD  INDEX `account_id` (`account_id`)
SHOW INDEXES FROM `report_auto` WHERE Key_name = 'report_id'
SHOW INDEXES FROM `report_auto` WHERE Key_name = 'client'
SHOW INDEXES FROM `report_auto` WHERE Key_name = 'domain'
ALTER TABLE `report_auto`  ADD INDEX `report_id` (`report_id`), ADD INDEX `domain` (`domain`)
SHOW INDEXES FROM `report_section` WHERE Key_name = 'report_id'
ALTER TABLE `report_section` ADD  INDEX `report_id` (`report_id`)
ALTER TABLE `sa_conf` MODIFY `mailname` varchar(501) NOT NULL 
SHOW INDEXES FROM `SessionContexts` WHERE Key_name = 'sessionId'
ALTER TABLE `SessionContexts` ADD  INDEX `sessionId` (`sessionId`)
SHOW INDEXES FROM `Skins` WHERE Key_name = 'place'
ALTER TABLE `Skins` ADD  INDEX `place` (`place`)
SHOW INDEXES FROM `subdomains` WHERE Key_name = 'sys_user_id'
ALTER TABLE `subdomains` ADD  INDEX `sys_user_id` (`sys_user_id`)
SHOW INDEXES FROM `sys_users` WHERE Key_name = 'account_id'
ALTER TABLE `sys_users` ADD  INDEX `account_id` (`account_id`)
SHOW INDEXES FROM `WebApps` WHERE Key_name = 'domain_service_id'
ALTER TABLE `WebApps` ADD  INDEX `domain_service_id` (`domain_service_id`)

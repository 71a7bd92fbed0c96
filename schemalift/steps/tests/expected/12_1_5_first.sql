DELETE FROM cl_param WHERE param LIKE 'feature_%'
UPDATE `custom_buttons` SET `options` = 0 WHERE `options` IS NULL
UPDATE `disk_usage` SET `mysql_dbases` = 0 WHERE `mysql_dbases` IS NULL
UPDATE `disk_usage` SET `mssql_dbases` = 0 WHERE `mssql_dbases` IS NULL
UPDATE `dns_zone` SET `serial` = '0' WHERE `serial` IS NULL
UPDATE `DomainServices` SET `status` = 0 WHERE `status` IS NULL
UPDATE `event_handlers` SET `priority` = 0 WHERE `priority` IS NULL
UPDATE `sys_users` SET `quota` = 0 WHERE `quota` IS NULL
UPDATE `WebApps` SET `status` = 0 WHERE `status` IS NULL
DELETE FROM `longtaskparams`
DELETE FROM `longtasks`
ALTER TABLE `APSCatalogUpdates`  MODIFY `package_name` varchar(255) NULL, MODIFY `package_version` varchar(30) NULL, MODIFY `package_release` varchar(30) NULL, MODIFY `update_name` varchar(255) NULL, MODIFY `update_version` varchar(30) NULL, MODIFY `update_release` varchar(30) NULL, MODIFY `update_vendor` varchar(255) NULL, MODIFY `update_packager` varchar(255) NULL
ALTER TABLE `APSLicenseTypes` MODIFY `description` varchar(255) NULL 
ALTER TABLE `ApsTokens`  MODIFY `id` int(10) unsigned NOT NULL AUTO_INCREMENT, MODIFY `subscriptionId` int(10) unsigned NOT NULL, MODIFY `instanceId` int(10) unsigned NULL
ALTER TABLE `BackupsScheduled`  MODIFY `rotation` int(11) NOT NULL DEFAULT '0', MODIFY `prefix` varchar(255) NULL, MODIFY `email` varchar(255) NULL
ALTER TABLE `certificates`  MODIFY `csr` blob NULL, MODIFY `pvt_key` blob NULL, MODIFY `cert` blob NULL, MODIFY `ca_cert` blob NULL
ALTER TABLE `clients` ALTER `guid` SET DEFAULT '00000000-0000-0000-0000-000000000000'
ALTER TABLE `custom_buttons`  MODIFY `id` int(10) unsigned NOT NULL AUTO_INCREMENT, MODIFY `options` int(10) unsigned NOT NULL DEFAULT '0'
ALTER TABLE `data_bases` MODIFY `name` varchar(64) NOT NULL 
ALTER TABLE `DatabaseServers`  MODIFY `host` varchar(63) NOT NULL, MODIFY `port` varchar(63) NOT NULL
ALTER TABLE `db_users` MODIFY `login` varchar(128) NOT NULL 
ALTER TABLE `disk_usage`  MODIFY `mysql_dbases` bigint(20) unsigned NOT NULL DEFAULT '0', MODIFY `mssql_dbases` bigint(20) unsigned NOT NULL DEFAULT '0'
ALTER TABLE `dns_zone` MODIFY COLUMN `serial` varchar(12) NOT NULL DEFAULT '0'
ALTER TABLE `domains` ALTER `guid` SET DEFAULT '00000000-0000-0000-0000-000000000000'
ALTER TABLE `DomainServices` MODIFY COLUMN `status` bigint(20) NOT NULL DEFAULT '0'
ALTER TABLE `event_handlers` MODIFY COLUMN `priority` int(10) unsigned NOT NULL DEFAULT '0'
ALTER TABLE `ApiRpcCallsStat` MODIFY `Version` varchar(7) NOT NULL 
ALTER TABLE `externalWebmails`  MODIFY `name` varchar(255) NULL, MODIFY `url` varchar(255) NULL
ALTER TABLE `Limits`  MODIFY `limit_name` varchar(255) NOT NULL, MODIFY `value` varchar(255) NULL
ALTER TABLE `longtaskparams` MODIFY `val` mediumtext NULL 
ALTER TABLE `mail` MODIFY `userId` int(10) unsigned NULL 
ALTER TABLE `Notifications`  MODIFY `status` varchar(1) NOT NULL, MODIFY `send2admin` varchar(1) NOT NULL, MODIFY `send2reseller` varchar(1) NULL, MODIFY `send2client` varchar(1) NOT NULL, MODIFY `send2dlu` varchar(1) NOT NULL, MODIFY `send2email` varchar(1) NOT NULL
ALTER TABLE `Parameters`  MODIFY `parameter` varchar(255) NOT NULL, MODIFY `value` varchar(255) NULL
ALTER TABLE `pd_users` MODIFY `login` varchar(20) NOT NULL 
ALTER TABLE `Permissions`  MODIFY `permission` varchar(255) NOT NULL, MODIFY `value` varchar(255) NULL
ALTER TABLE `Subscriptions` MODIFY `uuid` varchar(36) NULL 
ALTER TABLE `PhpSettings`  MODIFY `id` int(10) unsigned NOT NULL AUTO_INCREMENT, MODIFY `noteId` int(10) unsigned NOT NULL DEFAULT '0'
ALTER TABLE `PhpSettingsParameters` MODIFY COLUMN `id` int(10) unsigned NOT NULL DEFAULT '0'
ALTER TABLE `PlanItems` MODIFY `uuid` varchar(36) NOT NULL 
ALTER TABLE `ServiceNodes` MODIFY `id` int(10) unsigned NOT NULL AUTO_INCREMENT
ALTER TABLE `ServiceInstances` MODIFY `reference` varchar(255) NULL 
ALTER TABLE `sessions`  MODIFY `login` varchar(255) NULL, MODIFY `login_time` int(10) unsigned NULL, MODIFY `modified` int(10) unsigned NULL, MODIFY `lifetime` int(10) unsigned NULL
ALTER TABLE `suspend_handler_history` MODIFY `session_id` varchar(255) NULL 
ALTER TABLE `sys_users` MODIFY COLUMN `quota` bigint(20) unsigned NOT NULL DEFAULT '0'
ALTER TABLE `TmplData`  MODIFY `element` varchar(255) NOT NULL, MODIFY `value` varchar(255) NOT NULL
ALTER TABLE `WebApps` MODIFY COLUMN `status` int(20) NOT NULL DEFAULT '0'
ALTER TABLE `smb_apsBundleFilters` MODIFY `id` int(10) unsigned NOT NULL AUTO_INCREMENT
ALTER TABLE `smb_apsBundleFilterItems`  MODIFY `id` int(10) unsigned NOT NULL AUTO_INCREMENT, MODIFY `propertyName` varchar(255) NULL, MODIFY `propertyValue` varchar(255) NULL

ALTER TABLE `certificates` ALTER `cert_file` SET DEFAULT ''
ALTER TABLE `certificates` ALTER `ca_file` SET DEFAULT ''
ALTER TABLE `certificates` ALTER `name` SET DEFAULT ''
ALTER TABLE `Limits` MODIFY `value` bigint(20) NULL 
ALTER TABLE `admin_aliases` MODIFY `account_id` int(10) unsigned NOT NULL 
ALTER TABLE `apscategories` MODIFY `category_name` varchar(255) NULL 
ALTER TABLE `apsContexts` MODIFY `tovixId` int(10) unsigned NOT NULL 
ALTER TABLE `apsContextsApplications` MODIFY `apsContextId` int(10) unsigned NOT NULL 
ALTER TABLE `apsResources` MODIFY `tovixId` int(10) unsigned NOT NULL 
ALTER TABLE `apsResourcesParameters` MODIFY `apsResourceId` int(10) unsigned NOT NULL 
ALTER TABLE `BackupsScheduled`  MODIFY `obj_type` ENUM('server','reseller','client','domain') NOT NULL, MODIFY `active` ENUM('false','true') NOT NULL, MODIFY `processed` ENUM('false','true') NOT NULL
ALTER TABLE `bigparameters`  MODIFY `id` int(10) unsigned NOT NULL, MODIFY `parameter` char(255) NOT NULL
ALTER TABLE `cf_dsn` MODIFY `domain_id` int(10) unsigned NOT NULL 
ALTER TABLE `cf_dsn_params` MODIFY `cf_dsn_id` int(10) unsigned NOT NULL 
ALTER TABLE `data_bases` MODIFY `db_server_id` int(10) unsigned NOT NULL 
ALTER TABLE `diskbackuptasks` MODIFY `compress_level` int(10) unsigned NOT NULL 
ALTER TABLE `fileSharingUsers` MODIFY `userId` int(11) NOT NULL 
ALTER TABLE `ip_pool`  MODIFY `id` int(10) unsigned NOT NULL, MODIFY `ip_address_id` int(10) unsigned NOT NULL
ALTER TABLE `IpAddressesCollections`  MODIFY `ipCollectionId` int(10) unsigned NOT NULL, MODIFY `ipAddressId` int(10) unsigned NOT NULL
ALTER TABLE `Limits` MODIFY `id` int(10) unsigned NOT NULL 
ALTER TABLE `Modules` MODIFY `release` int(10) unsigned NOT NULL 
ALTER TABLE `ModuleSettings` MODIFY `value` varchar(2000) NOT NULL 
ALTER TABLE `Parameters` MODIFY `id` int(10) unsigned NOT NULL 
ALTER TABLE `password_secrets`  MODIFY `type` int(10) unsigned NOT NULL, MODIFY `id` int(10) unsigned NOT NULL, MODIFY `created` datetime NOT NULL
ALTER TABLE `Permissions` MODIFY `id` int(10) unsigned NOT NULL 
ALTER TABLE `PlanServiceInstallations`  MODIFY `id` int(11) unsigned NOT NULL AUTO_INCREMENT, MODIFY `assigned` int(11) unsigned NOT NULL DEFAULT '1'
ALTER TABLE `PlansSubscriptions`  MODIFY `subscription_id` int(10) unsigned NOT NULL, MODIFY `plan_id` int(10) unsigned NOT NULL
ALTER TABLE `Repository` MODIFY `rep_id` int(10) unsigned NOT NULL 
ALTER TABLE `ServiceInstallations` MODIFY `id` int(11) unsigned NOT NULL AUTO_INCREMENT
ALTER TABLE `ServiceInstances` MODIFY `id` int(11) unsigned NOT NULL AUTO_INCREMENT
ALTER TABLE `ServiceNodeCache` MODIFY `serviceNodeId` int(10) unsigned NOT NULL 
ALTER TABLE `ServiceNodeCertificates`  MODIFY `serviceNodeId` int(10) unsigned NOT NULL, MODIFY `certificateId` int(10) unsigned NOT NULL
ALTER TABLE `smb_apsContexts` MODIFY `packageId` int(11) NOT NULL 
ALTER TABLE `smb_apsinstanceerrors` MODIFY `instanceId` int(11) NOT NULL 
ALTER TABLE `smb_apsInstances`  MODIFY `parentContextId` int(11) NOT NULL, MODIFY `contextId` int(11) NOT NULL, MODIFY `metaId` int(11) NOT NULL
ALTER TABLE `smb_apsMetas` MODIFY `contextId` int(11) NOT NULL 
ALTER TABLE `smb_apsPackageUpdates` MODIFY `packageId` int(11) NOT NULL 
ALTER TABLE `smb_apsProvisionEnvironments` MODIFY `provisionId` int(11) NOT NULL 
ALTER TABLE `smb_apsProvisions` MODIFY `contextId` int(11) NOT NULL 
ALTER TABLE `smb_apsResourceParameters` MODIFY `resourceId` int(11) NOT NULL 
ALTER TABLE `smb_apsResources` MODIFY `contextId` int(11) NOT NULL 
ALTER TABLE `smb_apsSettings` MODIFY `contextId` int(11) NOT NULL 
ALTER TABLE `smb_roleServicePermissions`  MODIFY `roleId` int(11) NOT NULL, MODIFY `servicePermissionId` int(11) NOT NULL
ALTER TABLE `smb_serviceEntryPoints` MODIFY `servicePermissionId` int(11) NOT NULL 
ALTER TABLE `smb_serviceInstances` MODIFY `serviceProviderId` int(11) NOT NULL 
ALTER TABLE `smb_servicePermissionAccounts`  MODIFY `userId` int(11) NOT NULL, MODIFY `servicePermissionId` int(11) NOT NULL
ALTER TABLE `smb_servicePermissions`  MODIFY `serviceInstanceId` int(11) NOT NULL, MODIFY `serviceProviderId` int(11) NOT NULL
ALTER TABLE `smb_userServicePermissions`  MODIFY `userId` int(11) NOT NULL, MODIFY `servicePermissionId` int(11) NOT NULL
ALTER TABLE `suspend_handler_history` MODIFY `dom_id` int(10) unsigned NOT NULL 
ALTER TABLE `Templates`  MODIFY `owner_id` int(10) unsigned NOT NULL, MODIFY `type` ENUM('reseller','client','domain','domain_addon') NOT NULL
DROP TABLE IF EXISTS QMT

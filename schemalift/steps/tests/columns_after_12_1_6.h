// Every column step 12.1.6 redefines, as the server reports it afterwards.
#pragma once

#include "tests/harness/mariadb.h"

#include <string>

namespace tovix::test {

// One expected column of the list below, named by table and column as plain C strings. Its
// definition is the row of four cells compared with what the server reports for that column.
struct ColumnAfter {
    const char* table;
    const char* column;
    Row definition; // column_type, is_nullable, column_default, extra
};

// The shape shared by most redefined id columns: unsigned int(10), not nullable. Its std::nullopt
// in column_default means a SQL NULL there, that is no default at all, unlike the text "NULL" that
// a nullable column whose default is NULL reports.
inline const Row notNullInt10{"int(10) unsigned", "NO", std::nullopt, ""};
// The signed int(11) variant, used by every smb_ entry and by fileSharingUsers.userId. Like
// notNullInt10 it has no default and no extra.
inline const Row notNullInt11{"int(11)", "NO", std::nullopt, ""};

// Declared inline so every test file that includes the header shares one array. Defaults appear as
// the server quotes them: "''" for an empty string, "1" for a number, "NULL" for a NULL default.
// std::nullopt marks no default, as every NOT NULL entry has except certificates.name and
// PlanServiceInstallations.assigned. Only the id columns of PlanServiceInstallations,
// ServiceInstallations and ServiceInstances carry auto_increment. Enum columns list their full
// value set in column_type, so that whole string has to match.
inline const ColumnAfter columnsAfter[] = {
    {"certificates", "cert_file", {"varchar(255)", "YES", "''", ""}},
    {"certificates", "ca_file", {"varchar(255)", "YES", "''", ""}},
    {"certificates", "name", {"varchar(255)", "NO", "''", ""}},
    {"Limits", "value", {"bigint(20)", "YES", "NULL", ""}},
    {"Limits", "id", notNullInt10},
    {"admin_aliases", "account_id", notNullInt10},
    {"apscategories", "category_name", {"varchar(255)", "YES", "NULL", ""}},
    {"apsContexts", "tovixId", notNullInt10},
    {"apsContextsApplications", "apsContextId", notNullInt10},
    {"apsResources", "tovixId", notNullInt10},
    {"apsResourcesParameters", "apsResourceId", notNullInt10},
    {"BackupsScheduled",
     "obj_type",
     {"enum('server','reseller','client','domain')", "NO", std::nullopt, ""}},
    {"BackupsScheduled", "active", {"enum('false','true')", "NO", std::nullopt, ""}},
    {"BackupsScheduled", "processed", {"enum('false','true')", "NO", std::nullopt, ""}},
    {"bigparameters", "id", notNullInt10},
    {"bigparameters", "parameter", {"char(255)", "NO", std::nullopt, ""}},
    {"cf_dsn", "domain_id", notNullInt10},
    {"cf_dsn_params", "cf_dsn_id", notNullInt10},
    {"data_bases", "db_server_id", notNullInt10},
    {"diskbackuptasks", "compress_level", notNullInt10},
    {"fileSharingUsers", "userId", notNullInt11},
    {"ip_pool", "id", notNullInt10},
    {"ip_pool", "ip_address_id", notNullInt10},
    {"IpAddressesCollections", "ipCollectionId", notNullInt10},
    {"IpAddressesCollections", "ipAddressId", notNullInt10},
    {"misc", "val", {"varchar(2000)", "YES", "NULL", ""}},
    {"Modules", "release", notNullInt10},
    {"ModuleSettings", "value", {"varchar(2000)", "NO", std::nullopt, ""}},
    {"Parameters", "id", notNullInt10},
    {"password_secrets", "type", notNullInt10},
    {"password_secrets", "id", notNullInt10},
    {"password_secrets", "created", {"datetime", "NO", std::nullopt, ""}},
    {"Permissions", "id", notNullInt10},
    {"PlanServiceInstallations", "id", {"int(11) unsigned", "NO", std::nullopt, "auto_increment"}},
    {"PlanServiceInstallations", "assigned", {"int(11) unsigned", "NO", "1", ""}},
    {"PlansSubscriptions", "subscription_id", notNullInt10},
    {"PlansSubscriptions", "plan_id", notNullInt10},
    {"Repository", "rep_id", notNullInt10},
    {"ServiceInstallations", "id", {"int(11) unsigned", "NO", std::nullopt, "auto_increment"}},
    {"ServiceInstances", "id", {"int(11) unsigned", "NO", std::nullopt, "auto_increment"}},
    {"ServiceNodeCache", "serviceNodeId", notNullInt10},
    {"ServiceNodeCertificates", "serviceNodeId", notNullInt10},
    {"ServiceNodeCertificates", "certificateId", notNullInt10},
    {"smb_apsContexts", "packageId", notNullInt11},
    {"smb_apsinstanceerrors", "instanceId", notNullInt11},
    {"smb_apsInstances", "parentContextId", notNullInt11},
    {"smb_apsInstances", "contextId", notNullInt11},
    {"smb_apsInstances", "metaId", notNullInt11},
    {"smb_apsMetas", "contextId", notNullInt11},
    {"smb_apsPackageUpdates", "packageId", notNullInt11},
    {"smb_apsProvisionEnvironments", "provisionId", notNullInt11},
    {"smb_apsProvisions", "contextId", notNullInt11},
    {"smb_apsResourceParameters", "resourceId", notNullInt11},
    {"smb_apsResources", "contextId", notNullInt11},
    {"smb_apsSettings", "contextId", notNullInt11},
    {"smb_roleServicePermissions", "roleId", notNullInt11},
    {"smb_roleServicePermissions", "servicePermissionId", notNullInt11},
    {"smb_serviceEntryPoints", "servicePermissionId", notNullInt11},
    {"smb_serviceInstances", "serviceProviderId", notNullInt11},
    {"smb_servicePermissionAccounts", "userId", notNullInt11},
    {"smb_servicePermissionAccounts", "servicePermissionId", notNullInt11},
    {"smb_servicePermissions", "serviceInstanceId", notNullInt11},
    {"smb_servicePermissions", "serviceProviderId", notNullInt11},
    {"smb_userServicePermissions", "userId", notNullInt11},
    {"smb_userServicePermissions", "servicePermissionId", notNullInt11},
    {"suspend_handler_history", "dom_id", notNullInt10},
    {"Templates", "owner_id", notNullInt10},
    {"Templates",
     "type",
     {"enum('reseller','client','domain','domain_addon')", "NO", std::nullopt, ""}},
};

} // namespace tovix::test

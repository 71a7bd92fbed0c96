// The IIS application pools of 11.1 (service node 1), made from the pool policy and the old
// per-client and per-domain 'iis_app_pool' settings.
#pragma once

#include "database/kdx_database.h"

#include <set>
#include <string>

class IisAppPoolsConverter {
public:
    // Settles the policy mode (inserting the policy row from the "iis_app_pool_mode)" setting
    // when there is none; the conversion then runs as "mixed"), makes sure the administrator's
    // pool exists and notes the domains already in a pool.
    IisAppPoolsConverter();

    // Links the domains to pools as the mode says, in one transaction (rolled back when it
    // fails), and removes the old settings it has converted.
    void convert();

    // prefix "_" idPart "(" namePart ")", the three parts together cut to 17 characters, the
    // id part before the name part.
    static std::wstring makePoolIdentity(const std::wstring& prefix, std::wstring idPart,
                                         std::wstring namePart);

private:
    void readPolicyMode();
    void ensureAdminPool();
    void collectLinkedDomains();
    std::wstring getClientPool(const std::wstring& clientId, const std::wstring& login);
    std::wstring getDomainPool(const std::wstring& domainId, const std::wstring& login);
    void linkDomainPools();
    void linkClientPools();
    void linkSharedPool();
    void link(const std::wstring& poolId, const std::wstring& domainId);

    KDXDatabase db;
    std::wstring mode;
    std::set<std::wstring> clientPoolDomains;
    std::set<std::wstring> domainPoolDomains;
};

// The IIS application pools of 11.1 (service node 1), made from the pool policy and the old
// per-client and per-domain 'iis_app_pool' settings.
#pragma once

#include "database/kdx_database.h"

#include <set>
#include <string>

class IisAppPoolsConverter {
public:
    // Connects; reads and writes nothing yet.
    IisAppPoolsConverter();

    // In one transaction (rolled back whole when it fails, or by the server when the run is
    // killed): settles the policy mode (inserting the policy row from the "iis_app_pool_mode)"
    // setting when there is none; the conversion then runs as "mixed"), makes sure the
    // administrator's pool exists, notes the domains already in a pool, links the domains to
    // pools as the mode says, removes the old settings it has converted, and marks the
    // conversion done in misc ("upgrade_11_1_0_converted_IisAppPools"). A database that
    // carries the mark is converted already: nothing is done again.
    void convert();

    // prefix "_" idPart "(" namePart ")", the three parts together cut to 17 characters, the
    // id part before the name part.
    static std::wstring makePoolIdentity(const std::wstring& prefix, std::wstring idPart,
                                         std::wstring namePart);

private:
    bool convertedBefore();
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

/*
 * Turns the old per-client and per-domain 'iis_app_pool' settings into rows of IisAppPools and
 * IisAppPoolDomains, on one connection and inside one transaction. convert sets the order: it
 * settles the mode, makes the administrator's pool, sorts the domains already linked into two sets
 * by their pool's owner type, and then runs the link passes. The two sets are state the passes
 * share: a pass adds the domains it links, and a later pass skips any domain found in either set.
 * getClientPool and getDomainPool look a pool up before inserting one, so calling them again for
 * the same owner gives the same id.
 */
#include "schemalift/steps/iis_app_pools_converter.h"

#include "database/mysql_provider.h"
#include "runtime/text.h"
#include "schemalift/machinery/row_id.h"
#include "schemalift/machinery/transaction.h"

#include <cstdint>
#include <map>

namespace {

const char* const kFunction = "IisAppPoolsConverter";
const wchar_t* const kConvertedMark = L"upgrade_11_1_0_converted_IisAppPools";
// The budget that the prefix, id part and name part share in a pool identity; the separators are
// not counted.
const size_t kIdentityParts = 17;

// Tells whether the domain is already in a client's pool or a domain's pool, so that a later pass
// does not link it again.
bool inEither(const std::set<std::wstring>& one, const std::set<std::wstring>& other,
              const std::wstring& id) {
    return one.count(id) || other.count(id);
}

} // namespace

IisAppPoolsConverter::IisAppPoolsConverter() : db(true) {}

bool IisAppPoolsConverter::convertedBefore() {
    // The mark is read inside the transaction, so a conversion that rolled back left no mark and
    // runs again in full.
    VRecordSet mark =
        db.queryFormat(L"SELECT `val` FROM `misc` WHERE `param` = '%s'", kConvertedMark);
    return mark.next();
}

void IisAppPoolsConverter::readPolicyMode() {
    VRecordSet policy = db.query(L"SELECT mode FROM IisAppPoolsPolicy WHERE serviceNodeId = 1");
    if (policy.next()) {
        // A stored mode other than "dedicated" or "shared" takes convert's last branch, the same
        // one as "mixed".
        mode = policy.get(L"mode");
        return;
    }
    mode = L"mixed";
    const std::wstring configured = db.getMiscParam(L"iis_app_pool_mode)", L"mixed");
    db.executeFormat(L"INSERT INTO IisAppPoolsPolicy (serviceNodeId, mode) VALUES(1, '%s')",
                     db.escape(configured).c_str());
}

void IisAppPoolsConverter::ensureAdminPool() {
    // The administrator's pool is made in every mode; the empty login is never read, because the
    // administrator gets a fixed identity.
    getClientPool(db.getAdminClientId(), L"");
}

void IisAppPoolsConverter::collectLinkedDomains() {
    VRecordSet linked = db.query(L"SELECT d.domainId, p.ownerType FROM IisAppPoolDomains d JOIN "
                                 L"IisAppPools p ON p.id = d.poolId");
    while (linked.next()) {
        const std::wstring domainId = linked.get(L"domainId");
        // Any owner type other than "domain" counts as a client pool.
        if (linked.get(L"ownerType") == L"domain")
            domainPoolDomains.insert(domainId);
        else
            clientPoolDomains.insert(domainId);
    }
}

std::wstring IisAppPoolsConverter::makePoolIdentity(const std::wstring& prefix, std::wstring idPart,
                                                    std::wstring namePart) {
    // Example: prefix "IWPC", id "12345", name "johnsmithx": room is 13, the id keeps 5, the name
    // is cut to 8, giving "IWPC_12345(johnsmit)". A prefix of 17 or more leaves room 0, and both
    // parts become empty.
    const size_t room = kIdentityParts > prefix.size() ? kIdentityParts - prefix.size() : 0;
    if (idPart.size() > room)
        idPart.resize(room);
    namePart.resize(std::min(namePart.size(), room - idPart.size()));
    return prefix + L"_" + idPart + L"(" + namePart + L")";
}

std::wstring IisAppPoolsConverter::getClientPool(const std::wstring& clientId,
                                                 const std::wstring& login) {
    // The client id is put into the SQL without quotes, so it is checked before any query.
    requireDecimalId(clientId, L"client", kFunction);
    VRecordSet pool = db.queryFormat(L"SELECT id FROM IisAppPools WHERE serviceNodeId = 1 AND "
                                     L"ownerType = 'client' AND ownerId = %s",
                                     clientId.c_str());
    if (pool.next())
        return pool.get(L"id");
    std::wstring identity;
    // The administrator's pool always has the identity "IWAM_tovix(default)"; any other client's
    // identity is built from its id and its login, and the login is read from the client row when
    // none is passed.
    if (clientId == db.getAdminClientId()) {
        identity = makePoolIdentity(L"IWAM", L"tovix", L"default");
    } else {
        std::wstring name = login;
        if (name.empty())
            name = db.getClient(clientId).get(L"login");
        identity = makePoolIdentity(L"IWPC", clientId, name);
    }
    db.executeFormat(L"INSERT INTO IisAppPools (`ownerId`, `identity`) VALUES(%s, '%s')",
                     clientId.c_str(), db.escape(identity).c_str());
    // The new pool's id comes from the connection's last insert and is returned as decimal text,
    // like the id that was looked up.
    return toWString(static_cast<std::uint64_t>(db.provider()->lastInsertId()));
}

std::wstring IisAppPoolsConverter::getDomainPool(const std::wstring& domainId,
                                                 const std::wstring& login) {
    // The domain id is also formatted into the SQL unquoted; the shown caller passes only ids that
    // acceptRowId has accepted.
    VRecordSet pool = db.queryFormat(L"SELECT id FROM IisAppPools WHERE serviceNodeId = 1 AND "
                                     L"ownerType = 'domain' AND ownerId = %s",
                                     domainId.c_str());
    if (pool.next())
        return pool.get(L"id");
    const std::wstring identity = makePoolIdentity(L"IWPD", domainId, login);
    db.executeFormat(
        L"INSERT INTO IisAppPools (`ownerType`, `ownerId`, `identity`) VALUES('domain', %s, '%s')",
        domainId.c_str(), db.escape(identity).c_str());
    return toWString(static_cast<std::uint64_t>(db.provider()->lastInsertId()));
}

void IisAppPoolsConverter::link(const std::wstring& poolId, const std::wstring& domainId) {
    db.executeFormat(L"INSERT INTO `IisAppPoolDomains` (poolId, domainId) VALUES(%s, %s)",
                     poolId.c_str(), domainId.c_str());
}

void IisAppPoolsConverter::convert() {
    // A failure anywhere rolls back every pass together with the policy row, so the mark, written
    // last, exists only when all passes have finished.
    runInTransaction(db, [&] {
        if (convertedBefore())
            return;
        readPolicyMode();
        ensureAdminPool();
        collectLinkedDomains();
        // In "dedicated" each hosted domain gets a pool of its own. In "shared" domains go to
        // their client's pool or to the administrator's pool. Any other mode runs all three
        // passes, domain pools first, so that the later passes skip those domains.
        if (mode == L"dedicated") {
            linkDomainPools();
        } else if (mode == L"shared") {
            linkClientPools();
            linkSharedPool();
        } else {
            linkDomainPools(); // does nothing but in "mixed" mode
            linkClientPools();
            linkSharedPool();
        }
        db.executeFormat(L"INSERT INTO `misc` (`param`, `val`) VALUES ('%s', 'true')",
                         kConvertedMark);
    });
}

void IisAppPoolsConverter::linkDomainPools() {
    const bool dedicated = mode == L"dedicated";
    if (!dedicated && mode != L"mixed")
        return;
    // In "mixed" only the domains whose iis_app_pool parameter is "true" get a pool; in
    // "dedicated" every domain with hosting and webspace_id 0 does.
    VRecordSet domains = db.query(
        dedicated ? L"SELECT d.id, su.login FROM domains d JOIN hosting h ON d.id = h.dom_id JOIN "
                    L"sys_users su ON su.id = h.sys_user_id WHERE d.webspace_id = 0"
                  : L"SELECT d.id, su.login FROM domains d JOIN hosting h ON d.id = h.dom_id JOIN "
                    L"sys_users su ON su.id = h.sys_user_id JOIN dom_param dp ON d.id = dp.dom_id "
                    L"WHERE d.webspace_id = 0 AND dp.param = 'iis_app_pool' AND dp.val = 'true'");
    StatementBatch batch(db.provider());
    while (domains.next()) {
        const std::wstring domainId = domains.get(L"id");
        // A domain already in a domain pool is not linked again, and a domain whose id acceptRowId
        // refuses is skipped with the given reason.
        if (domainPoolDomains.count(domainId) ||
            !acceptRowId(batch, domainId, L"the domain gets no pool of its own", kFunction))
            continue;
        link(getDomainPool(domainId, domains.get(L"login")), domainId);
        // In "mixed" the later passes must see this domain as taken; "dedicated" runs no later
        // pass.
        if (!dedicated)
            domainPoolDomains.insert(domainId);
    }
    batch.finish();
    // Only the settings this pass converted are removed: all of them in "dedicated", and only the
    // "true" ones in "mixed".
    db.execute(dedicated
                   ? L"DELETE FROM `dom_param` WHERE param = 'iis_app_pool'"
                   : L"DELETE FROM `dom_param` WHERE param = 'iis_app_pool' AND val = 'true'");
}

void IisAppPoolsConverter::linkClientPools() {
    // The left join gives one row per domain of the client, so each client's pool is looked up
    // once and then reused from this map.
    std::map<std::wstring, std::wstring> clientPools;
    VRecordSet rows = db.query(
        L"SELECT c.id as clientId, c.login, d.id as domainId, d.webspace_id, d.htype FROM clients "
        L"c JOIN cl_param cp ON c.id = cp.cl_id LEFT JOIN domains d ON c.id = d.cl_id WHERE "
        L"cp.param = 'iis_app_pool' AND cp.val = 'true'");
    StatementBatch batch(db.provider());
    while (rows.next()) {
        const std::wstring clientId = rows.get(L"clientId");
        if (!acceptRowId(batch, clientId, L"the client gets no pool", kFunction))
            continue;
        auto pool = clientPools.find(clientId);
        if (pool == clientPools.end())
            pool = clientPools.emplace(clientId, getClientPool(clientId, rows.get(L"login"))).first;
        const std::wstring domainId = rows.get(L"domainId");
        // A client row with no domain, or a domain under a webspace, without hosting or already in
        // a pool, gets no link; the client's pool has still been made.
        if (domainId.empty() || rows.get(L"webspace_id") != L"0" || rows.get(L"htype") == L"none" ||
            inEither(clientPoolDomains, domainPoolDomains, domainId) ||
            !acceptRowId(batch, domainId, L"the domain is not put into its client's pool",
                         kFunction))
            continue;
        link(pool->second, domainId);
        clientPoolDomains.insert(domainId);
    }
    batch.finish();
    db.execute(L"DELETE FROM `cl_param` WHERE param = 'iis_app_pool' AND val = 'true'");
}

void IisAppPoolsConverter::linkSharedPool() {
    // This finds the administrator's pool that ensureAdminPool made earlier in the same
    // transaction.
    const std::wstring pool = getClientPool(db.getAdminClientId(), L"");
    VRecordSet domains =
        db.query(L"SELECT id FROM domains WHERE webspace_id = 0 AND htype <> 'none'");
    StatementBatch batch(db.provider());
    while (domains.next()) {
        const std::wstring domainId = domains.get(L"id");
        // Each hosted domain with webspace_id 0 that no earlier pass put into a pool goes into the
        // shared pool.
        if (!inEither(clientPoolDomains, domainPoolDomains, domainId) &&
            acceptRowId(batch, domainId, L"the domain is not put into the shared pool", kFunction))
            link(pool, domainId);
    }
    batch.finish();
}

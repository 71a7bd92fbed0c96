#include "schemalift/machinery/default_values.h"

#include "database/kdx_database.h"
#include "runtime/format.h"
#include "runtime/log_manager.h"
#include "schemalift/machinery/guarded_block.h"
#include "schemalift/machinery/row_id.h"

#include <source_location>

namespace {

// An owner counts as lacking the property when the join finds no row for it: its key, not the
// value, is tested, so an owner whose value is NULL is not given a second row.

// One guarded block with its own connection.
void withOwnConnection(const wchar_t* description, const std::wstring& property,
                       const char* function, const std::function<void(KDXDatabase&)>& work,
                       std::source_location where = std::source_location::current()) {
    runGuardedBlock(
        format(description, property.c_str()), function,
        [&] {
            KDXDatabase db(true);
            work(db);
        },
        where);
}

// Inserts one row per owner id the query finds. An id goes into the statement only as a run
// of ASCII digits; any other is logged at Error and its owner skipped.
void insertPerOwner(KDXDatabase& db, VRecordSet owners, const wchar_t* insertFormat,
                    const std::wstring& escapedName, const std::wstring& escapedValue,
                    const char* function) {
    while (owners.next()) {
        const std::wstring id = owners.getByIndex(0, L"", false);
        if (!acceptRowId(id,
                         format(L"no default value for '%s' is set for it", escapedName.c_str()),
                         function))
            continue;
        db.executeFormat(insertFormat, id.c_str(), escapedName.c_str(), escapedValue.c_str());
    }
}

} // namespace

void putDefaultValueForMailProperty(const std::wstring& param, const std::wstring& value) {
    withOwnConnection(L"Put default value for mail property '%s'", param,
                      "putDefaultValueForMailProperty", [&](KDXDatabase& db) {
                          const std::wstring p = db.escape(param);
                          db.executeFormat(
                              L"INSERT INTO mn_param (`mn_id`, `param`, `val`) SELECT m.id, '%s', "
                              L"'%s' FROM mail AS m LEFT JOIN mn_param AS mnp ON (m.id = "
                              L"mnp.mn_id AND mnp.param = '%s') WHERE mnp.mn_id IS NULL",
                              p.c_str(), db.escape(value).c_str(), p.c_str());
                      });
}

void putDefaultValueForDomainProperty(const std::wstring& param, const std::wstring& value) {
    withOwnConnection(L"Put default value for domain property '%s'", param,
                      "putDefaultValueForDomainProperty", [&](KDXDatabase& db) {
                          const std::wstring p = db.escape(param);
                          db.executeFormat(
                              L"INSERT INTO `Parameters` (`id`, `parameter`, `value`) SELECT d.id, "
                              L"'%s', '%s' FROM domains AS d LEFT JOIN `Parameters` AS p ON (d.id "
                              L"= p.id AND p.parameter = '%s') WHERE p.id IS NULL",
                              p.c_str(), db.escape(value).c_str(), p.c_str());
                      });
}

void putDefaultValueForPlanProperty(const std::wstring& element, const std::wstring& value,
                                    const std::wstring& planType) {
    withOwnConnection(
        L"Put default value for plan property '%s'", element, "putDefaultValueForPlanProperty",
        [&](KDXDatabase& db) {
            const std::wstring e = db.escape(element);
            VRecordSet plans =
                planType.empty()
                    ? db.queryFormat(L"SELECT t.id FROM Templates AS t LEFT JOIN TmplData AS td "
                                     L"ON (t.id = td.tmpl_id AND td.element = '%s') WHERE "
                                     L"td.tmpl_id IS NULL",
                                     e.c_str())
                    : db.queryFormat(L"SELECT t.id FROM Templates AS t LEFT JOIN TmplData AS td "
                                     L"ON (t.id = td.tmpl_id AND td.element = '%s') WHERE "
                                     L"td.tmpl_id IS NULL AND t.type = '%s'",
                                     e.c_str(), db.escape(planType).c_str());
            insertPerOwner(db, plans,
                           L"INSERT INTO TmplData (`tmpl_id`, `element`, `value`) VALUES (%s, "
                           L"'%s', '%s')",
                           e, db.escape(value), "putDefaultValueForPlanProperty");
        });
}

void putDefaultValueForSubscriptionProperty(const std::wstring& name, const std::wstring& value,
                                            const std::wstring& objectType) {
    withOwnConnection(
        L"Put default value for subscription property '%s'", name,
        "putDefaultValueForSubscriptionProperty", [&](KDXDatabase& db) {
            const std::wstring n = db.escape(name);
            VRecordSet subscriptions =
                objectType.empty()
                    ? db.queryFormat(L"SELECT s.id FROM Subscriptions AS s LEFT JOIN "
                                     L"SubscriptionProperties AS sp ON (s.id = sp.subscription_id "
                                     L"AND sp.name = '%s') WHERE sp.subscription_id IS NULL ",
                                     n.c_str())
                    : db.queryFormat(L"SELECT s.id FROM Subscriptions AS s LEFT JOIN "
                                     L"SubscriptionProperties AS sp ON (s.id = sp.subscription_id "
                                     L"AND sp.name = '%s') WHERE sp.subscription_id IS NULL AND "
                                     L"s.object_type = '%s' ",
                                     n.c_str(), db.escape(objectType).c_str());
            insertPerOwner(db, subscriptions,
                           L"INSERT INTO SubscriptionProperties (`subscription_id`, `name`, "
                           L"`value`) VALUES (%s, '%s', '%s')",
                           n, db.escape(value), "putDefaultValueForSubscriptionProperty");
        });
}

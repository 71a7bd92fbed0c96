/*
 * Fills in a default value of one property for every mail account, domain, plan or subscription
 * that lacks it. Each public function is a guarded block of its own on a fresh connection. It
 * first sets the value in the owners' rows for the property that hold NULL (fillNullValues), then
 * gives a row to each owner that has none. For mail accounts and domains the missing rows come
 * from a single INSERT ... SELECT. For plans and subscriptions the missing owners are queried
 * first and then inserted one by one through insertPerOwner. Names, values and types are escaped
 * on the connection before they enter any statement.
 */
#include "schemalift/machinery/default_values.h"

#include "database/kdx_database.h"
#include "runtime/format.h"
#include "runtime/log_manager.h"
#include "schemalift/machinery/guarded_block.h"
#include "schemalift/machinery/row_id.h"

#include <source_location>

namespace {

// An owner whose row for the property holds NULL has no value: it gets the value in that row.
// An owner without a row gets one; the join tests the row's key, not its value, so an owner
// never ends with two rows for the property, whether or not the table has a unique key.

// One guarded block with its own connection.
void withOwnConnection(const wchar_t* description, const std::wstring& property,
                       const char* function, const std::function<void(KDXDatabase&)>& work,
                       std::source_location where = std::source_location::current()) {
    // The default argument is taken where withOwnConnection is called, so the logged line is the
    // line in the public function. The description gets the property name unescaped, since it is
    // only logged.
    runGuardedBlock(
        format(description, property.c_str()), function,
        [&] {
            // The connection belongs to this block alone and is destroyed when the block ends,
            // whether the work returns or throws.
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
    forEachRowId(
        db, owners, L"id", format(L"no default value for '%s' is set for it", escapedName.c_str()),
        function, [&](const std::wstring& id) {
            // The id goes into VALUES (%s, ...) without quotes, so it must be the plain number
            // forEachRowId passes on. Name and value arrive already escaped.
            db.executeFormat(insertFormat, id.c_str(), escapedName.c_str(), escapedValue.c_str());
        });
}

// Puts the value into every row for the property that holds NULL, of the owners the query
// selects: those rows exist, the owners only lack a value.
struct SettingsTable {
    // Goes into the statement exactly as given, with quotes where the name needs them
    // (`Parameters` is passed with its backquotes). The three column names below are backquoted by
    // the statement itself.
    const wchar_t* table;
    const wchar_t* owner;
    const wchar_t* name;
    const wchar_t* value;
};

void fillNullValues(KDXDatabase& db, const SettingsTable& settings, const std::wstring& escapedName,
                    const std::wstring& escapedValue, const std::wstring& ownersQuery) {
    // For mail with param p and value v: owner 5's row (5, p, NULL) becomes (5, p, v), while owner
    // 6's row (6, p, 'x') is left alone because only NULL values match. ownersQuery is pasted in
    // as raw SQL, so it must be a complete subquery.
    db.executeFormat(
        L"UPDATE %s SET `%s` = '%s' WHERE `%s` = '%s' AND `%s` IS NULL AND `%s` IN (%s)",
        settings.table, settings.value, escapedValue.c_str(), settings.name, escapedName.c_str(),
        settings.value, settings.owner, ownersQuery.c_str());
}

// The owners of one type (all when the type is empty), as a query of their ids.
std::wstring ownersOfType(KDXDatabase& db, const wchar_t* ownersTable, const wchar_t* typeColumn,
                          const std::wstring& type) {
    // With type "basic" this gives SELECT id FROM Templates WHERE type = 'basic'. With an empty
    // type there is no WHERE, so every owner is selected.
    std::wstring query = std::wstring(L"SELECT id FROM ") + ownersTable;
    if (!type.empty())
        query += format(L" WHERE %s = '%s'", typeColumn, db.escape(type).c_str());
    return query;
}

} // namespace

void putDefaultValueForMailProperty(const std::wstring& param, const std::wstring& value) {
    withOwnConnection(L"Put default value for mail property '%s'", param,
                      "putDefaultValueForMailProperty", [&](KDXDatabase& db) {
                          const std::wstring p = db.escape(param);
                          fillNullValues(db, {L"mn_param", L"mn_id", L"param", L"val"}, p,
                                         db.escape(value), L"SELECT id FROM mail");
                          // The join condition includes the param, so an account holding rows only
                          // for other params still counts as missing this one and gets a row with
                          // the default.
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
                          fillNullValues(db, {L"`Parameters`", L"id", L"parameter", L"value"}, p,
                                         db.escape(value), L"SELECT id FROM domains");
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
            fillNullValues(db, {L"TmplData", L"tmpl_id", L"element", L"value"}, e, db.escape(value),
                           ownersOfType(db, L"Templates", L"type", planType));
            // The type filter is added only for a non-empty planType, as in ownersOfType above, so
            // the UPDATE and this query cover the same plans.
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
            // The query finds only plans with no row at all, so rows the UPDATE just filled are
            // never inserted a second time.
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
            fillNullValues(db, {L"SubscriptionProperties", L"subscription_id", L"name", L"value"},
                           n, db.escape(value),
                           ownersOfType(db, L"Subscriptions", L"object_type", objectType));
            // As for plans: an empty objectType means all subscriptions; otherwise only those
            // whose object_type equals it, the same set the UPDATE was limited to.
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

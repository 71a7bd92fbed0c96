/*
 * Seeds the counter table ms_jet_counter after an import so that new ids come after every existing
 * one. The largest value is taken across a fixed list of id columns, and the counter is then
 * rewritten as a single row holding that maximum plus one.
 */
#include "database/jet_counters.h"

#include "database/ado_text.h"
#include "database/database_provider.h"
#include "database/sql_identifier.h"
#include "database/table_xml.h"
#include "database/vdatabase.h"
#include "runtime/run_time_utils.h"
#include "runtime/text.h"

#include <algorithm>
#include <cstdint>
#include <cxxabi.h>

namespace {

struct IdColumn {
    const wchar_t* table;
    const wchar_t* column;
};

// The id columns that the maximum is taken over. The counter table's own id column is in the list,
// so reseeding never lowers the counter below its current row.
const IdColumn kIdColumns[] = {
    {L"clients", L"pool_id"},  {L"ip_pool", L"id"},       {L"limits", L"id"},
    {L"parameters", L"id"},    {L"permissions", L"id"},   {L"repository", L"rep_id"},
    {L"tmpldata", L"tmpl_id"}, {kJetCounterTable, L"id"},
};

bool hasColumn(IDatabaseProvider& provider, const wchar_t* table, const wchar_t* column) {
    // The where 1 = 0 clause returns no rows, only the field list. Names are compared in any
    // letter case.
    VRecordSet columns(provider.query(L"select * from " + backquoted(table) + L" where 1 = 0"));
    for (int i = 0; i < columns->fieldCount(); ++i)
        if (RunTime::equalNoCase(columns.fieldName(i), column))
            return true;
    return false;
}

} // namespace

void seedJetCounters(IDatabaseProvider& provider) {
    // Starting at 0 means a database with no ids is seeded with 1. For example, if the maxima are
    // 5 and 12, the row inserted is (13, 0).
    std::int64_t maximum = 0;
    for (const auto& id : kIdColumns) {
        try {
            VRecordSet result(provider.query(L"select max(" + backquoted(id.column) + L") from " +
                                             backquoted(id.table)));
            if (result.next())
                maximum = std::max(maximum, leadingInteger(result.get(0)));
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            // A table or column this database does not have holds no key. Any other failure
            // would seed the counter below a key in use, so it ends the seeding.
            if (!provider.tableExists(id.table) || !hasColumn(provider, id.table, id.column))
                continue;
            throw;
        }
    }
    // The old rows are deleted first so that only the new row is left. Identity insert is enabled
    // so the explicit id is accepted, then cleared with an empty name.
    provider.execute(L"delete from ms_jet_counter");
    provider.setIdentityInsert(kJetCounterTable);
    provider.execute(L"insert into ms_jet_counter(" + backquoted(L"id") + L", " +
                     backquoted(L"val") + L") values( " + toWString(maximum + 1) + L", 0 )");
    provider.setIdentityInsert(L"");
}

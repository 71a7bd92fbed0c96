#include "database/jet_counters.h"

#include "database/ado_text.h"
#include "database/database_provider.h"
#include "database/sql_identifier.h"
#include "database/table_xml.h"
#include "database/vdatabase.h"
#include "runtime/text.h"

#include <algorithm>
#include <cstdint>

namespace {

struct IdColumn {
    const wchar_t* table;
    const wchar_t* column;
};

const IdColumn kIdColumns[] = {
    {L"clients", L"pool_id"},  {L"ip_pool", L"id"},       {L"limits", L"id"},
    {L"parameters", L"id"},    {L"permissions", L"id"},   {L"repository", L"rep_id"},
    {L"tmpldata", L"tmpl_id"}, {kJetCounterTable, L"id"},
};

} // namespace

void seedJetCounters(IDatabaseProvider& provider) {
    std::int64_t maximum = 0;
    for (const auto& id : kIdColumns) {
        // A table this database does not have holds no key; any other failure would seed the
        // counter below a key in use, so it ends the seeding.
        if (!provider.tableExists(id.table))
            continue;
        VRecordSet result(provider.query(L"select max(" + backquoted(id.column) + L") from " +
                                         backquoted(id.table)));
        if (result.next())
            maximum = std::max(maximum, leadingInteger(result.get(0)));
    }
    provider.execute(L"delete from ms_jet_counter");
    provider.setIdentityInsert(kJetCounterTable);
    provider.execute(L"insert into ms_jet_counter(" + backquoted(L"id") + L", " +
                     backquoted(L"val") + L") values( " + toWString(maximum + 1) + L", 0 )");
    provider.setIdentityInsert(L"");
}

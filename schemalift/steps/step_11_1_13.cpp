// 11.1.13: the per-node configuration tables; the mail server settings move into
// ServiceNodeConfiguration (section 'mailServer').
// 11.1.14: custom buttons of a domain (level 8) go to the client owning the domain (level 4).
#include "runtime/log_manager.h"
#include "schemalift/machinery/block_operations.h"
#include "schemalift/machinery/row_id.h"
#include "schemalift/machinery/schema_file.h"
#include "schemalift/machinery/transaction.h"
#include "schemalift/steps/filled_table.h"
#include "schemalift/steps/steps_11_1.h"

namespace {

const char* const kStep13 = "UpdateDatabaseOver_11_1_13";

// Moves each mail server property into ServiceNodeConfiguration under section 'mailServer', then
// drops the old table.
void moveMailServerPropertiesToServiceNodeConfiguration() {
    KDXDatabase db(true);
    // Once the table is dropped, a later run returns here and keeps the settings already moved.
    if (!db.provider()->tableExists(L"MailServerProperties"))
        return;
    // The copies and the drop run inside one runInTransaction call.
    runInTransaction(db, [&] {
        VRecordSet properties =
            db.query(L"SELECT serviceNodeId, name, value FROM MailServerProperties");
        while (properties.next()) {
            const std::wstring node = properties.get(L"serviceNodeId");
            const std::wstring name = db.escape(properties.get(L"name"));
            // The node id goes unquoted into SQL, so a refused id skips that property with the
            // given reason.
            if (!acceptRowId(node, L"the mail server property '" + name + L"' is not moved",
                             kStep13))
                continue;
            // The delete before the insert replaces any existing entry for the same node and name.
            db.executeFormat(L"DELETE FROM ServiceNodeConfiguration WHERE serviceNodeId = %s AND "
                             L"section = 'mailServer' AND name = '%s'",
                             node.c_str(), name.c_str());
            db.executeFormat(L"INSERT INTO ServiceNodeConfiguration (serviceNodeId, section, "
                             L"name, value) VALUES (%s, 'mailServer', '%s', '%s')",
                             node.c_str(), name.c_str(),
                             db.escape(properties.get(L"value")).c_str());
        }
        db.execute(L"DROP TABLE MailServerProperties");
    });
}

// Dropping only when the table exists lets the step run again.
void dropServiceNodeProperties(KDXDatabase& db) {
    if (db.provider()->tableExists(L"ServiceNodeProperties"))
        db.execute(L"DROP TABLE ServiceNodeProperties");
}

} // namespace

// ServiceNodeConfiguration is created empty by a first run, whatever a table of that name held
// before; a run again keeps the mail settings the first one moved into it.
void UpdateDatabaseOver_11_1_13() {
    currentSchemaFile = L"kdxdb_11_1_13.xml";
    // The configuration table must exist before the move block runs, which is why it comes first.
    const Block blocks[] = {
        Block{L"Create table ServiceNodeEnvironment",
              op::recreateTable(L"ServiceNodeEnvironment", false)},
        Block{L"Create table ServiceNodeConfiguration",
              op::createFilledTable(L"11_1_13", L"ServiceNodeConfiguration")},
        Block{L"Move MailServerProperties data to ServiceNodeConfiguration table",
              op::call(moveMailServerPropertiesToServiceNodeConfiguration)},
        Block{L"Drop table ServiceNodeProperties", op::call(dropServiceNodeProperties)},
    };
    runBlocks(kStep13, blocks);
}

void UpdateDatabaseOver_11_1_14() {
    // 11.1.14 still uses the 11.1.13 schema file.
    currentSchemaFile = L"kdxdb_11_1_13.xml";
    const Block blocks[] = {
        Block{L"Update table custom_buttons",
              op::sqlByProvider(
                  L"UPDATE cb SET cb.level = sq.level, cb.level_id = sq.level_id FROM "
                  L"custom_buttons cb, (SELECT cb.id, 4 AS level, d.cl_id AS level_id FROM "
                  L"custom_buttons cb INNER JOIN domains d on cb.level_id = d.id WHERE level = "
                  L"8) sq WHERE cb.id = sq.id",
                  L"UPDATE custom_buttons cb, (SELECT cb.id, 4 AS level, d.cl_id AS level_id "
                  L"FROM custom_buttons cb INNER JOIN domains d on cb.level_id = d.id WHERE "
                  L"level = 8) sq SET cb.level = sq.level, cb.level_id = sq.level_id WHERE "
                  L"cb.id = sq.id")},
    };
    runBlocks("UpdateDatabaseOver_11_1_14", blocks);
}

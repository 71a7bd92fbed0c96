#include "schemalift/steps/filled_table.h"

#include "schemalift/machinery/block_operations.h"
#include "schemalift/machinery/table_recreation.h"

void createFilledTable(KDXDatabase& db, const std::wstring& step, const std::wstring& table) {
    const std::wstring mark = L"upgrade_" + step + L"_created_" + table;
    bool createdBefore = false;
    {
        VRecordSet marks =
            db.queryFormat(L"SELECT `val` FROM `misc` WHERE `param` = '%s'", mark.c_str());
        createdBefore = marks.next();
    }
    // The mark is written once the table stands with its rows: a later step may have changed
    // its definition since, and a re-creation in the step's own would take its rows away.
    if (createdBefore && db.provider()->tableExists(table))
        return;
    if (createdBefore) {
        createTable(table);
        return;
    }
    recreateTable(table, false);
    db.executeFormat(L"INSERT INTO `misc` (`param`, `val`) VALUES ('%s', 'true')", mark.c_str());
}

namespace op {

Operation createFilledTable(std::wstring step, std::wstring table) {
    return call([step = std::move(step), table = std::move(table)](KDXDatabase& db) {
        ::createFilledTable(db, step, table);
    });
}

} // namespace op

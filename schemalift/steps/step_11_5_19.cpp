/*
 * Folds the separate PHP handler type and PHP version into one php_handler_id of the form
 * type-version, in hosting rows and in plan template data. Hosting rows go through
 * ExportProcessorHosting11_5_19 during the table conversion, where processField rewrites the three
 * PHP fields of each row. Plans are rewritten by convertPlansPhpHandlerSettings with SQL inside
 * one transaction. The conversion block comes before the plan block in the step.
 */
#include "database/xml/vxml.h"
#include "schemalift/machinery/block_operations.h"
#include "schemalift/machinery/row_id.h"
#include "schemalift/machinery/schema_file.h"
#include "schemalift/machinery/transaction.h"
#include "schemalift/steps/steps_11_5_to_11_6.h"

namespace {

const char kStep[] = "UpdateDatabaseOver_11_5_19";

// The row's field of that name; null when the row has none.
XmlNode fieldOf(const XmlElement& row, const std::wstring& name) {
    return vxmlSelectSingleNode(row, L"field[@name='" + name + L"']");
}

bool isNullField(const XmlNode& field) {
    // Any isnull value other than the exact text true counts as not null, including a missing
    // attribute, which reads as the empty default.
    return vxmlGetAttribute(field, L"isnull", L"") == L"true";
}

// Both queries pair each plan's php_handler_type row with its php_version row, so a plan lacking
// either gives no row. MSSQL joins the text with +, the other provider with CONCAT.
const wchar_t kPlanHandlersMssql[] =
    L"SELECT `t`.`tmpl_id` AS `tmplId`, `t`.`value` + '-' + `v`.`value` AS `handlerId` FROM "
    L"`TmplData` AS `t` INNER JOIN `TmplData` AS `v` ON `t`.`tmpl_id` = `v`.`tmpl_id` WHERE "
    L"`t`.`element` = 'php_handler_type' AND `v`.`element` = 'php_version'";
const wchar_t kPlanHandlers[] =
    L"SELECT `t`.`tmpl_id` AS `tmplId`, CONCAT(`t`.`value`, '-', `v`.`value`) AS `handlerId` "
    L"FROM `TmplData` AS `t` INNER JOIN `TmplData` AS `v` ON `t`.`tmpl_id` = `v`.`tmpl_id` "
    L"WHERE `t`.`element` = 'php_handler_type' AND `v`.`element` = 'php_version'";

} // namespace

void ExportProcessorHosting11_5_19::processField(XmlDocument& result, XmlElement sourceRow,
                                                 XmlElement sourceField, XmlElement newRow,
                                                 const std::wstring& name,
                                                 const std::wstring& value, bool isNull) {
    if (name == L"php_handler_id") {
        // The type replaces an id only where it is set: a row converted before keeps its id.
        const XmlNode type = fieldOf(sourceRow, L"php_handler_type");
        // When the type is set, this id is dropped and the type branch writes the new one, so the
        // row ends with one php_handler_id either way.
        if (!type || isNullField(type))
            appendFieldElement(result, newRow, name, value, isNull);
        return;
    }
    if (name == L"php_handler_type") {
        // A null type next to an existing id writes nothing, because the id branch already kept
        // the old id. A null type with no id still writes php_handler_id as null.
        if (isNull && fieldOf(sourceRow, L"php_handler_id"))
            return;
        // Example: type cgi and version 7.0 give php_handler_id cgi-7.0.
        appendFieldElement(result, newRow, L"php_handler_id",
                           value + L"-" + getFieldValue(sourceRow, L"php_version"), isNull);
        return;
    }
    // php_version is dropped; its value lives on only inside php_handler_id.
    if (name == L"php_version")
        return;
    ExportProcessor::processField(result, sourceRow, sourceField, newRow, name, value, isNull);
}

void convertPlansPhpHandlerSettings() {
    KDXDatabase db(true);
    runInTransaction(db, [&] {
        VRecordSet plans =
            db.query(db.database.providerName() == L"MSSQL" ? kPlanHandlersMssql : kPlanHandlers);
        while (plans.next()) {
            const std::wstring planId = plans.get(L"tmplId");
            const std::wstring handlerId = plans.get(L"handlerId");
            // Ids that acceptRowId refuses are skipped with the given reason under kStep, before
            // planId goes unquoted into the formatted SQL.
            if (!acceptRowId(planId, L"the PHP handler of that plan is not converted", kStep))
                continue;
            // Deleting any old php_handler_id first keeps one per plan, even when the plan already
            // had one.
            db.executeFormat(
                L"DELETE FROM `TmplData` WHERE `tmpl_id` = %s AND `element` = 'php_handler_id'",
                planId.c_str());
            db.executeFormat(L"INSERT INTO `TmplData` (`tmpl_id`, `element`, `value`) VALUES (%s, "
                             L"'php_handler_id', '%s')",
                             planId.c_str(), db.escape(handlerId).c_str());
        }
        // Runs once the loop is done, in the same transaction, and has no tmpl_id filter, so it
        // removes the type and version rows of every plan.
        db.execute(L"DELETE FROM `TmplData` WHERE `element` = 'php_handler_type' OR `element` = "
                   L"'php_version'");
    });
}

void UpdateDatabaseOver_11_5_19() {
    currentSchemaFile = L"kdxdb_11_5_19.xml";
    const Block blocks[] = {
        Block{L"Update table hosting", op::convertTable<ExportProcessorHosting11_5_19>(L"hosting")},
        Block{L"Convert plans PHP handler settings",
              op::call([] { convertPlansPhpHandlerSettings(); })},
    };
    runBlocks(kStep, blocks);
}

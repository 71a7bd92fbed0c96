/*
 * Runs the 11.0.3 step, whose conversion turns each password column into a new `accounts` row
 * referenced by `account_id`. The processor opens one transaction at its first account and tracks
 * the range of ids it made. keepWrites commits that range, and dropWrites rolls it back and
 * remembers its first id. afterWritesDropped then resets the id counter. heldWrites gives the
 * pending range as text like "accounts 41-43", and removeKeptWrites parses such text back to
 * delete leftover accounts no row references.
 */
#include "schemalift/steps/steps_11_0.h"

#include "database/sql_identifier.h"
#include "database/xml/vxml.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/vexception.h"
#include "schemalift/machinery/block_operations.h"
#include "schemalift/machinery/schema_file.h"
#include "schemalift/machinery/table_document.h"

#include <cstdint>
#include <cwchar>

namespace {

// Adds to `misc` each parameter of the schema file's `misc` rows that the database has no row
// for, with the file's value. A parameter the database has keeps its value, also an empty one.
void addMissingMiscParams(KDXDatabase& db) {
    // Definitions come from the current schema file. A file without a `misc` table raises
    // E_POINTER.
    XmlDocument schema = vxmlLoad(getSchemaFilePath());
    XmlElement misc = vxmlFindElement(schema.documentElement().childNodes(), L"table", L"misc");
    if (!misc)
        com::raise(E_POINTER);
    forEachChildElement(misc, L"row", [&](XmlElement row) {
        // Reset for each row, so a row missing a field gets an empty string, not the previous
        // row's value.
        std::wstring param, value;
        forEachChildElement(row, L"field", [&](XmlElement field) {
            const std::wstring name = vxmlGetAttribute(field, L"name", L"");
            if (name == L"param")
                param = vxmlGetAttribute(field, L"value", L"");
            else if (name == L"val")
                value = vxmlGetAttribute(field, L"value", L"");
        });
        // The parameter is escaped and quoted. Any existing row, even one with an empty value,
        // stops the insert.
        VRecordSet existing = db.queryFormat(L"SELECT param FROM misc WHERE (param = '%s')",
                                             db.escape(param).c_str());
        if (!existing.next())
            db.setMiscParam(param, value);
    });
}

} // namespace

ExportProcessorAccountsPassword_11_0_3::ExportProcessorAccountsPassword_11_0_3()
    : database_(true) {}

ExportProcessorAccountsPassword_11_0_3::~ExportProcessorAccountsPassword_11_0_3() = default;

void ExportProcessorAccountsPassword_11_0_3::processField(XmlDocument& result, XmlElement sourceRow,
                                                          XmlElement sourceField, XmlElement newRow,
                                                          const std::wstring& name,
                                                          const std::wstring& value, bool isNull) {
    // The password is not copied into the new row. It is replaced by the id of the account that
    // now holds it.
    if (name == L"passwd")
        appendFieldElement(result, newRow, L"account_id", createAccountWithPassword(value), false);
    else
        ExportProcessor::processField(result, sourceRow, sourceField, newRow, name, value, isNull);
}

std::wstring
ExportProcessorAccountsPassword_11_0_3::createAccountWithPassword(const std::wstring& password) {
    // The transaction opens lazily, so a table with no passwords opens none.
    if (!inTransaction_) {
        database_.provider()->beginTransaction();
        inTransaction_ = true;
    }
    database_.executeFormat(L"INSERT INTO `accounts` (`password`) VALUES ('%s')",
                            database_.escape(password).c_str());
    // The id of the row just inserted on this connection.
    const std::wstring id =
        toWString(static_cast<std::uint64_t>(database_.provider()->lastInsertId()));
    // A column that cannot hold a character of the password stores another text in its place
    // with no more than a warning: the row is refused rather than its password changed.
    VRecordSet stored =
        database_.queryFormat(L"SELECT `password` FROM `accounts` WHERE `id` = %s", id.c_str());
    // Example: if the column cannot hold a character of the password and stores other text, the
    // comparison fails. The row is then deleted and the conversion stops with the message below.
    if (!stored.next() || stored.getByIndex(0, L"", false) != password) {
        database_.executeFormat(L"DELETE FROM `accounts` WHERE `id` = %s", id.c_str());
        throw vexception(L"The password cannot be stored unchanged in `accounts`.`password`: "
                         L"widen the column's character set, then run the upgrade again",
                         VPLACE(L"", "ExportProcessorAccountsPassword_11_0_3::"
                                     "createAccountWithPassword"));
    }
    const std::uint64_t made = std::stoull(id);
    // Example: accounts 41, 42 and 43 in one transaction give firstMade_ 41, lastMade_ 43 and
    // made_ 3.
    if (made_++ == 0)
        firstMade_ = made;
    lastMade_ = made;
    return id;
}

// The count resets on commit, so heldWrites reports nothing once the accounts are kept.
void ExportProcessorAccountsPassword_11_0_3::keepWrites() {
    if (!inTransaction_)
        return;
    inTransaction_ = false;
    made_ = 0;
    database_.provider()->commit();
}

// firstDropped_ is set only if this transaction made an account, so a rollback of nothing leaves
// it at 0.
void ExportProcessorAccountsPassword_11_0_3::dropWrites() {
    if (!inTransaction_)
        return;
    inTransaction_ = false;
    if (made_ > 0)
        firstDropped_ = firstMade_;
    made_ = 0;
    database_.provider()->rollback();
}

void ExportProcessorAccountsPassword_11_0_3::afterWritesDropped(IDatabaseProvider& provider) {
    // Read and cleared together, so each dropped range resets the counter at most once.
    const std::uint64_t first = firstDropped_;
    firstDropped_ = 0;
    // The server takes a value at or below the highest id as the one after it: ids that rows
    // kept since hold are never handed out again.
    if (first > 0 && provider.name() == L"MySQL")
        provider.execute(format(L"ALTER TABLE `accounts` AUTO_INCREMENT = %llu",
                                static_cast<unsigned long long>(first)));
}

std::wstring ExportProcessorAccountsPassword_11_0_3::heldWrites() const {
    // Empty when no account is pending in the open transaction.
    if (made_ == 0)
        return {};
    return format(L"accounts %llu-%llu", static_cast<unsigned long long>(firstMade_),
                  static_cast<unsigned long long>(lastMade_));
}

void ExportProcessorAccountsPassword_11_0_3::removeKeptWrites(IDatabaseProvider& provider,
                                                              const std::wstring& kept) {
    unsigned long long first = 0, last = 0;
    wchar_t after = 0;
    // Exactly two numbers must match. Trailing text makes swscanf fill the third target and return
    // 3, so "accounts 41-43x" is refused, as is "accounts 43-41".
    if (std::swscanf(kept.c_str(), L"accounts %llu-%llu%lc", &first, &last, &after) != 2 ||
        first > last)
        throw vexception(format(L"An interrupted upgrade kept the accounts '%s' for rows it had "
                                L"not imported yet, which this program did not write: restore "
                                L"the database from a backup taken before the upgrade, then run "
                                L"this command again",
                                kept.c_str()),
                         VPLACE(L"", "ExportProcessorAccountsPassword_11_0_3::removeKeptWrites"));
    // An account a row names already was imported with its row (a database restored from a
    // backup taken after the import, before the mark went): it stays, and its row is not
    // converted again.
    std::wstring unnamed;
    {
        // Lists every table in the current database that has an `account_id` column. Each one adds
        // a NOT EXISTS clause, so an account any of them references is kept.
        VRecordSet owners(provider.query(
            L"SELECT `table_name` FROM information_schema.columns WHERE `table_schema` = "
            L"DATABASE() AND `column_name` = 'account_id'"));
        while (owners.next())
            unnamed += format(L" AND NOT EXISTS (SELECT 1 FROM %s o WHERE o.`account_id` = a.`id`)",
                              backquoted(owners.get(0)).c_str());
    }
    // Example: "accounts 41-43", with 42 still referenced by a client, deletes 41 and 43.
    provider.execute(format(L"DELETE a FROM `accounts` a WHERE a.`id` BETWEEN %llu AND %llu%s",
                            first, last, unnamed.c_str()));
    // This lets afterWritesDropped later set the counter back to the start of the removed range.
    firstDropped_ = first;
}

void UpdateDatabaseOver_11_0_3() {
    currentSchemaFile = L"kdxdb_11_0_3.xml";
    using PasswordsToAccounts = ExportProcessorAccountsPassword_11_0_3;
    // The password conversions run after the actions. Each table gets a fresh processor and its
    // own accounts.
    const Block blocks[] = {
        Block{L"Upgrade actions",
              {op::addAction(L"cp_user_login_failed", L"CP User Login Attempt Failed", L"true"),
               op::addAction(L"cp_user_api_login_failed", L"CP User Login Attempt via API Failed",
                             L"true")}},
        Block{L"Update table clients", op::convertTable<PasswordsToAccounts>(L"clients")},
        Block{L"Update table admin_aliases",
              op::convertTable<PasswordsToAccounts>(L"admin_aliases")},
        Block{L"Update table db_users", op::convertTable<PasswordsToAccounts>(L"db_users")},
        Block{L"Create table password_secrets", op::recreateTable(L"password_secrets", false)},
        Block{L"Updating misc values", op::call(addMissingMiscParams)},
    };
    runBlocks("UpdateDatabaseOver_11_0_3", blocks);
}

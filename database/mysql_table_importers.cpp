/*
 * Turns SAX events from table XML into MySQL statements. The schema importer gathers one table's
 * column definitions and keys between the table's start and end and creates the table at its end.
 * The data importer empties each applicable table when it starts and builds each field into a SQL
 * text, a shown text with secrets as '*', and the secret forms. Complete rows join a pending batch
 * that flush sends as one INSERT. When the server refuses a batch, its rows are retried alone, and
 * each refusal is logged with the row's secrets removed from the server's error text.
 */
#include "database/mysql_table_importers.h"

#include "database/binary_text.h"
#include "database/database_provider.h"
#include "database/mysql_provider.h"
#include "database/server_error_secrets.h"
#include "database/sql_identifier.h"
#include "database/table_xml.h"
#include "platform/text.h"
#include "runtime/catch_sites.h"
#include "runtime/command_line_text.h"
#include "runtime/format.h"
#include "runtime/log_manager.h"
#include "runtime/se_translator.h"
#include "runtime/secrets/connection_string.h"
#include "runtime/secrets/secret_names.h"
#include "runtime/secrets/server_quoted_values.h"
#include "runtime/secrets/statement_masking.h"
#include "runtime/thread_cancelation.h"

#include <cwchar>
#include <cxxabi.h>
#include <string_view>

using namespace std::string_view_literals;

namespace {

// Whether the local name is the literal name (its length known when compiled).
template <size_t N> bool is(const wchar_t* localName, int length, const wchar_t (&name)[N]) {
    // The length is compared first, so wmemcmp never reads past a shorter name. N - 1 drops the
    // literal's terminating null: L"row" has N = 4 and needs length 3.
    return static_cast<size_t>(length) == N - 1 && std::wmemcmp(localName, name, N - 1) == 0;
}

std::wstring attribute(ISAXAttributes* attributes, const wchar_t* name) {
    // Copied into a string, so the value outlives the attributes object.
    return std::wstring(saxAttributeView(attributes, name));
}

// The bytes of a base64 field; a value that is not base64 stops the import.
std::string base64Bytes(const std::wstring& base64) {
    auto bytes = dbtext::fromBase64(base64);
    if (!bytes)
        throw vexception(L"A field marked as base64 holds text that is not base64",
                         VPLACE(L"", "MySQLDataImporter::endElement"));
    return std::move(*bytes);
}

void appendListItem(std::wstring& list, const std::wstring& item) {
    // A comma goes only between items: "a" then "b" gives "a,b".
    if (!list.empty())
        list += L",";
    list += item;
}

} // namespace

bool Utf16Less::operator()(const std::wstring& a, const std::wstring& b) const {
    // Comparing UTF-16 code units keeps the key order, and so the order of keys in CREATE TABLE,
    // independent of wchar_t's width.
    return platform::wideToUtf16(a) < platform::wideToUtf16(b);
}

// ---- schema

void MySQLSchemaImporter::startElement(const wchar_t*, int, const wchar_t* localName,
                                       int localLength, const wchar_t*, int,
                                       ISAXAttributes* attributes) {
    // A table's start drops the definitions and keys gathered for the previous table.
    if (is(localName, localLength, L"table")) {
        tableName_ = attribute(attributes, L"name");
        tablePlatform_ = attribute(attributes, L"platform");
        definitions_.clear();
        keys_.clear();
    } else if (is(localName, localLength, L"column")) {
        // A column counts only when both the table's platform and its own apply.
        if (platformApplies(tablePlatform_) && platformApplies(attribute(attributes, L"platform")))
            addColumn(attributes);
    } else if (is(localName, localLength, L"index")) {
        if (platformApplies(tablePlatform_) && platformApplies(attribute(attributes, L"platform")))
            addIndex(attributes);
    }
}

void MySQLSchemaImporter::addColumn(ISAXAttributes* attributes) {
    std::wstring definition =
        backquoted(attribute(attributes, L"name")) + L" " + attribute(attributes, L"type") + L" ";
    // Any value other than exactly "YES" makes the column NOT NULL.
    if (attribute(attributes, L"null") != L"YES")
        definition += L"NOT NULL ";
    const std::wstring defaultValue = attribute(attributes, L"default");
    if (!defaultValue.empty())
        definition +=
            L"default " +
            (defaultValue == L"CURRENT_TIMESTAMP" ? defaultValue : L"'" + defaultValue + L"'") +
            L" ";
    // The definition already ends in a space, e.g. "`id` int NOT NULL auto_increment".
    definition += attribute(attributes, L"extra");
    appendListItem(definitions_, definition);
}

void MySQLSchemaImporter::addIndex(ISAXAttributes* attributes) {
    const std::wstring key = attribute(attributes, L"key_name");
    const std::wstring column = backquoted(attribute(attributes, L"column_name"));
    // Keys are held by name. A later index row of the same key adds its column, so a key on a and
    // b becomes "KEY `k`(`a` ASC, `b` ASC". The closing ")" is added when the table ends.
    auto found = keys_.find(key);
    if (found != keys_.end())
        found->second += L", " + column;
    else if (key == L"PRIMARY")
        found = keys_.emplace(key, L"PRIMARY KEY  (" + column).first;
    else if (attribute(attributes, L"non_unique") == L"0")
        found = keys_.emplace(key, L"UNIQUE KEY " + backquoted(key) + L"(" + column).first;
    else
        found = keys_.emplace(key, L"KEY " + backquoted(key) + L"(" + column).first;
    // Every column of a key gets a direction: only "A" is ascending, and anything else is DESC.
    found->second += attribute(attributes, L"Collation") == L"A" ? L" ASC" : L" DESC";
}

void MySQLSchemaImporter::endElement(const wchar_t*, int, const wchar_t* localName, int localLength,
                                     const wchar_t*, int) {
    // Ends of other elements, and of tables whose platform does not apply, create nothing.
    if (!is(localName, localLength, L"table") || !platformApplies(tablePlatform_))
        return;
    // Keys follow the columns in Utf16Less order of their names, each closed with ")".
    for (const auto& [name, key] : keys_)
        appendListItem(definitions_, key + L") ");
    if (!newDatabase_)
        provider_.execute(L"DROP TABLE IF EXISTS " + backquoted(tableName_));
    provider_.execute(L"CREATE TABLE " + backquoted(tableName_) + L"(" + definitions_ +
                      L") ENGINE=InnoDB DEFAULT CHARSET=utf8");
}

// ---- data

bool MySQLDataImporter::fieldApplies() const {
    // A field counts only when its table, its row and the field itself all apply.
    return platformApplies(tablePlatform_) && platformApplies(rowPlatform_) &&
           platformApplies(fieldPlatform_);
}

namespace {

// A batch ends at this many rows or at this statement size: well below the server's largest
// packet, and small enough that the statement's buffers are reused rather than mapped anew.
constexpr size_t kBatchRows = 200;
constexpr size_t kBatchCharacters = 48 * 1024;

constexpr std::wstring_view kEncoding = kFieldEncodingAttribute;
constexpr std::wstring_view kBase64 = kBase64Encoding;

} // namespace

void MySQLDataImporter::RowTexts::clear() {
    values.clear();
    shownValues.clear();
    secrets.clear();
}

void MySQLDataImporter::startElement(const wchar_t*, int, const wchar_t* localName, int localLength,
                                     const wchar_t*, int, ISAXAttributes* attributes) {
    // The element's line number is passed when a locator was given, otherwise 0.
    layout_.enter(std::wstring_view(localName, static_cast<size_t>(localLength)),
                  locator_ != nullptr ? locator_->lineNumber() : 0);
    if (is(localName, localLength, L"table")) {
        // The previous table's pending rows are inserted before this table's delete runs.
        flush();
        tableName_ = attribute(attributes, L"name");
        tablePlatform_ = attribute(attributes, L"platform");
        // Which columns hold secrets depends on the table.
        columns_.clear();
        columnCount_ = 0;
        // Forces the column list to be rebuilt for the table's first row.
        columnsChanged_ = true;
        if (platformApplies(tablePlatform_))
            provider_.execute(format(L"delete from %s", backquoted(tableName_).c_str()));
    } else if (is(localName, localLength, L"row")) {
        rowPlatform_ = saxAttributeView(attributes, L"platform"sv);
        rowValueSeen_ = false;
        rowNamesSecret_ = false;
        // Column positions restart for each row; columns_ is kept so addColumn can reuse it.
        columnCount_ = 0;
        row_.clear();
    } else if (is(localName, localLength, L"field")) {
        fieldPlatform_ = saxAttributeView(attributes, L"platform"sv);
        // A field that does not apply leaves fieldName_ empty, so characters appends nothing and
        // the field takes no column.
        if (!fieldApplies())
            return;
        fieldName_ = saxAttributeView(attributes, L"name"sv);
        // The value attribute starts the value; characters appends the element's text after it.
        fieldValue_ = saxAttributeView(attributes, L"value"sv);
        // Only the exact text "true" marks the field as NULL.
        fieldIsNull_ = saxAttributeView(attributes, L"isnull"sv) == L"true"sv;
        fieldIsBase64_ = saxAttributeView(attributes, kEncoding) == kBase64;
        addColumn(fieldName_);
    }
}

// Rows of a table almost always name the same columns in the same order: the columns of the
// row before are kept, and whether a column holds a secret is decided once for the table.
void MySQLDataImporter::addColumn(std::wstring_view name) {
    // From the first column that differs, the rest of the kept columns are replaced. With kept
    // a,b,c and a row naming a,x, the list is cut to a and x is added; only the new column is
    // checked for secrets.
    if (columnCount_ == columns_.size() || columns_[columnCount_].name != name) {
        columns_.resize(columnCount_);
        const std::string utf8Name = platform::wideToUtf8(name);
        columns_.push_back({std::wstring(name), secrets::isSecretColumn(tableName_, name),
                            secrets::isSettingNameColumn(utf8Name),
                            secrets::isSettingValueColumn(utf8Name)});
        columnsChanged_ = true;
    }
    fieldIsSecret_ = columns_[columnCount_].secret;
    ++columnCount_;
}

void MySQLDataImporter::characters(const wchar_t* text, int length) {
    // Text outside a field, or in a field that does not apply, is ignored.
    if (!fieldName_.empty() && length > 0 && fieldApplies())
        fieldValue_.append(text, static_cast<size_t>(length));
}

void MySQLDataImporter::endElement(const wchar_t*, int, const wchar_t* localName, int localLength,
                                   const wchar_t*, int) {
    layout_.leave();
    if (is(localName, localLength, L"field")) {
        // fieldPlatform_ still holds this field's platform here.
        if (fieldApplies())
            addField();
        fieldName_.clear();
        fieldValue_.clear();
    } else if (is(localName, localLength, L"row")) {
        if (platformApplies(tablePlatform_) && platformApplies(rowPlatform_))
            addRow();
    } else if (is(localName, localLength, L"table")) {
        flush();
    }
}

void MySQLDataImporter::addField() {
    std::wstring& values = row_.values;
    if (!values.empty())
        values += L',';
    const size_t valueStart = values.size();
    const bool settingSecret = settingIsSecret(); // reads every field: the row's name too
    // A NULL is never a secret. Otherwise a value is secret when its column is one, or when the
    // row's setting name marks it.
    const bool secret = !fieldIsNull_ && (fieldIsSecret_ || settingSecret);
    if (fieldIsNull_) {
        values += L"NULL";
    } else if (fieldIsBase64_) {
        const std::string bytes = base64Bytes(fieldValue_);
        // Base64 values reach the statement as a hex literal. Secret forms are recorded from both
        // the written base64 and the decoded bytes.
        values += dbtext::hexLiteral(bytes);
        if (secret)
            dbtext::appendBytesSecretForms(fieldValue_, bytes, row_.secrets);
    } else {
        values += L'\'';
        values += provider_.escape(fieldValue_);
        values += L'\'';
        if (secret) {
            dbtext::appendTextSecretForms(fieldValue_, row_.secrets);
        } else {
            // The statement shows a connection string's password masked; the server's error
            // text may quote it.
            for (const auto& [begin, end] :
                 secrets::connectionStringPasswords(std::wstring_view(fieldValue_)))
                dbtext::appendTextSecretForms(fieldValue_.substr(begin, end - begin), row_.secrets);
        }
    }
    // The shown text gets either '*' or the same SQL as values, copied from valueStart so the
    // comma is not repeated.
    std::wstring& shown = row_.shownValues;
    if (!shown.empty())
        shown += L',';
    if (secret)
        shown += L"'*'";
    else
        shown.append(values, valueStart);
}

// In a table that keeps settings as rows, the value of a row whose name column (the nearest
// before its first value column) names a secret is one.
bool MySQLDataImporter::settingIsSecret() {
    // This is the column addColumn has just taken for the current field.
    const Column& column = columns_[columnCount_ - 1];
    // Once the first setting value column has been passed, no later field of the row is checked.
    if (rowValueSeen_)
        return false;
    if (column.settingValue) {
        rowValueSeen_ = true;
        return rowNamesSecret_;
    }
    if (column.settingName)
        rowNamesSecret_ =
            !fieldIsNull_ && secrets::isSecretColumn(platform::wideToUtf8(fieldValue_));
    return false;
}

void MySQLDataImporter::endDocument() {
    // Inserts the rows of the document's last table.
    flush();
}

void MySQLDataImporter::addRow() {
    // A row with fewer fields than the kept columns drops the rest, so the column list matches
    // this row.
    if (columnCount_ != columns_.size()) {
        columns_.resize(columnCount_);
        columnsChanged_ = true;
    }
    if (columnsChanged_) {
        columnList_.clear();
        for (const Column& column : columns_)
            appendListItem(columnList_, backquoted(column.name));
        columnsChanged_ = false;
    }
    const size_t rowSize = row_.values.size();
    // The batch is sent first when the table or columns differ, when it already holds 200 rows, or
    // when this row would push it past the size. For example, 48,000 pending characters plus a
    // 3,000-character row exceeds 49,152.
    if (!pendingEnds_.empty() &&
        (pendingTable_ != tableName_ || pendingColumns_ != columnList_ ||
         pendingEnds_.size() >= kBatchRows || pendingSize_ + rowSize > kBatchCharacters))
        flush();
    if (pendingEnds_.empty()) {
        pendingTable_ = tableName_;
        pendingColumns_ = columnList_;
    } else {
        pending_.values += L',';
        pending_.shownValues += L',';
    }
    pending_.values.append(L"(").append(row_.values).append(L")");
    pending_.shownValues.append(L"(").append(row_.shownValues).append(L")");
    for (auto& secret : row_.secrets)
        pending_.secrets.push_back(std::move(secret));
    // Each end records the positions just after the row's ")" in both texts and the secret count
    // so far. This lets pendingText and withoutSecrets cut out any run of rows.
    pendingEnds_.push_back(
        {pending_.values.size(), pending_.shownValues.size(), pending_.secrets.size()});
    // The 3 covers the two parentheses and the separating comma.
    pendingSize_ += rowSize + 3;
    row_.clear();
}

void MySQLDataImporter::flush() {
    const size_t count = pendingEnds_.size();
    if (count == 0)
        return;
    // Rows once tried are never sent again, also when an exception ends the import here.
    struct Forget {
        MySQLDataImporter& importer;
        ~Forget() {
            importer.pending_.clear();
            importer.pendingEnds_.clear();
            importer.pendingSize_ = 0;
        }
    } forget{*this};
    // A lone row is inserted once, with its refusal logged. A batch is first tried without
    // logging; if refused, each row is tried alone with logging, so only refused rows are left out
    // and each is logged once.
    if (count == 1 || !insert(0, count, false))
        for (size_t i = 0; i < count; ++i)
            insert(i, i + 1, true);
}

std::wstring_view MySQLDataImporter::pendingText(const std::wstring& text, size_t RowEnd::*end,
                                                 size_t first, size_t last) const {
    // With rows ending at 10 and 25, row 1 starts at 11 and spans 25 - 11 = 14 characters.
    const size_t begin = first == 0 ? 0 : pendingEnds_[first - 1].*end + 1; // past the comma
    return std::wstring_view(text).substr(begin, pendingEnds_[last - 1].*end - begin);
}

bool MySQLDataImporter::insert(size_t first, size_t last, bool logRefusal) {
    // assign reuses the storage the statement kept from the previous insert.
    statement_.assign(L"INSERT INTO ");
    statement_.append(backquoted(pendingTable_))
        .append(L"(")
        .append(pendingColumns_)
        .append(L") VALUES ");
    shownStatement_.assign(statement_);
    statement_.append(pendingText(pending_.values, &RowEnd::values, first, last));
    shownStatement_.append(pendingText(pending_.shownValues, &RowEnd::shownValues, first, last));
    SeTranslatorGuard translator;
    try {
        ThreadCancelation::CancelationPoint point(1);
        provider_.execute(statement_, shownStatement_);
        point.close();
        return true;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        if (logRefusal) {
            const auto shown = secrets::showStatement(shownStatement_);
            const vexception refused = caughtAsVException(
                VPLACE(format(L"Unable to import data row: %s", shown.text.c_str()),
                       "MySQLDataImporter::endElement"));
            // The log gets the error with secrets removed, not the raw exception.
            LogManager::instance().write(LogLevel::Error,
                                         withoutSecrets(refused, shown, first, last));
        }
        return false;
    }
}

// The server's error text may quote a value of the row (a duplicate key, a string the column
// cannot hold) in any form: when the rows held a secret (one recorded for them, or one the
// shown statement held), every value it quotes is masked whole, and the forms recorded for
// their secrets are cut out of the rest.
vexception MySQLDataImporter::withoutSecrets(const vexception& refused,
                                             const secrets::ShownStatement<std::wstring>& shown,
                                             size_t first, size_t last) const {
    const std::wstring& masked = shown.text;
    std::wstring message = refused.message();
    // These are the secret forms recorded for rows first to last, found through the same pending
    // ends.
    const size_t begin = first == 0 ? 0 : pendingEnds_[first - 1].secrets;
    const size_t end = pendingEnds_[last - 1].secrets;
    // When no secret was recorded and the shown statement held none, the message is kept
    // unchanged.
    if (begin != end || shown.heldSecret) {
        // A message of another kind is read whole as the server's text.
        const size_t serverText = MySQLDatabaseProvider::serverErrorTextStart(message, masked);
        // Quoted values are masked from the start of the server's text, or throughout the message
        // when that start is not found.
        secrets::maskQuotedValues(message, serverText == std::wstring::npos ? 0 : serverText);
        const auto cut = [&](std::wstring& text) {
            dbtext::cutSecretsOut(text, pending_.secrets.data() + begin,
                                  pending_.secrets.data() + end);
        };
        if (serverText == std::wstring::npos) {
            cut(message);
        } else {
            // The frame between the statement and the server's text (": MySql error 1062:")
            // holds no value of the row: a short secret ("2") is not cut out of its number.
            const size_t frame = message.rfind(secrets::kServerErrorLead, serverText);
            // The statement part and the server part are cut separately; the frame between them is
            // put back as it was.
            std::wstring statement = message.substr(0, frame);
            std::wstring server = message.substr(serverText);
            cut(statement);
            cut(server);
            message = statement + message.substr(frame, serverText - frame) + server;
        }
    }
    // The places are copied so the logged error keeps the refused error's location.
    vexception withoutThem(message);
    for (const auto& place : refused.places())
        withoutThem.addPlace(place);
    return withoutThem;
}

#include "database/mysql_table_importers.h"

#include "database/binary_text.h"
#include "database/database_provider.h"
#include "database/mysql_provider.h"
#include "database/sql_identifier.h"
#include "database/sql_password_mask.h"
#include "database/table_xml.h"
#include "platform/text.h"
#include "runtime/catch_sites.h"
#include "runtime/command_line_text.h"
#include "runtime/format.h"
#include "runtime/log_manager.h"
#include "runtime/se_translator.h"
#include "runtime/thread_cancelation.h"

#include <cxxabi.h>
#include <string_view>

namespace {

bool is(const wchar_t* localName, int length, std::wstring_view name) {
    return std::wstring_view(localName, static_cast<size_t>(length)) == name;
}

std::wstring attribute(ISAXAttributes* attributes, const wchar_t* name) {
    return saxAttribute(attributes, name, L"");
}

// The bytes of a base64 field as a literal; a value that is not base64 stops the import.
std::wstring bytesLiteral(const std::wstring& base64) {
    const auto bytes = dbtext::fromBase64(base64);
    if (!bytes)
        throw vexception(L"A field marked as base64 holds text that is not base64",
                         VPLACE(L"", "MySQLDataImporter::endElement"));
    return dbtext::hexLiteral(*bytes);
}

void appendListItem(std::wstring& list, const std::wstring& item) {
    if (!list.empty())
        list += L",";
    list += item;
}

} // namespace

bool Utf16Less::operator()(const std::wstring& a, const std::wstring& b) const {
    return platform::wideToUtf16(a) < platform::wideToUtf16(b);
}

// ---- schema

void MySQLSchemaImporter::startElement(const wchar_t*, int, const wchar_t* localName,
                                       int localLength, const wchar_t*, int,
                                       ISAXAttributes* attributes) {
    if (is(localName, localLength, L"table")) {
        tableName_ = attribute(attributes, L"name");
        tablePlatform_ = attribute(attributes, L"platform");
        definitions_.clear();
        keys_.clear();
    } else if (is(localName, localLength, L"column")) {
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
    if (attribute(attributes, L"null") != L"YES")
        definition += L"NOT NULL ";
    const std::wstring defaultValue = attribute(attributes, L"default");
    if (!defaultValue.empty())
        definition +=
            L"default " +
            (defaultValue == L"CURRENT_TIMESTAMP" ? defaultValue : L"'" + defaultValue + L"'") +
            L" ";
    definition += attribute(attributes, L"extra");
    appendListItem(definitions_, definition);
}

void MySQLSchemaImporter::addIndex(ISAXAttributes* attributes) {
    const std::wstring key = attribute(attributes, L"key_name");
    const std::wstring column = backquoted(attribute(attributes, L"column_name"));
    auto found = keys_.find(key);
    if (found != keys_.end())
        found->second += L", " + column;
    else if (key == L"PRIMARY")
        found = keys_.emplace(key, L"PRIMARY KEY  (" + column).first;
    else if (attribute(attributes, L"non_unique") == L"0")
        found = keys_.emplace(key, L"UNIQUE KEY " + backquoted(key) + L"(" + column).first;
    else
        found = keys_.emplace(key, L"KEY " + backquoted(key) + L"(" + column).first;
    found->second += attribute(attributes, L"Collation") == L"A" ? L" ASC" : L" DESC";
}

void MySQLSchemaImporter::endElement(const wchar_t*, int, const wchar_t* localName, int localLength,
                                     const wchar_t*, int) {
    if (!is(localName, localLength, L"table") || !platformApplies(tablePlatform_))
        return;
    for (const auto& [name, key] : keys_)
        appendListItem(definitions_, key + L") ");
    if (!newDatabase_)
        provider_.execute(L"DROP TABLE IF EXISTS " + backquoted(tableName_));
    provider_.execute(L"CREATE TABLE " + backquoted(tableName_) + L"(" + definitions_ +
                      L") ENGINE=InnoDB DEFAULT CHARSET=utf8");
}

// ---- data

bool MySQLDataImporter::fieldApplies() const {
    return platformApplies(tablePlatform_) && platformApplies(rowPlatform_) &&
           platformApplies(fieldPlatform_);
}

namespace {

// A batch ends at this many rows or at this statement size: well below the server's largest
// packet, and small enough that the statement's buffers are reused rather than mapped anew.
constexpr size_t kBatchRows = 200;
constexpr size_t kBatchCharacters = 48 * 1024;

} // namespace

void MySQLDataImporter::startElement(const wchar_t*, int, const wchar_t* localName, int localLength,
                                     const wchar_t*, int, ISAXAttributes* attributes) {
    if (is(localName, localLength, L"table")) {
        flush();
        tableName_ = attribute(attributes, L"name");
        tablePlatform_ = attribute(attributes, L"platform");
        if (platformApplies(tablePlatform_))
            provider_.execute(format(L"delete from %s", backquoted(tableName_).c_str()));
    } else if (is(localName, localLength, L"row")) {
        rowPlatform_ = attribute(attributes, L"platform");
        columnList_.clear();
        row_ = Row();
    } else if (is(localName, localLength, L"field")) {
        fieldPlatform_ = attribute(attributes, L"platform");
        if (!fieldApplies())
            return;
        fieldName_ = attribute(attributes, L"name");
        fieldValue_ = attribute(attributes, L"value");
        fieldIsNull_ = attribute(attributes, L"isnull") == L"true";
        fieldIsBase64_ = attribute(attributes, kFieldEncodingAttribute) == kBase64Encoding;
        appendListItem(columnList_, backquoted(fieldName_));
    }
}

void MySQLDataImporter::characters(const wchar_t* text, int length) {
    if (!fieldName_.empty() && length > 0 && fieldApplies())
        fieldValue_.append(text, static_cast<size_t>(length));
}

void MySQLDataImporter::endElement(const wchar_t*, int, const wchar_t* localName, int localLength,
                                   const wchar_t*, int) {
    if (is(localName, localLength, L"field")) {
        if (fieldApplies()) {
            const std::wstring value = fieldIsNull_ ? std::wstring(L"NULL")
                                       : fieldIsBase64_
                                           ? bytesLiteral(fieldValue_)
                                           : L"'" + provider_.escape(fieldValue_) + L"'";
            appendListItem(row_.values, value);
            const bool secret = !fieldIsNull_ && holdsSecret(tableName_, fieldName_);
            if (secret && !fieldValue_.empty())
                row_.secrets.push_back(fieldValue_);
            appendListItem(row_.shownValues, secret ? std::wstring(L"'*'") : value);
        }
        fieldName_.clear();
        fieldValue_.clear();
    } else if (is(localName, localLength, L"row")) {
        if (platformApplies(tablePlatform_) && platformApplies(rowPlatform_))
            addRow();
    } else if (is(localName, localLength, L"table")) {
        flush();
    }
}

void MySQLDataImporter::endDocument() {
    flush();
}

void MySQLDataImporter::addRow() {
    if (!pending_.empty() &&
        (pendingTable_ != tableName_ || pendingColumns_ != columnList_ ||
         pending_.size() >= kBatchRows || pendingSize_ + row_.values.size() > kBatchCharacters))
        flush();
    pendingTable_ = tableName_;
    pendingColumns_ = columnList_;
    pendingSize_ += row_.values.size() + 3;
    pending_.push_back(std::move(row_));
    row_ = Row();
}

void MySQLDataImporter::flush() {
    if (pending_.empty())
        return;
    std::vector<Row> rows;
    rows.swap(pending_);
    pendingSize_ = 0;
    if (rows.size() == 1 || !insert(rows, false))
        for (const Row& row : rows)
            insert({row}, true);
}

bool MySQLDataImporter::insert(const std::vector<Row>& rows, bool logRefusal) {
    const std::wstring head =
        L"INSERT INTO " + backquoted(pendingTable_) + L"(" + pendingColumns_ + L") VALUES ";
    size_t size = head.size(), shownSize = head.size();
    for (const Row& row : rows) {
        size += row.values.size() + 3;
        shownSize += row.shownValues.size() + 3;
    }
    std::wstring statement, shownStatement;
    statement.reserve(size);
    shownStatement.reserve(shownSize);
    statement += head;
    shownStatement += head;
    for (size_t i = 0; i < rows.size(); ++i) {
        const wchar_t* separator = i == 0 ? L"(" : L",(";
        statement.append(separator).append(rows[i].values).append(L")");
        shownStatement.append(separator).append(rows[i].shownValues).append(L")");
    }
    SeTranslatorGuard translator;
    try {
        ThreadCancelation::CancelationPoint point(1);
        provider_.execute(statement, shownStatement);
        point.close();
        return true;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        if (logRefusal) {
            const vexception refused = caughtAsVException(VPLACE(
                format(L"Unable to import data row: %s", maskSqlPasswords(shownStatement).c_str()),
                "MySQLDataImporter::endElement"));
            LogManager::instance().write(LogLevel::Error, withoutSecrets(refused, rows));
        }
        return false;
    }
}

// The server's error text may quote a value of the row (a duplicate key): a secret is cut out
// from where it starts to the quote that ends it, even when the server shortened it.
vexception MySQLDataImporter::withoutSecrets(const vexception& refused,
                                             const std::vector<Row>& rows) {
    std::wstring message = refused.message();
    for (const Row& row : rows)
        for (const auto& secret : row.secrets) {
            const std::wstring start = secret.substr(0, 16);
            for (size_t at = message.find(start); at != std::wstring::npos;
                 at = message.find(start, at + 1)) {
                const size_t end = message.find(L'\'', at);
                message.replace(at, end == std::wstring::npos ? std::wstring::npos : end - at,
                                L"*");
            }
        }
    vexception masked(message);
    for (const auto& place : refused.places())
        masked.addPlace(place);
    return masked;
}

/*
 * Wraps one result that the client library has already fetched whole into memory. The constructor
 * maps each column name to its index. next fetches a row and copies its byte lengths. value checks
 * the column and the current row and serves isNull, isEmpty, getValue and getBytes. The object
 * counts references and deletes itself, freeing the library result, when release brings the count
 * to zero.
 */
#include "database/mysql_record_set.h"

#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/vexception.h"

#include <mysql.h>

VMySQLRecordSet* VMySQLRecordSet::attach(MYSQL_RES* result) {
    return new VMySQLRecordSet(result);
}

VMySQLRecordSet::VMySQLRecordSet(MYSQL_RES* result) : result_(result) {
    const unsigned count = mysql_num_fields(result_);
    for (unsigned i = 0; i < count; ++i) {
        MYSQL_FIELD* field = mysql_fetch_field_direct(result_, i);
        // A name that occurs twice (a join) keeps the later column.
        columns_[wstr(field->name, CP_UTF8)] = static_cast<int>(i);
    }
}

VMySQLRecordSet::~VMySQLRecordSet() {
    mysql_free_result(result_);
}

bool VMySQLRecordSet::next() {
    row_ = mysql_fetch_row(result_);
    // Kept with the row: a seek forgets the lengths of the current row in the result.
    lengths_.clear();
    if (row_) {
        const unsigned long* lengths = mysql_fetch_lengths(result_);
        // One length per column of the result, indexed like row_; value reads them by column
        // index.
        lengths_.assign(lengths, lengths + mysql_num_fields(result_));
    }
    return row_ != nullptr;
}

// The end-of-result marker of a stored result is always set, so both answers come from the
// row count: there is a row to go to exactly when the result is not empty.
bool VMySQLRecordSet::first() {
    mysql_data_seek(result_, 0);
    return rowCount() != 0;
}

bool VMySQLRecordSet::last() {
    const std::int64_t count = rowCount();
    // Three rows seek to index 2, so the next call to next fetches the last row; neither first nor
    // last changes row_, so values still come from the previous row until next is called.
    if (count != 0)
        mysql_data_seek(result_, static_cast<my_ulonglong>(count - 1));
    return count != 0;
}

int VMySQLRecordSet::fieldCount() {
    return static_cast<int>(mysql_num_fields(result_));
}

int VMySQLRecordSet::fieldIndex(const std::wstring& name) {
    auto it = columns_.find(name);
    return it == columns_.end() ? -1 : it->second;
}

std::wstring VMySQLRecordSet::fieldName(int index) {
    requireColumn(index, "VMySQLRecordSet::fieldName");
    return wstr(mysql_fetch_field_direct(result_, static_cast<unsigned>(index))->name, CP_UTF8);
}

void VMySQLRecordSet::requireColumn(int index, const char* function) {
    if (index < 0 || index >= fieldCount())
        throw vexception(format(L"Column index %d is out of range (the result has %d columns)",
                                index, fieldCount()),
                         VPLACE(L"", function));
}

VMySQLRecordSet::Cell VMySQLRecordSet::value(int index, const char* function) {
    requireColumn(index, function);
    if (!row_)
        throw vexception(L"No current row: call next first", VPLACE(L"", function));
    // A NULL cell reports size 0 without reading lengths_.
    return {row_[index], row_[index] ? static_cast<size_t>(lengths_[index]) : 0};
}

bool VMySQLRecordSet::isNull(int index, bool emptyIsNull) {
    const Cell cell = value(index, "VMySQLRecordSet::isNull");
    // With emptyIsNull, an empty string counts as NULL too: a cell of size 0 is null, and one
    // holding "0" is not.
    return !cell.data || (emptyIsNull && cell.size == 0);
}

bool VMySQLRecordSet::isEmpty(int index, bool nullResult) {
    const Cell cell = value(index, "VMySQLRecordSet::isEmpty");
    // Only a NULL cell returns nullResult; any present value answers by its length.
    return cell.data ? cell.size == 0 : nullResult;
}

bool VMySQLRecordSet::getValue(int index, std::wstring& out, bool emptyIsNull) {
    if (isNull(index, emptyIsNull))
        return false;
    const Cell cell = value(index, "VMySQLRecordSet::getValue");
    // The cell is built with its explicit length, so NUL bytes inside the value are kept before
    // the UTF-8 conversion.
    out = wstr(std::string(cell.data, cell.size), CP_UTF8);
    return true;
}

// The binary character set marks byte strings; numbers and dates carry it too, but their text
// is plain ASCII.
bool VMySQLRecordSet::isBinary(int index) {
    requireColumn(index, "VMySQLRecordSet::isBinary");
    const MYSQL_FIELD* field = mysql_fetch_field_direct(result_, static_cast<unsigned>(index));
    constexpr unsigned binaryCharset = 63;
    switch (field->type) {
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_GEOMETRY:
    case MYSQL_TYPE_BIT:
        // These types serve both text and byte columns (CHAR/BINARY, TEXT/BLOB), so only the
        // character set tells them apart.
        return field->charsetnr == binaryCharset;
    default:
        return false;
    }
}

bool VMySQLRecordSet::getBytes(int index, std::string& out) {
    const Cell cell = value(index, "VMySQLRecordSet::getBytes");
    if (!cell.data)
        return false;
    out.assign(cell.data, cell.size);
    return true;
}

std::int64_t VMySQLRecordSet::rowCount() {
    return static_cast<std::int64_t>(mysql_num_rows(result_));
}

void VMySQLRecordSet::addRef() {
    ++references_;
}

void VMySQLRecordSet::release() {
    // Each release must pair an earlier addRef: attach starts the count at 0, and deletion happens
    // only on the step down to zero.
    if (--references_ == 0)
        delete this;
}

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
    if (index < 0 || index >= fieldCount())
        throw vexception(format(L"Column index %d is out of range (the result has %d columns)",
                                index, fieldCount()),
                         VPLACE(L"", "VMySQLRecordSet::fieldName"));
    return wstr(mysql_fetch_field_direct(result_, static_cast<unsigned>(index))->name, CP_UTF8);
}

const char* VMySQLRecordSet::value(int index, const char* function) {
    if (index < 0 || index >= fieldCount())
        throw vexception(format(L"Column index %d is out of range (the result has %d columns)",
                                index, fieldCount()),
                         VPLACE(L"", function));
    if (!row_)
        throw vexception(L"No current row: call next first", VPLACE(L"", function));
    return row_[index];
}

bool VMySQLRecordSet::isNull(int index, bool emptyIsNull) {
    const char* text = value(index, "VMySQLRecordSet::isNull");
    return !text || (emptyIsNull && *text == '\0');
}

bool VMySQLRecordSet::isEmpty(int index, bool nullResult) {
    const char* text = value(index, "VMySQLRecordSet::isEmpty");
    return text ? *text == '\0' : nullResult;
}

bool VMySQLRecordSet::getValue(int index, std::wstring& out, bool emptyIsNull) {
    if (isNull(index, emptyIsNull))
        return false;
    out = wstr(std::string(value(index, "VMySQLRecordSet::getValue")), CP_UTF8);
    return true;
}

std::int64_t VMySQLRecordSet::rowCount() {
    return static_cast<std::int64_t>(mysql_num_rows(result_));
}

void VMySQLRecordSet::addRef() {
    ++references_;
}

void VMySQLRecordSet::release() {
    if (--references_ == 0)
        delete this;
}

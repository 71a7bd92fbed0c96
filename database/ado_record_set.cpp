/*
 * Adapts a VADORecordSet to the IDatabaseRecordSet cursor, where next must be called before
 * reading the first row. rowPending_ marks that the cursor already stands on a row that next has
 * not yet handed out. first and last set it after moving the cursor. The object is reference
 * counted and deletes itself in release.
 */
#include "database/ado_record_set.h"

#include "database/ado_text.h"

namespace {

bool isNullValue(const ado::Value& value) {
    return value.type == ado::Value::Type::Null || value.type == ado::Value::Type::Empty;
}

} // namespace

VADORecordSetProvider::VADORecordSetProvider(const std::wstring& statement,
                                             VADOConnection& connection) {
    // A static cursor allows moveFirst and moveLast after reading.
    recordSet_.open(statement, connection, ado::adOpenStatic, ado::adLockOptimistic,
                    ado::adCmdUnknown);
    if (recordSet_->bof() && !recordSet_->eof())
        recordSet_->moveFirst();
    // This is set even for an empty result, because next checks eof before it looks at the flag.
    rowPending_ = true;
}

// For rows A and B: the first call returns A without moving, the second moves to B, and the third
// moves past the end and returns false.
bool VADORecordSetProvider::next() {
    if (recordSet_->eof())
        return false;
    if (rowPending_) {
        rowPending_ = false;
        return true;
    }
    recordSet_->moveNext();
    return !recordSet_->eof();
}

bool VADORecordSetProvider::first() {
    if (recordSet_->bof() && recordSet_->eof())
        return false;
    recordSet_->moveFirst();
    // The next call to next yields this row instead of stepping past it.
    rowPending_ = true;
    return true;
}

bool VADORecordSetProvider::last() {
    if (recordSet_->bof() && recordSet_->eof())
        return false;
    recordSet_->moveLast();
    rowPending_ = true;
    return true;
}

int VADORecordSetProvider::fieldCount() {
    return static_cast<int>(recordSet_->fieldCount());
}

int VADORecordSetProvider::fieldIndex(const std::wstring& name) {
    // This is a linear scan that returns the first exact match, or -1 when no field matches.
    for (int index = 0; index < fieldCount(); ++index)
        if (fieldName(index) == name)
            return index;
    return -1;
}

std::wstring VADORecordSetProvider::fieldName(int index) {
    return recordSet_->fieldName(index);
}

bool VADORecordSetProvider::isNull(int index, bool emptyIsNull) {
    const ado::Value& value = recordSet_->value(index);
    if (isNullValue(value))
        return true;
    // Beyond Null and Empty, with emptyIsNull a value whose text is empty also counts as null.
    return emptyIsNull && variantToText(value).empty();
}

bool VADORecordSetProvider::isEmpty(int index, bool nullResult) {
    const ado::Value& value = recordSet_->value(index);
    if (isNullValue(value))
        return nullResult;
    return variantToText(value).empty();
}

// When the field is null, out is left unchanged.
bool VADORecordSetProvider::getValue(int index, std::wstring& out, bool emptyIsNull) {
    if (isNull(index, emptyIsNull))
        return false;
    out = variantToText(recordSet_->value(index));
    return true;
}

std::int64_t VADORecordSetProvider::rowCount() {
    return recordSet_->recordCount();
}

void VADORecordSetProvider::addRef() {
    ++references_;
}

void VADORecordSetProvider::release() {
    // The result is released before the object deletes itself, and no member may be touched after
    // this call.
    if (--references_ <= 0) {
        recordSet_.reset();
        delete this;
    }
}

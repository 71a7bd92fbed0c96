/*
 * Wraps one database provider, built by name, and forwards connect, escape and name queries to it.
 * VRecordSet keeps one reference to a query result: it adds it when constructed or copied and
 * drops it when destroyed. Every read goes through operator->, which raises when no result is
 * held.
 */
#include "database/vdatabase.h"

#include <utility>

VDatabase::VDatabase(const std::wstring& providerName)
    : provider_(CreateDatabaseProvider(providerName)) {}

VDatabase::~VDatabase() = default;

void VDatabase::connect(const std::wstring& host, const std::wstring& database,
                        const std::wstring& login, const std::wstring& password, int port,
                        const std::wstring& socket) {
    provider_->connect(host, database, login, password, port, socket);
}

std::wstring VDatabase::escape(const std::wstring& value) {
    return provider_->escape(value);
}

std::wstring VDatabase::providerName() {
    return provider_->name();
}

VRecordSet::VRecordSet(IDatabaseRecordSet* set) : set_(set) {
    if (set_)
        set_->addRef();
}

VRecordSet::VRecordSet(const VRecordSet& other) : VRecordSet(other.set_) {}

VRecordSet::VRecordSet(VRecordSet&& other) noexcept : set_(std::exchange(other.set_, nullptr)) {}

// The argument is taken by value, so both copy and move assignment reuse the constructors. The
// swap hands the old set to other, whose destructor releases it, and self-assignment stays
// balanced.
VRecordSet& VRecordSet::operator=(VRecordSet other) noexcept {
    std::swap(set_, other.set_);
    return *this;
}

VRecordSet::~VRecordSet() {
    if (set_)
        set_->release();
}

IDatabaseRecordSet* VRecordSet::operator->() const {
    // Every read method passes through here, so a default-built or moved-from record set raises
    // instead of dereferencing null.
    if (!set_)
        throw vexception(L"The record set holds no query result",
                         VPLACE(L"", "VRecordSet::operator->"));
    return set_;
}

std::wstring VRecordSet::get(const std::wstring& column, const std::wstring& defaultText,
                             bool emptyIsNull) {
    // Goes through operator-> first, so a null set raises before fieldIndex is called; -1 marks a
    // column name the result lacks.
    int index = (*this)->fieldIndex(column);
    if (index == -1)
        throw vexception(L"Unexpected query for column " + column, VPLACE(L"", "VRecordSet::get"));
    return set_->getText(index, defaultText, emptyIsNull);
}

std::wstring VRecordSet::get(int index) {
    // Reads with an empty default and with empty text treated as null, the same as the named get
    // with its defaults.
    return (*this)->getText(index, L"", true);
}

std::wstring VRecordSet::getByIndex(int index, const std::wstring& defaultText, bool emptyIsNull) {
    return (*this)->getText(index, defaultText, emptyIsNull);
}

std::wstring VRecordSet::fieldName(int index) {
    return (*this)->fieldName(index);
}

bool VRecordSet::next() {
    return (*this)->next();
}

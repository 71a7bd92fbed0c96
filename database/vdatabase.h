// VDatabase owns one provider chosen by name; VRecordSet holds one reference to a query result
// and reads its columns by name or index.
#pragma once

#include "database/database_provider.h"
#include "runtime/vexception.h"

#include <memory>
#include <string>

class VDatabase {
public:
    // A failed connection (raised by the MySQL provider's connect).
    class ConnectException : public vexception {
    public:
        using vexception::vexception;
    };

    // The provider the management service names ("MySQL" when it cannot be asked).
    VDatabase();
    explicit VDatabase(const std::wstring& providerName);
    virtual ~VDatabase();
    VDatabase(const VDatabase&) = delete;
    VDatabase& operator=(const VDatabase&) = delete;

    void connect(const std::wstring& host, const std::wstring& database, const std::wstring& login,
                 const std::wstring& password, int port, const std::wstring& socket);
    std::wstring escape(const std::wstring& value);
    // "MySQL", "MSSQL" or "Jet".
    std::wstring providerName();
    // The owned provider, for the operations not wrapped here.
    IDatabaseProvider* provider() const { return provider_.get(); }

private:
    std::unique_ptr<IDatabaseProvider> provider_;
};

class VRecordSet {
public:
    VRecordSet() = default;
    // Takes one reference to set (may be null).
    explicit VRecordSet(IDatabaseRecordSet* set);
    VRecordSet(const VRecordSet& other);
    VRecordSet(VRecordSet&& other) noexcept;
    VRecordSet& operator=(VRecordSet other) noexcept;
    ~VRecordSet();

    // The value of the named column in the current row; a name the result does not have
    // raises "Unexpected query for column " + name.
    std::wstring get(const std::wstring& column, const std::wstring& defaultText = L"",
                     bool emptyIsNull = true);
    std::wstring get(int index);
    std::wstring getByIndex(int index, const std::wstring& defaultText, bool emptyIsNull);
    std::wstring fieldName(int index);
    bool next();

    IDatabaseRecordSet* set() const { return set_; }
    IDatabaseRecordSet* operator->() const;

private:
    IDatabaseRecordSet* set_ = nullptr;
};

// The query result of the ADO providers: a whole result held on the client, read through the
// record-set interface.
#pragma once

#include "database/ado_connection.h"
#include "database/database_provider.h"

class VADORecordSetProvider final : public IDatabaseRecordSet {
public:
    // Opens the statement's result on the connection; the cursor stands before the first row.
    VADORecordSetProvider(const std::wstring& statement, VADOConnection& connection);

    bool next() override;
    bool first() override;
    bool last() override;
    int fieldCount() override;
    // The first column of exactly this name.
    int fieldIndex(const std::wstring& name) override;
    std::wstring fieldName(int index) override;
    bool isNull(int index, bool emptyIsNull) override;
    bool isEmpty(int index, bool nullResult) override;
    bool getValue(int index, std::wstring& out, bool emptyIsNull) override;
    std::int64_t rowCount() override;
    void addRef() override;
    void release() override;

private:
    ~VADORecordSetProvider() = default;

    int references_ = 0;
    VADORecordSet recordSet_;
    // ADO's current row has not been handed out by next yet.
    bool rowPending_ = false;
};

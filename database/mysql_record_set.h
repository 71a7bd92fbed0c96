// The record set of the MySQL provider: the whole result of one statement, fetched into
// memory by the client library, read as UTF-8 text (values may hold NUL characters) or, for
// binary columns, as bytes.
#pragma once

#include "database/database_provider.h"

#include <map>
#include <string>
#include <vector>

typedef struct st_mysql_res MYSQL_RES;

class VMySQLRecordSet final : public IDatabaseRecordSet {
public:
    // Takes ownership of result (from mysql_store_result); count 0, cursor before the first row.
    static VMySQLRecordSet* attach(MYSQL_RES* result);

    bool next() override;
    bool first() override;
    bool last() override;
    int fieldCount() override;
    int fieldIndex(const std::wstring& name) override;
    std::wstring fieldName(int index) override;
    bool isNull(int index, bool emptyIsNull) override;
    bool isEmpty(int index, bool nullResult) override;
    bool getValue(int index, std::wstring& out, bool emptyIsNull) override;
    std::int64_t rowCount() override;
    void addRef() override;
    void release() override;
    bool isBinary(int index) override;
    bool getBytes(int index, std::string& out) override;

private:
    explicit VMySQLRecordSet(MYSQL_RES* result);
    ~VMySQLRecordSet();

    // The value of a column in the current row, whole (data null for NULL); raises for a bad
    // index or when there is no current row.
    struct Cell {
        const char* data;
        size_t size;
    };
    Cell value(int index, const char* function);
    void requireColumn(int index, const char* function);

    std::map<std::wstring, int> columns_;
    MYSQL_RES* result_;
    int references_ = 0;
    char** row_ = nullptr;               // the current row, null before the first successful next
    std::vector<unsigned long> lengths_; // the byte lengths of the current row's values
};

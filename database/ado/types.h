// The plain values the data-access objects hand around: field values, error records and
// catalog entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ado {

struct DateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// One field value, the part of a VARIANT a result can hold.
struct Value {
    enum class Type { Empty, Null, Text, Integer, Real, Date, Bytes };

    explicit Value(Type type = Type::Empty) : type(type) {}

    Type type;
    std::wstring text;
    std::int64_t integer = 0;
    double real = 0;
    DateTime date;
    std::vector<unsigned char> bytes;

    static Value null() { return Value(Type::Null); }
    static Value ofText(std::wstring text);
    static Value ofInteger(std::int64_t value);
    static Value ofReal(double value);
    static Value ofDate(const DateTime& value);
    static Value ofBytes(std::vector<unsigned char> value);
};

struct ErrorRecord {
    long nativeError = 0;
    std::wstring description;
};

// A table of the catalog with its type ("TABLE", "VIEW", "SYSTEM TABLE", ...).
struct CatalogTable {
    std::wstring name;
    std::wstring type;
};

} // namespace ado

// Base bodies shared by every provider and record set, and the provider factory.
#include "database/database_provider.h"

#include "database/jet_provider.h"
#include "database/mssql_provider.h"
#include "database/mysql_provider.h"
#include "runtime/text.h"
#include "runtime/vexception.h"

bool IDatabaseRecordSet::hasField(const std::wstring& name) {
    // Delegates to fieldIndex, so the match is exact and case-sensitive.
    return fieldIndex(name) != -1;
}

std::wstring IDatabaseRecordSet::getText(int index, const std::wstring& defaultText,
                                         bool emptyIsNull) {
    std::wstring text;
    // getValue declines for NULL, and with emptyIsNull also for the empty text, so defaultText
    // replaces those values.
    if (getValue(index, text, emptyIsNull))
        return text;
    return defaultText;
}

bool IDatabaseRecordSet::isBinary(int) {
    return false;
}

bool IDatabaseRecordSet::getBytes(int index, std::string& out) {
    std::wstring text;
    if (!getValue(index, text, false))
        return false;
    // Providers whose columns hold bytes override this; the default re-encodes the value's text as
    // UTF-8.
    out = cstr(text, CP_UTF8);
    return true;
}

void IDatabaseProvider::setReconnectCallback(IReconnectCallback*) {}

namespace {

struct ProviderKind {
    const wchar_t* name;
    IDatabaseProvider* (*create)();
};

const ProviderKind providerKinds[] = {
    {L"MySQL", []() -> IDatabaseProvider* { return new MySQLDatabaseProvider(); }},
    {L"", []() -> IDatabaseProvider* { return new MySQLDatabaseProvider(); }},
    {L"MSSQL", []() -> IDatabaseProvider* { return new MSSQLDatabaseProvider(); }},
    {L"Jet", []() -> IDatabaseProvider* { return new JetDatabaseProvider(); }},
};

} // namespace

IDatabaseProvider* CreateDatabaseProvider(const std::wstring& name) {
    for (const auto& kind : providerKinds) {
        // The comparison is exact, so "mysql" matches nothing and raises below; the caller owns
        // the object returned by new.
        if (name != kind.name)
            continue;
        return kind.create();
    }
    throw vexception(L"Unable to build database provider " + name,
                     VPLACE(L"", "CreateDatabaseProvider"));
}

// Table XML export and import of the MySQL provider. They need the XML layer, which this
// build does not have yet: each operation raises a clear error.
#include "database/mysql_provider.h"

#include "runtime/vexception.h"

namespace {

[[noreturn]] void unavailable(const char* function) {
    throw vexception(L"Table XML export and import are not available in this build",
                     VPLACE(L"", function));
}

} // namespace

void MySQLDatabaseProvider::writeAllTables(SaxXmlWriter&) {
    unavailable("MySQLDatabaseProvider::writeAllTables");
}

void MySQLDatabaseProvider::exportAllTables(XmlDocument&) {
    unavailable("MySQLDatabaseProvider::exportAllTables");
}

void MySQLDatabaseProvider::ImportSchema(const std::wstring&, const std::wstring&,
                                         const std::wstring&, const std::wstring&,
                                         const std::wstring&, int, const std::wstring&, bool,
                                         const std::wstring&, const std::wstring&) {
    unavailable("MySQLDatabaseProvider::ImportSchema");
}

void MySQLDatabaseProvider::ImportData(const std::wstring&, const std::wstring&,
                                       const std::wstring&, const std::wstring&,
                                       const std::wstring&, int, const std::wstring&) {
    unavailable("MySQLDatabaseProvider::ImportData");
}

// The table XML writers shared by every provider: the DOM export into a caller's document and
// the streaming export through the XML writer.
#include "database/database_provider.h"
#include "database/sql_identifier.h"
#include "database/table_xml.h"
#include "database/vdatabase.h"
#include "database/xml/sax_xml_writer.h"
#include "database/xml/vxml.h"
#include "database/xml/xml_text.h"
#include "runtime/format.h"
#include "runtime/vexception.h"

namespace {

VRecordSet selectAll(IDatabaseProvider& provider, const std::wstring& table) {
    return VRecordSet(provider.query(L"select * from " + backquoted(provider.escape(table))));
}

// The value as it goes into the document. A character that XML cannot hold would make the
// whole document unreadable and lose the table's rows at the import: refuse it here.
std::wstring exportableValue(const std::wstring& value, const std::wstring& table,
                             const std::wstring& column, const char* function) {
    const size_t bad = dbxml::findNonXmlCharacter(value);
    if (bad != std::wstring::npos)
        throw vexception(
            format(L"Table '%s' column '%s' holds the character U+%04X, which XML cannot carry; "
                   L"the table cannot be exported until that value is corrected",
                   table.c_str(), column.c_str(), static_cast<unsigned>(value[bad])),
            VPLACE(L"", function));
    return value;
}

} // namespace

bool platformApplies(const std::wstring& platform) {
    return platform.empty() || platform == L"WIN";
}

void IDatabaseProvider::exportTable(XmlDocument& document, const std::wstring& table) {
    if (table == kJetCounterTable)
        return;
    XmlElement root = document.documentElement();
    if (!root)
        com::raise(E_POINTER);
    XmlElement element = vxmlFindElement(root.childNodes(), L"table", table);
    if (!element) {
        element = document.createElement(L"table");
        vxmlSetAttribute(element, L"name", table);
    }
    VRecordSet rows = selectAll(*this, table);
    while (rows.next()) {
        XmlElement row = document.createElement(L"row");
        for (int i = 0; i < rows->fieldCount(); ++i) {
            XmlElement field = document.createElement(L"field");
            const std::wstring column = rows->fieldName(i);
            vxmlSetAttribute(field, L"name", column);
            if (rows->isNull(i, false))
                vxmlSetAttribute(field, L"isnull", L"true");
            else
                vxmlSetAttribute(field, L"value",
                                 exportableValue(rows->getText(i, L"", true), table, column,
                                                 "IDatabaseProvider::exportTable"));
            row.appendChild(field);
        }
        element.appendChild(row);
    }
    root.appendChild(element);
}

void IDatabaseProvider::writeTable(SaxXmlWriter& writer, const std::wstring& table) {
    if (table == kJetCounterTable)
        return;
    writer.addAttribute(L"name", table);
    writer.startElement(L"table");
    VRecordSet rows = selectAll(*this, table);
    while (rows.next()) {
        writer.startElement(L"row");
        for (int i = 0; i < rows->fieldCount(); ++i) {
            const std::wstring column = rows->fieldName(i);
            const bool null = rows->isNull(i, false);
            const std::wstring value =
                null ? std::wstring()
                     : exportableValue(rows->getText(i, L"", true), table, column,
                                       "IDatabaseProvider::writeTable");
            writer.addAttribute(L"name", column);
            if (null)
                writer.addAttribute(L"isnull", L"true");
            writer.startElement(L"field");
            if (!null)
                writer.characters(value);
            writer.endElement(L"field");
        }
        writer.endElement(L"row");
    }
    writer.endElement(L"table");
}

void exportDatabase(IDatabaseProvider& provider, const std::wstring& path) {
    SaxXmlWriter writer(L"UTF-8");
    writer.open(path);
    writer.startDocument();
    writer.addAttribute(L"version", L"7.6");
    writer.startElement(L"tovixdb");
    provider.writeAllTables(writer);
    writer.endElement(L"tovixdb");
    writer.endDocument();
}

// The table XML writers shared by every provider: the DOM export into a caller's document and
// the streaming export through the XML writer.
#include "database/binary_text.h"
#include "database/database_provider.h"
#include "database/sql_identifier.h"
#include "database/table_xml.h"
#include "database/vdatabase.h"
#include "database/xml/sax_xml_writer.h"
#include "database/xml/vxml.h"
#include "database/xml/xml_text.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/vexception.h"

namespace {

VRecordSet selectAll(IDatabaseProvider& provider, const std::wstring& table) {
    return VRecordSet(provider.query(L"select * from " + backquoted(provider.escape(table))));
}

// A column value as it goes into the document: text, or for a binary column whose bytes are
// not text XML can carry, their base64 form.
struct ExportedValue {
    std::wstring text;
    bool base64 = false;
};

// The value of column i of the current row, which is not NULL. A text value with a character
// that XML cannot hold would make the whole document unreadable and lose the table's rows at
// the import: refuse it here, naming its table and column.
ExportedValue exportedValue(IDatabaseRecordSet& rows, int i, const std::wstring& table,
                            const std::wstring& column, const char* function) {
    if (rows.isBinary(i)) {
        std::string bytes;
        rows.getBytes(i, bytes);
        if (dbtext::isUtf8(bytes)) {
            std::wstring text = wstr(bytes, CP_UTF8);
            if (dbxml::findNonXmlCharacter(text) == std::wstring::npos)
                return {std::move(text), false};
        }
        return {dbtext::toBase64(bytes), true};
    }
    std::wstring value = rows.getText(i, L"", true);
    const size_t bad = dbxml::findNonXmlCharacter(value);
    if (bad != std::wstring::npos)
        throw vexception(
            format(L"Table '%s' column '%s' holds the character U+%04X, which XML cannot carry; "
                   L"the table cannot be exported until that value is corrected",
                   table.c_str(), column.c_str(), static_cast<unsigned>(value[bad])),
            VPLACE(L"", function));
    return {std::move(value), false};
}

} // namespace

bool platformApplies(const std::wstring& platform) {
    return platform.empty() || platform == L"WIN";
}

namespace {

// The current row of the result as a `row` element of the document, one `field` per column.
XmlElement exportedRow(XmlDocument& document, IDatabaseRecordSet& rows, const std::wstring& table,
                       const char* function) {
    XmlElement row = document.createElement(L"row");
    for (int i = 0; i < rows.fieldCount(); ++i) {
        XmlElement field = document.createElement(L"field");
        const std::wstring column = rows.fieldName(i);
        vxmlSetAttribute(field, L"name", column);
        if (rows.isNull(i, false)) {
            vxmlSetAttribute(field, L"isnull", L"true");
        } else {
            const ExportedValue value = exportedValue(rows, i, table, column, function);
            vxmlSetAttribute(field, L"value", value.text);
            if (value.base64)
                vxmlSetAttribute(field, kFieldEncodingAttribute, kBase64Encoding);
        }
        row.appendChild(field);
    }
    return row;
}

} // namespace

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
    while (rows.next())
        element.appendChild(
            exportedRow(document, *rows.set(), table, "IDatabaseProvider::exportTable"));
    root.appendChild(element);
}

void forEachExportedRow(IDatabaseProvider& provider, const std::wstring& table,
                        const std::function<bool(XmlElement row)>& each) {
    VRecordSet rows = selectAll(provider, table);
    while (rows.next()) {
        XmlDocument document; // one row's document: a table of any size goes in little memory
        if (!each(exportedRow(document, *rows.set(), table, "forEachExportedRow")))
            return;
    }
}

namespace {

// One `field` of a streamed row: the value is its text; the observer (may be empty) sees it
// first.
void writeField(SaxXmlWriter& writer, const std::wstring& name, const std::wstring& value,
                bool null, const std::wstring& encoding,
                const IDatabaseProvider::FieldObserver& observer) {
    if (observer)
        observer(name, value, null);
    writer.addAttribute(L"name", name);
    if (null)
        writer.addAttribute(L"isnull", L"true");
    if (!encoding.empty())
        writer.addAttribute(kFieldEncodingAttribute, encoding);
    writer.startElement(L"field");
    if (!null)
        writer.characters(value);
    writer.endElement(L"field");
}

} // namespace

void IDatabaseProvider::writeTable(SaxXmlWriter& writer, const std::wstring& table,
                                   const FieldObserver& observer) {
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
            const ExportedValue value = null ? ExportedValue()
                                             : exportedValue(*rows.set(), i, table, column,
                                                             "IDatabaseProvider::writeTable");
            writeField(writer, column, value.text, null, value.base64 ? kBase64Encoding : L"",
                       observer);
        }
        writer.endElement(L"row");
    }
    writer.endElement(L"table");
}

namespace {

// A `tovixdb` document in the file (created or truncated, owner only) with what tables writes.
void writeTableDocument(const std::wstring& path,
                        const std::function<void(SaxXmlWriter&)>& tables) {
    SaxXmlWriter writer(L"UTF-8");
    writer.open(path);
    writer.startDocument();
    writer.addAttribute(L"version", L"7.6");
    writer.startElement(L"tovixdb");
    tables(writer);
    writer.endElement(L"tovixdb");
    writer.endDocument();
}

} // namespace

void exportDatabase(IDatabaseProvider& provider, const std::wstring& path) {
    writeTableDocument(path, [&](SaxXmlWriter& writer) { provider.writeAllTables(writer); });
}

void exportTableToFile(IDatabaseProvider& provider, const std::wstring& table,
                       const std::wstring& path, const IDatabaseProvider::FieldObserver& observer) {
    writeTableDocument(path,
                       [&](SaxXmlWriter& writer) { provider.writeTable(writer, table, observer); });
}

void writeTableFile(const std::wstring& path, const std::wstring& table,
                    const std::function<void(SaxXmlWriter&)>& rows) {
    writeTableDocument(path, [&](SaxXmlWriter& writer) {
        writer.addAttribute(L"name", table);
        writer.startElement(L"table");
        rows(writer);
        writer.endElement(L"table");
    });
}

void writeRowElement(SaxXmlWriter& writer, const XmlElement& row,
                     const IDatabaseProvider::FieldObserver& observer) {
    writer.startElement(L"row");
    const XmlNodeList children = row.childNodes();
    for (int i = 0; i < children.length(); ++i) {
        const XmlElement field = children.item(i);
        if (field.nodeType() != NODE_ELEMENT || field.nodeName() != L"field")
            continue;
        const std::wstring name = vxmlGetAttribute(field, L"name", L"");
        const bool null = vxmlGetAttribute(field, L"isnull", L"") == L"true";
        const std::wstring value = null ? std::wstring() : vxmlGetAttribute(field, L"value", L"");
        writeField(writer, name, value, null, vxmlGetAttribute(field, kFieldEncodingAttribute, L""),
                   observer);
    }
    writer.endElement(L"row");
}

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

#include <libxml/tree.h>

#include <string_view>
#include <vector>

namespace {

VRecordSet selectAll(IDatabaseProvider& provider, const std::wstring& table) {
    return VRecordSet(provider.query(L"select * from " + backquoted(provider.escape(table))));
}

// A column of the exported result, described once for all its rows.
struct ExportedColumn {
    std::wstring name;
    std::string utf8Name;
    bool binary = false;
};

std::vector<ExportedColumn> exportedColumns(IDatabaseRecordSet& rows) {
    std::vector<ExportedColumn> columns(static_cast<size_t>(rows.fieldCount()));
    for (int i = 0; i < rows.fieldCount(); ++i) {
        auto& column = columns[static_cast<size_t>(i)];
        column.name = rows.fieldName(i);
        column.utf8Name = dbxml::xmlFromWide(column.name);
        column.binary = rows.isBinary(i);
    }
    return columns;
}

// A column value as it goes into the document: UTF-8 text, or for a binary column whose bytes
// are not text XML can carry, their base64 form. Its buffers are kept from value to value, so
// that a table is exported without an allocation per field.
class ExportedValue {
public:
    // Reads the value of column i of the current row, which is not NULL. A text value with a
    // character that XML cannot hold would make the whole document unreadable and lose the
    // table's rows at the import: it is refused here, naming its table and column.
    void read(IDatabaseRecordSet& rows, int i, const ExportedColumn& column,
              const std::wstring& table, const char* function) {
        rows.getBytes(i, bytes_);
        base64_ = false;
        const bool utf8 = dbtext::isUtf8(bytes_);
        if (column.binary) {
            if (!utf8 || !dbxml::isXmlText(bytes_)) {
                bytes_ = dbxml::xmlFromWide(dbtext::toBase64(bytes_));
                base64_ = true;
            }
            return;
        }
        if (utf8 && dbxml::isXmlText(bytes_))
            return; // the common case: the server's bytes are the text to write
        // Bytes that are not UTF-8 read as U+FFFD, as everywhere else text is read.
        const std::wstring value = wstr(bytes_, CP_UTF8);
        const size_t bad = dbxml::findNonXmlCharacter(value);
        if (bad != std::wstring::npos)
            throw vexception(
                format(L"Table '%s' column '%s' holds the character U+%04X, which XML cannot "
                       L"carry; the table cannot be exported until that value is corrected",
                       table.c_str(), column.name.c_str(), static_cast<unsigned>(value[bad])),
                VPLACE(L"", function));
        bytes_ = dbxml::xmlFromWide(value);
    }

    const std::string& text() const { return bytes_; }
    bool base64() const { return base64_; }

private:
    std::string bytes_;
    bool base64_ = false;
};

} // namespace

bool platformApplies(const std::wstring& platform) {
    return platform.empty() || platform == L"WIN";
}

namespace {

// The current row of the result as a `row` element of the document, one `field` per column.
XmlElement exportedRow(XmlDocument& document, IDatabaseRecordSet& rows,
                       const std::vector<ExportedColumn>& columns, ExportedValue& value,
                       const std::wstring& table, const char* function) {
    XmlElement row = document.createElement(L"row");
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        const ExportedColumn& column = columns[static_cast<size_t>(i)];
        XmlElement field = document.createElement(L"field");
        field.setAttribute("name", column.utf8Name);
        if (rows.isNull(i, false)) {
            field.setAttribute("isnull", "true");
        } else {
            value.read(rows, i, column, table, function);
            field.setAttribute("value", value.text());
            if (value.base64())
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
    const std::vector<ExportedColumn> columns = exportedColumns(*rows.set());
    ExportedValue value;
    while (rows.next())
        element.appendChild(exportedRow(document, *rows.set(), columns, value, table,
                                        "IDatabaseProvider::exportTable"));
    root.appendChild(element);
}

void forEachExportedRow(IDatabaseProvider& provider, const std::wstring& table,
                        const std::function<bool(XmlElement row)>& each) {
    VRecordSet rows = selectAll(provider, table);
    const std::vector<ExportedColumn> columns = exportedColumns(*rows.set());
    ExportedValue value;
    while (rows.next()) {
        XmlDocument document; // one row's document: a table of any size goes in little memory
        if (!each(exportedRow(document, *rows.set(), columns, value, table, "forEachExportedRow")))
            return;
    }
}

namespace {

// One `field` of a streamed row: the value is its text; the observer (may be empty) sees it
// first.
void writeField(SaxXmlWriter& writer, std::string_view name, std::string_view value, bool null,
                std::string_view encoding, const IDatabaseProvider::FieldObserver& observer) {
    if (observer)
        observer(name, value, null);
    writer.addAttribute("name", name);
    if (null)
        writer.addAttribute("isnull", "true");
    if (!encoding.empty())
        writer.addAttribute(kFieldEncodingAttributeUtf8, encoding);
    writer.startElement("field");
    if (!null)
        writer.characters(value);
    writer.endElement("field");
}

} // namespace

void IDatabaseProvider::writeTable(SaxXmlWriter& writer, const std::wstring& table,
                                   const FieldObserver& observer) {
    if (table == kJetCounterTable)
        return;
    writer.addAttribute(L"name", table);
    writer.startElement(L"table");
    VRecordSet rows = selectAll(*this, table);
    const std::vector<ExportedColumn> columns = exportedColumns(*rows.set());
    ExportedValue value;
    while (rows.next()) {
        writer.startElement("row");
        for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
            const ExportedColumn& column = columns[static_cast<size_t>(i)];
            const bool null = rows->isNull(i, false);
            if (!null)
                value.read(*rows.set(), i, column, table, "IDatabaseProvider::writeTable");
            writeField(writer, column.utf8Name, null ? std::string_view() : value.text(), null,
                       !null && value.base64() ? kBase64EncodingUtf8 : "", observer);
        }
        writer.endElement("row");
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
                    const std::function<void(SaxXmlWriter&)>& rows,
                    const std::pair<std::wstring, std::wstring>& mark) {
    writeTableDocument(path, [&](SaxXmlWriter& writer) {
        writer.addAttribute(L"name", table);
        if (!mark.first.empty())
            writer.addAttribute(mark.first, mark.second);
        writer.startElement(L"table");
        rows(writer);
        writer.endElement(L"table");
    });
}

void writeRowElement(SaxXmlWriter& writer, const XmlElement& row,
                     const IDatabaseProvider::FieldObserver& observer) {
    writer.startElement("row");
    std::string name, isnull, value, encoding; // kept from field to field
    for (xmlNode* child = row.raw()->children; child != nullptr; child = child->next) {
        const XmlElement field(child);
        if (!field.isElementNamed("field"))
            continue;
        field.getAttribute("name", name);
        const bool null = field.getAttribute("isnull", isnull) && isnull == "true";
        if (null || !field.getAttribute("value", value))
            value.clear();
        field.getAttribute(kFieldEncodingAttributeUtf8, encoding);
        writeField(writer, name, value, null, encoding, observer);
    }
    writer.endElement("row");
}

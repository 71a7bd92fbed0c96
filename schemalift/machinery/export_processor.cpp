/*
 * Builds a new table document from an exported one by passing every field of every row through the
 * virtual processField. preprocess finds the table by name, numbers its rows from 1 and hands each
 * one to convertRow. convertRow clears skipRow, builds the row inside a guarded block that raises
 * on failure, and returns the row unless skipRow was set. A base64 source field's encoding is
 * copied to those fields it produced that carry its value unchanged. The subclass drops chosen
 * columns by not forwarding their fields.
 */
#include "schemalift/machinery/export_processor.h"

#include "database/table_xml.h"
#include "database/xml/vxml.h"
#include "runtime/format.h"
#include "runtime/secrets/secret_names.h"
#include "runtime/text.h"
#include "schemalift/machinery/guarded_block.h"
#include "schemalift/machinery/table_document.h"

namespace {

std::wstring attributeOf(const XmlElement& element, const wchar_t* name) {
    return vxmlGetAttribute(element, name, L"");
}

// "row 3 (id = '17')": the row's position in the table and its first field, unless that
// field holds a secret.
std::wstring describeRow(const XmlElement& row, const std::wstring& table, int number) {
    std::wstring text = format(L"row %d", number);
    XmlNode first = vxmlSelectSingleNode(row, L"field");
    if (!first)
        return text;
    const std::wstring name = attributeOf(first, L"name");
    // A NULL first field is still named ("row 3 (id = NULL)") because it shows no value. A secret
    // column, or a row without fields, gives just "row 3".
    if (attributeOf(first, L"isnull") == L"true")
        return text + L" (" + name + L" = NULL)";
    if (secrets::isSecretColumn(table, name))
        return text;
    return text + L" (" + name + L" = '" + attributeOf(first, L"value") + L"')";
}

// Reads the attributes of source fields, one after another, through one buffer: a table's
// fields are read without an allocation of the XML library each.
class SourceFieldReader {
public:
    // The attribute's text; empty when the field has none.
    std::wstring text(const XmlElement& field, const char* attribute) {
        // utf8_ is reused for every attribute; wstr makes a new wide string each time, so no
        // result shares the buffer.
        field.getAttribute(attribute, utf8_);
        return wstr(utf8_, CP_UTF8);
    }
    bool is(const XmlElement& field, const char* attribute, std::string_view value) {
        // True only when the attribute is present and equals value exactly; a missing attribute is
        // false.
        return field.getAttribute(attribute, utf8_) && utf8_ == value;
    }

private:
    std::string utf8_;
};

// Fields that processField appended for a base64 source field and that carry its value
// unchanged keep its encoding, so that bytes pass through a transformer as bytes.
void keepEncoding(const XmlElement& sourceField, const std::wstring& value, XmlElement newRow,
                  int fieldsBefore) {
    const XmlNodeList fields = newRow.childNodes();
    // Only fields at or past fieldsBefore came from this source field. Example: a base64 source
    // value "QUJD" for which processField appends "QUJD" and "x": only the first gets the
    // encoding.
    for (int i = fieldsBefore; i < fields.length(); ++i) {
        XmlElement field = fields.item(i);
        if (attributeOf(field, L"isnull") != L"true" && attributeOf(field, L"value") == value)
            vxmlSetAttribute(field, kFieldEncodingAttribute,
                             attributeOf(sourceField, kFieldEncodingAttribute));
    }
}

} // namespace

void ExportProcessor::processField(XmlDocument& result, XmlElement, XmlElement, XmlElement newRow,
                                   const std::wstring& name, const std::wstring& value,
                                   bool isNull) {
    appendFieldElement(result, newRow, name, value, isNull);
}

XmlDocument ExportProcessor::preprocess(const XmlDocument& source, const std::wstring& table) {
    XmlElement sourceTable =
        vxmlFindElement(source.documentElement().childNodes(), L"table", table);
    if (!sourceTable)
        com::raise(E_POINTER);
    XmlDocument result = newTableDocument();
    XmlElement newTable = result.createElement(L"table");
    vxmlSetAttribute(newTable, L"name", table);

    // number counts every source row, skipped ones included, so an error names the row's place in
    // the source table.
    int number = 0;
    forEachChildElement(sourceTable, L"row", [&](XmlElement sourceRow) {
        if (XmlElement newRow = convertRow(result, sourceRow, table, ++number))
            newTable.appendChild(newRow);
    });
    result.documentElement().appendChild(newTable);
    return result;
}

XmlElement ExportProcessor::convertRow(XmlDocument& result, XmlElement sourceRow,
                                       const std::wstring& table, int number) {
    XmlElement newRow;
    auto convert = [&] {
        newRow = result.createElement(L"row");
        // Reset for each row, so a skip set on one row never leaves out the next.
        skipRow = false;
        SourceFieldReader field;
        forEachChildElement(sourceRow, L"field", [&](XmlElement sourceField) {
            const std::wstring value = field.text(sourceField, "value");
            // Counted before processField, so keepEncoding looks only at the fields this source
            // field produced.
            const int fieldsBefore = newRow.childNodes().length();
            processField(result, sourceRow, sourceField, newRow, field.text(sourceField, "name"),
                         value, field.is(sourceField, "isnull", "true"));
            if (field.is(sourceField, kFieldEncodingAttributeUtf8, kBase64EncodingUtf8))
                keepEncoding(sourceField, value, newRow, fieldsBefore);
        });
    };
    // A row the transformer fails on would be missing from the re-created table: the
    // conversion ends here, before the table is touched.
    runGuardedWork(
        [&] {
            // Built only on failure, so describeRow never runs for rows that convert.
            return BlockPlace{format(L"PREPROCESS TABLE ERROR: table_name = %s, %s", table.c_str(),
                                     describeRow(sourceRow, table, number).c_str()),
                              "ExportProcessor::preprocess", __LINE__};
        },
        convert);
    // A skipped row comes back null, so preprocess appends nothing for it.
    return skipRow ? XmlElement() : newRow;
}

XmlElement appendFieldElement(XmlDocument& document, XmlElement row, const std::wstring& name,
                              const std::wstring& value, bool isNull) {
    XmlElement field = document.createElement(L"field");
    vxmlSetAttribute(field, L"name", name);
    if (isNull)
        vxmlSetAttribute(field, L"isnull", L"true");
    else
        vxmlSetAttribute(field, L"value", value);
    row.appendChild(field);
    return field;
}

std::wstring getFieldValue(XmlNode row, const std::wstring& name) {
    std::wstring value;
    bool found = false;
    forEachChildElement(row, L"field", [&](XmlElement field) {
        // The found flag keeps the first match; later fields of the same name are visited but
        // ignored.
        if (!found && attributeOf(field, L"name") == name) {
            found = true;
            value = attributeOf(field, L"value");
        }
    });
    return value;
}

ExportProcessorRecreateTableWithIgnoreColumn::ExportProcessorRecreateTableWithIgnoreColumn(
    const std::wstring& column)
    : database(true), columns{column} {}

void ExportProcessorRecreateTableWithIgnoreColumn::processField(
    XmlDocument& result, XmlElement sourceRow, XmlElement sourceField, XmlElement newRow,
    const std::wstring& name, const std::wstring& value, bool isNull) {
    // A dropped column gets no field element in the new row at all, rather than a NULL one.
    if (columns.count(name) == 0)
        ExportProcessor::processField(result, sourceRow, sourceField, newRow, name, value, isNull);
}

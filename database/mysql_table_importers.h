// The SAX content handlers that load table XML into MySQL: the schema importer creates the
// tables of the `table` elements from their `column` and `index` definitions, the data
// importer empties each table and inserts its `row`s. Elements are recognised by their local
// name, whatever their nesting; elements whose `platform` does not apply are left out.
#pragma once

#include "database/table_data_layout.h"
#include "database/xml/content_handler_wrapper.h"

#include "runtime/secrets/statement_masking.h"
#include "runtime/vexception.h"

#include <map>
#include <string>
#include <vector>

class IDatabaseProvider;
class MySQLDatabaseProvider;

// Orders key names by their UTF-16 code units.
struct Utf16Less {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
};

class MySQLSchemaImporter : public ContentHandlerWrapper {
public:
    // newDatabase: the tables are created in a new database, so none is dropped first.
    MySQLSchemaImporter(IDatabaseProvider& provider, bool newDatabase)
        : newDatabase_(newDatabase), provider_(provider) {}

    void startElement(const wchar_t* uri, int uriLength, const wchar_t* localName, int localLength,
                      const wchar_t* qualifiedName, int qualifiedLength,
                      ISAXAttributes* attributes) override;
    void endElement(const wchar_t* uri, int uriLength, const wchar_t* localName, int localLength,
                    const wchar_t* qualifiedName, int qualifiedLength) override;

private:
    void addColumn(ISAXAttributes* attributes);
    void addIndex(ISAXAttributes* attributes);

    bool newDatabase_;
    std::wstring tableName_;
    std::wstring tablePlatform_;
    std::wstring definitions_;
    std::map<std::wstring, std::wstring, Utf16Less> keys_;
    IDatabaseProvider& provider_;
};

// Rows are inserted in batches: consecutive rows of one table with the same columns go into
// one INSERT of several rows (up to a row count and a statement size). When the server refuses
// a batch, its rows are inserted one by one, so that only the rows it refuses are left out.
class MySQLDataImporter : public ContentHandlerWrapper {
public:
    explicit MySQLDataImporter(MySQLDatabaseProvider& provider) : provider_(provider) {}

    void putDocumentLocator(ISAXLocator* locator) override { locator_ = locator; }
    void startElement(const wchar_t* uri, int uriLength, const wchar_t* localName, int localLength,
                      const wchar_t* qualifiedName, int qualifiedLength,
                      ISAXAttributes* attributes) override;
    void endElement(const wchar_t* uri, int uriLength, const wchar_t* localName, int localLength,
                    const wchar_t* qualifiedName, int qualifiedLength) override;
    void characters(const wchar_t* text, int length) override;
    void endDocument() override;

private:
    // A column of the current table's rows, and whether its values are secrets.
    struct Column {
        std::wstring name;
        bool secret = false;
        bool settingName = false;  // names a setting in a table that keeps settings as rows
        bool settingValue = false; // holds the setting's value
    };
    // The values of rows as SQL, the same with secrets as '*', and the secret values in every
    // form a server's error text may quote them (to cut them out of it). For the row being read the
    // values are separated by commas; pending rows are each in parentheses, separated by commas,
    // and known by where they end in each text.
    struct RowTexts {
        std::wstring values;
        std::wstring shownValues;
        std::vector<std::wstring> secrets;
        void clear();
    };
    struct RowEnd {
        size_t values;
        size_t shownValues;
        size_t secrets;
    };

    bool fieldApplies() const;
    // Takes the field named name as the next column of the current row.
    void addColumn(std::wstring_view name);
    void addField();
    bool settingIsSecret();
    void addRow();
    // Inserts the pending rows; a refused row is logged at Error and the import goes on. Log
    // lines show the value of a column that holds a secret as '*'.
    void flush();
    // Runs one INSERT of the pending rows first to last (exclusive); false when the server
    // refused it (logged at Error when logRefusal).
    bool insert(size_t first, size_t last, bool logRefusal);
    // The text of pending rows first to last in one of the pending texts.
    std::wstring_view pendingText(const std::wstring& text, size_t RowEnd::*end, size_t first,
                                  size_t last) const;
    // The refused statement's error, the statement as shown (secrets::showStatement), without
    // the secrets of pending rows first to last.
    vexception withoutSecrets(const vexception& refused,
                              const secrets::ShownStatement<std::wstring>& shown, size_t first,
                              size_t last) const;

    std::wstring tableName_;
    std::wstring tablePlatform_;
    std::wstring rowPlatform_;
    MySQLDatabaseProvider& provider_;
    // An element where table data has none stops the import before it is read.
    TableDataLayout layout_;
    ISAXLocator* locator_ = nullptr;
    // The columns of the row being read, and those of the row before it from the first
    // that differs; columnList_ names them once the row is complete.
    std::vector<Column> columns_;
    size_t columnCount_ = 0;
    bool columnsChanged_ = true;
    std::wstring columnList_;
    RowTexts row_;
    std::wstring fieldName_;
    std::wstring fieldValue_;
    std::wstring fieldPlatform_;
    bool fieldIsNull_ = false;
    bool fieldIsBase64_ = false;
    bool fieldIsSecret_ = false;
    // The row's first setting value column was reached; the setting name before it names a
    // secret.
    bool rowValueSeen_ = false;
    bool rowNamesSecret_ = false;
    // Rows not inserted yet, all of pendingTable_ with pendingColumns_.
    std::wstring pendingTable_;
    std::wstring pendingColumns_;
    RowTexts pending_;
    std::vector<RowEnd> pendingEnds_;
    size_t pendingSize_ = 0;
    // The statement being run and its shown form, their storage kept from one to the next.
    std::wstring statement_;
    std::wstring shownStatement_;
};

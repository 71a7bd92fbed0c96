// The SAX content handlers that load table XML into MySQL: the schema importer creates the
// tables of the `table` elements from their `column` and `index` definitions, the data
// importer empties each table and inserts its `row`s. Elements are recognised by their local
// name, whatever their nesting; elements whose `platform` does not apply are left out.
#pragma once

#include "database/xml/content_handler_wrapper.h"

#include <map>
#include <string>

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

class MySQLDataImporter : public ContentHandlerWrapper {
public:
    explicit MySQLDataImporter(MySQLDatabaseProvider& provider) : provider_(provider) {}

    void startElement(const wchar_t* uri, int uriLength, const wchar_t* localName, int localLength,
                      const wchar_t* qualifiedName, int qualifiedLength,
                      ISAXAttributes* attributes) override;
    void endElement(const wchar_t* uri, int uriLength, const wchar_t* localName, int localLength,
                    const wchar_t* qualifiedName, int qualifiedLength) override;
    void characters(const wchar_t* text, int length) override;

private:
    bool fieldApplies() const;
    // Runs the row's INSERT; a refused row is logged at Error and the import goes on. Both
    // log lines show the value of a column that holds a secret as '*'.
    void insertRow();

    std::wstring tableName_;
    std::wstring tablePlatform_;
    std::wstring rowPlatform_;
    MySQLDatabaseProvider& provider_;
    std::wstring columnList_;
    std::wstring valueList_;
    std::wstring shownValueList_;
    std::wstring fieldName_;
    std::wstring fieldValue_;
    std::wstring fieldPlatform_;
    bool fieldIsNull_ = false;
    bool fieldIsBase64_ = false;
};

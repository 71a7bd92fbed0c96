// Re-creating a table from its definition in the running step's schema file, with its rows
// (as they are, or through an ExportProcessor) or with the file's default rows.
//
// The order never loses a row: the rows are exported and checked against the new definition,
// and written to a private file (0600) before the table is dropped; when the import after the
// drop fails or refuses a row, that file is kept and its path logged at Error.
#pragma once

#include "database/kdx_database.h"
#include "database/vdatabase.h"
#include "database/xml/xml_dom.h"
#include "schemalift/machinery/export_processor.h"

#include <string>
#include <vector>

// Drops the table and creates it from its element in the schema file; with exportData its rows
// are put back, else the element's default rows. A table that does not exist yet is created
// with the default rows. Raises on failure.
void recreateTable(const std::wstring& table, bool exportData);

// Creates a table the step brings into being and fills: from its definition with the file's
// default rows when the table is missing or stands in another form, but with its own rows when
// its columns are already those of the definition (the step ran before and filled it). Raises
// on failure.
void createTable(const std::wstring& table);

// recreateTable(name, exportData) for each name, each as a guarded block of its own ("Create
// table %s", or "Update table %s" with exportData); a failed table is logged and the next one
// runs. Never raises.
void recreateTables(const std::vector<std::wstring>& tables, bool exportData = false);

// Re-creates the table with its rows passed through the processor. Raises on failure (before
// anything is dropped when the export or a row fails); returns 0.
int convertTable(const std::wstring& table, ExportProcessor& processor);

// One re-creation, stage by stage (recreateTable and convertTable run the stages in order).
class TableRecreation {
public:
    // Loads the schema file and takes the table's element; raises "Table `name` hasn't known
    // schema" (place function: function) when it has none. Nothing is connected yet.
    TableRecreation(const std::wstring& table, const char* function);
    // Removes the temporary files, except kept rows.
    ~TableRecreation();
    TableRecreation(const TableRecreation&) = delete;
    TableRecreation& operator=(const TableRecreation&) = delete;

    // Connects and writes the table's rows straight to a private file, checking every value
    // against the new definition (a column it lacks, a character its column cannot store) on
    // the way. A table that does not exist has no rows: the file's default rows are used.
    void streamRows();
    // Connects and writes the table's rows, each as the processor makes it, straight to a
    // private file, checking them against the new definition as streamRows does. A table that
    // does not exist is an error; a row the processor fails on raises before anything changes.
    void streamConvertedRows(ExportProcessor& processor);
    // Writes the definition and, unless the rows were streamed, the file's default rows to
    // private files. Raises before anything is dropped.
    void saveRows();
    // Replaces the table by one created from its definition; a definition the server refuses
    // leaves the old table in place.
    void replaceDefinition();
    // Reconnects and imports the saved rows; keeps the file of exported rows when the import
    // fails or refuses a row.
    void importRows();

    // Whether the table exists with exactly the definition's columns, in order (names compared
    // without regard to case).
    bool standsInDefinition(KDXDatabase& db) const;

    // The file of the rows to import (after saveRows).
    const std::wstring& rowsFile() const { return rowsFile_; }

private:
    void connect();
    void keepRows();
    // Renames the table set aside (a quoted name) back to its own name.
    void putBack(const std::wstring& aside);

    std::wstring table_;
    const char* function_;
    XmlDocument schema_; // the table's element alone
    XmlElement definition_;
    XmlDocument rows_;
    bool exported_ = false;
    std::wstring host_, database_, login_, password_, socket_;
    int port_ = 0;
    VDatabase connection_;
    std::wstring schemaFile_;
    std::wstring rowsFile_;
    bool keepRowsFile_ = false;
};

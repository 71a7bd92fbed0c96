// Re-creating a table from its definition in the running step's schema file, with its rows
// (as they are, or through an ExportProcessor) or with the file's default rows.
//
// The order never loses a row, not even to a crash: the rows are exported and checked against
// the new definition into a private file (0600) of the product's private temporary folder, named
// after the database, the table and the schema file; the old table steps aside as
// `<table>__old` while the new one is created and filled, and is dropped only when the new one
// holds every row; the rows file goes last. When the definition or an import is refused, the old
// table comes back. A run after a crash puts a table it finds aside back first, and imports the
// rows file it finds rather than exporting (and converting) the rows again.
#pragma once

#include "database/kdx_database.h"
#include "database/vdatabase.h"
#include "database/xml/xml_dom.h"
#include "platform/held_folder.h"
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

// Removes every file of rows an interrupted re-creation left in the private temporary folder,
// each named in a Warning: it belongs to a run that is not resumed (another run, another
// database, or this one restored from a backup), and is never imported. Never raises.
void removeRowsFilesOfOtherRuns();

// Puts back every table an interrupted re-creation left aside as `<table>__old` (with the
// Warning restoreInterruptedRun logs), before anything of a new run reads the database: a step
// that runs again from its start would otherwise find such a table half filled under its own
// name. A table aside with nothing under its own name is renamed back in any case (a backup
// taken during an upgrade holds such tables). One beside a table of its own name replaces that
// table only when runResumed (the database carries the mark of the interrupted run this
// product root's record names, which built it); else nothing is changed and the refusal names
// the table and what to do. Raises on failure.
void restoreTablesSetAside(bool runResumed);

// Refuses the run, changing nothing, when the database (or its `misc` set aside) carries the
// mark of a conversion that kept rows it wrote elsewhere without saying which (a mark of an
// earlier version of this program), and the private temporary folder holds no rows file for
// it: the conversion could neither import its rows nor remove what it kept. Raises with what
// to do; before anything of the run changes the database.
void refuseKeptWritesNoRunCanRemove();

// One re-creation, stage by stage (recreateTable and convertTable run the stages in order).
class TableRecreation {
public:
    // Loads the schema file and takes the table's element; raises "Table `name` hasn't known
    // schema" (place function: function) when it has none. Nothing is connected yet.
    TableRecreation(const std::wstring& table, const char* function);
    // Removes the temporary files, except the rows of a table that could not be put back, and
    // those of a conversion that kept what its processor wrote elsewhere for them.
    ~TableRecreation();
    TableRecreation(const TableRecreation&) = delete;
    TableRecreation& operator=(const TableRecreation&) = delete;

    // Connects and undoes what an interrupted run left: a table standing aside comes back (with
    // a Warning), a partly written rows file goes; with withRows, a rows file written in full
    // for this table and schema file becomes the rows to import (with a Warning), and the
    // stream stages below leave it as it is. A conversion killed after it committed what its
    // processor wrote elsewhere, but before its rows file got its name, left the database
    // carrying the mark of this run for that file: the file is complete and gets its name.
    // A rows file that is not the user's own plain file is not imported (named in a Warning).
    // A mark found with no rows file to import (the database restored from a backup taken
    // after the conversion kept its writes, the file imported and removed since) makes
    // streamConvertedRows remove what the mark says was kept before it converts again. With
    // rowsNeedTheirMark (a conversion whose rows name what its processor wrote elsewhere), a
    // rows file found without that mark names rows the database does not hold (restored from a
    // backup taken before they were committed): it is removed, never imported (a Warning).
    void restoreInterruptedRun(bool withRows, bool rowsNeedTheirMark = false);
    // Connects and writes the table's rows straight to a private file, checking every value
    // against the new definition (a column it lacks, a character its column cannot store) on
    // the way. A table that does not exist has no rows: the file's default rows are used.
    void streamRows();
    // Connects and writes the table's rows, each as the processor makes it, straight to a
    // private file, checking them against the new definition as streamRows does. A table that
    // does not exist is an error; a row the processor fails on raises before anything changes.
    // The processor keeps what it wrote elsewhere once the rows are on disk, before they get the
    // name a later run finds them by, and drops it when the export fails (then undoing its
    // traces: ExportProcessor::afterWritesDropped); after a run killed during the export it
    // first undoes what that run left the same way. When the database carries the mark of a
    // conversion that kept its writes, and no rows file was found to import, it first removes
    // what the mark says was kept (ExportProcessor::removeKeptWrites) and the mark, in one
    // transaction: those rows would otherwise be made twice.
    void streamConvertedRows(ExportProcessor& processor);
    // Writes the definition and, unless the rows were streamed, the file's default rows to
    // private files. Raises before anything is dropped.
    void saveRows();
    // Sets the table aside and creates it from its definition; a definition the server refuses
    // puts the old table back.
    void replaceDefinition();
    // Reconnects and imports the saved rows, then drops the table set aside and the mark of
    // kept writes. An import that
    // fails or refuses a row puts the old table back and raises; when it cannot come back, it
    // stays aside and the exported rows are kept, both named at Error.
    void importRows();

    // Whether the table exists with exactly the definition's columns, in order (names compared
    // without regard to case).
    bool standsInDefinition(KDXDatabase& db) const;

    // The file of the rows to import (after saveRows).
    const std::wstring& rowsFile() const { return rowsFile_; }

private:
    void connect();
    std::wstring partialRowsFile() const;
    bool tempFileExists(const std::wstring& file) const;
    // Removes the file from the private temporary folder; never raises.
    void removeTempFile(const std::wstring& file) const noexcept;
    // Gives the rows file, written in full, its own name.
    void publishRows();
    // The misc row that says a run's conversion of the table kept its processor's writes.
    std::wstring rowsKeptMark() const;
    struct RowsKeptMark {
        bool found = false;
        std::wstring run;     // the id of the run that kept them
        std::wstring kept;    // what was kept (ExportProcessor::heldWrites); empty: not said
        std::wstring attempt; // the attempt whose rows file goes with it; empty: not said
        bool by(const std::wstring& run) const { return found && this->run == run; }
    };
    RowsKeptMark readRowsKeptMark(IDatabaseProvider& provider) const;
    // Adds the mark, with what the processor holds, to the processor's transaction.
    void markRowsKept(KDXDatabase& held, const std::wstring& kept);
    // Takes the rows file an interrupted run left for this table as the rows to import, when it
    // is the user's own, and, with rowsNeedTheirMark, of the attempt the mark names.
    void takeRowsOfInterruptedRun(bool rowsNeedTheirMark);
    // Whether the file is the user's own and was written by the attempt the mark names.
    bool isOfAttempt(const std::wstring& file, const RowsKeptMark& kept) const;
    // The Warning that the file of another attempt is removed, never imported.
    void warnOfAnotherAttempt(const std::wstring& file) const;
    // Removes, with the mark, in one transaction, what a conversion kept (the mark's account of
    // it) for rows that no file holds any longer; raises, changing nothing, when the mark does
    // not say what it kept.
    void removeKeptWrites(ExportProcessor& processor, const std::wstring& kept);
    std::wstring parkedName() const; // quoted
    // Renames the table set aside back to its own name, in place of the new one.
    void putBack();

    std::wstring table_;
    const char* function_;
    XmlDocument schema_; // the table's element alone
    XmlElement definition_;
    XmlDocument rows_;
    bool exported_ = false;
    bool exportInterrupted_ = false; // a run was killed while it exported the table
    std::wstring host_, database_, login_, password_, socket_;
    int port_ = 0;
    VDatabase connection_;
    // The private temporary folder, held by descriptor (see holdFolder): every file below is
    // made, renamed and removed inside it.
    platform::HeldFolder temp_;
    std::wstring schemaFile_;
    std::wstring exportedRowsFile_; // where the exported rows are found again after a crash
    std::wstring rowsFile_;         // the rows to import: exported or default ones
    int foundRows_ = -1;            // the rows file of an interrupted run, opened and checked
    bool parked_ = false;           // the old table stands aside
    bool keepRowsFile_ = false;
    bool rowsKeptMarked_ = false; // the database carries rowsKeptMark()
    std::wstring attempt_;        // of this conversion, named by its rows file and its mark
};

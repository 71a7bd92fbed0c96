// The row transformer of a table conversion: every exported row of the table passes through
// processField field by field on its way back into the re-created table.
#pragma once

#include "database/kdx_database.h"
#include "database/xml/xml_dom.h"

#include <set>
#include <string>

class ExportProcessor {
public:
    ExportProcessor() = default;
    virtual ~ExportProcessor() = default;

    // Called for every field of a source row, in document order. The base copies the field
    // unchanged into the new row.
    virtual void processField(XmlDocument& result, XmlElement sourceRow, XmlElement sourceField,
                              XmlElement newRow, const std::wstring& name,
                              const std::wstring& value, bool isNull);

    // A new data document holding the source's rows of the table as processField builds them;
    // rows for which skipRow was set are left out. A row that fails ends the conversion: the
    // exception names the table and the row. A source without the table raises E_POINTER.
    XmlDocument preprocess(const XmlDocument& source, const std::wstring& table);
    // One source row (the number-th of the table) as processField builds it in result, not
    // attached yet; null when skipRow was set. A failure raises as in preprocess.
    XmlElement convertRow(XmlDocument& result, XmlElement sourceRow, const std::wstring& table,
                          int number);

    // Set by processField to leave the current row out; cleared before every row.
    bool skipRow = false;

    // What processField writes elsewhere than the new rows (rows of another table) must not
    // outlive a run killed before the new rows are on disk, or nothing would name it; nor a
    // conversion that fails, whose rows are converted again by the next run. Such a processor
    // holds it back (a transaction of its own connection) until keepWrites: called once the
    // rows are on disk, before they are given the name a later run imports them from. When
    // the conversion fails before, dropWrites is called instead. The base writes nothing
    // elsewhere.
    virtual void keepWrites() {}
    virtual void dropWrites() {}
    // The connection whose open transaction holds what processField wrote elsewhere; null while
    // it holds nothing (the base never does). The conversion adds its own mark to that
    // transaction before keepWrites commits it: the mark tells a run after a kill between the
    // commit and the naming of the rows file that the file is complete and its rows' writes
    // are kept.
    virtual KDXDatabase* writesHeldOn() { return nullptr; }
    // Called on the re-creation's connection (no transaction open) once what the processor
    // held back is gone: lost with a run killed while it exported this table (before this
    // run's export), dropped by a conversion that failed, or kept by an earlier attempt and
    // removed (removeKeptWrites). Here the processor undoes any trace of it that it knows of:
    // the id counters the rows it dropped or removed advanced go back to the first id they took,
    // never below. (The ids that a killed run's lost rows took, the resumed run gave back before
    // its first step, to where the counters stood.) The base has nothing to undo.
    virtual void afterWritesDropped(IDatabaseProvider&) {}
    // What the open transaction of writesHeldOn holds, as a text the conversion's mark keeps
    // with it (one line, no "; "); empty when it cannot be named. A run that finds the mark
    // without the rows file it goes with (a database restored from a backup taken after the
    // commit, whose rows file a later run imported and removed) removes what the text names
    // before it converts the rows again, or they would be made twice. The base holds nothing.
    virtual std::wstring heldWrites() const { return {}; }
    // Whether processField writes elsewhere (and so holds its writes as above): the rows file of
    // such a conversion is imported only while the database carries the mark of its kept
    // writes, since its rows name them. The base writes nothing elsewhere.
    virtual bool writesElsewhere() const { return false; }
    // Removes, on the connection (inside its open transaction), the rows heldWrites named in
    // kept that no row refers to; raises, removing nothing, for a text it does not read. The
    // re-creation calls afterWritesDropped once that transaction is committed.
    virtual void removeKeptWrites(IDatabaseProvider&, const std::wstring& /*kept*/) {}
};

// Appends a `field` to the row: `name`, then `isnull` = "true" or `value`.
XmlElement appendFieldElement(XmlDocument& document, XmlElement row, const std::wstring& name,
                              const std::wstring& value, bool isNull);

// The `value` of the row's first `field` of that name; empty when there is none or it has no
// value.
std::wstring getFieldValue(XmlNode row, const std::wstring& name);

// Re-creates a table without some of its columns: their fields are dropped from every row.
class ExportProcessorRecreateTableWithIgnoreColumn : public ExportProcessor {
public:
    // Connects to the panel database (kept open until destruction); column is the first
    // column to drop.
    explicit ExportProcessorRecreateTableWithIgnoreColumn(const std::wstring& column);

    void processField(XmlDocument& result, XmlElement sourceRow, XmlElement sourceField,
                      XmlElement newRow, const std::wstring& name, const std::wstring& value,
                      bool isNull) override;

    KDXDatabase database;
    // The columns to drop, compared exactly.
    std::set<std::wstring> columns;
};

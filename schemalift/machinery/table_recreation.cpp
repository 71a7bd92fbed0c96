#include "schemalift/machinery/table_recreation.h"

#include "database/kdx_database.h"
#include "database/sql_identifier.h"
#include "database/table_xml.h"
#include "database/xml/sax_xml_writer.h"
#include "database/xml/vxml.h"
#include "platform/held_folder.h"
#include "platform/path_map.h"
#include "platform/run_leftovers.h"
#include "runtime/file_helpers.h"
#include "runtime/file_removal.h"
#include "runtime/format.h"
#include "runtime/log_manager.h"
#include "runtime/product_root.h"
#include "runtime/text.h"
#include "runtime/vfile_finder.h"
#include "runtime/vfilename.h"
#include "schemalift/machinery/durable_file.h"
#include "schemalift/machinery/guarded_block.h"
#include "schemalift/machinery/id_counters.h"
#include "schemalift/machinery/schema_file.h"
#include "schemalift/machinery/table_document.h"
#include "schemalift/machinery/transaction.h"
#include "schemalift/machinery/upgrade_run.h"
#include "sysint/tovix_srv_client.h"

#include <cwchar>
#include <cwctype>
#include <cxxabi.h>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <map>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::wstring lowered(std::wstring text) {
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// Counts the messages of level Error and above logged while it exists: the rows an import
// refused.
class ErrorCount : public ILogHandler {
public:
    void handle(LogLevel level, const std::wstring&) override {
        if (level >= LogLevel::Error)
            ++count;
    }
    using ILogHandler::handle;
    int count = 0;
};

// Whether a column of this type stores characters beyond the Basic Multilingual Plane: a
// utf8mb4 text or a byte string. The tables are created with the 3-byte utf8 character set.
bool storesSupplementaryCharacters(const std::wstring& loweredType) {
    for (const wchar_t* word : {L"utf8mb4", L"blob", L"binary"})
        if (loweredType.find(word) != std::wstring::npos)
            return true;
    return false;
}

// In UTF-8 a character beyond the Basic Multilingual Plane is the one led by a byte from F0 on.
size_t findSupplementaryCharacter(std::string_view utf8) {
    for (size_t i = 0; i < utf8.size(); ++i)
        if (static_cast<unsigned char>(utf8[i]) >= 0xF0)
            return i;
    return std::string_view::npos;
}

// A name made safe as part of a file name: letters, digits, '_' and '-' pass, anything else
// becomes '_'.
std::wstring fileNamePart(std::wstring name) {
    for (wchar_t& c : name)
        if (!std::iswalnum(c) || c > 0x7F)
            if (c != L'_' && c != L'-')
                c = L'_';
    return name;
}

std::wstring attributeOf(const XmlElement& element, const wchar_t* name) {
    return vxmlGetAttribute(element, name, L"");
}

// Every exported field must find its column in the new definition, and a character beyond the
// Basic Multilingual Plane a column that stores it: otherwise the import after the drop would
// refuse the row or store '?' in its place.
class DefinitionCheck {
public:
    DefinitionCheck(const XmlElement& definition, const std::wstring& table, const char* function)
        : table_(table), function_(function) {
        forEachChildElement(definition, L"column", [&](XmlElement column) {
            if (platformApplies(attributeOf(column, L"platform")))
                columns_[lowered(attributeOf(column, L"name"))] =
                    lowered(attributeOf(column, L"type"));
        });
    }

    void field(std::string_view name, std::string_view value, bool isNull) {
        auto known = checked_.find(name);
        if (known == checked_.end()) {
            const std::wstring wideName = wstr(std::string(name), CP_UTF8);
            const auto column = columns_.find(lowered(wideName));
            if (column == columns_.end())
                refuse(format(L"Table `%s` column `%s` is not in the table's new definition, so "
                              L"its values would be lost",
                              table_.c_str(), wideName.c_str()));
            known = checked_
                        .emplace(std::string(name),
                                 CheckedColumn{wideName, column->second,
                                               storesSupplementaryCharacters(column->second)})
                        .first;
        }
        const CheckedColumn& column = known->second;
        if (isNull || column.storesSupplementary)
            return;
        const size_t at = findSupplementaryCharacter(value);
        if (at != std::string_view::npos)
            refuse(format(L"Table `%s` column `%s` holds the character U+%X, which its new type "
                          L"%s cannot store",
                          table_.c_str(), column.name.c_str(),
                          static_cast<unsigned>(wstr(std::string(value.substr(at, 4)), CP_UTF8)[0]),
                          column.type.c_str()));
    }

private:
    [[noreturn]] void refuse(const std::wstring& message) const {
        throw vexception(message + L"; the table is left as it is",
                         vexception::place(L"", function_, __LINE__));
    }

    std::wstring table_;
    const char* function_;
    std::map<std::wstring, std::wstring> columns_; // lowered name -> lowered type
    struct CheckedColumn {
        std::wstring name; // as the rows use it
        std::wstring type; // lowered
        bool storesSupplementary;
    };
    // The columns already looked up, by the exact (UTF-8) name the rows use.
    std::map<std::string, CheckedColumn, std::less<>> checked_;
};

// A conversion that fails leaves nothing of what its processor wrote elsewhere: the next run
// converts the rows again. What is not rolled back here the server rolls back when the
// processor's connection closes; the export's own failure is the one to report.
void dropWritesOfFailedExport(ExportProcessor& processor, IDatabaseProvider& provider) {
    try {
        processor.dropWrites();
        processor.afterWritesDropped(provider);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}

const std::wstring kSetAsideSuffix = L"__old";

// The lead of the misc row that says a conversion of a table kept what its processor wrote
// elsewhere: "upgrade_rows_kept_<table>_<schema file>".
const std::wstring kRowsKeptMarkLead = L"upgrade_rows_kept_";

// A mark of kept writes that does not say which rows it kept (an earlier version's), found with
// no rows file to import: nothing tells those rows from others.
std::wstring unnamedKeptWrites(const std::wstring& table, const std::wstring& mark) {
    return format(L"Table `%s` was converted by an interrupted upgrade that kept rows it made "
                  L"elsewhere for it, but the rows file that names them is gone and its mark "
                  L"(misc row '%s') does not say which rows those are: restore the database "
                  L"from a backup taken before the upgrade, then run this command again",
                  table.c_str(), mark.c_str());
}

void putBackTableSetAside(IDatabaseProvider& provider, const std::wstring& table) {
    logMessage(LogLevel::Warning,
               L"Table `%s` stands aside as `%s__old` since an interrupted upgrade: it holds "
               L"the table's rows and is put back before the table is re-created",
               table.c_str(), table.c_str());
    // Whatever stands under the table's own name was built by that run from these rows.
    provider.execute(L"DROP TABLE IF EXISTS " + backquoted(table));
    provider.execute(L"RENAME TABLE " + backquoted(table + kSetAsideSuffix) + L" TO " +
                     backquoted(table));
}

// The endings of the files a re-creation writes in the private temporary folder.
const wchar_t* const kRecreationFiles[] = {L".rows.xml", L".rows.xml.partial",
                                           L".rows.xml.defaults", L".definition.xml"};

bool endsWith(const std::wstring& text, const std::wstring& ending) {
    return text.size() > ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// The attribute of the `table` element of a conversion's rows file that names the conversion's
// attempt: <table name="..." attempt="...">. Readers of table data pass over it.
constexpr const wchar_t* kAttemptAttribute = L"attempt";

// The attempt the rows file open on the descriptor names (read at its head, where its table
// starts, leaving the descriptor's offset as it is); empty when it names none (a file of an
// earlier version of this program).
std::wstring attemptOfRowsFile(int rows) {
    char head[4096];
    const ssize_t read = ::pread(rows, head, sizeof head, 0);
    if (read <= 0)
        return {};
    const std::string_view text(head, static_cast<size_t>(read));
    const size_t table = text.find("<table ");
    const size_t tagEnd = text.find('>', table);
    if (table == std::string_view::npos || tagEnd == std::string_view::npos)
        return {};
    const std::string lead = " " + cstr(kAttemptAttribute, CP_UTF8) + "=\"";
    const size_t start = text.substr(0, tagEnd).find(lead, table);
    if (start == std::string_view::npos)
        return {};
    const size_t end = text.find('"', start + lead.size());
    if (end == std::string_view::npos)
        return {};
    return wstr(std::string(text.substr(start + lead.size(), end - start - lead.size())), CP_UTF8);
}

} // namespace

namespace {

// "<database>.<table>.<schema file>": how a re-creation names its files in the private temporary
// folder (table and schema file parts made safe already).
std::wstring recreationStem(const std::wstring& database, const std::wstring& table,
                            const std::wstring& schema) {
    return fileNamePart(database) + L"." + table + L"." + schema;
}

// Whether the name is "<database>.<table>.<schema file>" as a re-creation of this database by
// one of the product's schema files names its files (see TableRecreation).
bool isRecreationStem(const std::wstring& name, const std::wstring& database,
                      const std::vector<std::wstring>& schemas) {
    const std::wstring prefix = fileNamePart(database) + L".";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::wstring rest = name.substr(prefix.size());
    for (const std::wstring& schema : schemas) {
        if (!endsWith(rest, L"." + schema))
            continue;
        const std::wstring table = rest.substr(0, rest.size() - schema.size() - 1);
        if (!table.empty() && fileNamePart(table) == table)
            return true;
    }
    return false;
}

// The schema-file parts of those names: one for each admin\db\kdxdb_*.xml of the product.
std::vector<std::wstring> schemaFileParts() {
    std::vector<std::wstring> files;
    listFiles(VFileName::combine(getAdminDir(), L"db"), L"kdxdb_*.xml", files, 0);
    std::vector<std::wstring> parts;
    for (const std::wstring& file : files)
        parts.push_back(fileNamePart(VFileName::removeExtension(VFileName::fileName(file))));
    return parts;
}

} // namespace

// Only in the product's private temporary folder, held by descriptor, and only this user's plain
// files whose names this database and the product's schema files give: what other users or
// programs keep there (or in a shared temporary folder) is never touched, and what bears such a
// name but is not the user's own plain file is named in a Warning.
void removeRowsFilesOfOtherRuns() {
    if (!configuredProductRoot())
        return; // without a product root no re-creation kept a file to find again
    const std::wstring folderPath = privateTempFolder();
    platform::HeldFolder folder;
    if (!folder.open(platform::windowsToNativePath(folderPath)).empty())
        return;
    std::wstring host, database, login, password, socket;
    int port = 0;
    readDbConnectionParams(host, database, login, password, port, socket);
    const std::vector<std::wstring> schemas = schemaFileParts();

    const int listed = ::openat(folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listed < 0 ? nullptr : ::fdopendir(listed);
    if (entries == nullptr) {
        if (listed >= 0)
            ::close(listed);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(entries))
        names.emplace_back(entry->d_name);
    ::closedir(entries);

    for (const std::string& nativeName : names) {
        const std::wstring name = wstr(nativeName, CP_UTF8);
        // What a killed run was writing when it was killed: <rows file>.<pid>-<hex>.part.
        const size_t stem = nativeName.rfind('.', nativeName.rfind('-'));
        if (endsWith(name, L".part") && stem != std::string::npos) {
            const std::wstring file = wstr(nativeName.substr(0, stem), CP_UTF8);
            for (const wchar_t* ending : kRecreationFiles)
                if (endsWith(file, ending) &&
                    isRecreationStem(file.substr(0, file.size() - std::wcslen(ending)), database,
                                     schemas))
                    platform::removeRunLeftovers(folder.descriptor(),
                                                 nativeName.substr(0, stem + 1), ".part");
            continue;
        }
        for (const wchar_t* ending : kRecreationFiles) {
            if (!endsWith(name, ending) ||
                !isRecreationStem(name.substr(0, name.size() - std::wcslen(ending)), database,
                                  schemas))
                continue;
            if (folder.removeOwnFile(nativeName))
                logMessage(LogLevel::Warning,
                           L"%s was left by an upgrade that this run does not resume: it is "
                           L"removed, never imported",
                           nativePathText(VFileName::combine(folderPath, name)).c_str());
            else
                logMessage(LogLevel::Warning, L"%S",
                           folder.refusalOf(nativeName, errno, "removed").c_str());
            break;
        }
    }
}

void restoreTablesSetAside(bool runResumed) {
    KDXDatabase db(true);
    std::vector<std::wstring> setAside;
    {
        VRecordSet tables = db.query(L"SHOW TABLES LIKE '%\\_\\_old'");
        while (tables.next())
            if (const std::wstring name = tables.get(0); name.size() > kSetAsideSuffix.size())
                setAside.push_back(name.substr(0, name.size() - kSetAsideSuffix.size()));
    }
    // Which of two tables holds the rows only the run that built the new one knows.
    if (!runResumed)
        for (const std::wstring& table : setAside)
            if (db.provider()->tableExists(table))
                throw vexception(
                    format(L"Table `%s` stands aside as `%s__old` beside a new table `%s`: an "
                           L"upgrade was interrupted while it re-created the table, and the "
                           L"record of this product root does not name that upgrade (it ran "
                           L"from another product root, or the database was restored from a "
                           L"backup taken during it). %s",
                           table.c_str(), table.c_str(), table.c_str(),
                           kWhatToDoWithAnotherRunsDatabase),
                    VPLACE(L"", "restoreTablesSetAside"));
    for (const std::wstring& table : setAside)
        putBackTableSetAside(*db.provider(), table);
}

void refuseKeptWritesNoRunCanRemove() {
    KDXDatabase db(true);
    // The marks as the database stood before the run: in `misc` set aside, when it stands aside.
    const std::wstring misc = db.provider()->tableExists(L"misc__old") ? L"misc__old" : L"misc";
    if (!db.provider()->tableExists(misc))
        return;
    std::vector<std::wstring> unnamed;
    {
        VRecordSet marks = db.queryFormat(
            L"SELECT `param`, `val` FROM %s WHERE `param` LIKE 'upgrade\\_rows\\_kept\\_%%'",
            backquoted(misc).c_str());
        while (marks.next())
            if (marks.get(1).find(L"; ") == std::wstring::npos)
                unnamed.push_back(marks.get(0));
    }
    if (unnamed.empty())
        return;
    std::wstring host, database, login, password, socket;
    int port = 0;
    readDbConnectionParams(host, database, login, password, port, socket);
    platform::HeldFolder folder;
    const bool folderFound =
        configuredProductRoot() &&
        folder.open(platform::windowsToNativePath(privateTempFolder())).empty();
    const auto found = [&](const std::wstring& file) {
        struct stat status;
        return folderFound && ::fstatat(folder.descriptor(), cstr(file, CP_UTF8).c_str(), &status,
                                        AT_SYMLINK_NOFOLLOW) == 0;
    };
    for (const std::wstring& mark : unnamed) {
        const std::wstring rest = mark.substr(kRowsKeptMarkLead.size());
        for (const std::wstring& schema : schemaFileParts()) {
            if (!endsWith(rest, L"_" + schema))
                continue;
            const std::wstring table = rest.substr(0, rest.size() - schema.size() - 1);
            const std::wstring rows = recreationStem(database, table, schema) + L".rows.xml";
            if (!found(rows) && !found(rows + L".partial"))
                throw vexception(unnamedKeptWrites(table, mark) + L"; nothing was changed",
                                 VPLACE(L"", "refuseKeptWritesNoRunCanRemove"));
        }
    }
}

TableRecreation::TableRecreation(const std::wstring& table, const char* function)
    : table_(table), function_(function), schema_(newTableDocument()), rows_(newTableDocument()) {
    XmlDocument file = vxmlLoad(getSchemaFilePath());
    XmlElement element = vxmlFindElement(file.documentElement().childNodes(), L"table", table);
    if (!element)
        throw vexception(L"Table `" + table + L"` hasn't known schema",
                         vexception::place(L"", function, __LINE__));
    definition_ = schema_.documentElement().appendChild(element);
    readDbConnectionParams(host_, database_, login_, password_, port_, socket_);
    const std::wstring folder = privateTempFolder();
    temp_ = holdFolder(folder, false);
    const std::wstring stem = VFileName::combine(
        folder, recreationStem(database_, fileNamePart(table_),
                               fileNamePart(VFileName::removeExtension(currentSchemaFile))));
    exportedRowsFile_ = stem + L".rows.xml";
    schemaFile_ = stem + L".definition.xml";
}

TableRecreation::~TableRecreation() {
    if (foundRows_ >= 0)
        ::close(foundRows_);
    removeTempFile(schemaFile_);
    // Rows whose conversion's writes elsewhere are kept are imported by the next run, never
    // converted again: a re-creation that fails after keeping them leaves their file for it.
    if (rowsKeptMarked_)
        return;
    removeTempFile(partialRowsFile());
    if (!rowsFile_.empty() && !keepRowsFile_)
        removeTempFile(rowsFile_);
}

bool TableRecreation::tempFileExists(const std::wstring& file) const {
    struct stat status;
    return ::fstatat(temp_.descriptor(), nameIn(file).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

void TableRecreation::removeTempFile(const std::wstring& file) const noexcept {
    temp_.remove(nameIn(file));
}

std::wstring TableRecreation::partialRowsFile() const {
    return exportedRowsFile_ + L".partial";
}

void TableRecreation::restoreInterruptedRun(bool withRows, bool rowsNeedTheirMark) {
    connect();
    IDatabaseProvider& provider = *connection_.provider();
    if (provider.tableExists(table_ + L"__old"))
        putBackTableSetAside(provider, table_);
    exportInterrupted_ = tempFileExists(partialRowsFile());
    if (exportInterrupted_ && withRows) {
        // Flushed before the mark of its attempt was committed with the processor's writes:
        // complete. A file of another attempt (of a database restored since) is not.
        const RowsKeptMark kept = readRowsKeptMark(provider);
        if (kept.by(currentUpgradeRun)) {
            if (isOfAttempt(partialRowsFile(), kept)) {
                publishFile(temp_, nameIn(partialRowsFile()), nameIn(exportedRowsFile_));
                exportInterrupted_ = false;
            } else {
                warnOfAnotherAttempt(partialRowsFile());
            }
        }
    }
    removeTempFile(partialRowsFile());
    if (withRows)
        takeRowsOfInterruptedRun(rowsNeedTheirMark);
}

void TableRecreation::takeRowsOfInterruptedRun(bool rowsNeedTheirMark) {
    if (!tempFileExists(exportedRowsFile_))
        return;
    const RowsKeptMark kept =
        rowsNeedTheirMark ? readRowsKeptMark(*connection_.provider()) : RowsKeptMark{};
    if (rowsNeedTheirMark && !kept.found) {
        logMessage(LogLevel::Warning,
                   L"%s holds rows of table `%s` that name rows an interrupted upgrade made "
                   L"elsewhere for them, which the database does not hold (it was restored from "
                   L"a backup taken before they were committed): it is removed, never imported, "
                   L"and the table is converted again",
                   nativePathText(exportedRowsFile_).c_str(), table_.c_str());
        removeTempFile(exportedRowsFile_);
        return;
    }
    // Found by its name: imported only when it is this user's own plain file, read from the
    // descriptor it was checked on. Anything else was put there by another user; it is left as
    // it is, and the table is re-created with its own rows.
    foundRows_ = temp_.openOwnForReading(nameIn(exportedRowsFile_));
    if (foundRows_ < 0) {
        const int error = errno;
        logMessage(LogLevel::Warning, L"%S; table `%s` is re-created with its own rows",
                   temp_.refusalOf(nameIn(exportedRowsFile_), error, "imported").c_str(),
                   table_.c_str());
        return;
    }
    // The rows of another attempt name rows elsewhere that the database does not hold as they
    // name them (it was restored since that attempt made them): the mark's own rows are gone.
    if (rowsNeedTheirMark && attemptOfRowsFile(foundRows_) != kept.attempt) {
        ::close(foundRows_);
        foundRows_ = -1;
        warnOfAnotherAttempt(exportedRowsFile_);
        removeTempFile(exportedRowsFile_);
        return;
    }
    // An interrupted re-creation of the same table by the same step exported these rows in
    // full (and a conversion's processor did its work for them): they are imported again rather
    // than exported and converted a second time.
    logMessage(LogLevel::Warning,
               L"Table `%s` is re-created with the rows an interrupted upgrade exported to %s",
               table_.c_str(), nativePathText(exportedRowsFile_).c_str());
    rowsFile_ = exportedRowsFile_;
    exported_ = true;
    // A conversion's mark of kept writes, if it left one, goes once these rows are imported.
    rowsKeptMarked_ = true;
}

bool TableRecreation::isOfAttempt(const std::wstring& file, const RowsKeptMark& kept) const {
    const int rows = temp_.openOwnForReading(nameIn(file));
    if (rows < 0)
        return false;
    const bool same = attemptOfRowsFile(rows) == kept.attempt;
    ::close(rows);
    return same;
}

void TableRecreation::warnOfAnotherAttempt(const std::wstring& file) const {
    logMessage(LogLevel::Warning,
               L"%s holds rows of table `%s` that another attempt at its conversion wrote, not "
               L"the one whose rows made elsewhere the database holds (it was restored from a "
               L"backup taken since): it is removed, never imported, and the table is converted "
               L"again",
               nativePathText(file).c_str(), table_.c_str());
}

void TableRecreation::connect() {
    connection_.connect(host_, database_, login_, password_, port_, socket_);
}

void TableRecreation::streamRows() {
    if (exported_)
        return;
    connect();
    IDatabaseProvider& provider = *connection_.provider();
    if (!provider.tableExists(table_))
        return;
    DefinitionCheck check(definition_, table_, function_);
    createPrivateFile(temp_, nameIn(partialRowsFile()));
    runGuardedWork(BlockPlace{format(L"Export table: %s", table_.c_str()), function_, __LINE__},
                   [&] {
                       exportTableToFile(provider, table_, partialRowsFile(),
                                         [&](std::string_view column, std::string_view text,
                                             bool isNull) { check.field(column, text, isNull); });
                   });
    publishRows();
}

void TableRecreation::publishRows() {
    publishFile(temp_, nameIn(partialRowsFile()), nameIn(exportedRowsFile_));
    rowsFile_ = exportedRowsFile_;
    exported_ = true;
}

void TableRecreation::streamConvertedRows(ExportProcessor& processor) {
    if (exported_)
        return;
    connect();
    IDatabaseProvider& provider = *connection_.provider();
    // A mark with no rows file to import: the rows it was kept for are gone (the database was
    // restored from a backup taken after the commit, and the file imported and removed since).
    const RowsKeptMark kept = readRowsKeptMark(provider);
    if (kept.found)
        removeKeptWrites(processor, kept.kept);
    if (exportInterrupted_ || kept.found)
        processor.afterWritesDropped(provider);
    // The rows file and the mark of what this attempt keeps name it alike: a file of another
    // attempt is never taken for the rows of the writes a mark names.
    if (processor.writesElsewhere())
        attempt_ = newUpgradeId();
    DefinitionCheck check(definition_, table_, function_);
    createPrivateFile(temp_, nameIn(partialRowsFile()));
    // A row the processor or the check refuses ends the export, and leaves with its own
    // places, not those of the export.
    std::exception_ptr refused;
    try {
        runGuardedWork(
            BlockPlace{format(L"Export table: %s", table_.c_str()), function_, __LINE__}, [&] {
                writeTableFile(
                    partialRowsFile(), table_,
                    [&](SaxXmlWriter& writer) {
                        int number = 0;
                        forEachExportedRow(provider, table_, [&](XmlElement sourceRow) {
                            try {
                                XmlDocument result;
                                if (XmlElement row =
                                        processor.convertRow(result, sourceRow, table_, ++number))
                                    writeRowElement(
                                        writer, row,
                                        [&](std::string_view column, std::string_view text,
                                            bool isNull) { check.field(column, text, isNull); });
                                return true;
                            } catch (abi::__forced_unwind&) {
                                throw;
                            } catch (...) {
                                refused = std::current_exception();
                                return false;
                            }
                        });
                    },
                    {attempt_.empty() ? L"" : kAttemptAttribute, attempt_});
            });
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        dropWritesOfFailedExport(processor, provider);
        throw;
    }
    if (refused) {
        dropWritesOfFailedExport(processor, provider);
        std::rethrow_exception(refused);
    }
    // What the processor wrote elsewhere for these rows is kept only once they are on disk, and
    // before they get the name the next run imports them from: a run killed before leaves
    // nothing that no row names, one killed after all the rows of what it kept.
    try {
        flushFile(temp_, nameIn(partialRowsFile()));
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        dropWritesOfFailedExport(processor, provider);
        throw;
    }
    KDXDatabase* held = processor.writesHeldOn();
    if (held)
        markRowsKept(*held, processor.heldWrites());
    processor.keepWrites();
    if (held)
        logMessage(LogLevel::Info,
                   L"Table `%s`: the converted rows are on disk and the rows made for them are "
                   L"committed",
                   table_.c_str());
    publishRows();
}

std::wstring TableRecreation::rowsKeptMark() const {
    return kRowsKeptMarkLead + fileNamePart(table_) + L"_" +
           fileNamePart(VFileName::removeExtension(currentSchemaFile));
}

// The mark's value: the run's id, then, after "; ", what the processor kept (its heldWrites),
// then "; attempt " and the id of the conversion's attempt that its rows file names too. A mark
// of an earlier version of this program holds the run's id alone, or the run's id and what was
// kept.
constexpr std::wstring_view kKeptWritesAfter = L"; ";
constexpr std::wstring_view kAttemptAfter = L"; attempt ";

TableRecreation::RowsKeptMark TableRecreation::readRowsKeptMark(IDatabaseProvider& provider) const {
    if (!provider.tableExists(L"misc"))
        return {};
    VRecordSet found(provider.query(format(L"SELECT val FROM misc WHERE param = '%s'",
                                           provider.escape(rowsKeptMark()).c_str())));
    if (!found.next())
        return {};
    RowsKeptMark mark{true, found.get(0), L"", L""};
    if (const size_t attempt = mark.run.rfind(kAttemptAfter); attempt != std::wstring::npos) {
        mark.attempt = mark.run.substr(attempt + kAttemptAfter.size());
        mark.run.erase(attempt);
    }
    if (const size_t kept = mark.run.find(kKeptWritesAfter); kept != std::wstring::npos) {
        mark.kept = mark.run.substr(kept + kKeptWritesAfter.size());
        mark.run.erase(kept);
    }
    return mark;
}

void TableRecreation::markRowsKept(KDXDatabase& held, const std::wstring& kept) {
    const std::wstring mark = held.escape(rowsKeptMark());
    const std::wstring value = currentUpgradeRun + std::wstring(kKeptWritesAfter) + kept +
                               std::wstring(kAttemptAfter) + attempt_;
    held.executeFormat(L"DELETE FROM misc WHERE param = '%s'", mark.c_str());
    held.executeFormat(L"INSERT INTO misc (param, val) VALUES ('%s', '%s')", mark.c_str(),
                       held.escape(value).c_str());
    rowsKeptMarked_ = true;
}

void TableRecreation::removeKeptWrites(ExportProcessor& processor, const std::wstring& kept) {
    // Without what they were, the rows kept cannot be told from others: nothing is changed.
    if (kept.empty())
        throw vexception(unnamedKeptWrites(table_, rowsKeptMark()) +
                             L"; the table is left as it is",
                         vexception::place(L"", function_, __LINE__));
    logMessage(LogLevel::Warning,
               L"Table `%s` was converted by an interrupted upgrade whose rows file is gone, and "
               L"the database holds what that conversion kept for its rows (%s; restored from a "
               L"backup taken after the commit): what no row names is removed, and the table is "
               L"converted again",
               table_.c_str(), kept.c_str());
    KDXDatabase db(true);
    runInTransaction(db, [&] {
        processor.removeKeptWrites(*db.provider(), kept);
        db.executeFormat(L"DELETE FROM misc WHERE param = '%s'", db.escape(rowsKeptMark()).c_str());
    });
}

void TableRecreation::saveRows() {
    createPrivateFile(temp_, nameIn(schemaFile_));
    vxmlSave(schema_, schemaFile_);
    if (exported_)
        return;                                       // streamed to their file already
    rows_.documentElement().appendChild(definition_); // the file's default rows
    rowsFile_ = exportedRowsFile_ + L".defaults";
    createPrivateFile(temp_, nameIn(rowsFile_));
    vxmlSave(rows_, rowsFile_);
}

void TableRecreation::replaceDefinition() {
    // The old table steps aside until the new one holds its rows: a definition the server
    // refuses, or an import that fails, leaves the table as it was, rows and all; a crash
    // leaves it aside for the next run to put back.
    connection_.provider()->disconnect();
    connect();
    IDatabaseProvider& provider = *connection_.provider();
    parked_ = provider.tableExists(table_);
    // The table is made anew: the counter of the one it replaces is no longer its own.
    forgetIdCounter(provider, table_);
    if (parked_)
        provider.execute(L"RENAME TABLE " + backquoted(table_) + L" TO " + parkedName());
    try {
        provider.ImportSchema(schemaFile_, host_, database_, login_, password_, port_, socket_,
                              false, L"", L"");
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        putBack();
        throw;
    }
}

std::wstring TableRecreation::parkedName() const {
    return backquoted(table_ + L"__old");
}

void TableRecreation::putBack() {
    if (!parked_)
        return;
    try {
        connection_.provider()->disconnect();
        connect();
        connection_.provider()->execute(L"DROP TABLE IF EXISTS " + backquoted(table_));
        connection_.provider()->execute(L"RENAME TABLE " + parkedName() + L" TO " +
                                        backquoted(table_));
        parked_ = false;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // The next run puts it back before anything else; the rows file waits for it too.
        keepRowsFile_ = exported_;
        LogManager::instance().write(
            LogLevel::Error,
            vexception(
                format(L"Table `%s` could not be put back: it stands as %s until the "
                       L"upgrade runs again%s",
                       table_.c_str(), parkedName().c_str(),
                       keepRowsFile_
                           ? (L", and its rows are kept in " + nativePathText(rowsFile_)).c_str()
                           : L""),
                vexception::place(L"", function_, __LINE__)));
    }
}

void TableRecreation::importRows() {
    ErrorCount refused;
    try {
        connection_.provider()->disconnect();
        connect();
        // The rows an interrupted run left are read through the descriptor they were checked on.
        const std::wstring source =
            foundRows_ >= 0 ? L"/proc/self/fd/" + std::to_wstring(foundRows_) : rowsFile_;
        connection_.provider()->ImportData(source, host_, database_, login_, password_, port_,
                                           socket_);
    } catch (abi::__forced_unwind&) {
        keepRowsFile_ = exported_;
        throw;
    } catch (...) {
        putBack();
        throw;
    }
    if (refused.count > 0) {
        const bool wasParked = parked_;
        putBack();
        throw vexception(
            format(L"Table `%s` refused %d of the rows it is re-created with (see "
                   L"the errors above)%s",
                   table_.c_str(), refused.count,
                   wasParked && !parked_ ? L"; it is left as it was, with all its rows" : L""),
            vexception::place(L"", function_, __LINE__));
    }
    // Only now, with the new table standing with its rows, has the old one served its time;
    // the rows file goes last.
    if (parked_)
        connection_.provider()->execute(L"DROP TABLE " + parkedName());
    parked_ = false;
    if (rowsKeptMarked_)
        connection_.provider()->execute(
            format(L"DELETE FROM misc WHERE param = '%s'",
                   connection_.provider()->escape(rowsKeptMark()).c_str()));
    rowsKeptMarked_ = false;
}

void recreateTable(const std::wstring& table, bool exportData) {
    TableRecreation recreation(table, "recreateTable");
    recreation.restoreInterruptedRun(exportData);
    if (exportData)
        recreation.streamRows();
    recreation.saveRows();
    recreation.replaceDefinition();
    recreation.importRows();
}

bool TableRecreation::standsInDefinition(KDXDatabase& db) const {
    if (!db.provider()->tableExists(table_))
        return false;
    std::vector<std::wstring> expected;
    forEachChildElement(definition_, L"column", [&](XmlElement column) {
        if (platformApplies(attributeOf(column, L"platform")))
            expected.push_back(lowered(attributeOf(column, L"name")));
    });
    // The columns of an empty result: the same statement serves every provider.
    VRecordSet columns = db.query(L"SELECT * FROM `" + table_ + L"` WHERE 1 = 0");
    std::vector<std::wstring> found;
    for (int i = 0; i < columns->fieldCount(); ++i)
        found.push_back(lowered(columns.fieldName(i)));
    return found == expected;
}

void createTable(const std::wstring& table) {
    TableRecreation recreation(table, "createTable");
    recreation.restoreInterruptedRun(true);
    bool keepRows = false;
    {
        KDXDatabase db(true);
        keepRows = recreation.standsInDefinition(db);
    }
    if (keepRows)
        recreation.streamRows();
    recreation.saveRows();
    recreation.replaceDefinition();
    recreation.importRows();
}

void recreateTables(const std::vector<std::wstring>& tables, bool exportData) {
    for (const auto& table : tables)
        runGuardedBlock(format(L"%s table %s", exportData ? L"Update" : L"Create", table.c_str()),
                        "recreateTables", [&] { recreateTable(table, exportData); });
}

int convertTable(const std::wstring& table, ExportProcessor& processor) {
    TableRecreation recreation(table, "convertTable");
    recreation.restoreInterruptedRun(true, processor.writesElsewhere());
    recreation.streamConvertedRows(processor);
    recreation.saveRows();
    recreation.replaceDefinition();
    recreation.importRows();
    return 0;
}

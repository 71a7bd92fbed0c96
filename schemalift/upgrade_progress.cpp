/*
 * Keeps the product root's upgrade progress record, a "name=value" file, and reconciles it with
 * what the database carries. The constructor holds the folder and reads any record an interrupted
 * run left, refusing one this program could not have written; examine reads the database's
 * identity, mark and steps-run record to decide whether this run resumes and after which step it
 * starts. start logs the case, writes the record and, for a new run, clears other runs' leftovers
 * and sets the mark; stepFinished records each step; runFinished clears the mark and removes the
 * file. Calls go in that order, since later ones use the database examine stored.
 */
#include "schemalift/upgrade_progress.h"

#include "platform/path_map.h"
#include "platform/text.h"
#include "runtime/file_removal.h"
#include "runtime/format.h"
#include "runtime/log_manager.h"
#include "runtime/registry.h"
#include "runtime/text.h"
#include "runtime/vexception.h"
#include "runtime/vfilename.h"
#include "schemalift/local_time.h"
#include "schemalift/machinery/durable_file.h"
#include "schemalift/machinery/upgrade_run.h"
#include "schemalift/step_table.h"
#include "sysint/versions.h"

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <unistd.h>

namespace {

// The record's lines, "name=value" each, in this order.
constexpr const char* kFrom = "from-version";
constexpr const char* kTo = "to-version";
constexpr const char* kDatabase = "database";
constexpr const char* kRun = "run";
constexpr const char* kLastFinished = "last-finished-step";

// Each refusal names the record's path in native form.
[[noreturn]] void refuseRecord(const std::wstring& path, const std::wstring& problem) {
    throw vexception(
        format(L"The upgrade progress record %s %s", nativePathText(path).c_str(), problem.c_str()),
        VPLACE(L"", "UpgradeProgress"));
}

// An empty from-version or last-finished step is allowed, standing for the first version or for no
// step.
bool isVersionOrEmpty(const std::wstring& text) {
    return text.empty() || isVersionText(text);
}

// A run's id: the text of a UUID.
bool isRunId(const std::wstring& text) {
    // Checks the characters and the length, 36, but not where the dashes stand.
    for (const wchar_t c : text)
        if (!std::iswxdigit(c) && c != L'-')
            return false;
    return text.size() == 36;
}

// An empty from-version is lower than every version.
std::wstring shownFrom(const std::wstring& from) {
    return from.empty() ? L"the first version" : from;
}

std::wstring everyStep(const std::wstring& from, const std::wstring& to) {
    return from.empty() ? format(L"every step up to %s runs", to.c_str())
                        : format(L"every step from %s runs", from.c_str());
}

// The whole record, read inside its held folder, never through a link; false with errno.
bool readRecord(const platform::HeldFolder& folder, const std::string& name, std::string& bytes) {
    const int fd = folder.openFile(name, O_RDONLY);
    if (fd < 0)
        return false;
    char buffer[4096];
    ssize_t size;
    // Reads until end of file, retrying reads interrupted by a signal; size ends at 0 at end of
    // file and negative on an error.
    while ((size = ::read(fd, buffer, sizeof buffer)) > 0 || (size < 0 && errno == EINTR))
        if (size > 0)
            bytes.append(buffer, static_cast<size_t>(size));
    // errno is saved across close, so the caller sees the read's error, not close's.
    const int error = errno;
    ::close(fd);
    errno = error;
    return size == 0;
}

} // namespace

UpgradeProgress::UpgradeProgress(std::wstring path, std::wstring fromVersion,
                                 std::wstring toVersion)
    : path_(std::move(path)), name_(nameIn(path_)), fromVersion_(std::move(fromVersion)),
      toVersion_(std::move(toVersion)) {
    // A missing folder holds no record: it is made when the run starts.
    if (const std::string refusal = tryHoldFolder(folder_, folderOf(path_), false);
        !refusal.empty()) {
        // A missing folder or file leaves interrupted_ unfound, which means no interrupted run;
        // every other failure raises.
        if (errno == ENOENT)
            return;
        // The folder exists but cannot be held as a record's folder; tryHoldFolder's own text says
        // why.
        if (errno == EPERM)
            refuseRecord(path_, L"cannot be kept there: " + platform::utf8ToWide(refusal));
        refuseRecord(path_, format(L"cannot be read (%S): make it readable, then run the upgrade "
                                   L"again",
                                   std::strerror(errno)));
    }
    std::string bytes;
    if (!readRecord(folder_, name_, bytes)) {
        if (errno == ENOENT)
            return;
        refuseRecord(path_, format(L"cannot be read (%S): make it readable, then run the upgrade "
                                   L"again",
                                   std::strerror(errno)));
    }
    // Lines without "=" are ignored, a repeated name keeps its last value, and only the first "="
    // splits, so a value may contain "=".
    std::istringstream in(bytes);
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    // A missing name reads as empty through operator[]; from-version alone must be present, as an
    // empty one is valid.
    Record& record = interrupted_;
    record = {true,
              wstr(values[kFrom], CP_UTF8),
              wstr(values[kTo], CP_UTF8),
              wstr(values[kDatabase], CP_UTF8),
              wstr(values[kRun], CP_UTF8),
              wstr(values[kLastFinished], CP_UTF8)};
    // to-version must be a version, from-version and last-finished-step may be empty, and run,
    // when present, must look like a run id; database is not checked.
    if (!values.count(kFrom) || !isVersionOrEmpty(record.from) || !isVersionText(record.to) ||
        !isVersionOrEmpty(record.lastFinished) || (!record.run.empty() && !isRunId(record.run)))
        refuseRecord(path_, L"is not one this program wrote: remove it only if the database is as "
                            L"it was before the interrupted upgrade, else restore the database "
                            L"from its backup first");
}

void UpgradeProgress::refuseOtherRunsMark(const std::wstring& mark) const {
    const Record& record = interrupted_;
    // Says whether this root's record names a different run or none exists; the function always
    // raises.
    const std::wstring known =
        record.found
            ? format(L"the record of this product root names another one (run %s, an "
                     L"upgrade from %s to %s on %s)",
                     record.run.empty() ? L"not recorded" : record.run.c_str(),
                     shownFrom(record.from).c_str(), record.to.c_str(),
                     record.database.empty() ? L"a database not recorded" : record.database.c_str())
            : std::wstring(L"this product root has no record of it");
    throw vexception(
        format(L"The database %s carries the mark of an interrupted upgrade run (%s), and %s: "
               L"another product root's upgrade was interrupted on it, or it was restored from a "
               L"backup taken during an upgrade. %s",
               database_.c_str(), mark.c_str(), known.c_str(), kWhatToDoWithAnotherRunsDatabase),
        VPLACE(L"", "UpgradeProgress"));
}

// The run resumes only when the database's mark equals the run id in this root's record; any other
// mark raises. The start is then the later of the given from-version and the database's recorded
// `to`, e.g. from 2.0 with a record to=2.3 from=1.9 starts after 2.3 and keeps 1.9 as the from of
// later records.
void UpgradeProgress::examine(UpgradeDatabase& database, std::span<const UpgradeStep> steps) {
    runDatabase_ = &database;
    database_ = database.identity();
    const std::wstring mark = database.runMark();
    if (!mark.empty()) {
        if (!interrupted_.found || interrupted_.run != mark)
            refuseOtherRunsMark(mark);
        resumed_ = true;
        run_ = mark;
    }
    stepsBefore_ = database.stepsRun();
    checkStepsRun(stepsBefore_, steps);
    startAfter_ = fromVersion_;
    recordedFrom_ = fromVersion_;
    // Steps the database has run are past, whatever version the run was told it is at.
    if (!stepsBefore_.to.empty() && compareVersions(stepsBefore_.to, startAfter_) >= 0) {
        startAfter_ = stepsBefore_.to;
        recordedFrom_ = stepsBefore_.from;
    }
    // The record never moves the start past what the database records: a database that records
    // fewer steps was restored from a backup taken during the run, and runs them again.
    wentBack_ = resumed_ && compareVersions(interrupted_.lastFinished, startAfter_) > 0;
}

// Warns only when the database records steps; with no record nothing is logged.
void UpgradeProgress::nothingToDo() const {
    if (!stepsBefore_.to.empty())
        logMessage(LogLevel::Warning,
                   L"The database %s was already upgraded from %s to %s on %s; "
                   L"nothing to do",
                   database_.c_str(), shownFrom(stepsBefore_.from).c_str(), stepsBefore_.to.c_str(),
                   stepsBefore_.at.c_str());
}

void UpgradeProgress::start() {
    const Record& record = interrupted_;
    if (resumed_) {
        // The database is named only when its identity differs from the one recorded.
        const std::wstring reached =
            record.database == database_
                ? std::wstring()
                : format(L" (recorded on %s, reached now as %s)",
                         record.database.empty() ? L"a database not recorded"
                                                 : record.database.c_str(),
                         database_.c_str());
        // A resumed run that starts at its own from-version logs nothing here.
        if (startAfter_ != fromVersion_)
            logMessage(LogLevel::Warning, L"resuming the upgrade from %s to %s after step %s%s",
                       shownFrom(fromVersion_).c_str(), toVersion_.c_str(), startAfter_.c_str(),
                       reached.c_str());
        if (wentBack_) {
            // What the run left outside the database belongs to its later steps.
            const std::wstring recorded =
                stepsBefore_.to.empty()
                    ? std::wstring(L"records no upgrade step as run")
                    : format(L"records the upgrade steps up to %s", stepsBefore_.to.c_str());
            // E.g. the record's last finished step 2.4 while the database records 2.2: steps after
            // 2.2 run again.
            logMessage(LogLevel::Warning,
                       L"The database %s %s, but this upgrade had run the steps up to %s: it was "
                       L"restored from a backup taken during the upgrade. The steps after %s "
                       L"run again, and what the upgrade left outside the database since is "
                       L"removed",
                       database_.c_str(), recorded.c_str(), record.lastFinished.c_str(),
                       shownFrom(startAfter_).c_str());
            runDatabase_->forgetOtherRuns();
        }
    } else if (record.found) {
        // A record without a matching mark is not resumed: this run starts afresh and its record
        // replaces that one below.
        logMessage(LogLevel::Warning,
                   L"An upgrade from %s to %s was interrupted%s, but the database does not carry "
                   L"the mark of the interrupted upgrade: it was restored or is another "
                   L"database; %s",
                   shownFrom(record.from).c_str(), record.to.c_str(),
                   record.lastFinished.empty()
                       ? L" before its first step finished"
                       : format(L" after step %s", record.lastFinished.c_str()).c_str(),
                   everyStep(startAfter_, toVersion_).c_str());
    }
    // A new run whose database has already run steps past the given from-version says which steps
    // it skips.
    if (!resumed_ && startAfter_ != fromVersion_)
        logMessage(LogLevel::Warning,
                   L"The database %s has run the upgrade steps up to %s (from %s, the last on "
                   L"%s): this upgrade from %s to %s runs only the steps after it",
                   database_.c_str(), stepsBefore_.to.c_str(), shownFrom(stepsBefore_.from).c_str(),
                   stepsBefore_.at.c_str(), shownFrom(fromVersion_).c_str(), toVersion_.c_str());
    // The record comes before the log's first file, whose folder may not exist yet.
    if (!folder_.isOpen())
        folder_ = holdFolder(folderOf(path_), true);
    // The steps up to where this run starts have finished (none when it starts at its
    // from-version).
    const std::wstring finished = startAfter_ == fromVersion_ ? L"" : startAfter_;
    // A resumed run keeps its id and mark, and only its record is rewritten; other runs' leftovers
    // are removed only in the wentBack_ case above.
    if (resumed_) {
        write(finished);
        return;
    }
    // This run's record replaces the interrupted one first: from here on nothing of that run
    // is resumed, so what it left outside the database can go, and the database takes this
    // run's mark last.
    run_ = newUpgradeId();
    write(finished);
    runDatabase_->forgetOtherRuns();
    runDatabase_->setRunMark(run_);
}

void UpgradeProgress::stepFinished(const std::wstring& version) {
    // The database is recorded before the file: if the run stops between them, the database is
    // ahead and examine starts after its record, with wentBack_ false.
    runDatabase_->recordStepsRun(StepsRun{recordedFrom_, version, wstr(localTimeNow(), CP_UTF8)});
    write(version);
}

void UpgradeProgress::runFinished() {
    // The mark is cleared first; a failed removal then raises, naming the path, with the mark
    // already gone.
    runDatabase_->setRunMark(L"");
    if (!folder_.remove(name_))
        refuseRecord(path_, format(L"cannot be removed (%S): remove it, as every step has run",
                                   std::strerror(errno)));
}

void UpgradeProgress::write(const std::wstring& lastFinished) {
    // The whole record is rewritten each time, in the fixed order of the names, through
    // writeFileDurably inside the held folder.
    std::ostringstream text;
    text << kFrom << '=' << cstr(fromVersion_, CP_UTF8) << '\n'
         << kTo << '=' << cstr(toVersion_, CP_UTF8) << '\n'
         << kDatabase << '=' << cstr(database_, CP_UTF8) << '\n'
         << kRun << '=' << cstr(run_, CP_UTF8) << '\n'
         << kLastFinished << '=' << cstr(lastFinished, CP_UTF8) << '\n';
    writeFileDurably(folder_, name_, text.str());
}

std::wstring upgradeProgressPath() {
    // The product root comes from the 32-bit registry view and is joined with the relative path of
    // the record.
    return VFileName::combine(registry::getstr(HKEY_LOCAL_MACHINE, registry::configKey,
                                               L"PRODUCT_ROOT_D", registry::view32),
                              L"admin\\logs\\schemalift-progress");
}

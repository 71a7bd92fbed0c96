#include "schemalift/upgrade_progress.h"

#include "platform/path_map.h"
#include "platform/uuid.h"
#include "runtime/file_removal.h"
#include "runtime/format.h"
#include "runtime/log_manager.h"
#include "runtime/registry.h"
#include "runtime/text.h"
#include "runtime/vexception.h"
#include "runtime/vfilename.h"
#include "schemalift/machinery/durable_file.h"
#include "schemalift/step_table.h"

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// The record's lines, "name=value" each, in this order.
constexpr const char* kFrom = "from-version";
constexpr const char* kTo = "to-version";
constexpr const char* kDatabase = "database";
constexpr const char* kRun = "run";
constexpr const char* kLastFinished = "last-finished-step";

[[noreturn]] void refuseRecord(const std::wstring& path, const std::wstring& problem) {
    throw vexception(
        format(L"The upgrade progress record %s %s", nativePathText(path).c_str(), problem.c_str()),
        VPLACE(L"", "UpgradeProgress"));
}

bool isVersionOrEmpty(const std::wstring& text) {
    return text.empty() || isVersionText(text);
}

// A run's id: the text of a UUID.
bool isRunId(const std::wstring& text) {
    for (const wchar_t c : text)
        if (!std::iswxdigit(c) && c != L'-')
            return false;
    return text.size() == 36;
}

// The id of a new run.
std::wstring newRunId() {
    UUID uuid{};
    UuidCreate(&uuid);
    return platform::uuidToString(uuid);
}

// An empty from-version is lower than every version.
std::wstring shownFrom(const std::wstring& from) {
    return from.empty() ? L"the first version" : from;
}

std::wstring everyStep(const std::wstring& from, const std::wstring& to) {
    return from.empty() ? format(L"every step up to %s runs", to.c_str())
                        : format(L"every step from %s runs", from.c_str());
}

} // namespace

UpgradeProgress::UpgradeProgress(std::wstring path, std::wstring fromVersion,
                                 std::wstring toVersion)
    : path_(std::move(path)), fromVersion_(std::move(fromVersion)),
      toVersion_(std::move(toVersion)) {
    std::ifstream in(platform::windowsToNativePath(path_), std::ios::binary);
    if (!in) {
        if (errno == ENOENT)
            return;
        refuseRecord(path_, format(L"cannot be read (%S): make it readable, then run the upgrade "
                                   L"again",
                                   std::strerror(errno)));
    }
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    Record& record = interrupted_;
    record = {true,
              wstr(values[kFrom], CP_UTF8),
              wstr(values[kTo], CP_UTF8),
              wstr(values[kDatabase], CP_UTF8),
              wstr(values[kRun], CP_UTF8),
              wstr(values[kLastFinished], CP_UTF8)};
    if (!values.count(kFrom) || !isVersionOrEmpty(record.from) || !isVersionText(record.to) ||
        !isVersionOrEmpty(record.lastFinished) || (!record.run.empty() && !isRunId(record.run)))
        refuseRecord(path_, L"is not one this program wrote: remove it only if the database is as "
                            L"it was before the interrupted upgrade, else restore the database "
                            L"from its backup first");
}

std::wstring UpgradeProgress::whyNotResumed(UpgradeDatabase& database) const {
    const Record& record = interrupted_;
    const std::wstring interrupted =
        format(L"An upgrade from %s to %s was interrupted%s", shownFrom(record.from).c_str(),
               record.to.c_str(),
               record.lastFinished.empty()
                   ? L" before its first step finished"
                   : format(L" after step %s", record.lastFinished.c_str()).c_str());
    if (record.from != fromVersion_ || record.to != toVersion_)
        return format(L"%s; this upgrade from %s to %s does not resume it and runs each of its "
                      L"own steps",
                      interrupted.c_str(), shownFrom(fromVersion_).c_str(), toVersion_.c_str());
    if (record.database != database_)
        return format(L"%s on the database %s; this upgrade runs on %s and does not resume it: "
                      L"%s",
                      interrupted.c_str(),
                      record.database.empty() ? L"(not recorded)" : record.database.c_str(),
                      database_.c_str(), everyStep(fromVersion_, toVersion_).c_str());
    if (record.run.empty() || database.runMark() != record.run)
        return format(L"%s, but the database does not carry the mark of the interrupted upgrade: "
                      L"it was restored or is another database; %s",
                      interrupted.c_str(), everyStep(fromVersion_, toVersion_).c_str());
    return {};
}

void UpgradeProgress::start(UpgradeDatabase& database) {
    runDatabase_ = &database;
    database_ = database.identity();
    const std::wstring why = interrupted_.found ? whyNotResumed(database) : std::wstring();
    if (interrupted_.found && why.empty()) {
        run_ = interrupted_.run;
        resumed_ = true;
        resumeAfter_ = interrupted_.lastFinished;
        if (!resumeAfter_.empty())
            logMessage(LogLevel::Warning, L"resuming the upgrade from %s to %s after step %s",
                       shownFrom(fromVersion_).c_str(), toVersion_.c_str(), resumeAfter_.c_str());
    } else if (interrupted_.found) {
        logMessage(LogLevel::Warning, L"%s", why.c_str());
    }
    // The record comes before the log's first file, whose folder may not exist yet.
    std::error_code ignored; // a folder that cannot be made is named by the write below
    std::filesystem::create_directories(
        std::filesystem::path(platform::windowsToNativePath(path_)).parent_path(), ignored);
    if (!run_.empty()) {
        write(resumeAfter_);
        return;
    }
    // This run's record replaces the interrupted one first: from here on nothing of that run
    // is resumed, so what it left outside the database can go, and the database takes this
    // run's mark last.
    run_ = newRunId();
    write(L"");
    database.forgetOtherRuns();
    database.setRunMark(run_);
}

void UpgradeProgress::stepFinished(const std::wstring& version) {
    write(version);
}

void UpgradeProgress::runFinished() {
    if (runDatabase_)
        runDatabase_->setRunMark(L"");
    removeFile(path_, true, false, 0, 0);
}

void UpgradeProgress::write(const std::wstring& lastFinished) {
    std::ostringstream text;
    text << kFrom << '=' << cstr(fromVersion_, CP_UTF8) << '\n'
         << kTo << '=' << cstr(toVersion_, CP_UTF8) << '\n'
         << kDatabase << '=' << cstr(database_, CP_UTF8) << '\n'
         << kRun << '=' << cstr(run_, CP_UTF8) << '\n'
         << kLastFinished << '=' << cstr(lastFinished, CP_UTF8) << '\n';
    writeFileDurably(path_, text.str());
}

std::wstring upgradeProgressPath() {
    return VFileName::combine(registry::getstr(HKEY_LOCAL_MACHINE, registry::configKey,
                                               L"PRODUCT_ROOT_D", registry::view32),
                              L"admin\\logs\\schemalift-progress");
}

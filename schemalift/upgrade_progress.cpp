#include "schemalift/upgrade_progress.h"

#include "platform/path_map.h"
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
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// The record's lines, "name=value" each, in this order.
constexpr const char* kFrom = "from-version";
constexpr const char* kTo = "to-version";
constexpr const char* kLastFinished = "last-finished-step";

[[noreturn]] void refuseRecord(const std::wstring& path, const std::wstring& problem) {
    throw vexception(
        format(L"The upgrade progress record %s %s", nativePathText(path).c_str(), problem.c_str()),
        VPLACE(L"", "UpgradeProgress"));
}

struct Record {
    bool found = false;
    std::wstring from, to, lastFinished;
};

Record readRecord(const std::wstring& path) {
    std::ifstream in(platform::windowsToNativePath(path), std::ios::binary);
    if (!in) {
        if (errno == ENOENT)
            return {};
        refuseRecord(path, format(L"cannot be read (%S): make it readable, then run the upgrade "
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
    Record record{true, wstr(values[kFrom], CP_UTF8), wstr(values[kTo], CP_UTF8),
                  wstr(values[kLastFinished], CP_UTF8)};
    if (!isVersionText(record.from) || !isVersionText(record.to) ||
        (!record.lastFinished.empty() && !isVersionText(record.lastFinished)))
        refuseRecord(path, L"is not one this program wrote: remove it only if the database is as "
                           L"it was before the interrupted upgrade, else restore the database "
                           L"from its backup first");
    return record;
}

} // namespace

UpgradeProgress::UpgradeProgress(std::wstring path, std::wstring fromVersion,
                                 std::wstring toVersion)
    : path_(std::move(path)), fromVersion_(std::move(fromVersion)),
      toVersion_(std::move(toVersion)) {
    const Record record = readRecord(path_);
    interruptedRunFound_ = record.found;
    // The record comes before the log's first file, whose folder may not exist yet.
    std::error_code ignored; // a folder that cannot be made is named by the write below
    std::filesystem::create_directories(
        std::filesystem::path(platform::windowsToNativePath(path_)).parent_path(), ignored);
    if (record.found && record.from == fromVersion_ && record.to == toVersion_) {
        resumeAfter_ = record.lastFinished;
        if (!resumeAfter_.empty())
            logMessage(LogLevel::Warning, L"resuming the upgrade from %s to %s after step %s",
                       fromVersion_.c_str(), toVersion_.c_str(), resumeAfter_.c_str());
    } else if (record.found) {
        logMessage(LogLevel::Warning,
                   L"An upgrade from %s to %s was interrupted%s; this upgrade from %s to %s does "
                   L"not resume it and runs each of its own steps",
                   record.from.c_str(), record.to.c_str(),
                   record.lastFinished.empty()
                       ? L" before its first step finished"
                       : format(L" after step %s", record.lastFinished.c_str()).c_str(),
                   fromVersion_.c_str(), toVersion_.c_str());
    }
    write(resumeAfter_);
}

void UpgradeProgress::stepFinished(const std::wstring& version) {
    write(version);
}

void UpgradeProgress::runFinished() {
    removeFile(path_, true, false, 0, 0);
}

void UpgradeProgress::write(const std::wstring& lastFinished) {
    std::ostringstream text;
    text << kFrom << '=' << cstr(fromVersion_, CP_UTF8) << '\n'
         << kTo << '=' << cstr(toVersion_, CP_UTF8) << '\n'
         << kLastFinished << '=' << cstr(lastFinished, CP_UTF8) << '\n';
    writeFileDurably(path_, text.str());
}

std::wstring upgradeProgressPath() {
    return VFileName::combine(registry::getstr(HKEY_LOCAL_MACHINE, registry::configKey,
                                               L"PRODUCT_ROOT_D", registry::view32),
                              L"admin\\logs\\schemalift-progress");
}

#include "runtime/crash_dump.h"

#include "platform/crash_report.h"
#include "platform/crash_report_writer.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/held_folder.h"
#include "platform/own_files.h"
#include "platform/path_map.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "runtime/catch_sites.h"
#include "runtime/file_helpers.h"
#include "runtime/format.h"
#include "runtime/log_manager.h"
#include "runtime/registry.h"
#include "runtime/se_translator.h"
#include "runtime/text.h"
#include "runtime/vdatetime.h"
#include "runtime/vexception.h"
#include "runtime/vfile.h"
#include "runtime/vfile_finder.h"
#include "runtime/vfilename.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <cwctype>
#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kMaxPath = 260;
constexpr DWORD kDumpType = MiniDumpWithDataSegs | MiniDumpWithFullMemory | MiniDumpWithHandleData;

bool digitsAt(const std::wstring& text, std::size_t at, std::size_t count) {
    if (at + count > text.size())
        return false;
    return std::all_of(text.begin() + static_cast<long>(at),
                       text.begin() + static_cast<long>(at + count),
                       [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// baseName + "YYYYMMDD_hhmmss" + optional "_N" + ".dmp", case ignored: a dump of this program,
// not of another whose name begins the same way.
bool isOwnDump(const std::wstring& name, const std::wstring& baseName) {
    if (name.size() < baseName.size() ||
        ::wcsncasecmp(name.c_str(), baseName.c_str(), baseName.size()) != 0)
        return false;
    std::size_t at = baseName.size();
    if (!digitsAt(name, at, 8) || at + 8 >= name.size() || name[at + 8] != L'_' ||
        !digitsAt(name, at + 9, 6))
        return false;
    at += 15;
    if (at < name.size() && name[at] == L'_') {
        std::size_t digits = 0;
        while (digitsAt(name, at + 1 + digits, 1))
            ++digits;
        if (digits == 0)
            return false;
        at += 1 + digits;
    }
    return ::wcscasecmp(name.c_str() + at, L".dmp") == 0;
}

std::wstring cut(std::wstring text) {
    if (text.size() > kMaxPath)
        text.resize(kMaxPath);
    return text;
}

// A dump that failed inside the signal handler of this thread: its errno, or 0.
thread_local int t_failedDumpError = 0;

// Writes value in decimal at at; returns the end. Async-signal-safe.
char* appendDecimal(char* at, unsigned value) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        *at++ = digits[--count];
    return at;
}

// Logs the dump failure being handled, at level Error. Only inside a catch clause.
void logCaughtDumpFailure() {
    LogManager::instance().write(
        LogLevel::Error,
        caughtAsVException(VPLACE(L"Unable to generate dump file", "internalDumpMiniDump")));
}

// The local time stamp of the dump names, "YYYYMMDD_hhmmss".
std::wstring localStamp() {
    char stamp[platform::kTimestampSize];
    platform::formatTimestamp(
        static_cast<std::int64_t>(std::time(nullptr)) + platform::localUtcOffsetSeconds(), stamp);
    return std::wstring(stamp, stamp + sizeof stamp);
}

// The process's instance is made during static initialisation, and the translator's dump hook
// points here from the start.
const bool g_madeAtStart = [] {
    platform::prepareCrashReports();
    crashDumpInfo();
    return true;
}();

} // namespace

CrashDumpInfo::CrashDumpInfo() {
    try {
        // Opened, not created: a process must not write the configuration just by starting.
        registry::Key key(HKEY_LOCAL_MACHINE, registry::configKey,
                          KEY_QUERY_VALUE | KEY_WOW64_32KEY, true);
        DWORD on = 1;
        key.lookup(L"CrashDumpsEnabled", &on);
        if (on == 0) {
            enabled = false;
            return;
        }
        std::wstring root;
        key.lookup(L"PRODUCT_ROOT_D", root);
        if (root.empty()) {
            enabled = false;
            return;
        }
        directory = VFileName::combine(root, L"etc\\crashdumps");
        key.lookup(L"CrashDumpsLocation", directory);
        VDirectory::createDirectory(directory);
        key.lookup(L"CrashDumpsMaxCount", &maxCount);
        baseName = VFileName::removeExtension(VFileName::fileName(moduleName(nullptr)));
        fileName.reserve(kMaxPath);
        nativeStem = platform::windowsToNativePath(VFileName::combine(directory, baseName));
        utcOffsetSeconds = platform::localUtcOffsetSeconds();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        enabled = false;
    }
}

CrashDumpInfo::~CrashDumpInfo() {
    cleanUp();
}

const std::wstring& CrashDumpInfo::getFileName() {
    if (!enabled)
        throw vexception(L"Crash dumping does not enabled",
                         VPLACE(L"", "CrashDumpInfo::getFileName"));
    fileName.clear();
    stamp = localStamp();
    // A second dump within the same second gets its own name instead of replacing the first.
    const std::wstring first = VFileName::combine(directory, baseName + stamp);
    fileName = cut(first + L".dmp");
    for (int n = 2; pathExists(fileName); ++n)
        fileName = cut(first + format(L"_%d.dmp", n));
    return fileName;
}

// The folder is held by descriptor (the folder of every program's dumps may be shared with other
// users): only this user's own plain files with the program's dump names count and go, removed
// by name inside it with no change of mode first; what another user put there stays.
void CrashDumpInfo::cleanUp() {
    if (!enabled)
        return;
    try {
        platform::HeldFolder held;
        if (!held.open(platform::windowsToNativePath(directory),
                       platform::HeldFolder::LastOwner::UserOrRoot)
                 .empty())
            return;
        struct Dump {
            std::string name;
            std::uint64_t written;
        };
        std::vector<Dump> dumps;
        VFileFinder finder;
        for (bool found = finder.first(VFileName::combine(directory, L"*.dmp")); found;
             found = finder.next()) {
            if (finder.isDots() || finder.isDirectory())
                continue;
            const std::wstring name = finder.fileName();
            if (compareStrings(VFileName::extension(name), L".zip", true) == 0 ||
                !isOwnDump(name, baseName))
                continue;
            const std::string entry = platform::wideToUtf8(name);
            struct stat status;
            if (::fstatat(held.descriptor(), entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                platform::own_files::isOwnPlainFile(status))
                dumps.push_back({entry, platform::fileTimeValue(finder.lastWriteTime())});
        }
        std::stable_sort(dumps.begin(), dumps.end(),
                         [](const Dump& a, const Dump& b) { return a.written < b.written; });
        for (std::size_t i = 0; dumps.size() - i > maxCount; ++i)
            held.removeOwnFile(dumps[i].name);
        finder.close();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}

CrashDumpInfo& crashDumpInfo() {
    static CrashDumpInfo info;
    return info;
}

void internalDumpMiniDump(const std::wstring& fileName, EXCEPTION_POINTERS* pointers,
                          DWORD dumpType) {
    try {
        MINIDUMP_EXCEPTION_INFORMATION exception{GetCurrentThreadId(), pointers, TRUE};
        VFile file(fileName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, 0);
        // Only the owner may read a report of the process's state.
        const auto stream = platform::objectOf<platform::StreamObject>(file.handle);
        if (stream && stream->descriptor() >= 0)
            ::fchmod(stream->descriptor(), 0600);
        if (!MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file.handle, dumpType,
                               &exception, nullptr, nullptr))
            throwOsError(L"Unable to generate dump file", GetLastError(),
                         VPLACE(L"", "internalDumpMiniDump"));
        file.close();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        logCaughtDumpFailure();
    }
}

void dumpOnStructuredException(EXCEPTION_POINTERS* pointers, CrashDumpInfo& info) {
    if (!info.enabled)
        return;
    const std::wstring& name = info.getFileName();
    if (pointers != nullptr)
        internalDumpMiniDump(name, pointers, kDumpType);
}

void CrashDumpInfo::writeFromSignalHandler(EXCEPTION_POINTERS* pointers) {
    if (!enabled || pointers == nullptr)
        return;
    // stem + stamp + "_N" + ".dmp"
    char path[PATH_MAX];
    const std::size_t stemLength = nativeStem.size();
    if (stemLength + platform::kTimestampSize + 16 > sizeof path) {
        t_failedDumpError = ENAMETOOLONG;
        return;
    }
    std::memcpy(path, nativeStem.data(), stemLength);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char stamp[platform::kTimestampSize];
    platform::formatTimestamp(static_cast<std::int64_t>(now.tv_sec) + utcOffsetSeconds, stamp);
    std::memcpy(path + stemLength, stamp, sizeof stamp);
    char* const suffix = path + stemLength + sizeof stamp;
    // A second dump within the same second gets its own name instead of replacing the first.
    int fd = -1;
    for (unsigned n = 1; fd < 0 && n < 10000; ++n) {
        char* at = suffix;
        if (n > 1) {
            *at++ = '_';
            at = appendDecimal(at, n);
        }
        std::memcpy(at, ".dmp", 5);
        fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        t_failedDumpError = errno;
        return;
    }
    ::fchmod(fd, 0600); // only the owner may read a report of the process's state
    if (!platform::writeCrashReport(fd, "Crash report", pointers->Signal, pointers->SignalInfo,
                                    pointers->ContextRecord))
        t_failedDumpError = errno;
    ::close(fd);
}

void dumpCrashReport(EXCEPTION_POINTERS* pointers) {
    (void)g_madeAtStart;
    crashDumpInfo().writeFromSignalHandler(pointers);
}

void logPendingDumpFailure() {
    const int error = std::exchange(t_failedDumpError, 0);
    if (error == 0)
        return;
    try {
        throwOsError(L"Unable to generate dump file", platform::errorFromErrno(error),
                     VPLACE(L"", "internalDumpMiniDump"));
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        logCaughtDumpFailure();
    }
}

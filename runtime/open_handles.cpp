/*
 * Finds which processes hold given paths open, and turns a file handle into its path. comparePaths
 * walks two paths component by component after dropping a long-path prefix;
 * getProccessesByOpenedFiles runs it against each open file of each process that
 * platform::openFilesOfAllProcesses reports, and keeps one label per process with a match. A
 * failure while handling one process is logged and the scan moves to the next, except a forced
 * unwind, which is rethrown so thread cancellation still ends the call.
 */
#include "runtime/open_handles.h"

#include "platform/errors.h"
#include "platform/open_files.h"
#include "runtime/catch_sites.h"
#include "runtime/format.h"
#include "runtime/log_manager.h"
#include "runtime/se_translator.h"
#include "runtime/text_ops.h"
#include "runtime/thread_cancelation.h"
#include "runtime/vexception.h"

#include <cwctype>
#include <cxxabi.h>
#include <vector>

namespace RunTime {
namespace {

bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

std::size_t prefixLength(const std::wstring& path) {
    // rfind with position 0 tests for a prefix only; for example "\\?\C:\a" gives 4, so the walk
    // starts at "C:".
    return path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\??\\", 0) == 0 ? 4 : 0;
}

// The next component of path from position at (separators skipped first); empty at the end.
std::wstring nextComponent(const std::wstring& path, std::size_t& at) {
    // For "a//b" the first call returns "a" with at at 1, the second skips both separators and
    // returns "b", the third returns "" at the end; a trailing separator therefore changes
    // nothing.
    while (at < path.size() && isSeparator(path[at]))
        ++at;
    const std::size_t start = at;
    while (at < path.size() && !isSeparator(path[at]))
        ++at;
    return path.substr(start, at - start);
}

// Lengths decide first, so "b" sorts before "ab"; equal lengths compare unit by unit after
// towlower, so "Zed" sorts after "abc".
int compareComponents(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const wint_t x = std::towlower(static_cast<wint_t>(a[i]));
        const wint_t y = std::towlower(static_cast<wint_t>(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

void logCaught(LogLevel level, const vexception::place& where) {
    LogManager::instance().write(level, caughtAsVException(where));
}

} // namespace

int comparePaths(const std::wstring& a, const std::wstring& b) {
    std::size_t i = prefixLength(a);
    std::size_t j = prefixLength(b);
    for (;;) {
        const std::wstring x = nextComponent(a, i);
        const std::wstring y = nextComponent(b, j);
        if (x.empty() && y.empty())
            return 0;
        // Every component of a matched a leading run of b, so a is a folder above b.
        if (x.empty())
            return 2;
        if (y.empty())
            return 1;
        // The first differing component decides, so "C:\a\z" sorts before "C:\b" even though it is
        // longer.
        if (const int order = compareComponents(x, y); order != 0)
            return order < 0 ? 3 : 4;
    }
}

std::set<std::wstring> getProccessesByOpenedFiles(const std::set<std::wstring>& paths) {
    std::set<std::wstring> holders;
    // Built once, only for the message of a process that fails.
    const std::wstring requested = joinSet(paths, L", ", -1);
    for (const auto& process : platform::openFilesOfAllProcesses()) {
        const int pid = static_cast<int>(process.pid);
        const std::wstring& label = process.imagePath;
        try {
            SeTranslatorGuard translator;
            ThreadCancelation::CancelationPoint point(1);
            // The continue skips to the next process from inside the try without reaching the
            // catch.
            if (process.error != 0) {
                LogManager::instance().write(
                    LogLevel::Warning,
                    vexception(formatOsError(process.error,
                                             format(L"OpenProcess(%d) failed", pid).c_str())));
                continue;
            }
            logMessage(LogLevel::Info, L"Check process(%d) '%s' handles...", pid, label.c_str());
            for (const auto& [fd, path] : process.files) {
                for (const auto& wanted : paths) {
                    const int relation = comparePaths(wanted, path);
                    // Counts an exact match (0) and an open file below a wanted folder (2); an
                    // open folder above a wanted path (1) does not. For example wanted "C:\d" and
                    // open "C:\d\f.txt" give 2.
                    if (relation != 0 && relation != 2)
                        continue;
                    // The set keeps one entry per process, however many of its files match.
                    holders.insert(format(L"PID(%d) '%s'", pid, label.c_str()));
                    logMessage(LogLevel::Info,
                               L"Handle 0x%hx opened by process(%d) '%s'. Handle path: '%s'", fd,
                               pid, label.c_str(), path.c_str());
                    // Stops at the first wanted path this file matches; the process's remaining
                    // files are still checked and logged.
                    break;
                }
            }
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            logCaught(LogLevel::Error, VPLACE(format(L"getProccessesByOpenedFile(%s). PID %d",
                                                     requested.c_str(), pid),
                                              "RunTime::getProccessesByOpenedFiles"));
        }
    }
    return holders;
}

std::set<std::wstring> getProccessesByOpenedFiles(const std::wstring& path) {
    return getProccessesByOpenedFiles(std::set<std::wstring>{path});
}

std::wstring GetFilePathByHandle(HANDLE handle) {
    if (GetFileType(handle) != FILE_TYPE_DISK)
        throwOsError(L"GetFilePathByHandle() function expected the specified file is a disk file",
                     ERROR_PATH_NOT_FOUND, VPLACE(L"", "RunTime::GetFilePathByHandle"));
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    // Flags 0 ask for the normalised path with a drive letter. When the buffer is too small the
    // call returns the size it needs including the terminating null, which is larger than the
    // buffer, so the second call gets a buffer of exactly that size.
    DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), MAX_PATH + 1, 0);
    if (length > MAX_PATH + 1) {
        buffer.resize(length);
        length = GetFinalPathNameByHandleW(handle, buffer.data(), length, 0);
    }
    if (length == 0)
        throwOsError(L"GetFilePathByHandle() failed", GetLastError(),
                     VPLACE(L"", "RunTime::GetFilePathByHandle"));
    // On success the returned length excludes the terminating null, so it is not copied.
    return std::wstring(buffer.data(), length);
}

std::wstring tryGetFilePathByHandle(HANDLE handle) {
    try {
        SeTranslatorGuard translator;
        ThreadCancelation::CancelationPoint point(1);
        return GetFilePathByHandle(handle);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        logCaught(LogLevel::Warning,
                  VPLACE(L"GetFilePathByHandle", "RunTime::GetFilePathByHandle"));
        // An empty string is the only sign of failure to the caller.
        return std::wstring();
    }
}

} // namespace RunTime

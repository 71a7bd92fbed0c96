#include "runtime/tovix_log.h"

#include "platform/errors.h"
#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/own_files.h"
#include "platform/path_map.h"
#include "platform/text.h"
#include "runtime/file_helpers.h"
#include "runtime/format.h"
#include "runtime/log_manager.h"
#include "runtime/product_root.h"
#include "runtime/registry.h"
#include "runtime/text.h"
#include "runtime/vdatetime.h"
#include "runtime/vexception.h"
#include "runtime/vfile.h"
#include "runtime/vfile_finder.h"
#include "runtime/vfilename.h"
#include "runtime/vsync_object.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <cxxabi.h>
#include <iterator>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <utility>

namespace tovix::logging {
namespace {

constexpr std::int64_t kSettingsInterval = 60001; // ms
constexpr std::size_t kDateLength = 8;
// How many lines a log writes to its file before it looks whether the file was deleted.
constexpr unsigned kRemovalCheckLines = 64;

DWORD monotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<DWORD>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

std::atomic<TovixLog::TickSource> g_ticks{monotonicMilliseconds};

// Counts the forks this process came out of (as a child).
std::atomic<unsigned> g_forkGeneration{0};

void countForks() {
    static const bool registered = [] {
        ::pthread_atfork(nullptr, nullptr, [] { g_forkGeneration.fetch_add(1); });
        return true;
    }();
    (void)registered;
}

std::atomic<DWORD> g_mutexWait{5000};
std::atomic<bool> g_mutexWaitReported{false};

// Holds the log's mutex for a scope, waiting a few seconds at most: the mutex is one that every
// user may take, so another user could hold it for ever. Without it the line is still one
// append; the choice of file and the clean-up may then meet another writer's, which the
// system's appends survive. The first wait that ends without the mutex is said on stderr.
class MutexHold {
public:
    MutexHold(VMutex& mutex, const std::wstring& name) : mutex_(mutex) {
        const DWORD wait = g_mutexWait.load();
        held_ = mutex_.lock(wait);
        if (!held_ && !g_mutexWaitReported.exchange(true))
            std::fprintf(stderr,
                         "The log %s waited %u ms for its mutex, which another process holds: "
                         "it writes its lines without it\n",
                         platform::wideToUtf8(name).c_str(), static_cast<unsigned>(wait));
    }
    ~MutexHold() {
        if (held_)
            mutex_.unlock();
    }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

private:
    VMutex& mutex_;
    bool held_ = false;
};

std::wstring dateText(const SYSTEMTIME& time) {
    wchar_t text[16];
    const int length =
        std::swprintf(text, std::size(text), L"%04u%02u%02u", time.wYear, time.wMonth, time.wDay);
    return std::wstring(text, static_cast<std::size_t>(length));
}

std::wstring dateText(const VDateTime& time) {
    return dateText(time.fields);
}

// "YYYYMMDD" with a month and day that can exist.
bool isDateText(const std::wstring& text) {
    if (text.size() != kDateLength ||
        !std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
        return false;
    const int month = std::stoi(text.substr(4, 2));
    const int day = std::stoi(text.substr(6, 2));
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool startsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() &&
           ::wcsncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

const wchar_t* const kConfigKey = registry::configKey;

// "<process id> <thread id> " as UTF-16LE, kept per thread. A child made by fork inherits the
// copy of the thread that forked, so the ids it was made for are checked.
const std::string& processAndThreadBytes() {
    thread_local DWORD process = 0;
    thread_local DWORD thread = 0;
    thread_local std::string bytes;
    const DWORD currentProcess = GetCurrentProcessId();
    const DWORD currentThread = GetCurrentThreadId();
    if (process != currentProcess || thread != currentThread) {
        bytes.clear();
        platform::appendUtf16leBytes(
            bytes, toWString(static_cast<std::int32_t>(currentProcess)) + L" " +
                       toWString(static_cast<std::int32_t>(currentThread)) + L" ");
        process = currentProcess;
        thread = currentThread;
    }
    return bytes;
}

} // namespace

std::wstring filePrefix(const std::wstring& name) {
    return L"tovixlog_" + name;
}

std::wstring currentDate() {
    return dateText(VDateTime::now());
}

std::wstring currentTimestamp() {
    const VDateTime now = VDateTime::now();
    return format(L"%04d/%02d/%02d %02d:%02d:%02d:%03d", now.fields.wYear, now.fields.wMonth,
                  now.fields.wDay, now.fields.wHour, now.fields.wMinute, now.fields.wSecond,
                  now.fields.wMilliseconds);
}

void listLogFiles(const std::wstring& directory, const std::wstring& name,
                  std::vector<std::wstring>& out) {
    std::vector<std::wstring> found;
    listFiles(directory, filePrefix(name) + L"*.log", found, 0);
    // The mask also takes in the files of a family whose name extends this one ("util_exec2"
    // beside "util_exec"): keep only the prefix, a date and ".log".
    const std::wstring prefix = filePrefix(name);
    for (const std::wstring& path : found) {
        const std::wstring base = VFileName::fileName(path);
        if (base.size() == prefix.size() + kDateLength + 4 && startsWithNoCase(base, prefix) &&
            isDateText(base.substr(prefix.size(), kDateLength)) &&
            ::wcscasecmp(base.c_str() + prefix.size() + kDateLength, L".log") == 0)
            out.push_back(path);
    }
    std::sort(out.begin(), out.end());
}

std::wstring getRotationDate(const std::wstring& fileName, const std::wstring& name,
                             DWORD rotationDays) {
    const std::wstring base = VFileName::fileName(fileName);
    const std::wstring prefix = filePrefix(name);
    if (base.size() < prefix.size())
        throw vexception(L"Failed to parse name", VPLACE(L"", "tovix::logging::getRotationDate"));
    int year = 0;
    int month = 0;
    int day = 0;
    std::swscanf(base.c_str() + prefix.size(), L"%04d%02d%02d", &year, &month, &day);
    VDateTime date(static_cast<WORD>(year), static_cast<WORD>(month), static_cast<WORD>(day), 0, 0,
                   0, 0);
    date += static_cast<std::int64_t>(rotationDays) * 86400;
    const VDateTime now = VDateTime::now();
    if (date < now)
        date = now;
    return dateText(date);
}

TovixLog::TickSource TovixLog::setTickSource(TickSource source) {
    return g_ticks.exchange(source != nullptr ? source : monotonicMilliseconds);
}

DWORD TovixLog::setMutexWait(DWORD milliseconds) {
    g_mutexWaitReported = false;
    return g_mutexWait.exchange(milliseconds);
}

TovixLog::TovixLog(const std::wstring& logName, bool enabledByDefault)
    : enabled(enabledByDefault ? 1 : 0),
      name(logName.empty() ? VFileName::fileName(moduleName(nullptr)) : logName) {
    countForks();
    lock = std::make_unique<std::recursive_mutex>();
    lockForkGeneration = g_forkGeneration.load();
    mutex = std::make_unique<VMutex>(FALSE, name.c_str());
    directory = VFileName::combine(requiredProductRoot(), L"admin\\logs");
}

TovixLog::~TovixLog() = default;

// A line, or a group of lines, is one write to a file opened for appending, which the system
// never interleaves with another process's write: the threads of this process take turns, and
// the named mutex is taken only to choose, open or clean up the files, which other processes of
// the family do as well.
void TovixLog::write(std::span<const LogLine> lines) {
    if (lines.empty())
        return;
    if (lockForkGeneration != g_forkGeneration.load()) {
        (void)lock.release(); // perhaps held by a thread of the parent: left alone
        lock = std::make_unique<std::recursive_mutex>();
        lockForkGeneration = g_forkGeneration.load();
    }
    std::lock_guard turn(*lock);
    readSettings(false);
    if (enabled == 0) {
        closeFile();
        return;
    }
    // Another process's clean-up may have deleted the file this one holds open; lines written
    // to it would be lost, so start over from the folder. Looking costs a system call, so it is
    // done once every kRemovalCheckLines lines.
    if (file) {
        linesSinceCheck += static_cast<unsigned>(std::min<std::size_t>(lines.size(), 1u << 20));
        if (linesSinceCheck >= kRemovalCheckLines) {
            linesSinceCheck = 0;
            if (currentFileWasRemoved())
                closeFile();
        }
    }
    SYSTEMTIME now{};
    GetLocalTime(&now);
    if (!file || stamp.date(now) >= periodEnd) {
        MutexHold hold(*mutex, name);
        rotate();
        periodEnd = getRotationDate(file->name, name, rotation);
    }
    bytes.clear();
    for (const LogLine& line : lines) {
        stamp.append(bytes, now);
        bytes += processAndThreadBytes();
        platform::appendUtf16leBytes(bytes, line.label);
        platform::appendUtf16leBytes(bytes, line.message);
        platform::appendUtf16leBytes(bytes, L"\r\n");
    }
    file->write(bytes.data(), static_cast<DWORD>(bytes.size()), true);
}

void TovixLog::readSettings(bool force) {
    const DWORD now = g_ticks.load()();
    if (!force && lastRead &&
        std::llabs(static_cast<long long>(static_cast<std::int32_t>(now)) -
                   static_cast<std::int32_t>(*lastRead)) < kSettingsInterval)
        return;
    const std::wstring prefix = L"log_" + name;
    registry::lookup(HKEY_LOCAL_MACHINE, kConfigKey, (prefix + L"_enabled").c_str(), &enabled,
                     registry::view32);
    registry::lookup(HKEY_LOCAL_MACHINE, kConfigKey, (prefix + L"_history").c_str(), &history,
                     registry::view32);
    registry::lookup(HKEY_LOCAL_MACHINE, kConfigKey, (prefix + L"_rotation").c_str(), &rotation,
                     registry::view32);
    lastRead = now;
    periodEnd.clear(); // the rotation may have changed: the next line looks again
}

// Runs under the hold write takes, as open and removeOld do.
void TovixLog::rotate() {
    std::vector<std::wstring> list;
    if (file) {
        const std::wstring rotationDate = getRotationDate(file->name, name, rotation);
        if (currentDate() < rotationDate)
            return;
        listOwnFiles(list);
        closeFile();
        const std::wstring next =
            VFileName::combine(directory, filePrefix(name) + rotationDate + L".log");
        open(next);
        list.push_back(next);
        removeOld(list);
        return;
    }
    holdFolder();
    listOwnFiles(list);
    if (list.empty()) {
        openForDate(currentDate());
        removeOld(list); // names what others left
        return;
    }
    const std::wstring rotationDate = getRotationDate(list.back(), name, rotation);
    if (currentDate() >= rotationDate) {
        openForDate(rotationDate);
        list.push_back(file->name);
    } else {
        open(list.back());
    }
    removeOld(list);
}

// The logs folder is held by descriptor once its path is checked (every folder root's or this
// user's and not writable by others unless sticky): no other user can then put a file or link of
// theirs where the log is opened, rotated or cleaned up. It is held again whenever no file is
// open, so a folder made anew is found.
void TovixLog::holdFolder() {
    const std::string refusal = logFolder.open(platform::windowsToNativePath(directory),
                                               platform::HeldFolder::LastOwner::UserOrRoot);
    if (!refusal.empty())
        throw vexception(L"The log file cannot be opened: " + platform::utf8ToWide(refusal),
                         VPLACE(L"", "tovix::logging::TovixLog::open"));
}

// Every line is appended with one write, wherever other processes have moved the end; a new
// (empty) file begins with the byte-order mark. A link of the name is never followed, a file
// that is not this user's own plain file is never written into, and the log is this user's
// alone (or its folder's reader group's): it holds every statement the programs run.
void TovixLog::open(const std::wstring& path) {
    const std::string native = platform::windowsToNativePath(path);
    const int fd = logFolder.openOwnLog(platform::wideToUtf8(VFileName::fileName(path)));
    if (fd < 0) {
        const int error = errno;
        throw vexception(format(L"The log file cannot be opened: %S",
                                platform::own_files::fileRefusal(native, error).c_str()),
                         VPLACE(L"", "tovix::logging::TovixLog::open"));
    }
    auto opened = std::make_unique<VFile>(platform::fileHandleOf(fd, native), path);
    if (opened->seek(0, nullptr, FILE_END) == 0) {
        static const unsigned char kByteOrderMark[] = {0xFF, 0xFE};
        opened->write(kByteOrderMark, sizeof kByteOrderMark, false);
    }
    file = std::move(opened);
    linesSinceCheck = 0;
}

void TovixLog::openForDate(const std::wstring& date) {
    open(VFileName::combine(directory, filePrefix(name) + date + L".log"));
}

// The family's files in the held folder that are this user's own plain files. What another user
// put under a name of the family (a link, a second name of a file, a file of theirs) is neither
// written into, counted nor removed: it is named in a Warning once the clean-up runs.
void TovixLog::listOwnFiles(std::vector<std::wstring>& list) {
    othersFiles.clear();
    listLogFiles(directory, name, list);
    std::erase_if(list, [this](const std::wstring& path) {
        const std::string entry = platform::wideToUtf8(VFileName::fileName(path));
        struct stat status;
        if (::fstatat(logFolder.descriptor(), entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return true; // gone meanwhile
        if (platform::own_files::isOwnPlainFile(status))
            return false;
        othersFiles.push_back(logFolder.refusalOf(entry, S_ISLNK(status.st_mode) ? ELOOP : EPERM,
                                                  "written into or removed"));
        return true;
    });
}

// Inside the held folder, by name: only this user's own plain files go, with no change of mode
// first (a read-only old log goes as any other); anything else stays as it is, named in a
// Warning.
void TovixLog::removeOld(const std::vector<std::wstring>& list) {
    const auto warn = [](const std::string& refusal) {
        LogManager::instance().write(LogLevel::Warning,
                                     vexception(platform::utf8ToWide(refusal),
                                                VPLACE(L"Failed to remove log file",
                                                       "tovix::logging::TovixLog::removeOld")));
    };
    for (const std::string& refusal : std::exchange(othersFiles, {}))
        warn(refusal);
    std::size_t count = list.size();
    for (const std::wstring& path : list) {
        --count;
        if (count <= history)
            break;
        const std::string name = platform::wideToUtf8(VFileName::fileName(path));
        if (logFolder.removeOwnFile(name))
            continue;
        warn(logFolder.refusalOf(name, errno, "removed"));
    }
}

void TovixLog::closeFile() {
    file.reset();
}

bool TovixLog::currentFileWasRemoved() const {
    const auto stream = platform::objectOf<platform::StreamObject>(file->handle);
    struct stat st {};
    return stream && stream->descriptor() >= 0 && ::fstat(stream->descriptor(), &st) == 0 &&
           st.st_nlink == 0;
}

} // namespace tovix::logging

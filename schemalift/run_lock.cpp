#include "schemalift/run_lock.h"

#include "database/advisory_lock.h"
#include "database/kdx_database.h"
#include "platform/own_files.h"
#include "platform/path_map.h"
#include "platform/text.h"
#include "runtime/file_removal.h"
#include "runtime/format.h"
#include "runtime/log_manager.h"
#include "runtime/text.h"
#include "runtime/vexception.h"
#include "runtime/vfilename.h"
#include "schemalift/local_time.h"
#include "schemalift/machinery/durable_file.h"
#include "schemalift/upgrade_progress.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

constexpr const wchar_t* kWhatToDo = L"wait for it to end, or end it, then run this command again";

[[noreturn]] void refuse(const std::wstring& message) {
    throw vexception(message, VPLACE(L"", "RunLock"));
}

[[noreturn]] void refuseFile(const std::wstring& path, const std::wstring& problem) {
    refuse(format(L"The run lock file %s %s", nativePathText(path).c_str(), problem.c_str()));
}

std::wstring errnoText(int error) {
    return wstr(std::strerror(error), CP_UTF8);
}

// A descriptor closed when the scope ends, unless released.
struct OwnedFile {
    int fd;
    ~OwnedFile() {
        if (fd >= 0)
            ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// Opens the lock file, making it (0600, and its folder) when missing, inside its folder held by
// descriptor (see holdFolder): never through a link, never one that is not the user's own plain
// file. One that is not is refused, never replaced: a run of another user may hold it.
int openLockFile(const std::wstring& path) {
    const std::string native = platform::windowsToNativePath(path);
    platform::HeldFolder folder;
    if (const std::string refusal = tryHoldFolder(folder, folderOf(path), true); !refusal.empty())
        refuse(format(L"The run lock cannot be taken: %s", platform::utf8ToWide(refusal).c_str()));
    int fd;
    do {
        fd = folder.openFile(nameIn(path), O_RDWR | O_CREAT | O_NONBLOCK, 0600);
    } while (fd < 0 && errno == EINTR);
    int error = errno;
    struct stat status;
    if (fd >= 0 && (::fstat(fd, &status) != 0 || !platform::own_files::isOwnPlainFile(status))) {
        error = EPERM;
        ::close(fd);
        fd = -1;
    }
    if (fd < 0)
        refuse(format(L"The run lock cannot be taken: %s; remove the file, then run this command "
                      L"again",
                      wstr(platform::own_files::fileRefusal(native, error), CP_UTF8).c_str()));
    if ((status.st_mode & 07777) != 0600)
        ::fchmod(fd, 0600);
    return fd;
}

// What the lock file says of its holder, one "name=value" line each.
constexpr const char* kProcess = "process";
constexpr const char* kStarted = "started";
constexpr const char* kDoing = "doing";
constexpr const char* kDatabase = "database";

void writeHolder(int fd, const std::wstring& path, const wchar_t* doing,
                 const std::wstring& database) {
    std::ostringstream text;
    text << kProcess << '=' << ::getpid() << '\n'
         << kStarted << '=' << localTimeNow() << '\n'
         << kDoing << '=' << cstr(doing, CP_UTF8) << '\n'
         << kDatabase << '=' << cstr(database, CP_UTF8) << '\n';
    const std::string bytes = text.str();
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        refuseFile(path, format(L"cannot be written (%s): make it writable, then run this command "
                                L"again",
                                errnoText(errno).c_str()));
}

std::map<std::string, std::string> readHolder(int fd) {
    std::map<std::string, std::string> values;
    char buffer[4096];
    const ssize_t size = ::pread(fd, buffer, sizeof buffer, 0);
    std::istringstream text(std::string(buffer, size > 0 ? static_cast<size_t>(size) : 0));
    for (std::string line; std::getline(text, line);)
        if (const size_t equals = line.find('='); equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    return values;
}

// The error for a run that finds the lock file locked. The holder writes its lines right after
// it takes the lock: they are waited for a moment.
[[noreturn]] void refuseLockedFile(int fd, const std::wstring& path) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto holder = readHolder(fd); // one write puts every line there
        if (holder.count(kDatabase) != 0)
            refuse(format(L"Another schemalift run (process %s, started %s) is %s %s; %s",
                          wstr(holder[kProcess], CP_UTF8).c_str(),
                          wstr(holder[kStarted], CP_UTF8).c_str(),
                          wstr(holder[kDoing], CP_UTF8).c_str(),
                          wstr(holder[kDatabase], CP_UTF8).c_str(), kWhatToDo));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    refuse(format(L"Another schemalift run holds the run lock file %s; %s",
                  nativePathText(path).c_str(), kWhatToDo));
}

// The server's lock of the database. Null when the database cannot be reached with these
// settings: nor can this run reach it then, unless it mends them (a switch completing one that
// was killed while it stored them).
std::unique_ptr<DatabaseAdvisoryLock>
takeServerLock(const std::wstring& host, const std::wstring& database, const std::wstring& login,
               const std::wstring& password, int port, const std::wstring& socket) {
    std::unique_ptr<DatabaseAdvisoryLock> lock;
    try {
        lock =
            std::make_unique<DatabaseAdvisoryLock>(host, database, login, password, port, socket);
    } catch (const VDatabase::ConnectException& error) {
        logMessage(LogLevel::Info,
                   L"This run holds the lock of the product root only: the database %s cannot "
                   L"be reached for its own lock (%s)",
                   database.c_str(), error.message().c_str());
        return nullptr;
    }
    if (!lock->held())
        refuse(format(L"Another schemalift run (server connection %s) is working on %s; %s",
                      lock->holder().c_str(), database.c_str(), kWhatToDo));
    return lock;
}

} // namespace

RunLock::RunLock(const wchar_t* doing) {
    const std::wstring path = runLockPath();
    OwnedFile file{openLockFile(path)};
    if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            refuseLockedFile(file.fd, path);
        refuseFile(path, format(L"cannot be locked (%s)", errnoText(errno).c_str()));
    }
    std::wstring host, database, login, password, socket;
    int port = 0;
    bool configured = true;
    try {
        readDbConnectionParams(host, database, login, password, port, socket);
    } catch (const vexception&) {
        // Without its connection settings this run cannot reach the database either (it reads
        // the same ones): the file lock is all there is to take.
        configured = false;
    }
    writeHolder(file.fd, path, doing, configured ? database : L"the panel database");
    if (configured)
        database_ = takeServerLock(host, database, login, password, port, socket);
    databaseName_ = database;
    file_ = file.release();
}

void RunLock::keep() {
    if (!database_)
        return;
    switch (database_->keep()) {
    case DatabaseAdvisoryLock::Kept::still:
        return;
    case DatabaseAdvisoryLock::Kept::again:
        logMessage(LogLevel::Warning,
                   L"The database server's lock of %s went with its connection; this run has "
                   L"taken it again and goes on",
                   databaseName_.c_str());
        return;
    case DatabaseAdvisoryLock::Kept::lost:
        break;
    }
    refuse(format(L"The database server's lock of %s went with its connection, and another "
                  L"schemalift run (server connection %s) holds it now: this run stops before "
                  L"its next step; when that run has ended, run this command again",
                  databaseName_.c_str(), database_->holder().c_str()));
}

RunLock::~RunLock() {
    database_.reset();
    ::close(file_);
}

std::wstring runLockPath() {
    return VFileName::combine(VFileName::removeFileSpec(upgradeProgressPath()),
                              L"schemalift-run.lock");
}

/*
 * Starts child processes with posix_spawn under the CreateProcessW and CreateProcessAsUserW calls,
 * and hands out the process's own standard streams. spawn resolves the program and turns the
 * command line and the optional environment block into argv and envp. It then fills a SpawnSetup
 * with descriptor, directory, signal and process-group settings, spawns, and wraps the pid in a
 * process handle. CreateProcessAsUserW records each launch in a locked list that asUserLaunches
 * copies and clearAsUserLaunches empties.
 */
#include "platform/process_spawn.h"

#include "platform/command_line.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/local_memory.h"
#include "platform/named_pipe.h"
#include "platform/path_map.h"
#include "platform/process_object.h"
#include "platform/security.h"
#include "platform/text.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cwctype>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Sets the last error and returns FALSE, so each failure path is one statement.
BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// The process's own standard descriptors as stream handles (never closed by the handle).
class StandardStream : public platform::StreamObject {
public:
    explicit StandardStream(int fd) : fd_(fd) {}
    BOOL read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* /*overlapped*/) override {
        const ssize_t n = ::read(fd_, buffer, size);
        return finish(n, done);
    }
    BOOL write(const void* data, DWORD size, DWORD* done, OVERLAPPED* /*overlapped*/) override {
        const ssize_t n = ::write(fd_, data, size);
        return finish(n, done);
    }
    int descriptor() const override { return fd_; }

private:
    // A negative count sets the last error from errno; done is optional and is written only on
    // success.
    static BOOL finish(ssize_t n, DWORD* done) {
        if (n < 0) {
            platform::setLastErrorFromErrno(errno);
            return FALSE;
        }
        if (done != nullptr)
            *done = static_cast<DWORD>(n);
        return TRUE;
    }
    int fd_;
};

// The descriptor behind a pipe or stream handle, or -1.
int descriptorOf(HANDLE handle, bool* isPipe) {
    *isPipe = false;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return -1;
    // Pipe handles are checked before stream handles; only a pipe sets isPipe, which the caller
    // uses to make the descriptor blocking.
    if (const int fd = platform::pipeDescriptor(handle); fd >= 0) {
        *isPipe = true;
        return fd;
    }
    if (const auto stream = platform::objectOf<platform::StreamObject>(handle))
        return stream->descriptor();
    return -1;
}

// Case-insensitive test for a ".exe" suffix, so "TOOL.EXE" matches too.
bool endsWithExe(const std::wstring& name) {
    if (name.size() < 4)
        return false;
    std::wstring tail = name.substr(name.size() - 4);
    for (wchar_t& c : tail)
        c = static_cast<wchar_t>(std::towlower(c));
    return tail == L".exe";
}

// ERROR_SUCCESS when path is a file this process may execute.
DWORD checkExecutable(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return platform::errorFromErrno(errno, path.c_str());
    // Directories and other non-regular files are refused even when their execute bit is set.
    if (!S_ISREG(info.st_mode))
        return ERROR_ACCESS_DENIED;
    return ::access(path.c_str(), X_OK) == 0 ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// The native path of the program: as named, then without ".exe"; a bare name along PATH.
DWORD resolveProgram(const std::wstring& program, std::string& resolved) {
    std::vector<std::wstring> names{program};
    if (endsWithExe(program))
        names.push_back(program.substr(0, program.size() - 4));
    // A name with no backslash, slash or colon is bare and is searched on PATH; anything else is
    // mapped as a Windows path and tried once.
    const bool bare = program.find_first_of(L"\\/:") == std::wstring::npos;
    // A file that exists but cannot run is reported before one that was not found.
    DWORD notFound = ERROR_SUCCESS;
    DWORD refused = ERROR_SUCCESS;
    // Records the first not-found code and the first other failure separately, so the final result
    // can prefer the latter.
    auto attempt = [&](const std::string& path) {
        const DWORD code = checkExecutable(path);
        if (code == ERROR_SUCCESS) {
            resolved = path;
            return true;
        }
        DWORD& kept =
            code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? notFound : refused;
        if (kept == ERROR_SUCCESS)
            kept = code;
        return false;
    };
    // For "tool.exe", every candidate for "tool.exe" is tried before any for "tool", so a PATH
    // search runs once per name.
    for (const std::wstring& name : names) {
        if (!bare) {
            if (attempt(platform::windowsToNativePath(name)))
                return ERROR_SUCCESS;
            continue;
        }
        const char* path = std::getenv("PATH");
        // An unset PATH falls back to a fixed list of three folders.
        std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
        const std::string file = platform::wideToUtf8(name);
        // Using <= also visits a trailing empty entry, and an empty entry stands for the current
        // folder: the PATH "a::b:" is tried as a, ., b and then . again.
        for (size_t start = 0; start <= folders.size();) {
            size_t end = folders.find(':', start);
            if (end == std::string::npos)
                end = folders.size();
            const std::string folder = end > start ? folders.substr(start, end - start) : ".";
            if (attempt(folder + "/" + file))
                return ERROR_SUCCESS;
            start = end + 1;
        }
    }
    if (refused != ERROR_SUCCESS)
        return refused;
    return notFound != ERROR_SUCCESS ? notFound : ERROR_FILE_NOT_FOUND;
}

// "NAME=value" strings of a NUL-separated block ended by an empty string.
template <typename Char> std::vector<std::string> environmentStrings(const Char* block) {
    std::vector<std::string> result;
    // Each entry is copied up to its NUL, and the pointer then jumps past that NUL; the empty
    // string that ends the block stops the loop. Wide entries are converted to UTF-8.
    for (const Char* entry = block; *entry != 0;) {
        std::basic_string<Char> text(entry);
        if constexpr (sizeof(Char) == 1)
            result.push_back(text);
        else
            result.push_back(platform::wideToUtf8(text));
        entry += text.size() + 1;
    }
    return result;
}

// Owns the spawn file actions and attributes, initialising them on construction and destroying
// them on scope exit; copying is deleted because a copy would destroy both a second time.
class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// The child's descriptors 0 to 2; a pipe end handed to a child reads and writes blocking.
void addStandardHandles(SpawnSetup& setup, const STARTUPINFOW* startupInfo) {
    const bool useHandles =
        startupInfo != nullptr && (startupInfo->dwFlags & STARTF_USESTDHANDLES) != 0;
    // Without STARTF_USESTDHANDLES all three slots are null and go to /dev/null.
    const HANDLE handles[3] = {useHandles ? startupInfo->hStdInput : nullptr,
                               useHandles ? startupInfo->hStdOutput : nullptr,
                               useHandles ? startupInfo->hStdError : nullptr};
    for (int slot = 0; slot < 3; ++slot) {
        bool isPipe = false;
        const int fd = descriptorOf(handles[slot], &isPipe);
        // A handle with no descriptor, including a null or invalid one, becomes /dev/null:
        // read-only for input, write-only for output and error.
        if (fd < 0) {
            ::posix_spawn_file_actions_addopen(&setup.actions, slot, "/dev/null",
                                               slot == 0 ? O_RDONLY : O_WRONLY, 0);
            continue;
        }
        // Clearing O_NONBLOCK here changes the open file that the caller's handle shares, not only
        // the child's copy.
        if (isPipe)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        ::posix_spawn_file_actions_adddup2(&setup.actions, fd, slot);
    }
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
}

void addCurrentDirectory(SpawnSetup& setup, const wchar_t* currentDirectory) {
    if (currentDirectory == nullptr || *currentDirectory == L'\0')
        return;
    const std::string folder = platform::windowsToNativePath(currentDirectory);
    struct stat info {};
    // A missing or non-directory path adds no chdir action, which leaves the child in the caller's
    // directory.
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        ::posix_spawn_file_actions_addchdir_np(&setup.actions, folder.c_str());
}

// The child starts with no signal blocked and every signal at its default action (the parent
// may ignore SIGPIPE; the child must not inherit that).
void resetSignals(SpawnSetup& setup) {
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&setup.attributes, &none);
    ::posix_spawnattr_setsigdefault(&setup.attributes, &all);
    ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

BOOL spawn(const wchar_t* applicationName, const wchar_t* commandLine, DWORD flags,
           void* environment, const wchar_t* currentDirectory, const STARTUPINFOW* startupInfo,
           PROCESS_INFORMATION* processInformation) {
    if (processInformation == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    if (flags & CREATE_SUSPENDED)
        return fail(ERROR_NOT_SUPPORTED);
    // Children whose handles were closed early are reaped here, before another child is started.
    platform::reapEndedOrphans();

    const std::vector<std::wstring> tokens =
        platform::splitWindowsCommandLine(commandLine != nullptr ? commandLine : L"", true);
    std::wstring program = applicationName != nullptr ? applicationName : L"";
    if (program.empty() && !tokens.empty())
        program = tokens.front();
    if (program.empty())
        return fail(ERROR_INVALID_PARAMETER);
    std::string path;
    if (const DWORD code = resolveProgram(program, path); code != ERROR_SUCCESS)
        return fail(code);

    // argv[0] is the resolved native path and tokens from index 1 follow it, so the first token is
    // dropped even when applicationName named the program.
    std::vector<std::string> arguments{path};
    for (size_t i = 1; i < tokens.size(); ++i)
        arguments.push_back(platform::wideToUtf8(tokens[i]));
    // argv and envp point into the strings of arguments and environmentText, so those vectors must
    // outlive the posix_spawn call.
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> environmentText;
    std::vector<char*> envp;
    // Without an environment block the child inherits this process's environment.
    char** childEnvironment = environ;
    if (environment != nullptr) {
        // Without CREATE_UNICODE_ENVIRONMENT the block is read as narrow chars and copied as is.
        environmentText = (flags & CREATE_UNICODE_ENVIRONMENT)
                              ? environmentStrings(static_cast<const wchar_t*>(environment))
                              : environmentStrings(static_cast<const char*>(environment));
        for (std::string& e : environmentText)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        childEnvironment = envp.data();
    }

    SpawnSetup setup;
    addStandardHandles(setup, startupInfo);
    addCurrentDirectory(setup, currentDirectory);
    resetSignals(setup);
    // The existing flags are read back and extended so that the signal settings from resetSignals
    // stay in force; a process group of 0 makes the child's own pid its group id.
    if (flags & CREATE_NEW_PROCESS_GROUP) {
        short spawnFlags = 0;
        ::posix_spawnattr_getflags(&setup.attributes, &spawnFlags);
        ::posix_spawnattr_setflags(&setup.attributes, spawnFlags | POSIX_SPAWN_SETPGROUP);
        ::posix_spawnattr_setpgroup(&setup.attributes, 0);
    }

    pid_t pid = -1;
    // ENOEXEC, a file the system cannot run, maps to ERROR_BAD_EXE_FORMAT.
    if (const int err = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes,
                                      argv.data(), childEnvironment);
        err != 0)
        return fail(err == ENOEXEC ? ERROR_BAD_EXE_FORMAT
                                   : platform::errorFromErrno(err, path.c_str()));

    const HANDLE process = platform::processHandle(pid);
    // When no handle can be made, the child is killed and waited for, so it neither runs unowned
    // nor stays a zombie.
    if (process == nullptr) {
        const DWORD code = GetLastError();
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return fail(code);
    }
    *processInformation = {process, nullptr, static_cast<DWORD>(pid), static_cast<DWORD>(pid)};
    return TRUE;
}

// Every CreateProcessAsUserW call that got a user, guarded by g_launchesLock.
std::mutex g_launchesLock;
std::vector<platform::AsUserLaunch> g_launches;

std::wstring tokenUser(HANDLE token) {
    DWORD size = 0;
    // The first call only asks for the size. An empty string results when the token cannot be read
    // or its SID cannot be converted.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return L"";
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return L"";
    std::wstring result = text;
    // ConvertSidToStringSidW allocates the SID text, which is freed here after it is copied.
    LocalFree(text);
    return result;
}

} // namespace

// The security attributes and inheritHandles are ignored; what the child inherits is decided by
// addStandardHandles alone.
BOOL CreateProcessW(const wchar_t* applicationName, wchar_t* commandLine,
                    const SECURITY_ATTRIBUTES* /*processAttributes*/,
                    const SECURITY_ATTRIBUTES* /*threadAttributes*/, BOOL /*inheritHandles*/,
                    DWORD flags, void* environment, const wchar_t* currentDirectory,
                    const STARTUPINFOW* startupInfo, PROCESS_INFORMATION* processInformation) {
    return spawn(applicationName, commandLine, flags, environment, currentDirectory, startupInfo,
                 processInformation);
}

BOOL CreateProcessAsUserW(HANDLE token, const wchar_t* applicationName, wchar_t* commandLine,
                          const SECURITY_ATTRIBUTES* /*processAttributes*/,
                          const SECURITY_ATTRIBUTES* /*threadAttributes*/, BOOL /*inheritHandles*/,
                          DWORD flags, void* environment, const wchar_t* currentDirectory,
                          const STARTUPINFOW* startupInfo,
                          PROCESS_INFORMATION* processInformation) {
    const std::wstring user = tokenUser(token);
    // A token whose user cannot be read fails with ERROR_INVALID_HANDLE and records nothing.
    if (user.empty())
        return fail(ERROR_INVALID_HANDLE);
    {
        std::lock_guard guard(g_launchesLock);
        // The launch is recorded before spawning, so a start that then fails is still listed.
        g_launches.push_back({user, commandLine != nullptr ? commandLine : L"",
                              startupInfo != nullptr && startupInfo->lpDesktop != nullptr
                                  ? startupInfo->lpDesktop
                                  : L""});
    }
    return spawn(applicationName, commandLine, flags, environment, currentDirectory, startupInfo,
                 processInformation);
}

HANDLE GetStdHandle(DWORD which) {
    int fd = -1;
    if (which == STD_INPUT_HANDLE)
        fd = STDIN_FILENO;
    else if (which == STD_OUTPUT_HANDLE)
        fd = STDOUT_FILENO;
    else if (which == STD_ERROR_HANDLE)
        fd = STDERR_FILENO;
    // Any other value fails with INVALID_HANDLE_VALUE, not null.
    if (fd < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Created once on the first valid call and shared by all later calls; the index is the
    // descriptor number.
    static HANDLE handles[3] = {
        platform::makeHandle(std::make_shared<StandardStream>(STDIN_FILENO)),
        platform::makeHandle(std::make_shared<StandardStream>(STDOUT_FILENO)),
        platform::makeHandle(std::make_shared<StandardStream>(STDERR_FILENO))};
    return handles[fd];
}

namespace platform {

std::vector<AsUserLaunch> asUserLaunches() {
    std::lock_guard guard(g_launchesLock);
    // Returns a copy taken under the lock, so callers can read it while launches continue.
    return g_launches;
}

void clearAsUserLaunches() {
    std::lock_guard guard(g_launchesLock);
    g_launches.clear();
}

} // namespace platform

// Starting child processes: CreateProcessW over posix_spawn, never through a shell.
//
// - The command line is split by the Windows rules; its first token names the program when no
//   application name is given and is otherwise dropped, the rest become the child's arguments.
// - The program is looked up as given (a Windows path is mapped, a bare name searched on PATH),
//   then without a trailing ".exe". A program that cannot be started fails the call itself.
// - The standard handles of STARTF_USESTDHANDLES become the child's descriptors 0, 1 and 2; a
//   null handle, or no STARTF_USESTDHANDLES (a hidden console of its own), gives it the null
//   device, so a child never waits on the caller's terminal. Nothing else is inherited.
// - The current directory is the child's own (the caller's is never changed); one that does not
//   exist is ignored and the child starts in the caller's directory.
// - The thread handle is null and the thread id is the process id.
#pragma once

#include "platform/win_types.h"

#include <string>
#include <vector>

constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
// The child leads a process group of its own, which platform::terminateProcessGroup ends.
constexpr DWORD CREATE_NEW_PROCESS_GROUP = 0x00000200;
constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;

constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;
constexpr WORD SW_HIDE = 0;

constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

struct STARTUPINFOW {
    DWORD cb;
    wchar_t* lpReserved;
    wchar_t* lpDesktop;
    wchar_t* lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

// The environment block, when given, is "NAME=value" strings of wchar_t, each ended by a NUL,
// the block by an empty one. CREATE_SUSPENDED is not supported (ERROR_NOT_SUPPORTED).
BOOL CreateProcessW(const wchar_t* applicationName, wchar_t* commandLine,
                    const SECURITY_ATTRIBUTES* processAttributes,
                    const SECURITY_ATTRIBUTES* threadAttributes, BOOL inheritHandles, DWORD flags,
                    void* environment, const wchar_t* currentDirectory,
                    const STARTUPINFOW* startupInfo, PROCESS_INFORMATION* processInformation);

// CreateProcessW for the user of a primary token. This system cannot change a child's user,
// so the launch is recorded (platform::asUserLaunches) and the child runs as the caller.
BOOL CreateProcessAsUserW(HANDLE token, const wchar_t* applicationName, wchar_t* commandLine,
                          const SECURITY_ATTRIBUTES* processAttributes,
                          const SECURITY_ATTRIBUTES* threadAttributes, BOOL inheritHandles,
                          DWORD flags, void* environment, const wchar_t* currentDirectory,
                          const STARTUPINFOW* startupInfo, PROCESS_INFORMATION* processInformation);

// A handle to the process's standard input, output or error.
HANDLE GetStdHandle(DWORD which);

namespace platform {

// One CreateProcessAsUserW call: the token's user ("S-1-..."), the command line and the desktop.
struct AsUserLaunch {
    std::wstring user;
    std::wstring commandLine;
    std::wstring desktop;
};
std::vector<AsUserLaunch> asUserLaunches();
void clearAsUserLaunches();

} // namespace platform

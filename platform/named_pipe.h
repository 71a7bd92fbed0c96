// Named pipes "\\.\pipe\NAME" as local sockets at $TOVIX_RUN_DIR/pipe/NAME (folder mode 0700):
// a message-type pipe is a SOCK_SEQPACKET socket, a byte-type pipe a SOCK_STREAM one, and
// connected pairs for child processes are socket pairs. Every descriptor is non-blocking;
// an overlapped operation that cannot finish at once stays pending on its pipe and is carried
// out only when the caller polls the descriptor pipePendingPoll names and asks for its result,
// so a wait given up (time-out, cancellation) leaves no I/O running behind the caller's back.
//
// Results follow the Win32 calls: 2 when no server has created the pipe, 231 when every
// instance of the server is taken, 109 when a read meets a peer that has gone, 232 when a
// write does, 234 when a message does not fit the read buffer (the rest stays to be read).
// The rest of a message is held for the following reads only up to kMaxHeldMessage bytes: a
// longer message is dropped unread and the read fails with 10040 (WSAEMSGSIZE), so a peer
// cannot make the reader store what it sends beyond what the reader asks for.
#pragma once

#include "platform/win_types.h"

#include <cstddef>
#include <poll.h>
#include <string>
#include <sys/types.h>

namespace platform {
// Above the largest message of the management protocol (a request of 192 KiB).
constexpr std::size_t kMaxHeldMessage = 256 * 1024;
} // namespace platform

constexpr DWORD PIPE_ACCESS_INBOUND = 0x00000001;
constexpr DWORD PIPE_ACCESS_OUTBOUND = 0x00000002;
constexpr DWORD PIPE_ACCESS_DUPLEX = 0x00000003;
constexpr DWORD PIPE_TYPE_BYTE = 0x00000000;
constexpr DWORD PIPE_TYPE_MESSAGE = 0x00000004;
constexpr DWORD PIPE_READMODE_BYTE = 0x00000000;
constexpr DWORD PIPE_READMODE_MESSAGE = 0x00000002;
constexpr DWORD PIPE_WAIT = 0x00000000;
constexpr DWORD PIPE_UNLIMITED_INSTANCES = 255;
constexpr DWORD NMPWAIT_USE_DEFAULT_WAIT = 0;

// Creates one server instance of the pipe; INVALID_HANDLE_VALUE and the last error on failure
// (123 for a name that is not "\\.\pipe\" + a plain name, 231 when maxInstances are taken,
// 5 when another process serves the name).
HANDLE CreateNamedPipeW(const wchar_t* name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                        DWORD outBufferSize, DWORD inBufferSize, DWORD defaultTimeOut,
                        const SECURITY_ATTRIBUTES* attributes);

// Takes the next client of a server instance. A client already waiting: TRUE. None yet: with an
// overlapped record on an overlapped instance FALSE and 997 (pending); otherwise it blocks.
// 535 when the instance is connected already.
BOOL ConnectNamedPipe(HANDLE pipe, OVERLAPPED* overlapped);

// Drops the client of a server instance, which can then take the next one.
BOOL DisconnectNamedPipe(HANDLE pipe);

// Waits a short while for an instance to come free (a local socket cannot tell when one does);
// FALSE with 2 when no server has created the pipe.
BOOL WaitNamedPipeW(const wchar_t* name, DWORD timeoutMs);

// Sets the read mode (PIPE_READMODE_MESSAGE needs a message-type pipe: 87 otherwise).
BOOL SetNamedPipeHandleState(HANDLE pipe, const DWORD* mode, const DWORD* maxCollectionCount,
                             const DWORD* collectDataTimeout);

namespace platform {

// The socket path of a pipe name; empty (last error 123) when the name is not a pipe name.
std::string pipeSocketPath(const wchar_t* name);

// Opens the client end of a pipe (what CreateFileW does for a pipe name); flags may hold
// FILE_FLAG_OVERLAPPED. INVALID_HANDLE_VALUE and the last error on failure.
HANDLE openNamedPipe(const wchar_t* name, DWORD desiredAccess, DWORD flags);

// A connected byte-mode pair: data written to client is read at server (and back).
BOOL createPipePair(HANDLE* server, HANDLE* client, bool overlapped);

// ReadFile / WriteFile on a pipe. With an overlapped record on an overlapped handle an
// operation that cannot finish at once returns FALSE with 997 and stays pending.
BOOL readPipe(HANDLE pipe, void* buffer, DWORD size, DWORD* transferred, OVERLAPPED* overlapped);
BOOL writePipe(HANDLE pipe, const void* buffer, DWORD size, DWORD* transferred,
               OVERLAPPED* overlapped);

// FlushFileBuffers: written messages are already queued at the peer and outlive a close.
BOOL flushPipe(HANDLE pipe);

// GetOverlappedResult: carries out the pending operation when its descriptor is ready (with
// wait, blocks until it is); FALSE with 996 when it is not ready and wait is off.
BOOL pipeOverlappedResult(HANDLE pipe, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait);

// CancelIo: forgets the pending operation; nothing of it has happened.
BOOL cancelPipeIo(HANDLE pipe);

// The descriptor and poll events that tell when the pending operation can go on; FALSE when
// nothing is pending.
BOOL pipePendingPoll(HANDLE pipe, pollfd* poll);

// The connected socket of a pipe end (for a child's standard handle); -1 when there is none.
int pipeDescriptor(HANDLE pipe);

// The user and process at the other end of a connected pipe (SO_PEERCRED).
BOOL pipePeerCredentials(HANDLE pipe, uid_t* uid, pid_t* pid);

} // namespace platform

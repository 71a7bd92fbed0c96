/*
 * Implements the blocking pipe ends: each read or write is one synchronous call, and its count is
 * checked against the request when exact is set. A peer that has gone makes the pipe finished, and
 * from then on reads and writes return 0. closeHandle is where the destructor and each close
 * release the handle, and it also marks the pipe finished, so a closed pipe and one whose peer
 * left behave alike. Copies get their own inheritable duplicate handle, so each object closes only
 * its own. Server ends flush and disconnect before closing, unless told to skip it.
 */
#include "sysint/con_pipe.h"

#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/named_pipe.h"
#include "runtime/format.h"
#include "runtime/vexception.h"

namespace Con {

Pipe::Pipe(HANDLE handle) : handle_(handle) {}

// The copy starts without a handle, so a source without one yields a copy without one; TRUE makes
// the duplicate inheritable and DUPLICATE_SAME_ACCESS keeps the source's rights.
Pipe::Pipe(const Pipe& other)
    : handle_(INVALID_HANDLE_VALUE), finished_(other.finished_), requested_(other.requested_) {
    if (!other.hasHandle())
        return;
    if (!DuplicateHandle(GetCurrentProcess(), other.handle_, GetCurrentProcess(), &handle_, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        throwOsError(L"Unable to duplicate handle", GetLastError(), VPLACE(L"", "Con::Pipe::Pipe"));
}

Pipe::~Pipe() {
    closeHandle();
}

void Pipe::closeHandle() {
    if (hasHandle())
        CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    // Set even when there was no handle, so a read or write on a closed pipe returns 0 without
    // calling into the system.
    finished_ = true;
}

void Pipe::flushAndDisconnect() {
    if (!hasHandle())
        return;
    platform::flushPipe(handle_);
    DisconnectNamedPipe(handle_);
}

DWORD Pipe::transferFailed(DWORD code, const wchar_t* text, const char* function) {
    // End of file, a broken pipe and a closing pipe all mean that the peer is gone, which counts
    // as an end and not as an error.
    if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA) {
        finished_ = true;
        return 0;
    }
    throwOsError(text, code, VPLACE(L"", function));
}

namespace {

DWORD checkedCount(DWORD transferred, DWORD size, bool exact, const char* function) {
    // Example: exact with a size of 100 and 60 transferred raises "Completed only 60 of 100
    // bytes"; without exact, 60 is returned.
    if (exact && transferred != size)
        throw vexception(format(L"Completed only %d of %d bytes", static_cast<int>(transferred),
                                static_cast<int>(size)),
                         VPLACE(L"", function));
    return transferred;
}

} // namespace

DWORD Pipe::read(void* buffer, DWORD size, bool exact) {
    if (finished_)
        return 0;
    DWORD transferred = 0;
    if (!platform::readPipe(handle_, buffer, size, &transferred, nullptr))
        return transferFailed(GetLastError(), L"Unable to read from pipe", "Con::Pipe::read");
    return checkedCount(transferred, size, exact, "Con::Pipe::read");
}

DWORD Pipe::write(const void* buffer, DWORD size, bool exact) {
    if (finished_)
        return 0;
    DWORD transferred = 0;
    if (!platform::writePipe(handle_, buffer, size, &transferred, nullptr))
        return transferFailed(GetLastError(), L"Unable to write to pipe", "Con::Pipe::write");
    return checkedCount(transferred, size, exact, "Con::Pipe::write");
}

void Pipe::close(bool /*skipDisconnect*/) {
    closeHandle();
}

Pipe* Pipe::clone() const {
    return new Pipe(*this);
}

std::string Pipe::readAll() {
    std::string all;
    char buffer[1024];
    // Short reads are kept; the loop ends at the first 0, which comes once the peer has gone or
    // the pipe is finished.
    while (const DWORD n = read(buffer, sizeof buffer, false))
        all.append(buffer, n);
    return all;
}

ServerPipe::~ServerPipe() {
    flushAndDisconnect();
    closeHandle();
}

void ServerPipe::close(bool skipDisconnect) {
    if (!skipDisconnect)
        flushAndDisconnect();
    closeHandle();
}

HANDLE ServerPipe::create(const std::wstring& name, DWORD openMode, DWORD pipeMode,
                          DWORD maxInstances, DWORD outBufferSize, DWORD inBufferSize,
                          DWORD defaultTimeout, const SECURITY_ATTRIBUTES* securityAttributes) {
    const HANDLE handle =
        CreateNamedPipeW(name.c_str(), openMode, pipeMode, maxInstances, outBufferSize,
                         inBufferSize, defaultTimeout, securityAttributes);
    if (handle == INVALID_HANDLE_VALUE)
        throwOsError((L"Unable to create pipe " + name).c_str(), GetLastError(),
                     VPLACE(L"", "Con::ServerPipe::create"));
    return handle;
}

void ServerPipe::connect() {
    // A client that connected between creation and this call gives ERROR_PIPE_CONNECTED, which
    // counts as success.
    if (ConnectNamedPipe(handle_, nullptr))
        return;
    const DWORD code = GetLastError();
    if (code != ERROR_PIPE_CONNECTED)
        throwOsError(L"Unable to connect to pipe", code, VPLACE(L"", "Con::ServerPipe::connect"));
}

} // namespace Con

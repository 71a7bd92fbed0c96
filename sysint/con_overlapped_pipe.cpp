/*
 * Carries out pipe reads and writes as overlapped operations that either finish at once or stay
 * pending until complete() collects them. begin() starts a transfer and then takes one of three
 * paths: it finishes it through internalComplete, it marks the pipe finished when the peer has
 * gone, or it leaves the transfer pending with idle_ false. complete() waits through waitPending,
 * then either gathers the result or cancels the operation. idle_ is the shared state: begin
 * requires it true, complete requires it false, and each successful completion, timeout
 * cancellation, unwinding wait and close sets it back to true. The server end adds creation with
 * FILE_FLAG_OVERLAPPED and an overlapped connect whose pending operation is cancelled if its wait
 * unwinds.
 */
#include "sysint/con_overlapped_pipe.h"

#include "platform/errors.h"
#include "platform/named_pipe.h"
#include "platform/thread_object.h"
#include "runtime/format.h"
#include "runtime/thread_cancelation.h"
#include "runtime/vexception.h"

#include <chrono>

namespace Con {

namespace {

// The codes that mean the other end has closed; begin turns them into a finished pipe instead of
// an error.
bool peerGone(DWORD code) {
    return code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA;
}

// Drops the pending operation of a pipe when its wait is left by an exception (a thread
// cancellation included), so that nothing of it is carried out later.
class CancelOnUnwind {
public:
    CancelOnUnwind(HANDLE handle, bool& idle) : handle_(handle), idle_(idle) {}
    // Runs on an exception only, since the normal path calls disarm first; cancelling and setting
    // idle_ lets the pipe take a new request afterwards.
    ~CancelOnUnwind() {
        if (armed_ && !idle_) {
            platform::cancelPipeIo(handle_);
            idle_ = true;
        }
    }
    void disarm() { armed_ = false; }

private:
    HANDLE handle_;
    bool& idle_;
    bool armed_ = true;
};

} // namespace

OverlappedPipe::~OverlappedPipe() {
    closeHandle();
}

DWORD OverlappedPipe::read(void* buffer, DWORD size, bool exact) {
    // Blocking form: a transfer that finished at once, or a finished pipe, returns directly; a
    // pending one is waited for without limit and with no extra handle.
    const DWORD n = beginRead(buffer, size, exact);
    if (finished_ || idle_)
        return n;
    return complete(nullptr, INFINITE, exact);
}

DWORD OverlappedPipe::write(const void* buffer, DWORD size, bool exact) {
    const DWORD n = beginWrite(buffer, size, exact);
    if (finished_ || idle_)
        return n;
    return complete(nullptr, INFINITE, exact);
}

void OverlappedPipe::close(bool /*skipDisconnect*/) {
    // The overlapped end ignores skipDisconnect; idle_ is reset so that no request counts as
    // pending on the closed pipe.
    closeHandle();
    idle_ = true;
}

Pipe* OverlappedPipe::clone() const {
    // The copy constructor goes through Pipe's, so the clone holds its own inheritable duplicate
    // of the handle and copies the finished state, idle_ and the overlapped record.
    return new OverlappedPipe(*this);
}

DWORD OverlappedPipe::beginRead(void* buffer, DWORD size, bool exact) {
    return begin(true, buffer, size, exact);
}

DWORD OverlappedPipe::beginWrite(const void* buffer, DWORD size, bool exact) {
    return begin(false, const_cast<void*>(buffer), size, exact);
}

DWORD OverlappedPipe::begin(bool reading, void* buffer, DWORD size, bool exact) {
    const char* function =
        reading ? "Con::OverlappedPipe::beginRead" : "Con::OverlappedPipe::beginWrite";
    // Only one operation may be in flight, because the single overlapped record and requested_
    // belong to it.
    if (!idle_)
        throw vexception(L"Previous request has not completed!", VPLACE(L"", function));
    // A finished pipe transfers nothing and starts no I/O.
    if (finished_)
        return 0;
    // The record must be cleared before each operation so that no state of the previous one is
    // carried over.
    overlapped_.resert();
    // Kept for internalComplete, which compares the transferred count with it when exact is set.
    requested_ = size;
    const BOOL done =
        reading ? platform::readPipe(handle_, buffer, size, nullptr, overlapped_.record())
                : platform::writePipe(handle_, buffer, size, nullptr, overlapped_.record());
    // Finished at once: the count is read through internalComplete, so the exact check and the
    // state reset match the pending path.
    if (done)
        return internalComplete(exact);
    const DWORD code = GetLastError();
    if (peerGone(code)) {
        finished_ = true;
        requested_ = 0;
        return 0;
    }
    if (code == ERROR_IO_PENDING) {
        // Pending: returns 0 and leaves the wait to complete(); the caller tells this case from a
        // finished pipe by idle().
        idle_ = false;
        return 0;
    }
    throwOsError(reading ? L"Unable to read from pipe" : L"Unable to write to pipe", code,
                 VPLACE(L"", function));
}

DWORD OverlappedPipe::waitPending(HANDLE extraHandle, DWORD timeoutMs) {
    pollfd polled[2];
    DWORD count = 1;
    // The pipe's own descriptor takes the first slot, so WAIT_OBJECT_0 means the operation can go
    // on and WAIT_OBJECT_0 + 1 means the extra handle.
    if (!platform::pipePendingPoll(handle_, &polled[0]))
        return WAIT_FAILED;
    if (extraHandle != nullptr) {
        polled[1] = {platform::pipeDescriptor(extraHandle), POLLIN, 0};
        count = 2;
    }
    // A cancellation of the thread runs inside the wait and unwinds it.
    ThreadCancelation::CancelationPoint point(0);
    using Clock = std::chrono::steady_clock;
    // The remaining time is computed again each round, because an alert ends the wait early.
    // Example: with 500 ms and an alert after 200 ms, the next wait gets about 300 ms. INFINITE is
    // passed unchanged.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        DWORD left = timeoutMs;
        if (timeoutMs != INFINITE) {
            const auto rest =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            left = rest.count() > 0 ? static_cast<DWORD>(rest.count()) : 0;
        }
        const DWORD result = platform::waitForPoll(polled, count, left, true);
        // WAIT_IO_COMPLETION means an alert ran during the wait, not that the pipe is ready, so
        // the wait is resumed.
        if (result != WAIT_IO_COMPLETION)
            return result;
    }
}

DWORD OverlappedPipe::complete(HANDLE extraHandle, DWORD timeoutMs, bool exact) {
    if (idle_)
        throw vexception(L"Previous request has completed!",
                         VPLACE(L"", "Con::OverlappedPipe::complete"));
    // Armed only around the wait, so that an unwinding cancellation drops the operation instead of
    // leaving it to write into the caller's buffer later.
    CancelOnUnwind guard(handle_, idle_);
    const DWORD result = waitPending(extraHandle, timeoutMs);
    guard.disarm();
    switch (result) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
        return internalComplete(exact);
    case WAIT_OBJECT_0 + 1:
    case WAIT_ABANDONED + 1:
    // The extra handle or the timeout ended the wait first, so the operation is cancelled and 0 is
    // returned, in line with the header.
    case WAIT_TIMEOUT:
        if (!idle_) {
            platform::cancelPipeIo(handle_);
            idle_ = true;
        }
        return 0;
    case WAIT_FAILED:
        throwOsError(L"Unable to complete pipe operation", GetLastError(),
                     VPLACE(L"", "Con::OverlappedPipe::complete"));
    default:
        throw vexception(format(L"Unable to complete pipe operation: Unknown state %X", result),
                         VPLACE(L"", "Con::OverlappedPipe::complete"));
    }
}

DWORD OverlappedPipe::internalComplete(bool exact) {
    const DWORD expected = requested_;
    DWORD count = 0;
    // Waits for the final count; a peer that closed mid-transfer makes the pipe finished instead
    // of raising an error.
    if (!platform::pipeOverlappedResult(handle_, overlapped_.record(), &count, TRUE)) {
        const DWORD code = GetLastError();
        if (code != ERROR_HANDLE_EOF && code != ERROR_BROKEN_PIPE) {
            // Resetting before the throw leaves the pipe able to take a new request after the
            // error.
            idle_ = true;
            requested_ = 0;
            throwOsError(L"Unable to complete pipe operation", code,
                         VPLACE(L"", "Con::OverlappedPipe::internalComplete"));
        }
        finished_ = true;
    }
    idle_ = true;
    requested_ = 0;
    // A peer that has gone is not a short transfer: the pipe is finished and says so.
    if (exact && count != expected && !finished_)
        throw vexception(format(L"Completed only %d of %d bytes", static_cast<int>(count),
                                static_cast<int>(expected)),
                         VPLACE(L"", "Con::OverlappedPipe::internalComplete"));
    return count;
}

ServerOverlappedPipe::ServerOverlappedPipe(const std::wstring& name, DWORD openMode, DWORD pipeMode,
                                           DWORD maxInstances, DWORD outBufferSize,
                                           DWORD inBufferSize, DWORD defaultTimeout,
                                           const SECURITY_ATTRIBUTES* securityAttributes)
    : OverlappedPipe(create(name, openMode, pipeMode, maxInstances, outBufferSize, inBufferSize,
                            defaultTimeout, securityAttributes)) {}

ServerOverlappedPipe::~ServerOverlappedPipe() {
    // Disconnecting first lets the client see the end of the data before the handle goes.
    flushAndDisconnect();
    closeHandle();
}

void ServerOverlappedPipe::close(bool skipDisconnect) {
    if (!skipDisconnect)
        flushAndDisconnect();
    closeHandle();
    idle_ = true;
}

HANDLE ServerOverlappedPipe::create(const std::wstring& name, DWORD openMode, DWORD pipeMode,
                                    DWORD maxInstances, DWORD outBufferSize, DWORD inBufferSize,
                                    DWORD defaultTimeout,
                                    const SECURITY_ATTRIBUTES* securityAttributes) {
    const HANDLE handle =
        CreateNamedPipeW(name.c_str(), openMode | FILE_FLAG_OVERLAPPED, pipeMode, maxInstances,
                         outBufferSize, inBufferSize, defaultTimeout, securityAttributes);
    if (handle == INVALID_HANDLE_VALUE)
        throwOsError((L"Unable to create pipe " + name).c_str(), GetLastError(),
                     VPLACE(L"", "Con::ServerOverlappedPipe::create"));
    return handle;
}

void ServerOverlappedPipe::connect() {
    const char* function = "Con::ServerOverlappedPipe::connect";
    // Connection uses the same overlapped record as transfers, so it must not run while a transfer
    // is pending.
    overlapped_.resert();
    if (ConnectNamedPipe(handle_, overlapped_.record()))
        return;
    DWORD code = GetLastError();
    // ERROR_PIPE_CONNECTED means that a client connected before this call; that counts as success.
    if (code == ERROR_PIPE_CONNECTED)
        return;
    if (code != ERROR_IO_PENDING)
        throwOsError(L"Unable to connect to pipe", code, VPLACE(L"", function));
    idle_ = false;
    CancelOnUnwind guard(handle_, idle_);
    // A wake may come before the connection is complete; ERROR_IO_INCOMPLETE then sends the loop
    // back to wait again.
    for (;;) {
        const DWORD result = waitPending(nullptr, INFINITE);
        if (result == WAIT_FAILED)
            throwOsError(L"Unable to wait while pipe has been connected", GetLastError(),
                         VPLACE(L"", function));
        if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED)
            throw vexception(
                format(L"Unable to wait while pipe has been connected: Unknown state %X", result),
                VPLACE(L"", function));
        DWORD unused = 0;
        // FALSE asks only for the current result, without blocking; the poll above is where the
        // waiting happens.
        if (platform::pipeOverlappedResult(handle_, overlapped_.record(), &unused, FALSE))
            break;
        code = GetLastError();
        if (code != ERROR_IO_INCOMPLETE)
            throwOsError(L"Unable to connect to pipe", code, VPLACE(L"", function));
    }
    guard.disarm();
    idle_ = true;
}

// The handle comes from ClientOverlappedPipe::create, which retries a busy server and sets
// readMode before the object owns it.
ClientOverlappedPipe::ClientOverlappedPipe(const std::wstring& name, DWORD desiredAccess,
                                           DWORD readMode, int defaultTryCount)
    : OverlappedPipe(create(name, desiredAccess, readMode, defaultTryCount)) {}

} // namespace Con

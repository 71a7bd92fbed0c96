// Overlapped pipe ends: an operation is begun, and when it cannot finish at once it stays
// pending until complete() has waited for it. The wait is alertable, so a cancellation queued
// to the thread interrupts it, and the pending operation is then dropped: nothing of it runs
// later behind the caller's back.
#pragma once

#include "sysint/con_pipe.h"

namespace Con {

// One overlapped-I/O record.
class Overlapped {
public:
    Overlapped() = default;
    Overlapped(const Overlapped& other) = default;
    Overlapped& operator=(const Overlapped&) = delete;

    // Clears the record for the next operation.
    void resert() { record_ = OVERLAPPED{}; }
    OVERLAPPED* record() { return &record_; }

private:
    OVERLAPPED record_{};
};

class OverlappedPipe : public Pipe {
public:
    explicit OverlappedPipe(HANDLE handle) : Pipe(handle) {}
    OverlappedPipe(const OverlappedPipe& other) = default;
    ~OverlappedPipe() override;

    DWORD read(void* buffer, DWORD size, bool exact) override;
    DWORD write(const void* buffer, DWORD size, bool exact) override;
    void close(bool skipDisconnect) override;
    Pipe* clone() const override;

    // Bytes transferred when the operation finished at once, else 0 (pending or finished).
    DWORD beginRead(void* buffer, DWORD size, bool exact);
    DWORD beginWrite(const void* buffer, DWORD size, bool exact);
    // Waits for the pending operation (and for extraHandle when not null) up to timeoutMs;
    // 0 when the wait ended without the operation, which is then cancelled.
    DWORD complete(HANDLE extraHandle, DWORD timeoutMs, bool exact);
    DWORD internalComplete(bool exact);

    bool idle() const { return idle_; }

protected:
    // Waits alertably until the pending operation can go on: WAIT_OBJECT_0, WAIT_OBJECT_0 + 1
    // for the extra handle, WAIT_TIMEOUT or WAIT_FAILED.
    DWORD waitPending(HANDLE extraHandle, DWORD timeoutMs);

    Overlapped overlapped_;
    bool idle_ = true;

private:
    DWORD begin(bool reading, void* buffer, DWORD size, bool exact);
};

class ServerOverlappedPipe : public OverlappedPipe {
public:
    ServerOverlappedPipe(const std::wstring& name, DWORD openMode, DWORD pipeMode,
                         DWORD maxInstances, DWORD outBufferSize, DWORD inBufferSize,
                         DWORD defaultTimeout, const SECURITY_ATTRIBUTES* securityAttributes);
    explicit ServerOverlappedPipe(HANDLE handle) : OverlappedPipe(handle) {}
    ~ServerOverlappedPipe() override;
    void close(bool skipDisconnect) override;

    // CreateNamedPipeW with FILE_FLAG_OVERLAPPED added to openMode.
    static HANDLE create(const std::wstring& name, DWORD openMode, DWORD pipeMode,
                         DWORD maxInstances, DWORD outBufferSize, DWORD inBufferSize,
                         DWORD defaultTimeout, const SECURITY_ATTRIBUTES* securityAttributes);
    // Waits (alertably, without time limit) for a client.
    void connect();
};

class ClientOverlappedPipe : public OverlappedPipe {
public:
    ClientOverlappedPipe(const std::wstring& name, DWORD desiredAccess, DWORD readMode,
                         int defaultTryCount);
    explicit ClientOverlappedPipe(HANDLE handle) : OverlappedPipe(handle) {}

    static HANDLE create(const std::wstring& name, DWORD desiredAccess, DWORD readMode,
                         int defaultTryCount);
};

} // namespace Con

// Pipe ends: blocking ones (Con::Pipe and its server and client ends) and overlapped ones
// (con_overlapped_pipe.h). A pipe end owns its handle; "finished" tells that the other end has
// gone or the handle was closed, after which reads and writes transfer nothing.
#pragma once

#include "platform/win_types.h"

#include <memory>
#include <string>

namespace Con {

class Pipe {
public:
    // Takes ownership of the handle.
    explicit Pipe(HANDLE handle);
    // Holds an inheritable duplicate of the other's handle (for a child process).
    Pipe(const Pipe& other);
    Pipe& operator=(const Pipe&) = delete;
    virtual ~Pipe();

    // Bytes transferred; 0 when the other end has gone (the pipe is then finished). With
    // exact, a transfer that completes short raises "Completed only %d of %d bytes".
    virtual DWORD read(void* buffer, DWORD size, bool exact);
    virtual DWORD write(const void* buffer, DWORD size, bool exact);
    // Server ends flush and disconnect first unless skipDisconnect; the others ignore it.
    virtual void close(bool skipDisconnect);
    // A new pipe object, owned by the caller.
    virtual Pipe* clone() const;

    // Everything the pipe delivers until its end.
    std::string readAll();

    HANDLE handle() const { return handle_; }
    bool finished() const { return finished_; }
    DWORD requested() const { return requested_; }
    bool hasHandle() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

protected:
    void closeHandle();
    void flushAndDisconnect();
    // A failure of ReadFile/WriteFile: the peer has gone (finished, 0) or an error is raised.
    DWORD transferFailed(DWORD code, const wchar_t* text, const char* function);

    HANDLE handle_;
    bool finished_ = false;
    DWORD requested_ = 0;
};

class ServerPipe : public Pipe {
public:
    explicit ServerPipe(HANDLE handle) : Pipe(handle) {}
    ~ServerPipe() override;
    void close(bool skipDisconnect) override;

    // A new server instance (CreateNamedPipeW with exactly these arguments).
    static HANDLE create(const std::wstring& name, DWORD openMode, DWORD pipeMode,
                         DWORD maxInstances, DWORD outBufferSize, DWORD inBufferSize,
                         DWORD defaultTimeout, const SECURITY_ATTRIBUTES* securityAttributes);
    // Waits for a client; a client that is there already ends it at once.
    void connect();
};

class ClientPipe : public Pipe {
public:
    explicit ClientPipe(HANDLE handle) : Pipe(handle) {}
    // Opens the client end, retrying a busy pipe (see getPipeConnectTryCount).
    static HANDLE create(const std::wstring& name, DWORD desiredAccess, DWORD readMode,
                         int defaultTryCount);
};

// The number of connection attempts: the registry value PipeConnectTryCount when it is set
// and not 0, else defaultCount. The value is read again every 16 calls.
int getPipeConnectTryCount(int defaultCount);

// Replaces the two owned ends by a new connected pair; data written to the client end (the
// child's) is read at the server end (the parent's).
void createPipePair(std::unique_ptr<Pipe>& server, std::unique_ptr<Pipe>& client, bool inheritable,
                    bool overlapped);

} // namespace Con

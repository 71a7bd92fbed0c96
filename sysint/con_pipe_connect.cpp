// Opening client ends (with retries while the server is busy) and making connected pairs.
#include "sysint/con_overlapped_pipe.h"

#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/named_pipe.h"
#include "runtime/registry.h"
#include "runtime/thread_cancelation.h"
#include "runtime/vexception.h"
#include "runtime/vsync_object.h"

#include <algorithm>
#include <cxxabi.h>
#include <mutex>
#include <random>

namespace Con {

int getPipeConnectTryCount(int defaultCount) {
    static std::mutex lock;
    static DWORD count = 0;
    static unsigned calls = 0;
    static bool reading = true;
    std::lock_guard guard(lock);
    if (reading && calls++ % 16 == 0) {
        try {
            registry::lookup(HKEY_LOCAL_MACHINE, registry::configKey, L"PipeConnectTryCount",
                             &count, registry::view32);
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            // A broken value is not read again; the default serves from now on.
            reading = false;
        }
    }
    return count != 0 ? static_cast<int>(count) : defaultCount;
}

namespace {

// The pause after the busy attempt number `attempt` (from 0). A local socket cannot tell when
// an instance comes free, so the pause doubles with each attempt up to 0.8 s, and a random
// part spreads the clients that were turned away together.
DWORD busyBackOff(int attempt) {
    thread_local std::minstd_rand random(std::random_device{}());
    const DWORD longest = 50u << std::min(attempt, 4);
    return longest / 2 + static_cast<DWORD>(random() % (longest / 2 + 1));
}

HANDLE openClient(const std::wstring& name, DWORD desiredAccess, DWORD readMode,
                  int defaultTryCount, DWORD flags, const char* function) {
    const int tries = getPipeConnectTryCount(defaultTryCount);
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < tries; ++attempt) {
        ThreadCancelation::CancelationPoint point(1);
        handle = platform::openNamedPipe(name.c_str(), desiredAccess, flags);
        if (handle != INVALID_HANDLE_VALUE)
            break;
        const DWORD code = GetLastError();
        if (code != ERROR_PIPE_BUSY)
            throwOsError((L"Unable to connect to pipe " + name).c_str(), code,
                         VPLACE(L"", function));
        if (attempt + 1 < tries)
            cancelableSleep(busyBackOff(attempt));
    }
    if (handle == INVALID_HANDLE_VALUE)
        throw vexception(L"Unable to connect to pipe " + name, VPLACE(L"", function));
    DWORD mode = readMode;
    if (!SetNamedPipeHandleState(handle, &mode, nullptr, nullptr)) {
        const DWORD code = GetLastError();
        CloseHandle(handle);
        throwOsError((L"Unable to set mode of pipe " + name).c_str(), code, VPLACE(L"", function));
    }
    return handle;
}

} // namespace

HANDLE ClientPipe::create(const std::wstring& name, DWORD desiredAccess, DWORD readMode,
                          int defaultTryCount) {
    return openClient(name, desiredAccess, readMode, defaultTryCount, 0, "Con::ClientPipe::create");
}

HANDLE ClientOverlappedPipe::create(const std::wstring& name, DWORD desiredAccess, DWORD readMode,
                                    int defaultTryCount) {
    return openClient(name, desiredAccess, readMode, defaultTryCount, FILE_FLAG_OVERLAPPED,
                      "Con::ClientOverlappedPipe::create");
}

void createPipePair(std::unique_ptr<Pipe>& server, std::unique_ptr<Pipe>& client,
                    bool /*inheritable*/, bool overlapped) {
    // The ends are local to this process until a child's standard handles are made from them,
    // so inheritance is decided there, not here.
    HANDLE serverHandle = nullptr;
    HANDLE clientHandle = nullptr;
    if (!platform::createPipePair(&serverHandle, &clientHandle, overlapped))
        throwOsError(L"Unable to create pipe", GetLastError(), VPLACE(L"", "Con::createPipePair"));
    if (overlapped) {
        auto newServer = std::make_unique<ServerOverlappedPipe>(serverHandle);
        auto newClient = std::make_unique<ClientOverlappedPipe>(clientHandle);
        newServer->connect();
        server = std::move(newServer);
        client = std::move(newClient);
    } else {
        auto newServer = std::make_unique<ServerPipe>(serverHandle);
        auto newClient = std::make_unique<ClientPipe>(clientHandle);
        newServer->connect();
        server = std::move(newServer);
        client = std::move(newClient);
    }
}

} // namespace Con

// The server end of the management-service protocol. Each client gets its own pipe instance
// and, while it stays connected, a worker thread; a request is the body length and the body
// (method identifier, arguments) as two messages, the reply the same. Faults can be switched on
// for tests of the client.
//
// Only clients of the server's own user or root are served. Workers are made as clients come,
// up to maxClients, and kept for the next clients; while all of them serve, new clients wait in
// the pipe's queue or find the pipe busy, and their client library tries again a few times.
// Instances wait for clients all the time, so the pipe's socket stays while the server runs.
#pragma once

#include "standins/tovixsrv/faults.h"
#include "standins/tovixsrv/settings_store.h"

#include "sysint/con_overlapped_pipe.h"

#include "platform/win_types.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovixsrv {

class ManagementServer {
public:
    static constexpr unsigned defaultMaxClients = 128;

    // pipeName: "\\.\pipe\..."; empty: the one the configuration names (kdxpipe).
    ManagementServer(SettingsStore& store, Faults faults, std::wstring pipeName = {},
                     unsigned maxClients = defaultMaxClients);
    ~ManagementServer();

    // Serves until stop(); raises when the pipe cannot be created or its folder is not private
    // to this user (mode 0700).
    void run();
    // Any thread; run() returns once every worker has ended.
    void stop();
    // Blocks until run() accepts clients (or has failed).
    void waitUntilListening();

    unsigned requests() const { return requests_.load(); }
    const std::wstring& pipeName() const { return pipeName_; }

    // "\\.\pipe\" + the configuration's kdxpipe value, else "\\.\pipe\kdxpipe".
    static std::wstring configuredPipeName();

private:
    using Instance = std::unique_ptr<Con::ServerOverlappedPipe>;

    void acceptClients();
    // Waits (alertably) until a worker is free or may be made.
    void waitForWorker();
    // Queues a connected client for a worker, making one when none is free.
    void handOver(Instance client);
    void work();
    // Serves one client until it leaves; false when the server stops.
    bool serve(Con::ServerOverlappedPipe& pipe);
    void enlistThread();
    void delistThread();

    SettingsStore& store_;
    Faults faults_;
    std::wstring pipeName_;
    unsigned maxClients_;
    std::atomic<unsigned> requests_{0};

    std::mutex lock_;
    std::condition_variable listening_;
    bool ready_ = false;
    bool stopping_ = false;
    std::vector<HANDLE> threads_; // of run() and the workers, for the stop call
    std::vector<std::thread> workers_;
    unsigned idleWorkers_ = 0;
    std::deque<Instance> queue_;           // connected clients no worker has taken yet
    std::condition_variable clientQueued_; // or stopping_ set
    HANDLE workerFreed_;                   // set when a worker becomes idle
};

} // namespace tovixsrv

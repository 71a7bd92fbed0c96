/*
 * Runs the pipe server. run() creates a standing set of listening pipe instances, checks the
 * socket's folder and mode, then accepts one client at a time, checks its user and hands it
 * through queue_ to a pool of worker threads. A worker serves a client's requests one after
 * another until it leaves, then waits for the next client. lock_ guards the queue, the worker
 * list, the thread handles and the flags. stop() sets stopping_ and queues an APC that throws
 * StopRequest into each enlisted thread's alertable wait.
 */
#include "standins/tovixsrv/server.h"

#include "standins/tovixsrv/pipe_access.h"
#include "standins/tovixsrv/request_handler.h"
#include "standins/tovixsrv/service_log.h"

#include "sysint/vpipechannel.h"

#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/named_pipe.h"
#include "platform/sync_objects.h"
#include "platform/text.h"
#include "platform/thread_object.h"
#include "runtime/registry.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <system_error>

namespace tovixsrv {

namespace {

// Thrown into the server's threads by the stop call.
struct StopRequest {};

// Runs as an APC in the target thread when that thread waits alertably; the throw unwinds it to
// the catch in run() or serve().
void throwStopRequest(ULONG_PTR) {
    throw StopRequest{};
}

// Server instances kept waiting for clients: the pipe's socket admits as many clients into its
// queue as instances wait, less one, and it is never closed while one waits.
constexpr std::size_t kWaitingInstances = 16;

// Reads a request body of length bytes as it arrives, so memory follows what the client really
// sends rather than what it announced. False when the client leaves first.
bool readBody(Con::Pipe& pipe, std::uint32_t length, std::string& body) {
    // For a 40000-byte body this reads at most 16384, 16384 and 7232 bytes; a read that returns 0
    // means the client left.
    char chunk[16384];
    while (body.size() < length) {
        const auto want =
            static_cast<DWORD>(std::min<std::size_t>(sizeof chunk, length - body.size()));
        const DWORD got = pipe.read(chunk, want, false);
        if (got == 0)
            return false;
        body.append(chunk, got);
    }
    return true;
}

} // namespace

// workerFreed_ is an auto-reset event that starts clear. A maxClients of 0 is taken as 1, so at
// least one worker can exist.
ManagementServer::ManagementServer(SettingsStore& store, Faults faults, std::wstring pipeName,
                                   unsigned maxClients)
    : store_(store), faults_(std::move(faults)),
      pipeName_(pipeName.empty() ? configuredPipeName() : std::move(pipeName)),
      maxClients_(maxClients != 0 ? maxClients : 1),
      workerFreed_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

ManagementServer::~ManagementServer() {
    // Workers still in workers_ are joined before the event they signal is closed; run() normally
    // has swapped them out already.
    stop();
    for (auto& worker : workers_)
        if (worker.joinable())
            worker.join();
    CloseHandle(workerFreed_);
}

std::wstring ManagementServer::configuredPipeName() {
    std::wstring name = L"kdxpipe";
    registry::lookup(HKEY_LOCAL_MACHINE, registry::configKey, L"kdxpipe", name, REG_SZ,
                     registry::view32);
    return L"\\\\.\\pipe\\" + name;
}

void ManagementServer::enlistThread() {
    HANDLE self = nullptr;
    // GetCurrentThread yields a pseudo-handle that always means the calling thread, so a real
    // handle is duplicated for other threads to queue APCs to.
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    std::lock_guard guard(lock_);
    threads_.push_back(self);
    // Checked under the same lock that stop() takes, so a thread that enlists after stop() still
    // receives its StopRequest.
    if (stopping_)
        QueueUserAPC(throwStopRequest, self, 0);
}

void ManagementServer::delistThread() {
    HANDLE self = nullptr;
    {
        std::lock_guard guard(lock_);
        const DWORD id = GetCurrentThreadId();
        for (auto it = threads_.begin(); it != threads_.end(); ++it) {
            const auto object = platform::objectOf<platform::ThreadObject>(*it);
            // The handle is found by thread id because the stored handle differs from any this
            // thread could obtain now; it is closed outside the lock.
            if (object && object->threadId() == id) {
                self = *it;
                threads_.erase(it);
                break;
            }
        }
    }
    if (self != nullptr)
        CloseHandle(self);
}

void ManagementServer::stop() {
    std::lock_guard guard(lock_);
    stopping_ = true;
    // Idle workers wait on clientQueued_, which is not alertable, so they are woken here; busy
    // workers and run() get the APC.
    clientQueued_.notify_all();
    for (HANDLE thread : threads_)
        QueueUserAPC(throwStopRequest, thread, 0);
}

void ManagementServer::waitUntilListening() {
    // ready_ is set when listening starts and again by run()'s exit guard, so a waiter also
    // returns when run() fails.
    std::unique_lock guard(lock_);
    listening_.wait(guard, [this] { return ready_; });
}

void ManagementServer::run() {
    enlistThread();
    struct Done {
        ManagementServer* server;
        // Runs on every exit from run(), thrown or not: it delists the thread and releases
        // waitUntilListening().
        ~Done() {
            server->delistThread();
            std::lock_guard guard(server->lock_);
            server->ready_ = true;
            server->listening_.notify_all();
        }
    } done{this};
    try {
        // Only StopRequest is absorbed. A vexception, for example from the folder check, leaves
        // run() through Done and skips the joins below.
        acceptClients();
    } catch (const StopRequest&) {
    }
    std::vector<std::thread> workers;
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        clientQueued_.notify_all();
        // Workers are moved out and joined without the lock, because each worker takes lock_ while
        // ending; clients still queued are discarded with queue_.
        workers.swap(workers_);
        queue_.clear();
    }
    for (auto& worker : workers)
        worker.join();
}

void ManagementServer::acceptClients() {
    const std::string socket = platform::pipeSocketPath(pipeName_.c_str());
    const std::string folder = socket.substr(0, socket.rfind('/'));
    // Before any instance exists the folder may be missing; once the instances are made, the
    // second check requires it to exist and still be private.
    if (!socket.empty())
        checkPipeFolder(folder, true);
    auto makeInstance = [this] {
        return std::make_unique<Con::ServerOverlappedPipe>(
            pipeName_, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE,
            PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr);
    };
    std::deque<Instance> waiting;
    while (waiting.size() < kWaitingInstances)
        waiting.push_back(makeInstance());
    checkPipeFolder(folder, false);
    // The socket itself is narrowed to read and write for its owner only.
    if (::chmod(socket.c_str(), 0600) != 0)
        throwOsError((L"Unable to protect the pipe " + pipeName_).c_str(),
                     platform::errorFromErrno(errno), VPLACE(L"", "tovixsrv::acceptClients"));
    logLine("serving " + platform::wideToUtf8(pipeName_));
    {
        std::lock_guard guard(lock_);
        ready_ = true;
        listening_.notify_all();
    }
    for (;;) {
        // A client is accepted only when a worker can take it; until then it waits in the socket's
        // queue.
        waitForWorker();
        waiting.front()->connect();
        Instance client = std::move(waiting.front());
        waiting.pop_front();
        // A taken instance is replaced at once, so instances always wait.
        waiting.push_back(makeInstance());
        // A refused client is destroyed at the end of this iteration, which drops its connection.
        if (peerAllowed(*client))
            handOver(std::move(client));
    }
}

void ManagementServer::waitForWorker() {
    for (;;) {
        {
            std::lock_guard guard(lock_);
            // A worker is available when more workers are idle than clients are queued, or when
            // the pool is below maxClients. With maxClients 2, two busy workers and nothing
            // queued, both 0 < 0 and 2 < 2 fail, so the loop waits.
            if (queue_.size() < idleWorkers_ || workers_.size() < maxClients_)
                return;
        }
        // The wait is alertable so that stop()'s APC can break it; each worker that turns idle
        // sets the auto-reset event.
        WaitForSingleObjectEx(workerFreed_, INFINITE, TRUE);
    }
}

void ManagementServer::handOver(Instance client) {
    std::lock_guard guard(lock_);
    queue_.push_back(std::move(client));
    // More queued clients than idle workers means no worker is left for this client, so a thread
    // is made. If that fails, the client is taken back off the queue and dropped.
    if (queue_.size() > idleWorkers_) {
        try {
            workers_.emplace_back([this] { work(); });
        } catch (const std::system_error& e) {
            queue_.pop_back();
            logLine(std::string("connection dropped: no thread to serve it: ") + e.what());
            return;
        }
    }
    clientQueued_.notify_one();
}

void ManagementServer::work() {
    enlistThread();
    for (;;) {
        Instance client;
        {
            std::unique_lock guard(lock_);
            ++idleWorkers_;
            // The worker is counted idle and announced before it waits, so an acceptor blocked in
            // waitForWorker sees the room.
            SetEvent(workerFreed_);
            clientQueued_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
            --idleWorkers_;
            // stopping_ wins over clients still queued, which run() then discards.
            if (stopping_)
                break;
            client = std::move(queue_.front());
            queue_.pop_front();
        }
        if (!serve(*client))
            break;
    }
    delistThread();
}

bool ManagementServer::serve(Con::ServerOverlappedPipe& pipe) {
    try {
        for (;;) {
            std::uint32_t length = 0;
            // The 4-byte length is read straight into the integer in host byte order; fewer than 4
            // bytes ends the connection.
            if (pipe.read(&length, 4, false) != 4)
                break;
            if (length > vpipechannel::maxRequestLength) {
                logLine("connection dropped: a request of " + std::to_string(length) +
                        " bytes announced; at most " +
                        std::to_string(vpipechannel::maxRequestLength) + " are taken");
                break;
            }
            std::string body;
            if (!readBody(pipe, length, body))
                break;
            // requests_ counts from 1 across all clients; the dropAtRequest fault closes the
            // connection instead of answering that request.
            const unsigned number = ++requests_;
            if (number == faults_.dropAtRequest)
                break;
            if (faults_.delayMs != 0)
                SleepEx(faults_.delayMs, TRUE);
            const std::string reply =
                faults_.rawReply ? *faults_.rawReply : answerRequest(store_, faults_, body);
            // The announcedLength fault sends a length that need not match the reply bytes that
            // follow.
            const std::uint32_t announced = faults_.announcedLength
                                                ? *faults_.announcedLength
                                                : static_cast<std::uint32_t>(reply.size());
            pipe.write(&announced, 4, true);
            if (!reply.empty())
                pipe.write(reply.data(), static_cast<DWORD>(reply.size()), true);
        }
    } catch (const StopRequest&) {
        // On a stop the worker leaves its loop; any other vexception ends only this client, and
        // the worker goes on.
        return false;
    } catch (const vexception& e) {
        logLine("connection dropped: " + platform::wideToUtf8(e.toString()));
    }
    return true;
}

} // namespace tovixsrv

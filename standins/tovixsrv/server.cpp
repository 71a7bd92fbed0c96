#include "standins/tovixsrv/server.h"

#include "sysint/con_overlapped_pipe.h"
#include "sysint/tovix_srv_client.h"
#include "sysint/vpipechannel.h"
#include "sysint/vserializer.h"

#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/named_pipe.h"
#include "platform/sync_objects.h"
#include "platform/text.h"
#include "platform/thread_object.h"
#include "runtime/format.h"
#include "runtime/registry.h"
#include "runtime/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cxxabi.h>
#include <deque>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tovixsrv {

namespace {

// Thrown into the server's threads by the stop call.
struct StopRequest {};

void throwStopRequest(ULONG_PTR) {
    throw StopRequest{};
}

// Server instances kept waiting for clients: the pipe's socket admits as many clients into its
// queue as instances wait, less one, and it is never closed while one waits.
constexpr std::size_t kWaitingInstances = 16;

enum class Method { ComponentInfo, GetPassword, GetString, SetPassword, SetString, Unknown };

struct MethodEntry {
    Method method;
    const char* name;
    unsigned char id[16]; // wire layout
};

const MethodEntry kMethods[] = {
    {Method::ComponentInfo, "componentInfo",
     {0xAA, 0x58, 0x3B, 0x94, 0xDE, 0x49, 0xA5, 0x47, 0xAA, 0x59, 0x0E, 0x01, 0x0A, 0x48, 0xC3, 0x41}},
    {Method::GetPassword, "getPassword",
     {0x07, 0xA6, 0xA1, 0x50, 0xB9, 0x50, 0xB3, 0x4D, 0x92, 0xEC, 0xB9, 0x40, 0xEB, 0x87, 0xF8, 0xFF}},
    {Method::GetString, "getString",
     {0x3C, 0xBC, 0x3E, 0xAD, 0xB9, 0xE6, 0xCF, 0x4F, 0xAB, 0xB9, 0xED, 0x1B, 0x3D, 0x52, 0x4F, 0x22}},
    {Method::SetPassword, "setPassword",
     {0x54, 0xF7, 0xD9, 0x34, 0xE8, 0x8B, 0xFE, 0x46, 0x9C, 0xF2, 0x3A, 0xFD, 0xBE, 0x4E, 0x8D, 0xD8}},
    {Method::SetString, "setString",
     {0xD3, 0x4C, 0x23, 0x2D, 0x83, 0x12, 0xD3, 0x4F, 0xBF, 0x47, 0x3E, 0xA7, 0x54, 0x4D, 0xF4, 0x85}},
};

std::mutex logLock;

// One line on the standard error.
void logLine(const std::string& line) {
    std::lock_guard guard(logLock);
    std::fprintf(stderr, "tovixsrv: %s\n", line.c_str());
    std::fflush(stderr);
}

// One line per request; values are never written, so no secret is.
void logRequest(const char* method, const std::wstring& name) {
    logLine(std::string(method) + "(" + platform::wideToUtf8(name) + ")");
}

// The pipe folder must belong to this user and be closed to everyone else, so that nobody else
// reaches, replaces or watches the socket. A folder not there yet passes when mayBeMissing.
void checkPipeFolder(const std::string& folder, bool mayBeMissing) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        if (errno == ENOENT && mayBeMissing)
            return;
        throwOsError((L"Unable to check the pipe folder " + platform::utf8ToWide(folder)).c_str(),
                     platform::errorFromErrno(errno), VPLACE(L"", "tovixsrv::checkPipeFolder"));
    }
    const unsigned mode = info.st_mode & 07777;
    if (S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && mode == 0700)
        return;
    throw vexception(format(L"The pipe folder %S is %s of user %u with mode %04o; tovixsrv serves "
                            L"only from a folder of its own user (%u) with mode 0700: remove "
                            L"that folder or give it to this user with mode 0700",
                            folder.c_str(), S_ISDIR(info.st_mode) ? L"a folder" : L"no folder",
                            static_cast<unsigned>(info.st_uid), mode,
                            static_cast<unsigned>(::geteuid())),
                     VPLACE(L"", "tovixsrv::checkPipeFolder"));
}

// Only this user and root are served: anyone else could read and change the passwords.
bool peerAllowed(const Con::Pipe& pipe) {
    uid_t uid = 0;
    pid_t pid = 0;
    if (!platform::pipePeerCredentials(pipe.handle(), &uid, &pid)) {
        logLine("refused a client whose user cannot be told");
        return false;
    }
    if (uid == 0 || uid == ::geteuid())
        return true;
    logLine("refused a client of user " + std::to_string(uid) + " (process " + std::to_string(pid) +
            "): only user " + std::to_string(::geteuid()) + " and root are served");
    return false;
}

// Reads a request body of length bytes as it arrives, so memory follows what the client really
// sends rather than what it announced. False when the client leaves first.
bool readBody(Con::Pipe& pipe, std::uint32_t length, std::string& body) {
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

std::string bytesOf(const vserializer& items) {
    unsigned size = 0;
    const void* data = items.data(&size);
    return size == 0 ? std::string() : std::string(static_cast<const char*>(data), size);
}

} // namespace

ManagementServer::ManagementServer(SettingsStore& store, Faults faults, std::wstring pipeName,
                                   unsigned maxClients)
    : store_(store), faults_(std::move(faults)),
      pipeName_(pipeName.empty() ? configuredPipeName() : std::move(pipeName)),
      maxClients_(maxClients != 0 ? maxClients : 1),
      workerFreed_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

ManagementServer::~ManagementServer() {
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
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    std::lock_guard guard(lock_);
    threads_.push_back(self);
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
    clientQueued_.notify_all();
    for (HANDLE thread : threads_)
        QueueUserAPC(throwStopRequest, thread, 0);
}

void ManagementServer::waitUntilListening() {
    std::unique_lock guard(lock_);
    listening_.wait(guard, [this] { return ready_; });
}

void ManagementServer::run() {
    enlistThread();
    struct Done {
        ManagementServer* server;
        ~Done() {
            server->delistThread();
            std::lock_guard guard(server->lock_);
            server->ready_ = true;
            server->listening_.notify_all();
        }
    } done{this};
    try {
        acceptClients();
    } catch (const StopRequest&) {
    }
    std::vector<std::thread> workers;
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        clientQueued_.notify_all();
        workers.swap(workers_);
        queue_.clear();
    }
    for (auto& worker : workers)
        worker.join();
}

void ManagementServer::acceptClients() {
    const std::string socket = platform::pipeSocketPath(pipeName_.c_str());
    const std::string folder = socket.substr(0, socket.rfind('/'));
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
    if (::chmod(socket.c_str(), 0600) != 0)
        throwOsError((L"Unable to protect the pipe " + pipeName_).c_str(),
                     platform::errorFromErrno(errno), VPLACE(L"", "tovixsrv::acceptClients"));
    {
        std::lock_guard guard(lock_);
        ready_ = true;
        listening_.notify_all();
    }
    for (;;) {
        waitForWorker();
        waiting.front()->connect();
        Instance client = std::move(waiting.front());
        waiting.pop_front();
        // A taken instance is replaced at once, so instances always wait.
        waiting.push_back(makeInstance());
        if (peerAllowed(*client))
            handOver(std::move(client));
    }
}

void ManagementServer::waitForWorker() {
    for (;;) {
        {
            std::lock_guard guard(lock_);
            if (queue_.size() < idleWorkers_ || workers_.size() < maxClients_)
                return;
        }
        WaitForSingleObjectEx(workerFreed_, INFINITE, TRUE);
    }
}

void ManagementServer::handOver(Instance client) {
    std::lock_guard guard(lock_);
    queue_.push_back(std::move(client));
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
            SetEvent(workerFreed_);
            clientQueued_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
            --idleWorkers_;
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
            const unsigned number = ++requests_;
            if (number == faults_.dropAtRequest)
                break;
            if (faults_.delayMs != 0)
                SleepEx(faults_.delayMs, TRUE);
            const std::string reply = faults_.rawReply ? *faults_.rawReply : answer(body);
            const std::uint32_t announced = faults_.announcedLength
                                                ? *faults_.announcedLength
                                                : static_cast<std::uint32_t>(reply.size());
            pipe.write(&announced, 4, true);
            if (!reply.empty())
                pipe.write(reply.data(), static_cast<DWORD>(reply.size()), true);
        }
    } catch (const StopRequest&) {
        return false;
    } catch (const vexception& e) {
        logLine("connection dropped: " + platform::wideToUtf8(e.toString()));
    }
    return true;
}

std::string ManagementServer::answer(const std::string& body) {
    void* copy = body.empty() ? nullptr : std::malloc(body.size());
    if (copy != nullptr)
        std::memcpy(copy, body.data(), body.size());
    vserializer in(copy, static_cast<unsigned>(body.size()));
    vserializer out;
    auto writeText = [&](const std::wstring& text) {
        if (!faults_.narrowStrings) {
            out.writeString(text);
            return;
        }
        const std::string narrow = cstr(text, CP_ACP);
        const auto length = static_cast<std::uint32_t>(narrow.size() + 1);
        unsigned char header[5] = {0, 0, 0, 0, 1};
        for (int i = 0; i < 4; ++i)
            header[i] = static_cast<unsigned char>(length >> (8 * i));
        out.writeBlob(5, header, true);
        out.writeBlob(static_cast<unsigned>(narrow.size()), narrow.data(), true);
    };
    auto writeError = [&](const std::wstring& text) {
        const unsigned char marker[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        out.writeBlob(4, marker, true);
        writeText(text);
    };
    try {
        unsigned idLength = 0;
        std::unique_ptr<void, decltype(&std::free)> id(in.readBlob(&idLength), &std::free);
        const MethodEntry* entry = nullptr;
        for (const auto& candidate : kMethods)
            if (idLength == 16 && std::memcmp(candidate.id, id.get(), 16) == 0)
                entry = &candidate;
        if (entry == nullptr) {
            writeError(L"Unknown method");
            return bytesOf(out);
        }
        const std::wstring name = in.readString();
        logRequest(entry->name, name);
        const bool getter = entry->method == Method::GetString ||
                            entry->method == Method::GetPassword ||
                            entry->method == Method::ComponentInfo;
        if (getter && faults_.errorText) {
            writeError(*faults_.errorText);
            return bytesOf(out);
        }
        switch (entry->method) {
        case Method::GetString:
        case Method::GetPassword: {
            const auto section = entry->method == Method::GetString
                                     ? SettingsStore::Section::Settings
                                     : SettingsStore::Section::Passwords;
            const auto value = store_.get(section, name);
            if (value && !serviceValueProblem(name, *value).empty())
                writeError(serviceValueProblem(name, *value));
            else if (value)
                writeText(*value);
            else
                writeError(
                    format(L"%s '%s' is not defined",
                           section == SettingsStore::Section::Settings ? L"Setting" : L"Password",
                           name.c_str()));
            break;
        }
        case Method::ComponentInfo: {
            unsigned flagLength = 0;
            std::unique_ptr<void, decltype(&std::free)> flag(in.readBlob(&flagLength), &std::free);
            const auto* bytes = static_cast<const unsigned char*>(flag.get());
            if (flagLength != 4 || bytes[0] != 1 || bytes[1] != 0 || bytes[2] != 0 ||
                bytes[3] != 0) {
                writeError(L"componentInfo supports only the flag 1 (the installed version)");
                break;
            }
            writeText(store_.get(SettingsStore::Section::Components, name).value_or(L""));
            break;
        }
        case Method::SetString:
        case Method::SetPassword: {
            const std::wstring value = in.readString();
            const std::wstring problem = serviceValueProblem(name, value);
            if (!problem.empty()) {
                writeError(problem);
                break;
            }
            store_.set(entry->method == Method::SetString ? SettingsStore::Section::Settings
                                                          : SettingsStore::Section::Passwords,
                       name, value);
            break;
        }
        case Method::Unknown:
            break;
        }
    } catch (const vexception& e) {
        writeError(e.message());
    }
    return bytesOf(out);
}

} // namespace tovixsrv

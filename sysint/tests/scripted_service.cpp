/*
 * Runs the scripted service on a worker thread that keeps one spare pipe instance waiting, serves
 * each client request by request, records every request under the mutex and writes the scripted
 * reply. It runs until the destructor queues a call that throws Stop inside the thread. The file
 * also builds reply bytes from strings and from hex text.
 */
#include "scripted_service.h"

#include "sysint/con_overlapped_pipe.h"
#include "sysint/vserializer.h"

#include "platform/handles.h"
#include "platform/named_pipe.h"
#include "platform/thread_object.h"

#include <cstdlib>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <unistd.h>

namespace {
struct Stop {};
void throwStop(ULONG_PTR) {
    throw Stop{};
}
} // namespace

// The length word is the body size copied in host byte order, so a 3-byte body gets 03 00 00 00 on
// a little-endian host.
ScriptedReply ScriptedReply::of(const std::string& body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    return {std::string(reinterpret_cast<const char*>(&n), 4), body};
}

ScriptedService::ScriptedService(Script script, const std::wstring& pipe)
    : script_(std::move(script)) {
    // Each service gets a fresh folder, exported through TOVIX_RUN_DIR for the whole process, so
    // the client in this process uses the same run folder.
    char pattern[] = "/tmp/tovix-scripted-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    runDir_ = pattern;
    ::setenv("TOVIX_RUN_DIR", runDir_.c_str(), 1);
    std::promise<void> listening;
    auto ready = listening.get_future();
    worker_ = std::thread([this, &listening, name = L"\\\\.\\pipe\\" + pipe] {
        HANDLE self = nullptr;
        // GetCurrentThread only gives a pseudo-handle for the calling thread, so a real duplicate
        // is kept in thread_ for the destructor's QueueUserAPC.
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0,
                        FALSE, DUPLICATE_SAME_ACCESS);
        thread_ = self;
        try {
            auto makeInstance = [&name] {
                return std::make_unique<Con::ServerOverlappedPipe>(
                    name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                    PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr);
            };
            auto next = makeInstance();
            listening.set_value();
            unsigned number = 0;
            for (;;) {
                auto pipe = std::move(next);
                pipe->connect();
                // The name stays served while this client is handled and after it has gone.
                next = makeInstance();
                for (;;) {
                    std::uint32_t length = 0;
                    // A short read of the length word ends this client, and the outer loop then
                    // waits on the spare instance for the next one.
                    if (pipe->read(&length, 4, false) != 4)
                        break;
                    std::string body(length, '\0');
                    pipe->read(body.data(), length, true);
                    {
                        std::lock_guard guard(lock_);
                        requests_.push_back(std::string(reinterpret_cast<const char*>(&length), 4) +
                                            body);
                    }
                    // number counts requests across all connections, starting at 1. On nullopt the
                    // loop breaks, and the pipe is destroyed at the end of the outer iteration,
                    // which drops the client.
                    const auto reply = script_(++number, body);
                    if (!reply)
                        break;
                    pipe->write(reply->lengthWord.data(),
                                static_cast<DWORD>(reply->lengthWord.size()), true);
                    if (!reply->body.empty())
                        pipe->write(reply->body.data(), static_cast<DWORD>(reply->body.size()),
                                    true);
                }
            }
        } catch (const Stop&) {
        }
    });
    ready.wait();
}

ScriptedService::~ScriptedService() {
    // The queued call throws Stop inside the worker and ends its loop. join comes before
    // CloseHandle so the handle stays open while the call is pending.
    QueueUserAPC(throwStop, thread_, 0);
    worker_.join();
    CloseHandle(thread_);
    std::filesystem::remove_all(runDir_);
}

std::vector<std::string> ScriptedService::requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

std::string stringItem(const std::wstring& text) {
    vserializer items;
    items.writeString(text);
    unsigned size = 0;
    const void* data = items.data(&size);
    return std::string(static_cast<const char*>(data), size);
}

// Spaces are dropped, then the digits are taken in pairs. A lone last digit is ignored, and a
// non-hex pair makes std::stoi throw.
std::string bytes(const char* hex) {
    std::string out;
    std::string digits;
    for (const char* p = hex; *p != '\0'; ++p)
        if (*p != ' ')
            digits.push_back(*p);
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

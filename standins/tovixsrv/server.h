// The server end of the management-service protocol. Each client gets its own pipe instance
// and thread; a request is the body length and the body (method identifier, arguments) as two
// messages, the reply the same. Faults can be switched on for tests of the client.
#pragma once

#include "standins/tovixsrv/settings_store.h"

#include "platform/win_types.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovixsrv {

struct Faults {
    // Every getter answers an error item with this text.
    std::optional<std::wstring> errorText;
    // Every request is answered with exactly these reply bytes.
    std::optional<std::string> rawReply;
    // Announced as the reply length instead of the real one.
    std::optional<std::uint32_t> announcedLength;
    // The request with this number (counted from 1 over all connections) gets no answer: its
    // connection is dropped.
    unsigned dropAtRequest = 0;
    // A pause before every answer.
    unsigned delayMs = 0;
    // Strings are answered in 8-bit characters (size byte 1).
    bool narrowStrings = false;
};

class ManagementServer {
public:
    // pipeName: "\\.\pipe\..."; empty: the one the configuration names (kdxpipe).
    ManagementServer(SettingsStore& store, Faults faults, std::wstring pipeName = {});
    ~ManagementServer();

    // Serves until stop(); raises when the pipe cannot be created.
    void run();
    // Any thread; run() returns once every client thread has ended.
    void stop();
    // Blocks until run() accepts clients (or has failed).
    void waitUntilListening();

    unsigned requests() const { return requests_.load(); }
    const std::wstring& pipeName() const { return pipeName_; }

    // "\\.\pipe\" + the configuration's kdxpipe value, else "\\.\pipe\kdxpipe".
    static std::wstring configuredPipeName();

private:
    void serve(void* pipe);
    std::string answer(const std::string& body);
    void enlistThread();
    void delistThread();

    SettingsStore& store_;
    Faults faults_;
    std::wstring pipeName_;
    std::atomic<unsigned> requests_{0};

    std::mutex lock_;
    std::condition_variable listening_;
    bool ready_ = false;
    bool stopping_ = false;
    std::vector<HANDLE> threads_; // of run() and the client threads, for the stop call
    std::vector<std::thread> clients_;
};

} // namespace tovixsrv

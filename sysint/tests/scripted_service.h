// A management service inside the test process that records each request body and answers
// with what the test scripts: the reply length word and the reply bytes, or a dropped
// connection. It serves one client connection after another on "\\.\pipe\" + pipe (by
// default kdxpipe) in a private run folder.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct ScriptedReply {
    std::string lengthWord; // the first reply message (normally 4 bytes)
    std::string body;       // sent when not empty
    static ScriptedReply of(const std::string& body);
};

class ScriptedService {
public:
    // nullopt: drop the connection instead of answering.
    using Script =
        std::function<std::optional<ScriptedReply>(unsigned number, const std::string& body)>;

    explicit ScriptedService(Script script, const std::wstring& pipe = L"kdxpipe");
    ~ScriptedService();

    // Each request as it came: the length message's 4 bytes, then the body.
    std::vector<std::string> requests() const;

private:
    void run();

    Script script_;
    std::string runDir_;
    mutable std::mutex lock_;
    std::vector<std::string> requests_;
    void* thread_ = nullptr; // handle of the serving thread, for the stop call
    std::thread worker_;
};

// Reply bytes: a string item in UTF-16LE.
std::string stringItem(const std::wstring& text);
// Hexadecimal digits (spaces ignored) to bytes.
std::string bytes(const char* hex);

// A log handler that keeps every message it receives, for tests that check what was logged.
#pragma once

#include "runtime/log_manager.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tovix::test {

class CapturingLogHandler : public ILogHandler {
public:
    struct Message {
        LogLevel level;
        std::wstring text;
    };

    void handle(LogLevel level, const std::wstring& text) override;
    using ILogHandler::handle;

    std::vector<Message> messages() const;
    std::vector<std::wstring> texts() const;
    // Whether some message contains the fragment.
    bool contains(const std::wstring& fragment) const;
    // Whether some message, at any level, has exactly this text.
    bool has(const std::wstring& text) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Message> messages_;
};

} // namespace tovix::test

/*
 * Each handled message is stored under the mutex. The query methods scan a copy taken by
 * messages(), so they can run while other threads keep logging, and they see what had arrived at
 * the time of the copy.
 */
#include "tests/harness/capturing_log.h"

namespace tovix::test {

void CapturingLogHandler::handle(LogLevel level, const std::wstring& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back({level, text});
}

std::vector<CapturingLogHandler::Message> CapturingLogHandler::messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

std::vector<std::wstring> CapturingLogHandler::texts() const {
    std::vector<std::wstring> result;
    for (const auto& m : messages())
        result.push_back(m.text);
    return result;
}

bool CapturingLogHandler::contains(const std::wstring& fragment) const {
    // A plain substring test: an empty fragment matches as soon as any message exists.
    for (const auto& m : messages())
        if (m.text.find(fragment) != std::wstring::npos)
            return true;
    return false;
}

bool CapturingLogHandler::has(const std::wstring& text) const {
    for (const auto& m : messages())
        if (m.text == text)
            return true;
    return false;
}

void CapturingLogHandler::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
}

} // namespace tovix::test

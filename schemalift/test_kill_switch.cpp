/*
 * Implements the log handler that raises SIGKILL when its text has appeared in the chosen number
 * of logged messages; fromEnvironment builds it only when SCHEMALIFT_TEST_KILL_AT is non-empty.
 */
#include "schemalift/test_kill_switch.h"

#include "runtime/text.h"

#include <csignal>
#include <cstdlib>
#include <string>

void TestKillSwitch::handle(LogLevel, const std::wstring& text) {
    // left_ falls only on a matching message, so with count 2 the first match leaves 1 and the
    // second reaches 0 and kills.
    if (text.find(text_) != std::wstring::npos && --left_ == 0)
        std::raise(SIGKILL);
}

std::unique_ptr<TestKillSwitch> TestKillSwitch::fromEnvironment() {
    const char* text = std::getenv("SCHEMALIFT_TEST_KILL_AT");
    if (text == nullptr || *text == '\0')
        return nullptr;
    const char* count = std::getenv("SCHEMALIFT_TEST_KILL_AT_COUNT");
    // A missing count means 1, and atoi's 0 for non-numeric text, like any negative value, also
    // becomes 1.
    const int n = count != nullptr ? std::atoi(count) : 1;
    return std::unique_ptr<TestKillSwitch>(new TestKillSwitch(wstr(text, CP_UTF8), n > 0 ? n : 1));
}

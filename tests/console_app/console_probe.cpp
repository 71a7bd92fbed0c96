// A console program with three commands, for the tests of the console frame:
//   greet --name=N [--password=P] [--count=C]   logs "hello N" and exits with C
//   fail                                        throws a std::runtime_error
//   crash                                       reads through a bad pointer
//   cmdline [--password=P] [--admin-password=A] [--x=X]
//                                               prints its command line as the process list
//                                               shows it, NULs as "|", and the length of
//                                               each value it was given
#include "runtime/command_line_text.h"
#include "runtime/console_app.h"
#include "runtime/execute_context.h"
#include "runtime/log_manager.h"
#include "runtime/params.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

volatile std::uintptr_t g_badAddress = 0x10;
volatile int g_sink;

__attribute__((noinline, no_sanitize("address", "undefined"))) int readThrough(volatile int* p) {
    return *p;
}

class Probe : public vconsoleapp {
public:
    int go(int argc, wchar_t** argv) override {
        const Params params(argc, argv);
        if (commandName() == L"greet") {
            params.check(L"--name\0", L"--password\0--count\0");
            logMessage(LogLevel::Result, L"hello %s", params.get(L"--name").c_str());
            return std::stoi(params.get(L"--count", false, L"0"));
        }
        if (commandName() == L"cmdline") {
            params.check(nullptr, L"--password\0--admin-password\0--x\0");
            std::ifstream in("/proc/self/cmdline", std::ios::binary);
            std::string shown((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
            for (char& c : shown)
                c = c == '\0' ? '|' : c;
            std::printf("%s\n", shown.c_str());
            for (const auto& [name, value] : params.values())
                std::printf("%ls %zu\n", name.c_str(), value.size());
            std::fflush(stdout);
            return 0;
        }
        if (commandName() == L"fail")
            throw std::runtime_error("requested failure");
        if (commandName() == L"crash") {
            g_sink = readThrough(reinterpret_cast<int*>(g_badAddress));
            return 0;
        }
        cmdNotSupported(L"greet\nfail\ncrash\ncmdline");
    }
};

} // namespace

int main(int argc, char** argv) {
    hidePasswordArguments(argc, argv);
    LogManager::instance();
    // Show the start and end lines too.
    executeContextFlags()[kConsoleFlag + static_cast<int>(LogLevel::Info)] = 1;
    Probe probe;
    return probe.run(argc, argv);
}

/*
 * run wraps start and start wraps go, each catching everything except forced unwinding and turning
 * it into a vexception with its own place. An error from go therefore carries the start place and
 * then the run place before run logs it. The exit code stays 1 whenever anything escapes start.
 */
#include "runtime/console_app.h"

#include "platform/modules.h"
#include "platform/text.h"
#include "runtime/catch_sites.h"
#include "runtime/command_line_text.h"
#include "runtime/format.h"
#include "runtime/log_manager.h"
#include "runtime/se_translator.h"
#include "runtime/thread_cancelation.h"

#include <clocale>
#include <cxxabi.h>
#include <vector>

vconsoleapp::vconsoleapp() {
    // The fault-box flag is added to the current error mode, not put in its place.
    SetErrorMode(GetErrorMode() | SEM_NOGPFAULTERRORBOX);
    std::setlocale(LC_ALL, "C.UTF-8");
}

int vconsoleapp::go(int /*argc*/, wchar_t** /*argv*/) {
    throw vexception(L"Invalid command " + commandName_, VPLACE(L"", "vconsoleapp::go"));
}

void vconsoleapp::usage() {
    throw vexception(L"Missing command parameter", VPLACE(L"", "vconsoleapp::usage"));
}

void vconsoleapp::cmdNotSupported(const wchar_t* commandList) {
    throw vexception(L"command " + commandName_ + L" not supported. Possible commands:\n" +
                         commandList,
                     VPLACE(L"", "vconsoleapp::cmdNotSupported"));
}

int vconsoleapp::start(int argc, wchar_t** argv) {
    // A usage override that returns instead of throwing still ends the run with 1.
    if (argc < 2) {
        usage();
        return 1;
    }
    commandName_ = argv[1];
    try {
        SeTranslatorGuard translator;
        ThreadCancelation::CancelationPoint point(1);
        // argv + 2 skips the program name and the command word.
        return go(argc - 2, argv + 2);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        throw caughtAsVException(
            VPLACE(format(L"execute console command %s", maskPasswords(commandName_).c_str()),
                   "vconsoleapp::start"));
    }
}

int vconsoleapp::run(int argc, wchar_t** argv) {
    // The command line comes from GetCommandLineW rather than argv, whose password values may have
    // been blanked by hidePasswordArguments.
    const std::wstring masked = maskPasswords(GetCommandLineW());
    logMessage(LogLevel::Info, L"start %s", masked.c_str());
    int result = 1;
    try {
        SeTranslatorGuard translator;
        ThreadCancelation::CancelationPoint point(1);
        result = start(argc, argv);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        const vexception error =
            caughtAsVException(VPLACE(format(L"execute %s", masked.c_str()), "vconsoleapp::run"));
        try {
            LogManager::instance().write(LogLevel::Error, error);
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            // A failing log handler must not turn the failed run into a crash: the exit code
            // already says 1.
        }
    }
    logMessage(LogLevel::Info, L"end %s with code %d", masked.c_str(), result);
    return result;
}

int vconsoleapp::run(int argc, char** argv) {
    std::vector<std::wstring> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(platform::utf8ToWide(argv[i]));
    // The pointers point into the strings of arguments, which stays unchanged and alive until run
    // returns; the trailing null matches the argv convention.
    std::vector<wchar_t*> pointers;
    for (auto& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return run(argc, pointers.data());
}

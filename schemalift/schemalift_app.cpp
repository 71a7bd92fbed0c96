/*
 * Picks the command whose name matches exactly and runs it, or reports every known name when none
 * matches. It also turns an exception that escaped the entry point into one logged Error and exit
 * code 1.
 */
#include "schemalift/schemalift_app.h"

#include "runtime/catch_sites.h"
#include "runtime/command_line_text.h"
#include "runtime/format.h"
#include "runtime/log_manager.h"

#include <cxxabi.h>

int reportEscapedError(const std::wstring& commandLine) {
    const vexception error = caughtAsVException(
        VPLACE(format(L"execute %s", maskPasswords(commandLine).c_str()), "wmain"));
    try {
        LogManager::instance().write(LogLevel::Error, error);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // The exit code says 1 already.
    }
    return 1;
}

int schemalift::go(int argc, wchar_t** argv) {
    const Params options(argc, argv);
    std::wstring known;
    for (const SchemaLiftCommand& command : schemaLiftCommands()) {
        // Each name is added as one indented line before the match is tested, so known holds the
        // full list only when no command matched.
        if (!known.empty())
            known += L"\n";
        known += L"   ";
        known += command.name;
        if (commandName() == command.name) {
            if (command.checkOptions)
                options.check(command.required, command.optional);
            return command.run(options);
        }
    }
    cmdNotSupported(known.c_str());
}

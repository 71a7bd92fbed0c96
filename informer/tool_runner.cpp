/*
 * Runs a named outside tool for the collector. The tool name is resolved to a program file, and
 * the time limit comes from the caller or the registry. The run goes through runToolProcess. The
 * start and the duration are written to the utility log, and arguments appear only masked in the
 * log and error places. The output is returned as wide text from the ANSI code page. Failures
 * either propagate or produce an empty string, depending on throwOnError.
 */
#include "informer/tool_runner.h"

#include "informer/tool_process.h"
#include "platform/registry.h"
#include "platform/sync_objects.h"
#include "runtime/catch_sites.h"
#include "runtime/command_line_text.h"
#include "runtime/file_helpers.h"
#include "runtime/format.h"
#include "runtime/log_manager.h"
#include "runtime/registry.h"
#include "runtime/se_translator.h"
#include "runtime/text.h"
#include "runtime/text_ops.h"
#include "runtime/thread_cancelation.h"
#include "runtime/vfilename.h"
#include "runtime/well_known_path.h"
#include "sysint/tovix_util.h"

#include <cxxabi.h>

namespace {

constexpr DWORD kDefaultTimeoutSeconds = 600;

// A directory with the tool's name does not count as a program.
bool isProgramFile(const std::wstring& path) {
    bool isDirectory = false;
    return fileExist(path, &isDirectory) && !isDirectory;
}

} // namespace

// The value is read in seconds from the 32-bit registry view. If the value is missing or zero,
// seconds stays 0 and the default applies, giving 600 × 1000 = 600000 ms. A value of 30 gives
// 30000 ms.
DWORD toolTimeoutMs() {
    DWORD seconds = 0;
    registry::lookup(HKEY_LOCAL_MACHINE, registry::configKey, L"InformerToolTimeout", &seconds,
                     registry::view32);
    return (seconds == 0 ? kDefaultTimeoutSeconds : seconds) * 1000;
}

// A name without a slash or backslash is looked up in the system folder, and a name with one is
// used as given. If "mysql.exe" is not found, the bare "mysql" in the same folder is tried,
// matching the extension in any case. An empty name or no match gives an empty string.
std::wstring findToolProgram(const std::wstring& tool) {
    if (tool.empty())
        return std::wstring();
    const bool hasFolder = tool.find_first_of(L"\\/") != std::wstring::npos;
    const std::wstring path =
        hasFolder ? tool : VFileName::combine(getWellKnownPath(CSIDL_SYSTEM, false), tool);
    if (isProgramFile(path))
        return path;
    if (toLowerCase(VFileName::extension(path)) == L".exe") {
        const std::wstring bare = VFileName::removeExtension(path);
        if (isProgramFile(bare))
            return bare;
    }
    return std::wstring();
}

std::wstring execExtUtil(const std::wstring& tool, const std::wstring& arguments, bool throwOnError,
                         DWORD* exitCode, const std::wstring& inputFile,
                         const std::wstring& outputFile, DWORD timeoutMs) {
    // The masked form goes only into the log and error places. The real arguments still reach the
    // utility log and the process.
    const std::wstring masked = maskPasswords(arguments);
    const auto where = [&]() {
        return VPLACE(format(L"Execute %s %s", tool.c_str(), masked.c_str()), "execExtUtil");
    };
    informer::ToolProcessResult result;
    try {
        SeTranslatorGuard translator;
        ThreadCancelation::CancelationPoint point(1);
        const std::wstring program = findToolProgram(tool);
        if (program.empty())
            throw vexception(L"Unable to find program '" + tool + L"'", VPLACE(L"", "execExtUtil"));
        const DWORD started = GetTickCount();
        writeToUtilExecLog(true, program, arguments, 0);
        logMessage(LogLevel::Info, L"Execute %s %s", tool.c_str(), masked.c_str());
        // A timeoutMs of zero means the registry limit is used.
        const DWORD limit = timeoutMs != 0 ? timeoutMs : toolTimeoutMs();
        result = informer::runToolProcess(program, arguments, inputFile, outputFile, limit);
        writeToUtilExecLog(false, program, arguments, GetTickCount() - started);
        // The signal message takes priority over the timeout one. The captured output travels with
        // the exception, and a limit of 600000 ms is reported as 600 seconds.
        if (!result.ended)
            throw ToolStoppedException(
                result.signal != 0
                    ? format(L"Interrupted by signal %d: the program was stopped", result.signal)
                    : format(L"The program did not end within %u seconds and was stopped",
                             limit / 1000),
                wstr(result.output, CP_ACP), VPLACE(L"", "execExtUtil"));
        if (exitCode != nullptr)
            *exitCode = result.exitCode;
    } catch (abi::__forced_unwind&) {
        // A forced unwind from thread cancellation must be rethrown for the cancellation to
        // complete.
        throw;
    } catch (ToolStoppedException& e) {
        // Unlike the generic handler, this handler keeps the exception's own type, adding only the
        // place, so callers can tell a stopped program from other errors.
        e.addPlace(where());
        if (throwOnError)
            throw;
        return std::wstring();
    } catch (...) {
        const vexception error = caughtAsVException(where());
        if (throwOnError)
            throw error;
        return std::wstring();
    }
    // The output itself may hold rows, environments and listings: only its size is logged.
    logMessage(LogLevel::Info, L"Execute %s %s result: %u bytes", tool.c_str(), masked.c_str(),
               static_cast<unsigned>(result.output.size()));
    // Output is converted with the ANSI code page. When output went to a file, the captured text
    // and thus the result are expected to be empty.
    return wstr(result.output, CP_ACP);
}

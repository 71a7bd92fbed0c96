/*
 * Locates the product's utilities, runs them through vexecutil and logs each run with passwords
 * hidden. execTovixUtil takes a run from start to finish. It calls startTovixUtilInternal, which
 * resolves the path with findUtilPath, configures the launcher, writes the Start log line and
 * starts the child. It then collects the output with communicate, waits for the exit, and writes
 * the End log line only when the exit code is zero. Failures at each stage are rewrapped as
 * vexceptions naming the stage and the masked command line. maskPasswordsInText does the same
 * masking for the utility's own output placed in error messages.
 */
#include "sysint/tovix_util.h"

#include "platform/sync_objects.h"
#include "runtime/catch_sites.h"
#include "runtime/command_line_text.h"
#include "runtime/file_helpers.h"
#include "runtime/format.h"
#include "runtime/log_manager.h"
#include "runtime/se_translator.h"
#include "runtime/text.h"
#include "runtime/thread_cancelation.h"
#include "runtime/tovix_log.h"
#include "runtime/vfilename.h"
#include "sysint/tovix_srv_client.h"

#include <cwctype>
#include <cxxabi.h>

namespace {

// Runs part of a run inside a cancellation point; whatever it raises leaves as a vexception
// with the given place appended.
template <typename Part>
void guarded(const std::wstring& placeText, const char* function, Part part) {
    // Unlike withPlace in the service client, this sets up no fault translator; the callers
    // install a SeTranslatorGuard themselves.
    try {
        ThreadCancelation::CancelationPoint point(1);
        part();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        throw caughtAsVException(vexception::place(placeText, function, __LINE__));
    }
}

std::wstring lowered(std::wstring text) {
    // Lowers each wide character on its own with towlower, so the result has the same length as
    // the input.
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

} // namespace

std::wstring maskPasswordsInText(const std::wstring& text) {
    std::wstring result;
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // Blanks are copied one at a time, so the spacing of the original text is kept exactly.
        if (std::iswspace(static_cast<wint_t>(text[i]))) {
            result += text[i++];
            continue;
        }
        // Scans one word up to a blank or its first '='; end then points at the '=' when the word
        // holds one.
        size_t end = i;
        while (end < text.size() && !std::iswspace(static_cast<wint_t>(text[end])) &&
               text[end] != L'=')
            ++end;
        // Masks only when a '=' follows a non-empty name that namesPassword accepts. A word like
        // "=abc", or one with no '=', falls through and is copied whole.
        if (end < text.size() && text[end] == L'=' && end > i &&
            namesPassword(text.substr(i, end - i))) {
            // Keeps the name and the '=' itself, then writes '*' in place of the value. For
            // example, pwd=secret becomes pwd=*, if namesPassword accepts "pwd".
            result.append(text, i, end - i + 1);
            result += L'*';
            // The value: up to the next blank, or a quoted text with its blanks.
            size_t value = end + 1;
            if (value < text.size() && text[value] == L'"') {
                const size_t close = text.find(L'"', value + 1);
                // An unclosed quote hides everything to the end of the text. After a closing
                // quote, the scan still continues to the next blank, so pwd="a b"c masks through
                // the c.
                value = close == std::wstring::npos ? text.size() : close + 1;
            }
            while (value < text.size() && !std::iswspace(static_cast<wint_t>(text[value])))
                ++value;
            i = value;
            continue;
        }
        // Not a password: the rest of the word, including any '=' and what follows it, is copied
        // unchanged.
        while (end < text.size() && !std::iswspace(static_cast<wint_t>(text[end])))
            ++end;
        result.append(text, i, end - i);
        i = end;
    }
    return result;
}

std::wstring findUtilPath(const std::wstring& name, bool /*preferBin64*/) {
    // The extension check ignores case, so "tool.EXE" is used as given and not turned into
    // "tool.EXE.exe".
    const bool hasExe = lowered(VFileName::extension(name)) == L".exe";
    const std::wstring fileName = hasExe ? name : name + L".exe";
    const std::wstring folder = getAdminBinDir();
    const std::wstring path = VFileName::combine(folder, fileName);
    if (fileExist(path))
        return path;
    // Drops the four characters of ".exe" again; when name already ended in ".exe", this tries the
    // bare stem.
    const std::wstring withoutExe =
        VFileName::combine(folder, fileName.substr(0, fileName.size() - 4));
    if (fileExist(withoutExe))
        return withoutExe;
    throw vexception(L"Unable to find path of '" + name + L"'", VPLACE(L"", "findUtilPath"));
}

void writeToUtilExecLog(bool isStart, const std::wstring& path, const std::wstring& arguments,
                        DWORD elapsedMs) {
    // The guard wraps the whole function, so faults raised in the catch handlers below are
    // translated too.
    SeTranslatorGuard translator;
    try {
        guarded(L"writeToUtilExecLog", "writeToUtilExecLog", [&] {
            // The Start line has an empty duration column; the End line gets the elapsed
            // milliseconds.
            const std::wstring duration = isStart ? L"" : toWString(elapsedMs);
            const std::wstring masked = maskPasswords(arguments);
            tovix::logging::TovixLog log(L"util_exec", false);
            // Tab-separated columns: Start or End, the running module's name, the utility path,
            // the masked arguments, and the duration.
            log.write(format(L"execUtil(%s)\t%s\t%s\t%s\t%s\n", isStart ? L"Start" : L"End",
                             moduleName(nullptr).c_str(), path.c_str(), masked.c_str(),
                             duration.c_str()));
        });
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const vexception& e) {
        // A failure to log the log failure is dropped, so this function never raises anything but
        // a forced unwind.
        try {
            LogManager::instance().write(LogLevel::Info, e);
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
        }
    }
}

void startTovixUtilInternal(const std::wstring& name, const std::wstring& arguments,
                            const std::string* input, vexecutil& launcher, bool preferBin64) {
    // Called outside guarded, so "Unable to find path" reaches the caller without the Starting
    // place. The launcher's application is then still empty.
    const std::wstring path = findUtilPath(name, preferBin64);
    // The launcher's fields are set before starting. Standard error shares the output pipe, and an
    // input pipe is made only when input is given.
    launcher.application = path;
    launcher.arguments = arguments;
    launcher.captureStdout = true;
    launcher.stderrToStdout = true;
    launcher.noWindow = true;
    launcher.stdinPipe = input != nullptr;
    const std::wstring masked = maskPasswords(arguments);
    SeTranslatorGuard translator;
    guarded(format(L"Starting %s %s", path.c_str(), masked.c_str()), "startTovixUtilInternal", [&] {
        // The Start line and the Execute message are written before the launch, so a run that
        // fails to start still leaves both.
        writeToUtilExecLog(true, path, arguments, 0);
        logMessage(LogLevel::Info, L"Execute %s %s", path.c_str(), masked.c_str());
        launcher.start();
    });
}

int execTovixUtil(const std::wstring& name, const std::wstring& arguments, std::wstring* output,
                  bool throwOnError, const std::string* input, bool preferBin64) {
    // Cleared first, so an output given to a run that fails before communicate stays empty.
    if (output != nullptr)
        output->clear();
    vexecutil launcher;
    int result = -1;
    const std::wstring masked = maskPasswords(arguments);
    SeTranslatorGuard translator;
    try {
        // The launcher's application is the utility's path once it was found, also when the
        // start fails after that.
        const std::wstring& path = launcher.application;
        try {
            ThreadCancelation::CancelationPoint point(1);
            const DWORD started = GetTickCount();
            startTovixUtilInternal(name, arguments, input, launcher, preferBin64);
            const std::wstring text = wstr(launcher.communicate(input), CP_ACP);
            if (output != nullptr)
                *output = text;
            launcher.waitForExit(INFINITE);
            result = static_cast<int>(launcher.exitCode());
            // A non-zero exit is thrown inside the inner try, so it is rewrapped below like any
            // other failure. result keeps the exit code for the non-throwing return.
            if (result != 0)
                throw vexception(L"Execute " + name + L" " + masked + L" failed with error code " +
                                     toWString(static_cast<std::int32_t>(result)) + L": " +
                                     maskPasswordsInText(text),
                                 VPLACE(L"", "execTovixUtil"));
            // Unsigned DWORD subtraction gives the correct elapsed time even across a tick-count
            // wraparound.
            writeToUtilExecLog(false, path, arguments, GetTickCount() - started);
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            // path is empty when findUtilPath failed, so the place then shows only the masked
            // arguments.
            throw caughtAsVException(
                VPLACE(format(L"Execute %s %s", path.c_str(), masked.c_str()), "execTovixUtil"));
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        if (throwOnError)
            throw;
        // -1 when the utility never produced an exit code, otherwise its non-zero code.
        return result;
    }
    return 0;
}

int execTovixUtil(const std::wstring& name, const std::wstring& arguments, std::wstring* output,
                  bool throwOnError, const std::string* input) {
    // Keeps preferBin64 false for callers that do not pass it.
    return execTovixUtil(name, arguments, output, throwOnError, input, false);
}

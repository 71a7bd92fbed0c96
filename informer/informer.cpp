/*
 * Runs one collection: start parses the options, then calls the steps in a fixed order, from
 * cleaning and making the repository through collecting, masking passwords, the transcript and the
 * archive to the footer. report is the one output path during the run: it rewrites paths, masks
 * passwords with the expressions compiled in the constructor, prints and appends to the
 * transcript. start returns 0 when done, 1 after help, 2 for bad options and 3 when interrupted,
 * when no archive was made or after any escaped exception.
 */
#include "informer/informer.h"

#include "informer/caught_text.h"
#include "informer/interruption.h"
#include "informer/tool_runner.h"
#include "platform/modules.h"
#include "platform/registry.h"
#include "runtime/command_line_text.h"
#include "runtime/console_print.h"
#include "runtime/file_helpers.h"
#include "runtime/format.h"
#include "runtime/own_folder.h"
#include "runtime/params.h"
#include "runtime/registry.h"
#include "runtime/text.h"
#include "runtime/vexception.h"
#include "runtime/vfilename.h"
#include "runtime/well_known_path.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The allowed option names, in the order the help text lists them.
constexpr wchar_t kOptions[] =
    L"-h\0--help\0--nozip\0--zip-path\0--quiet\0-q\0--noclear\0--brief\0--middle\0--full\0";

constexpr const wchar_t* kUsage = L"Tovix logs/information collecting utility\n"
                                  L"Options: \n"
                                  L"  --nozip \n"
                                  L"      Do not produce zip archive (will enable also --noclear)\n"
                                  L"  --noclear \n"
                                  L"      Do not clear information repository after zip \n"
                                  L"  --zip-path=<name>\n"
                                  L"      Put zip archive with collected info in specified file\n"
                                  L"  --quiet \n"
                                  L"   -q \n"
                                  L"      Don't write anything to output\n"
                                  L"\n"
                                  L"Collecting mode options: \n"
                                  L"  --brief \n"
                                  L"      Collect basic OS/Panel information to open a support "
                                  L"ticket only \n"
                                  L"  --middle \n"
                                  L"      Collect brief information and small amount of OS/Panel "
                                  L"logs to define a problem \n"
                                  L"     (default) \n"
                                  L"  --full \n"
                                  L"      Collect complete OS/Panel information \n"
                                  L"      (it can take a lot of time and disk space) \n";

} // namespace

std::wstring quoted(const std::wstring& text) {
    return quoteArgument(text);
}

// The password expressions are compiled once here, since report and the fatal path in start mask
// with them.
Informer::Informer()
    : cmdPath(VFileName::combine(getWellKnownPath(CSIDL_SYSTEM, false), L"cmd.exe")),
      expressions_(informer::compilePasswordExpressions()) {}

// Read from the 32-bit registry view; setenv with 1 replaces any value the variable already had.
void Informer::readProductRoot() {
    productRoot = registry::getstr(HKEY_LOCAL_MACHINE, registry::configKey, L"PRODUCT_ROOT_D",
                                   registry::view32);
    // The panel's own environment names the product root for its tools; the command
    // interpreter's listings of "%tovix_dir%" need it.
    const std::string root = cstr(VFileName::removeTrailingSlashes(productRoot), CP_UTF8);
    ::setenv("tovix_dir", root.c_str(), 1);
}

// Paths are rewritten before masking, so the expressions match the text as shown; only masked text
// is printed or reaches the transcript.
void Informer::report(const std::wstring& text) {
    std::wstring shown = working_.shown(text);
    if (copiedFolder_ >= 0)
        shown = informer::shownThrough(shown, copiedFolder_, copiedFolderPath_, copiedFolderPath_);
    const std::wstring masked = informer::maskText(shown, expressions_.wide);
    printText(masked);
    transcript += masked + L"\n";
}

int Informer::start(int argc, wchar_t** argv) {
    try {
        int modes = 0;
        std::wstring zipPath;
        baseFolder = VFileName::combine(getWellKnownPath(CSIDL_LOCAL_APPDATA, false), L"Sorbentix");
        repositoryFolder = VFileName::combine(baseFolder, L"Informer");
        try {
            // argv[0], the program's name, is skipped; an argc of 0 gives no parameters.
            const Params params(argc > 0 ? argc - 1 : 0, argv + 1);
            params.check(nullptr, kOptions);
            if (params.has(L"-h") || params.has(L"--help")) {
                std::fputs(cstr(kUsage, CP_UTF8).c_str(), stdout);
                std::fflush(stdout);
                // Help exits before the product root is read or anything is collected.
                return 1;
            }
            if (params.has(L"-q") || params.has(L"--quiet"))
                applyQuietOutputPreset();
            zipPath = params.get(L"--zip-path", false, L"");
            if (!zipPath.empty())
                refuseForeignFolderOf(zipPath); // the archive must not land where another rules
            // With no archive, the repository is the only result, so it is kept.
            if (params.has(L"--nozip"))
                noZip = noClear = true;
            if (params.has(L"--noclear"))
                noClear = true;
            const wchar_t* names[] = {L"--brief", L"--middle", L"--full"};
            // The level index is the mode: 0 brief, 1 middle, 2 full; modes counts how many of
            // them were given.
            for (int level = 0; level < 3; ++level)
                if (params.has(names[level])) {
                    mode = level;
                    ++modes;
                }
            // For example --brief --full gives modes 2, so start prints the error and returns 2.
            if (modes > 1)
                throw vexception(L"--brief, --middle and --full options cannot be combined",
                                 VPLACE(L"", "Informer::start"));
        } catch (const vexception& e) {
            printText(L"ERROR: " + e.toString());
            return 2;
        }

        readProductRoot();
        informer::installInterruptionHandler();
        // Refused before anything is collected when another user could reach into it.
        working_.hold(getWellKnownPath(CSIDL_LOCAL_APPDATA, false));
        // This path is what the masking walk and the archiver are given for the repository.
        reachedRepository_ = working_.reached(L"Informer");
        printfHeader();
        // Cleaning first removes an earlier run's repository, so makeRepository creates a new one.
        cleanRepository();
        makeRepository();
        collectSystem();
        collectProduct();
        if (mode == 2)
            collectDatabase();
        collectRegistry();
        collectMigrationAgent();
        // Masking precedes the transcript and the archive, so both are made from masked files.
        hidePasswordsFromAllFiles();
        // On a signal, footer and transcript are written but no archive is made, and the
        // repository is kept.
        if (const int signal = informer::interruptionSignal(); signal != 0) {
            report(format(L"Interrupted by signal %d: the remaining items were skipped. The "
                          L"collected information is kept in:\n",
                          signal) +
                   repositoryFolder);
            printfFooter();
            writeTranscriptFile();
            return 3;
        }
        writeTranscriptFile();
        bool archived = true;
        if (!noZip)
            archived = makeZipArchive(zipPath);
        // The repository is removed only after an archive was made; a failed archive leaves the
        // collected files in place.
        if (!noClear && archived)
            cleanRepository();
        printfFooter();
        // Written again after the footer, so the kept transcript includes it; a cleaned repository
        // has no transcript to update.
        if (noClear || !archived)
            writeTranscriptFile();
        return archived ? 0 : 3;
    } catch (...) {
        // The description is masked and printed but not added to the transcript.
        const std::wstring text = informer::describeCaught(L"FATAL EXCEPTION", L"FATAL EXCEPTION.");
        printText(informer::maskText(working_.shown(text), expressions_.wide));
        return 3;
    }
}

void Informer::printfHeader() {
    static const wchar_t* const modeLines[] = {
        L"Brief collecting mode...\n",
        L"Middle collecting mode. It can take a few minutes...\n",
        L"Full collecting mode.\nNOTE: It can take a lot of time and disk space.\nUse Ctrl-Break "
        L"to abort execution if you do not want to continue...\n",
    };
    // Checked before modeLines is indexed, so no value outside 0 to 2 reads past the array.
    if (mode < 0 || mode > 2)
        throw vexception(L"Unknown Informer mode.", VPLACE(L"", "Informer::printfHeader"));
    report(std::wstring(L"Tovix logs/information collecting utility\n") + modeLines[mode] +
           L"Repository folder:\n" + repositoryFolder);
    // The footer's execution time counts from here, after the header is reported.
    startTime = VDateTime::now();
}

void Informer::cleanRepository() {
    struct stat entry;
    // fstatat does not follow a link here; when nothing stands at "Informer", there is nothing to
    // clean.
    if (::fstatat(working_.folder().descriptor(), "Informer", &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    report(L"Cleaning information repository...");
    // An empty failure text means the tree was removed.
    const std::string failure = working_.folder().removeTree("Informer");
    if (!failure.empty())
        throw vexception(L"The information repository cannot be removed: " + wstr(failure, CP_UTF8),
                         VPLACE(L"", "Informer::cleanRepository"));
}

void Informer::makeRepository() {
    // openOwnWithin returns an empty text when the repository was opened, otherwise the reason for
    // refusing.
    const std::string refusal = repository_.openOwnWithin(working_.folder(), "Informer");
    if (!refusal.empty())
        throw vexception(wstr(refusal, CP_UTF8), VPLACE(L"", "Informer::makeRepository"));
}

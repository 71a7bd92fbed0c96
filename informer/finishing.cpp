// The end of a run: passwords masked in everything collected, the transcript file, the ZIP
// archive and the footer.
#include "informer/file_masking.h"
#include "informer/file_walk.h"
#include "informer/informer.h"
#include "informer/schema_columns.h"
#include "platform/errors.h"
#include "platform/file_removal.h"
#include "platform/file_replacement.h"
#include "platform/files.h"
#include "platform/held_folder.h"
#include "platform/own_files.h"
#include "platform/path_map.h"
#include "runtime/catch_sites.h"
#include "runtime/file_helpers.h"
#include "runtime/file_names.h"
#include "runtime/format.h"
#include "runtime/se_translator.h"
#include "runtime/text.h"
#include "runtime/text_ops.h"
#include "runtime/thread_cancelation.h"
#include "runtime/vfile.h"
#include "runtime/vfilename.h"

#include <cerrno>
#include <cstring>
#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

void Informer::hidePasswordsFromAllFiles() {
    std::vector<std::wstring> files;
    informer::listFilesBelow(reachedRepository_, files);
    // The panel database's dump may hold rows without their columns: the schema files name
    // them.
    informer::TableColumns schema;
    if (!panelDumpCopy_.empty()) {
        std::wstring problems;
        schema = informer::readSchemaColumns(productRoot, problems);
        if (!problems.empty())
            report(L"WARNING: " + problems.substr(0, problems.size() - 1));
    }
    for (const auto& path : files) {
        informer::MaskResult result;
        try {
            SeTranslatorGuard translator;
            ThreadCancelation::CancelationPoint point(1);
            result =
                informer::maskFile(path, expressions_, path == panelDumpCopy_ ? &schema : nullptr);
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            throw caughtAsVException(
                VPLACE(format(L"Hide private data from file %s failed", path.c_str()),
                       "Informer::hidePasswordsFromAllFiles"));
        }
        if (result.outcome == informer::MaskOutcome::Binary)
            report(L"Not masked (binary or compressed file): " + path);
        else if (const std::wstring masked = informer::maskedText(result); !masked.empty())
            report(L"Masked in " + path + L": " + masked);
    }
}

void Informer::writeTranscriptFile() {
    writeItemFile(repository_, L"Informer_Output.txt", transcript);
}

namespace {

// The system's text of the error for the name inside the folder, with what stands there when it
// is not a plain file of the user's ("a link of the user nobody"), for the messages that say
// what could not be done to it.
std::wstring failureAt(const platform::HeldFolder& folder, const std::string& name, int error) {
    std::string text = folder.pathOf(name) + ": " + std::strerror(error);
    struct stat entry;
    if (::fstatat(folder.descriptor(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        (!S_ISREG(entry.st_mode) || entry.st_uid != ::geteuid()))
        text += std::string(" (") +
                (S_ISDIR(entry.st_mode)   ? "a folder"
                 : S_ISLNK(entry.st_mode) ? "a link"
                 : S_ISREG(entry.st_mode) ? "a file"
                                          : "a special file") +
                " of the user " + platform::own_files::userName(entry.st_uid) + ")";
    return wstr(text, CP_UTF8);
}

} // namespace

bool Informer::makeZipArchive(const std::wstring& zipPath) {
    sectionName = L"";
    archivePath = !zipPath.empty() ? zipPath : VFileName::combine(baseFolder, L"Informer.zip");
    // The archiver makes the archive in the working folder, the user's alone, where no other user
    // can put a file for it to read or update. A given path gets it afterwards as a name: moved
    // into that path's folder, held from its check on, over whatever stands at the name.
    const platform::HeldFolder& working = working_.folder();
    const std::string made = "Informer.zip";
    const platform::HeldFolder* destination = &working;
    std::string name = made;
    const auto noArchive = [&]() {
        archivePath.clear();
        report(L"ERROR: no archive was made. The collected information is kept in:\n" +
               repositoryFolder);
        return false;
    };
    if (!zipPath.empty()) {
        const std::string refusal =
            givenArchiveFolder_.openFolderOf(platform::windowsToNativePath(archivePath), name,
                                             platform::HeldFolder::LastOwner::User);
        if (!refusal.empty() && errno != ENOENT)
            throw vexception(wstr(refusal, CP_UTF8), VPLACE(L"", "Informer::makeZipArchive"));
        if (!refusal.empty()) { // a missing folder
            report(L"ERROR: " + wstr(refusal, CP_UTF8));
            return noArchive();
        }
        destination = &givenArchiveFolder_;
    }
    const auto removeArchive = [](const platform::HeldFolder& folder, const std::string& file) {
        if (!folder.remove(file))
            throw vexception(L"Unable to remove ZIP file: " + failureAt(folder, file, errno),
                             VPLACE(L"", "Informer::makeZipArchive"));
    };
    // An old archive at the name goes first: a run that makes none leaves none there.
    removeArchive(*destination, name);
    removeArchive(working, made);
    reachedArchive_ = informer::reachedThrough(working, wstr(made, CP_UTF8));
    runItem(0, L"Informer_zip_output", VFileName::combine(productRoot, L"admin\\bin\\7z.exe"),
            L"a -tzip " + quoted(reachedArchive_) + L" " + quoted(reachedRepository_), true, false);

    // 7-Zip's exit code decides: 0 done, 1 done with warnings, anything else no archive.
    if (lastExitCode_ == 1) {
        noClear = true;
        report(L"WARNING: the archiver reported warnings; the archive may lack files. The "
               L"collected information is kept in:\n" +
               repositoryFolder);
    } else if (lastExitCode_ != 0) {
        removeArchive(working, made);
    }
    if (!fileExist(reachedArchive_) || (lastExitCode_ != 0 && lastExitCode_ != 1))
        return noArchive();
    if (!platform::moveReplacing(working, made, *destination, name, 0600))
        throw vexception(L"Unable to put the ZIP file at " + failureAt(*destination, name, errno) +
                             L"; it is kept as " + VFileName::combine(baseFolder, L"Informer.zip"),
                         VPLACE(L"", "Informer::makeZipArchive"));
    reachedArchive_ = informer::reachedThrough(*destination, wstr(name, CP_UTF8));
    return true;
}

std::wstring informer::maskedText(const MaskResult& result) {
    std::wstring text = result.rows;
    if (result.lines != 0)
        text += (text.empty() ? L"" : L"; ") + std::to_wstring(result.lines) +
                (result.lines == 1 ? L" line" : L" lines");
    return text;
}

std::wstring informer::footerText(std::int64_t seconds, const std::wstring& archivePath,
                                  std::uint64_t archiveSize) {
    std::wstring text =
        format(L"\nExecution time: %02d:%02d:%02d.\n", static_cast<int>(seconds / 3600),
               static_cast<int>(seconds % 3600 / 60), static_cast<int>(seconds % 60));
    if (archivePath.empty())
        return text;
    text += L"\nRepository archive file path:\n" + archivePath + L"\n";
    text += L"\nRepository archive file size: ";
    const auto size = static_cast<double>(archiveSize);
    return text + (archiveSize / 1024 / 1024 != 0 ? format(L"%.2f Mb.", size / 1048576)
                                                  : format(L"%.2f Kb.", size / 1024));
}

void Informer::printfFooter() {
    const std::int64_t seconds = (VDateTime::now() - startTime) / 10'000'000;
    report(informer::footerText(seconds, archivePath,
                                archivePath.empty() ? 0 : fileSize(reachedArchive_)));
}

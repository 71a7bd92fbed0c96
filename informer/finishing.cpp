// The end of a run: passwords masked in everything collected, the transcript file, the ZIP
// archive and the footer.
#include "informer/file_masking.h"
#include "informer/file_walk.h"
#include "informer/informer.h"
#include "informer/schema_columns.h"
#include "platform/errors.h"
#include "platform/file_removal.h"
#include "platform/files.h"
#include "platform/held_folder.h"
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
#include <cxxabi.h>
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

bool Informer::makeZipArchive(const std::wstring& zipPath) {
    sectionName = L"";
    archivePath = !zipPath.empty() ? zipPath : VFileName::combine(baseFolder, L"Informer.zip");
    // The archive's folder is held from its check on: the archive is made and removed inside
    // it, named through this process's descriptor of it, whatever another user does to its path.
    const platform::HeldFolder* folder = &working_.folder();
    std::string name = "Informer.zip";
    if (!zipPath.empty()) {
        const std::string refusal =
            givenArchiveFolder_.openFolderOf(platform::windowsToNativePath(archivePath), name,
                                             platform::HeldFolder::LastOwner::User);
        folder = refusal.empty() ? &givenArchiveFolder_ : nullptr;
        if (!refusal.empty() && errno != ENOENT) // a missing folder is the archiver's to report
            throw vexception(wstr(refusal, CP_UTF8), VPLACE(L"", "Informer::makeZipArchive"));
    }
    reachedArchive_ =
        folder != nullptr ? informer::reachedThrough(*folder, wstr(name, CP_UTF8)) : archivePath;
    const auto removeArchive = [&]() {
        if (folder != nullptr && !folder->remove(name))
            throw vexception(L"Unable to remove ZIP file: " + archivePath + L": " +
                                 wstr(std::strerror(errno), CP_UTF8),
                             VPLACE(L"", "Informer::makeZipArchive"));
    };
    removeArchive();
    runItem(0, L"Informer_zip_output", VFileName::combine(productRoot, L"admin\\bin\\7z.exe"),
            L"a -tzip " + quoted(reachedArchive_) + L" " + quoted(reachedRepository_), true, false);

    // 7-Zip's exit code decides: 0 done, 1 done with warnings, anything else no archive.
    if (lastExitCode_ == 1) {
        noClear = true;
        report(L"WARNING: the archiver reported warnings; the archive may lack files. The "
               L"collected information is kept in:\n" +
               repositoryFolder);
    } else if (lastExitCode_ != 0) {
        removeArchive();
    }
    if (!fileExist(reachedArchive_) || (lastExitCode_ != 0 && lastExitCode_ != 1)) {
        archivePath.clear();
        report(L"ERROR: no archive was made. The collected information is kept in:\n" +
               repositoryFolder);
        return false;
    }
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

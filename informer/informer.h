// informer: collects system, panel, database, registry and migration-agent information into a
// repository folder, masks the passwords in it, writes a transcript of what it printed and
// packs the folder into a ZIP archive.
#pragma once

#include "informer/file_masking.h"
#include "informer/password_patterns.h"
#include "informer/working_folder.h"
#include "platform/held_folder.h"
#include "runtime/console_app.h"
#include "runtime/vdatetime.h"

#include <cstdint>
#include <string>

class Informer : public vconsoleapp {
public:
    Informer();

    // The whole run; the exit code: 0 done, 1 help shown, 2 option error, 3 fatal error, no
    // archive made or interrupted (the collection is then kept). Help and option errors need
    // no configuration.
    int start(int argc, wchar_t** argv) override;

    // Collection items (item_runner.cpp).
    int runItem(int level, const std::wstring& name, const std::wstring& tool,
                const std::wstring& arguments, bool addExtension, bool regExport);
    // Returns the path of the copy.
    std::wstring copyFileItem(int level, const std::wstring& name, const std::wstring& sourcePath);
    void copyFolderItem(int level, const std::wstring& name, const std::wstring& sourceFolder,
                        const std::wstring& destinationName, const std::wstring& mask,
                        const std::wstring& excludeList);
    // After a folder copy that left destination without a file: an error in the transcript when
    // the source (folder and mask) holds a file the copy should have taken.
    void reportMissedFiles(const std::wstring& source, const std::wstring& mask,
                           const std::wstring& excludeList, const std::wstring& destination);
    static std::wstring findNewestFile(const std::wstring& folder, const std::wstring& mask);

    // Sections (sections.cpp).
    void collectSystem();
    void collectProduct();
    void collectDatabase();
    void collectRegistry();
    void collectMigrationAgent();

    // Masking, transcript, archive, footer (finishing.cpp).
    void hidePasswordsFromAllFiles();
    void writeTranscriptFile();
    // false when no archive could be made.
    bool makeZipArchive(const std::wstring& zipPath);
    void printfFooter();

    void printfHeader();
    // Removes the collection folder when it is there (by descriptor, following no link).
    void cleanRepository();

    // Prints the text (passwords masked) and appends it to the transcript.
    void report(const std::wstring& text);

    bool noZip = false;
    bool noClear = false;
    std::int32_t mode = 1;
    std::wstring cmdPath;
    std::wstring productRoot;
    std::int32_t itemCounter = 0;
    std::wstring baseFolder;
    std::wstring repositoryFolder;
    std::wstring sectionName;
    std::wstring archivePath;
    std::wstring transcript;
    VDateTime startTime;

private:
    // The product root from the configuration key (raises when it is missing), also given to
    // the tools as %tovix_dir%.
    void readProductRoot();
    // The collection folder made anew, the user's alone, inside the working folder.
    void makeRepository();
    // The section's folder as the tools reach it.
    std::wstring sectionFolder() const;
    // The section's folder, made inside the collection folder when missing.
    const platform::HeldFolder& heldSectionFolder();
    // The exit code of the last item's program; -1 when it gave none (not started, stopped).
    long lastExitCode_ = -1;
    // The item's progress line, then why its file or folder was not copied: a link another user
    // could have planted on its way (plantedLink), else the error of its opening.
    void reportNotCopied(const std::wstring& name, const std::wstring& source,
                         const std::string& plantedLink, int error);
    // The text, with CR LF line ends, as a new file of that name in the folder.
    void writeItemFile(const platform::HeldFolder& folder, const std::wstring& name,
                       const std::wstring& text);

    // Sorbentix, held; the collection folder and the section's folder inside it, held; the
    // folder --zip-path names, held; the collection folder and the archive as the tools reach
    // them.
    informer::WorkingFolder working_;
    platform::HeldFolder repository_;
    platform::HeldFolder section_;
    platform::HeldFolder givenArchiveFolder_;
    std::wstring reachedRepository_;
    std::wstring reachedArchive_;
    // While a folder is copied: its descriptor, through which the copy reaches it, and its path
    // as given, which the transcript shows instead.
    int copiedFolder_ = -1;
    std::wstring copiedFolderPath_;

    informer::PasswordExpressions expressions_;
    // The copy of the panel database's dump; empty when none was taken.
    std::wstring panelDumpCopy_;
};

// Quoted for a command line where the text needs it (the command-line helpers' quoting).
std::wstring quoted(const std::wstring& text);

namespace informer {

// What masking a file did, for the transcript: "2 values in the rows of cl_param; 1 line";
// empty when it changed nothing.
std::wstring maskedText(const MaskResult& result);

// The footer: the run's time, and the archive's path and size (in Kb below 1 Mb) when there
// is an archive.
std::wstring footerText(std::int64_t seconds, const std::wstring& archivePath,
                        std::uint64_t archiveSize);

} // namespace informer

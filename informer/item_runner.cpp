// Collection items: one outside program whose output becomes a file of the section folder, or
// a file or folder copied into it by the command interpreter.
#include "informer/caught_text.h"
#include "informer/file_walk.h"
#include "informer/informer.h"
#include "informer/interruption.h"
#include "informer/tool_runner.h"
#include "informer/working_folder.h"
#include "platform/descriptor.h"
#include "platform/file_removal.h"
#include "platform/files.h"
#include "platform/held_folder.h"
#include "platform/own_files.h"
#include "platform/path_map.h"
#include "runtime/file_helpers.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/text_ops.h"
#include "runtime/vfile.h"
#include "runtime/vfile_finder.h"
#include "runtime/vfilename.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::wstring withCrLf(const std::wstring& text) {
    return replaceAll(replaceAll(text, L"\r\n", L"\n"), L"\n", L"\r\n");
}

// A path as the copy compares it with the exclude list's parts (Windows-form folders such as
// "\\var\\apspackages\\"): lower case, backslashes.
std::wstring comparablePath(std::wstring path) {
    std::transform(path.begin(), path.end(), path.begin(), ::towlower);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

// The exclude list's parts, written for the paths below the folder's own path `own`, as they
// match the same files below `reached`, the path the copy walks the folder by: a part is a piece
// of the path, so one that names folders of `own` itself ("\\Tovix\\billing\\" below a
// product root "...\\Tovix") takes the part below it after `reached`, and one that lies within
// `own` leaves out everything.
std::wstring excludesBelow(const std::wstring& excludeList, const std::wstring& own,
                           const std::wstring& reached) {
    const std::wstring ownPath = comparablePath(own);
    const std::wstring reachedPath = comparablePath(reached);
    std::wstring translated;
    for (const auto& given : split(excludeList, L"\n")) {
        const std::wstring part = comparablePath(given);
        if (part.empty())
            continue;
        translated += part + L"\n";
        if (ownPath.find(part) != std::wstring::npos) {
            translated += reachedPath + L"\\\n";
            continue;
        }
        for (std::size_t inOwn = 1; inOwn < part.size(); ++inOwn)
            if (ownPath.size() >= inOwn &&
                ownPath.compare(ownPath.size() - inOwn, inOwn, part, 0, inOwn) == 0)
                translated += reachedPath + part.substr(inOwn) + L"\n";
    }
    return translated;
}

} // namespace

std::wstring Informer::sectionFolder() const {
    return VFileName::combine(reachedRepository_, sectionName);
}

const platform::HeldFolder& Informer::heldSectionFolder() {
    if (sectionName.empty())
        return repository_;
    const std::string name = cstr(sectionName, CP_UTF8);
    if (section_.path() != repository_.pathOf(name)) {
        const std::string refusal = section_.openOwnWithin(repository_, name);
        if (!refusal.empty())
            throw vexception(wstr(refusal, CP_UTF8), VPLACE(L"", "Informer::heldSectionFolder"));
    }
    return section_;
}

void Informer::writeItemFile(const platform::HeldFolder& folder, const std::wstring& name,
                             const std::wstring& text) {
    const std::string file = cstr(name, CP_UTF8);
    const int fd = folder.createFresh(file, 0600, O_WRONLY);
    const bool written = fd >= 0 && platform::own_files::writeAll(fd, cstr(withCrLf(text), CP_ACP));
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (!written)
        throw vexception(wstr(folder.pathOf(file) + ": " + std::strerror(error), CP_UTF8),
                         VPLACE(L"", "Informer::writeItemFile"));
}

int Informer::runItem(int level, const std::wstring& name, const std::wstring& tool,
                      const std::wstring& arguments, bool addExtension, bool regExport) {
    lastExitCode_ = -1;
    if (mode < level || informer::interruptionSignal() != 0)
        return 0;
    try {
        const std::wstring extension = tool == L"reg" && regExport ? L".reg" : L".txt";
        const std::wstring fileName = addExtension ? name + extension : name;
        const std::wstring folder = sectionFolder();
        const std::wstring outputPath = VFileName::combine(folder, fileName);
        ++itemCounter;
        report(format(L"%02d. %s...", itemCounter, fileName.c_str()));
        const platform::HeldFolder& held = heldSectionFolder();
        const std::wstring commandArguments =
            addExtension && regExport ? replaceAll(arguments, L"#FILE_PATH_NAME#", outputPath)
                                      : arguments;

        DWORD exitCode = 0;
        std::wstring output;
        std::wstring failure; // why the tool gave no exit code
        try {
            output =
                execExtUtil(tool, commandArguments, true, &exitCode, L"", L"", toolTimeoutMs());
        } catch (const ToolStoppedException& e) {
            output = e.output;
            failure = e.message();
        } catch (const vexception& e) {
            failure = e.toString();
        }
        if (failure.empty())
            lastExitCode_ = static_cast<long>(exitCode);
        output = replaceAll(output, L"\r\n", L"\n");
        if (!failure.empty() || exitCode != 0) {
            const std::wstring reason =
                failure.empty() ? format(L"ERROR: Cannot execute command with error code: %d.",
                                         static_cast<int>(exitCode))
                                : L"ERROR: " + failure;
            output = format(L"%s\nCommand line: %s %s\nOutput: %s", reason.c_str(), tool.c_str(),
                            commandArguments.c_str(), output.c_str());
            report(output);
        }
        if (addExtension && !regExport) // the tool's names of the collection as the user knows them
            writeItemFile(held, fileName, working_.shown(output));
    } catch (...) {
        report(informer::describeCaught(L"ERROR", L"UNEXPECTED ERROR."));
    }
    return 0;
}

std::wstring Informer::copyFileItem(int level, const std::wstring& name,
                                    const std::wstring& sourcePath) {
    const std::wstring destination =
        VFileName::combine(sectionFolder(), sectionName + L"-" + VFileName::fileName(sourcePath));
    if (mode < level || informer::interruptionSignal() != 0)
        return destination;
    // Its %NAME% references expanded, as the copy command expands its arguments.
    const std::wstring path = VFileName::expandEnvironmentStrings(sourcePath);
    // The file is opened here, through no link that another user could have planted (a link in
    // a folder of theirs or one they may write leads wherever they like, to root's files too),
    // without waiting (a FIFO has no writer, a device may act on an open), and copied from this
    // very descriptor when it is a plain file: never opened again by its name, which another user
    // may have pointed elsewhere meanwhile.
    std::string plantedLink;
    const platform::Descriptor file(platform::openWithoutPlantedLink(
        platform::windowsToNativePath(path), O_NONBLOCK, plantedLink));
    const int error = errno;
    struct stat opened {};
    if (file.get() >= 0 && ::fstat(file.get(), &opened) == 0 && S_ISREG(opened.st_mode))
        runItem(level, name, cmdPath,
                L"/c COPY /Y " + quoted(informer::descriptorPath(file.get())) + L" " +
                    quoted(destination),
                false, false);
    else
        reportNotCopied(name, path, plantedLink, file.get() >= 0 ? EINVAL : error);
    return destination;
}

void Informer::reportNotCopied(const std::wstring& name, const std::wstring& source,
                               const std::string& plantedLink, int error) {
    ++itemCounter;
    report(format(L"%02d. %s...", itemCounter, name.c_str()));
    if (!plantedLink.empty())
        report(L"Not copied: a link in a folder another user may write: " +
               wstr(plantedLink, CP_UTF8));
    else if (error == EINVAL)
        report(L"Not copied, not a regular file: " + source);
    else
        report(L"Not copied: " + source + L": " + wstr(std::strerror(error), CP_UTF8));
}

void Informer::copyFolderItem(int level, const std::wstring& name, const std::wstring& sourceFolder,
                              const std::wstring& destinationName, const std::wstring& mask,
                              const std::wstring& excludeList) {
    const std::wstring destination = VFileName::combine(
        sectionFolder(), sectionName + L"-" + VFileName::fileName(destinationName));
    if (mode < level || informer::interruptionSignal() != 0)
        return;
    // The folder is opened here, through no link that another user could have planted, and the
    // copy walks this very folder, reached through this process's descriptor of it: whatever
    // another user does to its path meanwhile, nothing is copied from elsewhere. The transcript
    // names it by its path, and the exclude list leaves out what it names below that path.
    const std::wstring folderPath =
        VFileName::removeTrailingSlashes(VFileName::expandEnvironmentStrings(sourceFolder));
    std::string plantedLink;
    const platform::Descriptor folder(platform::openFolderWithoutPlantedLink(
        platform::windowsToNativePath(folderPath), plantedLink));
    if (folder.get() < 0) {
        reportNotCopied(name, folderPath, plantedLink, errno);
        return;
    }
    struct Shown {
        Informer& informer;
        ~Shown() { informer.copiedFolder_ = -1; }
    } const shown{*this};
    copiedFolder_ = folder.get();
    copiedFolderPath_ = folderPath;

    const std::wstring reached = informer::descriptorPath(folder.get());
    const std::wstring excludes =
        excludeList.empty() ? excludeList
                            : excludesBelow(excludeList,
                                            platform::nativeToWindowsPath(
                                                platform::windowsToNativePath(folderPath)),
                                            reached);
    std::wstring excludeFile;
    std::wstring excludeOption;
    if (!excludes.empty()) {
        excludeFile = L"exclude_list.txt";
        writeItemFile(repository_, excludeFile, excludes);
        excludeOption = L" /EXCLUDE:" + quoted(VFileName::combine(reachedRepository_, excludeFile));
    }
    // The mask inside the quotes: the folder and it are one argument.
    std::wstring source = reached;
    if (!mask.empty())
        source += L"\\" + mask;
    const std::wstring arguments = L"/c xcopy /Y /I /S " + quoted(source) + L" " +
                                   quoted(VFileName::removeTrailingSlashes(destination)) +
                                   excludeOption;
    runItem(level, name, L"cmd", arguments, false, false);
    if (!excludeFile.empty())
        repository_.remove(cstr(excludeFile, CP_UTF8));
    if (informer::interruptionSignal() == 0)
        reportMissedFiles(source, mask, excludes, destination);
}

void Informer::reportMissedFiles(const std::wstring& source, const std::wstring& mask,
                                 const std::wstring& excludeList, const std::wstring& destination) {
    try {
        std::vector<std::wstring> files;
        informer::listFilesBelow(destination, files);
        if (!files.empty())
            return;
        std::vector<std::wstring> excluded;
        for (const auto& part : split(excludeList, L"\n"))
            if (!part.empty())
                excluded.push_back(comparablePath(part));
        const std::wstring folder = VFileName::removeTrailingSlashes(
            mask.empty() ? source : source.substr(0, source.size() - mask.size() - 1));
        informer::listFilesBelow(folder, files);
        for (const auto& file : files) {
            const std::wstring shown = comparablePath(file);
            if ((mask.empty() || platform::matchesWildcard(VFileName::fileName(file), mask)) &&
                std::none_of(excluded.begin(), excluded.end(), [&](const std::wstring& part) {
                    return shown.find(part) != std::wstring::npos;
                })) {
                report(L"ERROR: nothing was copied from " + source +
                       L" although it holds matching files, such as " + file);
                return;
            }
        }
    } catch (...) {
        report(informer::describeCaught(L"ERROR", L"UNEXPECTED ERROR."));
    }
}

std::wstring Informer::findNewestFile(const std::wstring& folder, const std::wstring& mask) {
    std::wstring newest;
    VFileFinder finder;
    for (bool found = finder.first(VFileName::combine(folder, mask)); found;
         found = finder.next()) {
        if (finder.isDirectory() || finder.isDots())
            continue;
        if (finder.fileName() > newest)
            newest = finder.fileName();
    }
    return newest;
}

// Stand-in of the command interpreter: "cmd /c" with the commands the collector uses: COPY,
// XCOPY, DIR and SET. Arguments arrive split by the Windows rules; %NAME% references are
// expanded first. File names are Windows-form paths.
#include "platform/files.h"
#include "platform/text.h"
#include "standins/wintools/file_tree.h"
#include "standins/wintools/tool_support.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

// setCommand walks this environment array directly.
extern char** environ;

namespace {

using wintools::fail;
using wintools::print;
using wintools::sameOption;

// "/S", "/EXCLUDE:C:\list.txt", "/EXCLUDE:/tmp/list.txt"; not a native path such as "/tmp/x".
bool isSwitch(const std::wstring& argument) {
    // A switch starts with '/' and has no further '/' before its first ':' (or in the whole text
    // when there is no ':'). "/EXCLUDE:/tmp/list.txt" qualifies, because only "/EXCLUDE" is
    // checked. "/tmp/x" does not, because of the '/' at index 4. A lone "/" is never a switch.
    return argument.size() > 1 && argument[0] == L'/' &&
           argument.substr(0, argument.find(L':')).find(L'/', 1) == std::wstring::npos;
}

// The remaining names keep their order, so callers can take the first as the source and the second
// as the target.
std::vector<std::wstring> withoutSwitches(const std::vector<std::wstring>& arguments) {
    std::vector<std::wstring> rest;
    for (const auto& argument : arguments)
        if (!isSwitch(argument))
            rest.push_back(argument);
    return rest;
}

// COPY takes exactly one source and one target once switches are dropped. When the target is an
// existing folder, the source's last path part is appended: copying /a/b.txt into /dst gives
// /dst/b.txt.
int copyCommand(const std::vector<std::wstring>& arguments) {
    const auto names = withoutSwitches(arguments);
    if (names.size() != 2)
        return fail(L"The syntax of the command is incorrect.", 1);
    std::string target = wintools::nativePath(names[1]);
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        target += "/" + wintools::nativePath(names[0]).substr(
                            wintools::nativePath(names[0]).find_last_of('/') + 1);
    // The message is chosen from errno as the failed copy left it: ENOENT reports a missing file,
    // EINVAL a file that is not regular, and anything else "Access is denied."
    if (!wintools::copyRegularFile(wintools::nativePath(names[0]), target))
        return fail(errno == ENOENT   ? L"The system cannot find the file specified."
                    : errno == EINVAL ? L"Not copied, not a regular file: " + names[0]
                                      : L"Access is denied.",
                    1);
    print(L"        1 file(s) copied.\n");
    return 0;
}

// One job is shared by every recursive copyTree call, so the mask, the exclude parts, the copy
// count and the failure flag cover the whole tree.
struct XcopyJob {
    std::wstring mask = L"*";
    std::vector<std::wstring> excluded; // lower-case parts of Windows-form paths
    int copied = 0;
    bool failed = false;
};

// The parts of the exclude file are Windows-form ("\\var\\apspackages\\"): a path shown in
// native form is compared with its slashes as backslashes.
bool isExcluded(const XcopyJob& job, const std::wstring& shownPath) {
    std::wstring lowered = shownPath;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), ::towlower);
    std::replace(lowered.begin(), lowered.end(), L'/', L'\\');
    for (const auto& part : job.excluded)
        if (!part.empty() && lowered.find(part) != std::wstring::npos)
            return true;
    return false;
}

// Links are skipped, both files and folders. Folders are entered only with /S, and the mask and
// exclusions apply only to files. The target folder is created just before the first file that is
// copied into it, so folders with no matching file are never created. An unreadable folder marks
// the job failed and copies nothing from it.
void copyTree(XcopyJob& job, const wintools::OpenFolder& source, const std::string& target,
              bool recurse) {
    bool readable = true;
    const auto entries = source.entries(&readable);
    if (!readable) {
        print(L"Access denied, folder not copied - " + wintools::windowsPath(source.path()) +
              L"\n");
        job.failed = true;
        return;
    }
    for (const auto& entry : entries) {
        if (entry.link)
            continue;
        const std::string name = entry.path.substr(entry.path.find_last_of('/') + 1);
        if (entry.folder) {
            if (recurse)
                copyTree(job, wintools::OpenFolder(source, name), target + "/" + name, recurse);
            continue;
        }
        const std::wstring shown = wintools::windowsPath(entry.path);
        if (!platform::matchesWildcard(platform::utf8ToWide(name), job.mask) ||
            isExcluded(job, shown))
            continue;
        if (!entry.regular) {
            print(L"Not copied, not a regular file - " + shown + L"\n");
            job.failed = true;
            continue;
        }
        // makeFolders runs before each copy. Either step failing prints one line, marks the job
        // failed, and lets the loop go on with the next entry.
        if (!wintools::makeFolders(target) || !source.copyFile(name, target + "/" + name)) {
            print((errno == EINVAL ? L"Not copied, not a regular file - " : L"Access denied - ") +
                  shown + L"\n");
            job.failed = true;
            continue;
        }
        print(shown + L"\n");
        ++job.copied;
    }
}

// Trailing CR and LF are stripped, so both line-ending styles work, and each part is lowercased to
// match isExcluded. A line longer than the 4096-byte buffer is read in pieces, each kept as a part
// of its own.
bool readExcludeFile(XcopyJob& job, const std::wstring& file) {
    FILE* list = std::fopen(wintools::nativePath(file).c_str(), "r");
    if (list == nullptr)
        return false;
    char line[4096];
    while (std::fgets(line, sizeof line, list) != nullptr) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        std::wstring part = platform::utf8ToWide(text);
        std::transform(part.begin(), part.end(), part.begin(), ::towlower);
        job.excluded.push_back(part);
    }
    std::fclose(list);
    return true;
}

// Switches are read before the names, so "/S" and "/EXCLUDE:" may stand anywhere. "/EXCLUDE:" with
// nothing after it is not read as an exclude file, because of the length test.
int xcopyCommand(const std::vector<std::wstring>& arguments) {
    XcopyJob job;
    bool recurse = false;
    for (const auto& argument : arguments) {
        if (sameOption(argument, L"/S"))
            recurse = true;
        else if (argument.size() > 9 && sameOption(argument.substr(0, 9), L"/EXCLUDE:") &&
                 !readExcludeFile(job, argument.substr(9)))
            return fail(L"Can't read file: " + argument.substr(9) + L"\n\n0 File(s) copied", 4);
    }
    const auto names = withoutSwitches(arguments);
    if (names.size() != 2)
        return fail(L"Invalid number of parameters", 4);
    std::string source = wintools::nativePath(names[0]);
    // The mask is the last part of the path, whichever separator stands before it.
    const std::size_t separator = source.find_last_of("/\\");
    const std::string last = source.substr(separator + 1);
    if (last.find_first_of("*?") != std::string::npos) {
        job.mask = platform::utf8ToWide(last);
        source.erase(separator == std::string::npos ? 0 : separator);
        if (source.empty())
            source = separator == 0 ? "/" : ".";
    }
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(L"File not found - " + names[0] + L"\n0 File(s) copied", 4);
    copyTree(job, wintools::OpenFolder(source), wintools::nativePath(names[1]), recurse);
    print(std::to_wstring(job.copied) + L" File(s) copied\n");
    // The exit code is 4 when any file or folder failed, 1 when nothing matched, and 0 otherwise.
    return job.failed ? 4 : job.copied == 0 ? 1 : 0;
}

// All entries of a folder are printed before any subfolder is entered, and linked folders are not
// followed. An unreadable folder prints its denial line and still lists whatever entries came
// back.
void listTree(const wintools::OpenFolder& folder) {
    bool readable = true;
    const auto entries = folder.entries(&readable);
    if (!readable)
        print(L"Access is denied - " + wintools::windowsPath(folder.path()) + L"\n");
    for (const auto& entry : entries)
        print(wintools::windowsPath(entry.path) + L"\n");
    for (const auto& entry : entries)
        if (entry.folder && !entry.link)
            listTree(wintools::OpenFolder(folder, entry.path.substr(entry.path.rfind('/') + 1)));
}

// Without a name, the current folder is listed. Trailing slashes are trimmed, so "/tmp//" becomes
// "/tmp", but a lone "/" is kept.
int dirCommand(const std::vector<std::wstring>& arguments) {
    const auto names = withoutSwitches(arguments);
    std::string folder = names.empty() ? std::string(".") : wintools::nativePath(names[0]);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(L"File Not Found", 1);
    listTree(wintools::OpenFolder(folder));
    return 0;
}

// Each variable is printed as its NAME=value text, sorted without regard to case.
int setCommand() {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry)
        variables.emplace_back(*entry);
    std::sort(variables.begin(), variables.end(), [](const std::string& a, const std::string& b) {
        return ::strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    for (const auto& variable : variables)
        print(platform::utf8ToWide(variable) + L"\n");
    return 0;
}

} // namespace

// The first argument must be "/c" and the second names the command. Everything after that goes to
// the command unchanged, after %NAME% expansion.
int main(int argc, char** argv) {
    const auto arguments = wintools::expandedArguments(argc, argv);
    if (arguments.size() < 2 || !sameOption(arguments[0], L"/c"))
        return fail(L"Only \"/c command\" is supported.", 1);
    const std::wstring& command = arguments[1];
    const std::vector<std::wstring> rest(arguments.begin() + 2, arguments.end());
    if (sameOption(command, L"copy"))
        return copyCommand(rest);
    if (sameOption(command, L"xcopy"))
        return xcopyCommand(rest);
    if (sameOption(command, L"dir"))
        return dirCommand(rest);
    if (sameOption(command, L"set"))
        return setCommand();
    return fail(L"'" + command +
                    L"' is not recognized as an internal or external command,\n"
                    L"operable program or batch file.",
                1);
}

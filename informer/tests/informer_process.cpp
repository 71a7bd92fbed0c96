/*
 * Test helpers that build a small product installation in a folder, run the informer program or
 * 7-Zip as child processes with their output captured, and read the resulting files back.
 * InformerSandbox's constructor lays out root, home and appData, copies tool programs into root,
 * writes a version file and two home files, and sets environment variables through ScopedEnv
 * objects kept in env_. When ownRegistry is set it also installs a registry whose product root and
 * home directory point into the sandbox, written native or in Windows form as rootForm says.
 * Archive listing and unpacking run 7-Zip and throw with its output on a nonzero exit code.
 */
#include "informer/tests/informer_process.h"

#include "platform/command_line.h"
#include "platform/path_map.h"
#include "platform/text.h"
#include "sysint/vexecutil.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace informer::test {

std::string windowsPath(const std::string& native) {
    return platform::wideToUtf8(platform::nativeToWindowsPath(native));
}

// Quotes a string for a .reg file: each backslash and double quote gets a backslash before it, so
// C:\a"b becomes "C:\\a\"b".
std::string regString(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        escaped += c;
    }
    return "\"" + escaped + "\"";
}

namespace {

// Started with its output captured; once readyFile exists, the signal is sent to it.
RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& folder = "", const std::string& readyFile = "",
                     int signal = 0) {
    // vexecutil takes one command line, so each argument is quoted by Windows rules and the
    // results are joined with single spaces.
    std::wstring line;
    for (const auto& argument : arguments) {
        if (!line.empty())
            line += L' ';
        line += platform::quoteWindowsArgument(platform::utf8ToWide(argument));
    }
    vexecutil child;
    child.application = platform::utf8ToWide(program);
    child.arguments = line;
    // Standard error is merged into standard output, so RunResult::output holds both in the order
    // the child wrote them.
    child.captureStdout = child.stderrToStdout = true;
    child.currentDirectory = platform::utf8ToWide(folder);
    child.start();
    // With a signal, the readiness file is polled every 20 ms and the signal goes to the child's
    // process id only after that file appears.
    if (signal != 0) {
        // Waits as long as it takes: the file comes, or the test's own time limit ends it.
        while (!fs::exists(readyFile))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::kill(static_cast<pid_t>(child.processInformation.dwProcessId), signal);
    }
    RunResult result;
    // All output is read first; only then is the exit awaited, with no time limit.
    result.output = child.communicate(nullptr);
    child.waitForExit(INFINITE);
    result.exitCode = static_cast<int>(child.exitCode());
    return result;
}

} // namespace

InformerSandbox::InformerSandbox(bool ownRegistry, RootForm rootForm, const std::string& rootFolder)
    : rootFolder_(rootFolder), rootForm_(rootForm) {
    fs::create_directories(root() + "/admin/bin");
    fs::create_directories(root() + "/bin");
    fs::create_directories(root() + "/admin/logs");
    fs::create_directories(home());
    fs::create_directories(appData());
    // TOVIX_WINTOOLS_PANEL_DIR comes from the build; panel_info is copied under three names, so
    // each of those tools runs the same program.
    const std::string panel = TOVIX_WINTOOLS_PANEL_DIR;
    const auto install = [&](const std::string& from, const std::string& to) {
        fs::copy_file(panel + "/" + from, root() + "/" + to);
    };
    install("panel_info", "admin/bin/hostsurvey");
    install("panel_info", "admin/bin/bundlesetter");
    install("panel_info", "bin/repair");
    install("querytool", "admin/bin/querytool");
    install("php", "admin/bin/php");
    install("7z", "admin/bin/7z.exe");
    put("version", "12.1.9\n");
    std::ofstream(home() + "/patchroll.xml") << "<patchroll/>\n";
    std::ofstream(home() + "/rollout3.log") << "rollout done\n";
    env_.push_back(
        std::make_unique<tovix::test::ScopedEnv>("TOVIX_SYSTEM_DIR", TOVIX_WINTOOLS_SYSTEM_DIR));
    env_.push_back(std::make_unique<tovix::test::ScopedEnv>("TOVIX_LOCAL_APPDATA", appData()));
    // tovix_dir gets the root in Windows form, whatever rootForm is.
    env_.push_back(std::make_unique<tovix::test::ScopedEnv>("tovix_dir", windowsPath(root())));
    // Without ownRegistry, no registry is installed and the caller sets one up, for example from
    // registryText with its own config values.
    if (ownRegistry)
        registry = std::make_unique<tovix::test::ScopedRegistry>(registryText());
}

std::string InformerSandbox::registryPath(const std::string& native) const {
    return rootForm_ == RootForm::Native ? native : windowsPath(native);
}

std::string InformerSandbox::registryText(const std::string& configValues) const {
    // configValues goes in unchanged after PRODUCT_ROOT_D, so it must already be complete .reg
    // value lines under the Config key.
    return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix\\KDX Config\\Config]\n"
           "\"PRODUCT_ROOT_D\"=" +
           regString(registryPath(root())) + "\n" + configValues +
           "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Sorbentix\\Installer]\n"
           "\"HOMEDIR\"=" +
           regString(registryPath(home())) + "\n";
}

// Paths are relative to root; parent folders are created, and the content is written in binary so
// its bytes land exactly as given.
void InformerSandbox::put(const std::string& relative, const std::string& content) const {
    const fs::path path = root() + "/" + relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

void InformerSandbox::putScript(const std::string& relative, const std::string& body) const {
    put(relative, "#!/bin/sh\n" + body + "\n");
    // owner_all replaces the permissions with read, write and execute for the owner only, which
    // makes the script runnable.
    fs::permissions(root() + "/" + relative, fs::perms::owner_all);
}

RunResult InformerSandbox::run(const std::vector<std::string>& arguments,
                               const std::string& folder) const {
    return runProgram(INFORMER_PROGRAM, arguments, folder);
}

RunResult InformerSandbox::runAndSignal(const std::vector<std::string>& arguments,
                                        const std::string& readyFile, int signal) const {
    return runProgram(INFORMER_PROGRAM, arguments, "", readyFile, signal);
}

std::vector<std::string> InformerSandbox::archiveListing(const std::string& path) const {
    // -slt gives one "Path = ..." line per entry and -ba drops the headers; an empty path lists
    // the sandbox's own archive.
    const RunResult listing =
        runProgram("/usr/bin/7zz", {"l", "-slt", "-ba", path.empty() ? archive() : path});
    if (listing.exitCode != 0)
        throw std::runtime_error("7-Zip cannot list the archive: " + listing.output);
    std::vector<std::string> paths;
    std::istringstream lines(listing.output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Path = ", 0) == 0)
            paths.push_back(line.substr(7));
    return paths;
}

std::string InformerSandbox::unpack() const {
    const std::string target = dir.file("unpacked");
    // 7-Zip wants the output folder right after -o with no space between; -y answers every prompt
    // with yes.
    const RunResult result = runProgram("/usr/bin/7zz", {"x", "-y", "-o" + target, archive()});
    if (result.exitCode != 0)
        throw std::runtime_error("7-Zip cannot unpack the archive: " + result.output);
    return target;
}

std::string InformerSandbox::read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::map<std::string, std::string> InformerSandbox::readTree(const std::string& folder) {
    std::map<std::string, std::string> files;
    // Only regular files are kept, keyed by their path relative to folder, with their whole
    // contents as values.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = read(entry.path().string());
    return files;
}

} // namespace informer::test

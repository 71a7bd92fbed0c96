// Runs the built informer as a process over a product root of the test's own: the panel's
// utilities installed from the stand-ins, the Windows tools' folder, a registry file and a
// per-user folder of the test's own. The archive is read back with the system's 7-Zip.
#pragma once

#include "tests/support/scoped_registry.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace informer::test {

struct RunResult {
    int exitCode = -1;
    std::string output;
};

// How the registry names the product root and the installer's home: "C:\tmp\...", as on
// Windows, or "/tmp/...", as a Linux installation names them.
enum class RootForm { DriveLetter, Native };

class InformerSandbox {
public:
    // ownRegistry: false when the test writes the registry itself (registryText()); rootFolder:
    // the product root's path inside the sandbox's folder.
    explicit InformerSandbox(bool ownRegistry = true, RootForm rootForm = RootForm::DriveLetter,
                             const std::string& rootFolder = "Tovix Panel");

    // The product root (by default its name has a blank), the installer's home, the per-user
    // folder (its name has a blank).
    std::string root() const { return dir.file(rootFolder_); }
    std::string home() const { return dir.file("installer"); }
    std::string appData() const { return dir.file("app data"); }
    std::string repository() const { return appData() + "/Sorbentix/Informer"; }
    std::string archive() const { return appData() + "/Sorbentix/Informer.zip"; }

    // The registry text informer needs, with extra lines for the configuration key.
    std::string registryText(const std::string& configValues = "") const;
    // Writes a file below the product root (folders made on the way).
    void put(const std::string& relative, const std::string& content) const;
    // A script that stands in for a utility of the product root.
    void putScript(const std::string& relative, const std::string& body) const;

    // The program's output (standard output and error) and exit code; folder: its current folder.
    RunResult run(const std::vector<std::string>& arguments, const std::string& folder = "") const;
    // The same, sending the signal to the program once the file exists (a tool it runs writes
    // it).
    RunResult runAndSignal(const std::vector<std::string>& arguments, const std::string& readyFile,
                           int signal) const;

    // The paths inside the archive (7-Zip's listing): the default one, or the one at that path.
    std::vector<std::string> archiveListing(const std::string& path = "") const;
    // The archive unpacked into a new folder; returns it.
    std::string unpack() const;

    static std::string read(const std::string& path);
    // Every file below folder with its content.
    static std::map<std::string, std::string> readTree(const std::string& folder);

    // A folder of the sandbox as the registry names it.
    std::string registryPath(const std::string& native) const;

    tovix::test::ScopedTempDir dir;
    std::unique_ptr<tovix::test::ScopedRegistry> registry;

private:
    std::string rootFolder_;
    RootForm rootForm_;
    std::vector<std::unique_ptr<tovix::test::ScopedEnv>> env_;
};

// The Windows form of a native path, as the registry holds paths.
std::string windowsPath(const std::string& native);
// A .reg string value: backslashes doubled.
std::string regString(const std::string& text);

} // namespace informer::test

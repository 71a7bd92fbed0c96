// Running product utilities from a product root of the test's own: the management service
// names the root, admin\bin holds copies of child_probe, the util_exec log is switched on.
#include "platform/path_map.h"
#include "platform/text.h"
#include "runtime/tovix_log.h"
#include "standins/tovixsrv/harness.h"
#include "sysint/tovix_util.h"
#include "tests/harness/capturing_log.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

using namespace tovix::test;

namespace {

// One product root for the whole program: the client keeps the root it read first.
struct ProductRoot {
    // The fields are built in declaration order, and every later field is derived from this
    // folder, so dir must stay first.
    ScopedTempDir dir;
    std::string bin = dir.file("admin/bin");
    // This Windows form of the root is written to the registry and to the service settings, and
    // binPath builds on it.
    std::wstring windowsRoot = platform::nativeToWindowsPath(dir.path());
    // The .reg text points PRODUCT_ROOT_D at this root and sets log_util_exec_enabled to 1, which
    // is what makes execTovixUtil write the util_exec log that logLines reads.
    ScopedRegistry registry{R"([HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Tovix\KDX Config\Config]
"PRODUCT_ROOT_D")" + std::string("=\"") +
                            escaped(platform::wideToUtf8(windowsRoot)) +
                            "\"\n\"log_util_exec_enabled\"=dword:00000001\n"};
    // The service is given the same PRODUCT_ROOT_D as the registry.
    tovixsrv::ServiceProcess service{serviceConfig(windowsRoot)};

    // child_probe is copied under several names so that the name lookup can be checked: probe has
    // no extension, Upper.EXE has a capitalised extension, tool.cmd has a different extension, and
    // only64 exists only in bin64. TOVIX_SRV_CONFIG is overwritten so that the client finds this
    // service's settings.
    ProductRoot() {
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(dir.file("admin/bin64"));
        // admin\logs must exist, because the util_exec log is written there.
        std::filesystem::create_directories(dir.file("admin/logs"));
        std::filesystem::copy_file(CHILD_PROBE, bin + "/probe");
        std::filesystem::copy_file(CHILD_PROBE, bin + "/Upper.EXE");
        std::filesystem::copy_file(CHILD_PROBE, bin + "/tool.cmd");
        // MissingUtilityNamesItAsGiven expects only64 not to be found, even when bin64 is
        // preferred.
        std::filesystem::copy_file(CHILD_PROBE, dir.file("admin/bin64/only64"));
        std::filesystem::copy_file(CFGKEEPER, bin + "/cfgkeeper");
        ::setenv("TOVIX_SRV_CONFIG", service.settingsPath().c_str(), 1);
    }
    // This is static because the service field calls it during member initialisation, before the
    // constructor body runs.
    static tovixsrv::ServiceProcess::Config serviceConfig(const std::wstring& root) {
        tovixsrv::ServiceProcess::Config config;
        config.settings = {{L"PRODUCT_ROOT_D", root}};
        return config;
    }
    // Doubles every backslash for the quoted .reg value, so C:\a\b becomes C:\\a\\b. Quotes and
    // all other characters are copied unchanged.
    static std::string escaped(const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c == '\\')
                out += '\\';
            out += c;
        }
        return out;
    }
    // Returns a Windows-form path. Callers compare paths only after windowsToNativePath, so
    // separator style does not matter.
    std::wstring binPath(const std::wstring& file) const {
        return windowsRoot + L"\\admin\\bin\\" + file;
    }

    // The lines of today's util_exec log, without their time stamp, process and thread ids.
    std::vector<std::wstring> logLines() const {
        // The file name includes today's date, so each call reads the file for the date current at
        // that moment.
        const std::string path =
            dir.file("admin/logs/tovixlog_util_exec" +
                     platform::wideToUtf8(tovix::logging::currentDate()) + ".log");
        // The log is UTF-16LE and is read as raw bytes. A file that does not exist yet yields no
        // text and therefore zero lines, so "before" counts start at 0.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        std::wstring text = platform::utf16leBytesToWide(bytes.str());
        // Drops the byte order mark, so the first line still starts with execUtil( and is cut
        // correctly.
        if (!text.empty() && text.front() == 0xFEFF)
            text.erase(0, 1);
        std::vector<std::wstring> lines;
        std::wistringstream stream(text);
        for (std::wstring line; std::getline(stream, line);) {
            // getline splits only on \n, so an empty CRLF line arrives as a lone \r and is skipped
            // here.
            if (line.empty() || line == L"\r")
                continue;
            // Everything before "execUtil(" is cut. A line without it is kept whole.
            const size_t message = line.find(L"execUtil(");
            lines.push_back(message == std::wstring::npos ? line : line.substr(message));
        }
        return lines;
    }
};

// Tests dereference this without checking, so they depend on UtilEnvironment::SetUp having run.
ProductRoot* g_root = nullptr;

class UtilEnvironment : public ::testing::Environment {
public:
    void SetUp() override { g_root = new ProductRoot; }
    void TearDown() override {
        delete g_root;
        g_root = nullptr;
    }
};
// Registering during static initialisation makes gtest call SetUp before the first test. The
// result is kept only to force that call.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new UtilEnvironment);

// The tab-separated fields of a util_exec line.
std::vector<std::wstring> fields(const std::wstring& line) {
    std::vector<std::wstring> result;
    std::wistringstream stream(line);
    // getline yields no field after a final tab, so a line that ends in a tab gives one field
    // less. The Start line shows this with 4 fields.
    for (std::wstring field; std::getline(stream, field, L'\t');)
        result.push_back(field);
    return result;
}

TEST(FindUtilPath, NamesWithAndWithoutExe) {
    struct Case {
        const wchar_t* name;
        bool preferBin64;
        const wchar_t* file;
    } cases[] = {
        {L"probe", false, L"probe"},         // no probe.exe: the Linux program without ".exe"
        {L"probe.exe", false, L"probe"},     //
        {L"Upper.EXE", false, L"Upper.EXE"}, // an extension in capitals stays as written
        {L"tool.cmd", false, L"tool.cmd"},   // another extension: "tool.cmd.exe", then without
        {L"probe", true, L"probe"},          // admin\bin also when bin64 is preferred
    };
    for (const Case& c : cases) {
        // Each case resolves the name, then compares native forms of the found path and the
        // expected admin\bin file.
        const std::wstring found = findUtilPath(c.name, c.preferBin64);
        EXPECT_EQ(platform::windowsToNativePath(found),
                  platform::windowsToNativePath(g_root->binPath(c.file)))
            << platform::wideToUtf8(c.name);
    }
}

TEST(FindUtilPath, MissingUtilityNamesItAsGiven) {
    // The error text repeats the name exactly as it was passed, with no extension added or
    // removed.
    for (const auto& [name, bin64] : {std::pair{L"absent", false}, std::pair{L"only64", true}}) {
        try {
            findUtilPath(name, bin64);
            ADD_FAILURE() << "found " << platform::wideToUtf8(name);
        } catch (const vexception& e) {
            EXPECT_EQ(e.message(), L"Unable to find path of '" + std::wstring(name) + L"'");
            EXPECT_EQ(e.places().at(0).function, "findUtilPath");
        }
    }
}

TEST(ExecTovixUtil, SuccessCapturesOutputAndLogsStartAndEnd) {
    CapturingLogHandler log;
    // All tests share one log, so only the lines added after this count are checked.
    const size_t before = g_root->logLines().size();
    std::wstring output = L"stale";
    // Output and error share one capture. Everything after --args is printed one argument per
    // line, and --sleep 20 gives the End line a duration of at least 20.
    EXPECT_EQ(execTovixUtil(L"probe",
                            L"--out hello --err \" world\" --sleep 20 --args --user=u "
                            L"--password=secret",
                            &output, true, nullptr),
              0);
    // The captured output keeps the real password. Only the log text is masked.
    EXPECT_EQ(output, L"hello world--user=u\n--password=secret\n");

    const std::wstring path = findUtilPath(L"probe", false);
    // In the masked form, arguments holding "=" appear quoted, and a password value becomes *.
    const std::wstring masked =
        L"--out hello --err \" world\" --sleep 20 --args \"--user=u\" \"--password=*\"";
    EXPECT_TRUE(log.has(L"Execute " + path + L" " + masked));

    const auto lines = g_root->logLines();
    // A successful run adds exactly two lines, Start and End.
    ASSERT_EQ(lines.size(), before + 2);
    const auto start = fields(lines[before]);
    const auto end = fields(lines[before + 1]);
    ASSERT_EQ(start.size(), 4u); // the empty duration is the line's end
    EXPECT_EQ(start[0], L"execUtil(Start)");
    EXPECT_EQ(start[2], path);
    EXPECT_EQ(start[3], masked);
    ASSERT_EQ(end.size(), 5u);
    EXPECT_EQ(end[0], L"execUtil(End)");
    EXPECT_EQ(end[1], start[1]); // the running program
    EXPECT_EQ(end[3], masked);
    // The fifth field is the duration, which cannot be less than the 20 the probe slept.
    EXPECT_GE(std::stoul(end[4]), 20u);
    // The value, not the word: the test's folders may hold it.
    for (const auto& line : lines)
        EXPECT_EQ(line.find(L"=secret"), std::wstring::npos) << line;
}

TEST(ExecTovixUtil, NonZeroExitCode) {
    const size_t before = g_root->logLines().size();
    std::wstring output;
    // With the throw flag off, a non-zero code is returned rather than raised, and no End line is
    // written.
    EXPECT_EQ(execTovixUtil(L"probe", L"--out partial --exit 3", &output, false, nullptr), 3);
    EXPECT_EQ(output, L"partial");
    ASSERT_EQ(g_root->logLines().size(), before + 1); // Start only
    EXPECT_EQ(g_root->logLines().back().rfind(L"execUtil(Start)", 0), 0u);

    try {
        // With the throw flag on, the message names the utility as given (probe.exe) and masks
        // both the arguments and the output. The second place holds the resolved path.
        execTovixUtil(L"probe.exe", L"--out \"password=hunter2 and more\" --exit 255", &output,
                      true, nullptr);
        FAIL() << "no exception";
    } catch (const vexception& e) {
        EXPECT_EQ(e.message(), L"Execute probe.exe --out \"password=*\" --exit 255 failed with "
                               L"error code 255: password=* and more");
        ASSERT_EQ(e.places().size(), 2u);
        EXPECT_EQ(e.places()[0].function, "execTovixUtil");
        EXPECT_EQ(e.places()[0].text, L"");
        EXPECT_EQ(e.places()[1].text, L"Execute " + findUtilPath(L"probe", false) +
                                          L" --out \"password=*\" --exit 255");
    }
    EXPECT_EQ(output, L"password=hunter2 and more"); // the caller's copy is the real output
}

TEST(ExecTovixUtil, ChildEndedBySignalGives128PlusTheSignal) {
    // A child killed by signal 9 reports 128 + 9 = 137.
    EXPECT_EQ(execTovixUtil(L"probe", L"--signal 9", nullptr, false, nullptr), 137);
}

TEST(ExecTovixUtil, MissingUtility) {
    std::wstring output = L"stale";
    // Without throwing, a missing utility gives -1 and clears the caller's output.
    EXPECT_EQ(execTovixUtil(L"absent", L"", &output, false, nullptr), -1);
    EXPECT_EQ(output, L"");
    try {
        execTovixUtil(L"absent", L"--pwd=x", &output, true, nullptr);
        FAIL() << "no exception";
    } catch (const vexception& e) {
        EXPECT_EQ(e.message(), L"Unable to find path of 'absent'");
        ASSERT_EQ(e.places().size(), 2u);
        EXPECT_EQ(e.places()[0].function, "findUtilPath");
        EXPECT_EQ(e.places()[1].function, "execTovixUtil");
        // The path is empty because the lookup failed, which leaves two blanks after Execute.
        EXPECT_EQ(e.places()[1].text, L"Execute  \"--pwd=*\"");
    }
}

TEST(ExecTovixUtil, UtilityThatCannotStartIsNamedByItsPathAndCause) {
    // A script without an interpreter line: found, but the system cannot run it.
    const std::string script = g_root->bin + "/noshebang";
    // owner_all makes the file executable, so the lookup finds it but the start fails.
    std::ofstream(script) << "echo never\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    try {
        execTovixUtil(L"noshebang", L"--pwd=x", nullptr, true, nullptr);
        FAIL() << "no exception";
    } catch (const vexception& e) {
        EXPECT_NE(e.message().find(L"is not a valid application"), std::wstring::npos)
            << e.message();
        ASSERT_FALSE(e.places().empty());
        EXPECT_EQ(e.places().back().function, "execTovixUtil");
        EXPECT_EQ(e.places().back().text,
                  L"Execute " + g_root->binPath(L"noshebang") + L" \"--pwd=*\"");
    }
    std::filesystem::remove(script);
}

TEST(ExecTovixUtil, InputOfAMegabyteIsEchoedAndClosed) {
    const std::string input(1 << 20, 'z');
    std::wstring output;
    // Each input byte comes back as one wide character, so the sizes match.
    EXPECT_EQ(execTovixUtil(L"probe", L"--echo", &output, true, &input), 0);
    EXPECT_EQ(output.size(), input.size());
    EXPECT_EQ(output.find_first_not_of(L'z'), std::wstring::npos);
    // With no input given, the child still sees an immediate end of input and counts 0.
    EXPECT_EQ(execTovixUtil(L"probe", L"--count-stdin", &output, true, nullptr), 0);
    EXPECT_EQ(output, L"0");
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(Cfgkeeper, SettingsBackupCopiesRegistryAndServiceSettingsPrivately) {
    std::vector<std::string> folders;
    for (int run = 0; run < 2; ++run) {
        std::wstring output;
        // Each run prints "Settings saved to <folder>" followed by one trailing character, which
        // the substr below drops.
        ASSERT_EQ(execTovixUtil(L"cfgkeeper.exe", L"--settings-backup", &output, true, nullptr), 0);
        const std::wstring prefix = L"Settings saved to ";
        ASSERT_EQ(output.rfind(prefix, 0), 0u) << platform::wideToUtf8(output);
        folders.push_back(
            platform::wideToUtf8(output.substr(prefix.size(), output.size() - prefix.size() - 1)));
    }
    // Two backups must land in two distinct folders under admin\backup\settings.
    EXPECT_NE(folders[0], folders[1]); // each run keeps its own copy
    for (const std::string& folder : folders) {
        EXPECT_EQ(std::filesystem::path(folder).parent_path(),
                  std::filesystem::path(g_root->dir.file("admin/backup/settings")));
        EXPECT_EQ(fileText(folder + "/registry.reg"), g_root->registry.read());
        EXPECT_EQ(fileText(folder + "/tovixsrv.conf"), fileText(g_root->service.settingsPath()));
        using std::filesystem::perms;
        // Backup folders allow only the owner (0700), and the copied service settings are 0600.
        EXPECT_EQ(std::filesystem::status(folder).permissions() & perms::all, perms::owner_all);
        EXPECT_EQ(std::filesystem::status(folder + "/tovixsrv.conf").permissions() & perms::all,
                  perms::owner_read | perms::owner_write);
    }
}

TEST(Cfgkeeper, WrongCommandLineFailsTheRun) {
    try {
        execTovixUtil(L"cfgkeeper", L"--settings-restore", nullptr, true, nullptr);
        FAIL() << "no exception";
    } catch (const vexception& e) {
        // The utility's usage text, including its newline, becomes part of the message, and the
        // exit code 2 is shown.
        EXPECT_EQ(e.message(), L"Execute cfgkeeper --settings-restore failed with error code 2: "
                               L"usage: cfgkeeper --settings-backup\n");
    }
}

TEST(MaskPasswordsInText, KeepsTheTextAndHidesValues) {
    struct Case {
        const wchar_t* text;
        const wchar_t* masked;
    } cases[] = {
        {L"", L""},
        {L"no secrets here\n", L"no secrets here\n"},
        {L"user=admin password=s3cret\nnext line", L"user=admin password=*\nnext line"},
        {L"  --DB_PWD=\"a b c\" tail", L"  --DB_PWD=* tail"},
        {L"passwd= empty", L"passwd=* empty"},
        {L"=value password", L"=value password"},
    };
    // Cases show that a key containing pwd, passwd or password in any case has its value replaced
    // by *. This applies to a quoted value, which is replaced as a whole, and to an empty value.
    // Text before "=" with no such key stays unchanged.
    for (const Case& c : cases)
        EXPECT_EQ(maskPasswordsInText(c.text), c.masked) << platform::wideToUtf8(c.text);
}

} // namespace

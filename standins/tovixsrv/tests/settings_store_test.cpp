// The settings file: what setString and setPassword write comes back byte for byte after a
// restart, whatever the name or value holds, and a hand-written file keeps its comments.
#include "standins/tovixsrv/settings_store.h"

#include "runtime/vexception.h"
#include "tests/support/raised_message.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

using tovixsrv::SettingsStore;
using Section = SettingsStore::Section;

// path_ is declared after dir_ so that, with members initialised in declaration order, dir_ exists
// before dir_.file names the settings file that both helpers and every test use.
class SettingsStoreTest : public ::testing::Test {
protected:
    // The stream is opened and closed within this one statement and truncates on open, so each
    // call leaves exactly the given text; the malformed-line test relies on this to start each
    // case from a fresh file.
    void writeText(const std::string& text) { std::ofstream(path_) << text; }
    // The file is read whole through rdbuf, so the comparison in the order test sees every byte,
    // including blank lines and the final newline.
    std::string readText() const {
        std::ifstream in(path_);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    tovix::test::ScopedTempDir dir_;
    std::string path_ = dir_.file("tovixsrv.conf");
};

// Each value would change the file's structure if it were written unescaped. One store writes them
// all, and a second store built afterwards must read each one back unchanged.
TEST_F(SettingsStoreTest, NamesAndValuesSurviveARestartWhateverTheyHold) {
    const struct {
        const char* what;
        std::wstring name;
        std::wstring value;
    } cases[] = {
        {"a line break that would start a passwords entry", L"motd",
         L"hello\n[passwords]\npwd=stolen"},
        {"a line that would end the section", L"x", L"\n[components]"},
        {"'=' in the name", L"a=b", L"c=d"},
        {"a name that reads as a comment", L"#x", L"1"},
        {"a name that reads as a section", L"[x]", L"2"},
        {"an empty name", L"", L"3"},
        {"quotes at the start", L"\"q\"", L"\"quoted\""},
        {"backslashes", L"path", L"C:\\new\\table\\x41"},
        {"backslashes inside a quoted value", L"mixed", L"\"C:\\n\""},
        {"control characters", L"ctl", std::wstring(L"a\tb\rc\x01\x7F", 7)},
        {"a carriage return at the end", L"crlf", L"value\r"},
        {"a NUL character", L"nul", std::wstring(L"a\0b", 3)},
        {"text beyond ASCII", L"n\u00e4me", L"v\u00e4lue \u20ac \U0001F600"},
        {"an empty value", L"empty", L""},
        {"spaces around", L" spaced ", L" value "},
    };
    // A password is written first so that the case whose value carries "[passwords]\npwd=stolen"
    // can be checked against it: pwd must still read "secret" at the end.
    tovixsrv::SettingsStore::write(path_, {}, {{L"pwd", L"secret"}}, {});
    {
        // This store is scoped so that it is gone before the reread store opens the file. The
        // comparison then rests only on what set wrote to disk.
        SettingsStore store(path_);
        for (const auto& c : cases)
            store.set(Section::Settings, c.name, c.value);
    }
    SettingsStore reread(path_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(reread.get(Section::Settings, c.name), c.value);
    }
    EXPECT_EQ(reread.get(Section::Passwords, L"pwd"), L"secret");
    // "x" was set only under Settings. Each section has its own map, so Passwords and Components
    // do not see it.
    EXPECT_EQ(reread.get(Section::Passwords, L"x"), std::nullopt);
    EXPECT_EQ(reread.get(Section::Components, L"x"), std::nullopt);

    struct stat info {};
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    // The file keeps mode 0600 after the rewrites done by set.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // Exactly one entry in the folder shows that replacing the file leaves no temporary file
    // behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file is left beside the settings file";
}

// In the expected text, PWD updates the existing pwd line in place and keeps its spelling.
// mySQLDBName goes after the last entry of [settings], ahead of the blank line and comment. The
// missing [components] section is added at the end of the file.
TEST_F(SettingsStoreTest, AWriteKeepsCommentsAndOrderAndAddsToTheEndOfTheSection) {
    writeText("# Settings of the panel\n"
              "[settings]\n"
              "; the product\n"
              "PRODUCT_ROOT_D=C:\\Program Files\\Tovix\n"
              "PANEL_VERSION=18.0.1\n"
              "\n"
              "# passwords follow\n"
              "[passwords]\n"
              "pwd=old\n");
    SettingsStore store(path_);
    EXPECT_EQ(store.get(Section::Settings, L"product_root_d"), L"C:\\Program Files\\Tovix");
    store.set(Section::Passwords, L"PWD", L"new");
    store.set(Section::Settings, L"mySQLDBName", L"kdx");
    store.set(Section::Components, L"iis", L"10.0");
    EXPECT_EQ(readText(), "# Settings of the panel\n"
                          "[settings]\n"
                          "; the product\n"
                          "PRODUCT_ROOT_D=C:\\Program Files\\Tovix\n"
                          "PANEL_VERSION=18.0.1\n"
                          "mySQLDBName=kdx\n"
                          "\n"
                          "# passwords follow\n"
                          "[passwords]\n"
                          "pwd=new\n"
                          "[components]\n"
                          "iis=10.0\n");
}

TEST_F(SettingsStoreTest, MalformedLinesNameTheFileLineAndProblem) {
    const struct {
        std::string line;
        std::wstring problem;
    } cases[] = {
        {"\"open=1", L"a quoted text has no closing quote"},
        {"name=\"open", L"a quoted text has no closing quote"},
        {"name=\"a\\qb\"", L"unknown escape \\q"},
        {"name=\"a\\x4\"", L"\\x needs two hexadecimal digits"},
        {"name=\"a\" b", L"text follows the closing quote of the value"},
        {"\"name\" =1", L"expected '=' after the name"},
        {"no value here", L"expected name=value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        writeText("[settings]\nok=1\n" + c.line + "\n");
        // The path is widened byte by byte, which matches only while the temporary path is ASCII.
        EXPECT_EQ(tovix::test::raisedMessage([&] { SettingsStore store(path_); }),
                  std::wstring(path_.begin(), path_.end()) + L" line 3: " + c.problem +
                      L"; expected name=value inside a section");
    }
}

} // namespace

/*
 * Tests the two deprecated commands against temporary files. copyFileOrStream copies a file's
 * bytes to standard output or to a named file. verifyXmlDump reparses an XML dump, lifts the
 * migration-dump element out of an Envelope/Data wrapper in the urn:envelope namespace, and writes
 * the result with its own declaration. The fixture points standard output at a file around each
 * call, so printed output can be compared as a string. Failures are checked by their prefix in the
 * text that failureText makes from a thrown exception.
 */
#include "dumpseal/dumpseal_lib/deprecated.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "test_support.h"

namespace {

using dumpseal_test::failureText;
using dumpseal_test::readFile;
using dumpseal_test::writeFile;

// Adds stdout capture to the temporary folder fixture; the capture file is rewritten on each call.
class DeprecatedCommands : public dumpseal_test::TempDirTest {
protected:
    // Runs `action` with standard output sent to a file and returns what it wrote.
    template <class Action> std::string captureStdout(Action&& action) {
        // Flushes first so output buffered before the redirect does not end up in the capture
        // file.
        std::fflush(stdout);
        // Keeps a duplicate of the real standard output so it can be put back after the action.
        const int saved = ::dup(STDOUT_FILENO);
        const int file = ::open(path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, STDOUT_FILENO);
        ::close(file);
        // failureText runs the action and turns any exception into text, so standard output is
        // restored even when the action throws.
        std::string failure = failureText(action);
        // Flushes again so the action's buffered output reaches the file before the descriptor is
        // swapped back.
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        // failureText yields "<no exception>" when nothing was thrown; a throw is reported here,
        // but whatever was written is still returned.
        EXPECT_EQ(failure, "<no exception>");
        return readFile(path("stdout"));
    }
};

TEST_F(DeprecatedCommands, SignCopiesTheFileUnchanged) {
    std::string bytes = "line\r\nbinary\0\xff\n";
    bytes += std::string(10000, 'z');
    writeFile(path("in.xml"), bytes);
    // An empty output path sends the copy to standard output.
    EXPECT_EQ(captureStdout([&] { tovix::copyFileOrStream(path("in.xml"), ""); }), bytes);
    writeFile(path("empty"), "");
    // An empty input gives empty output, not an error.
    EXPECT_EQ(captureStdout([&] { tovix::copyFileOrStream(path("empty"), ""); }), "");
    tovix::copyFileOrStream(path("in.xml"), path("out"));
    EXPECT_EQ(readFile(path("out")), bytes);
    // rfind(prefix, 0) == 0 is a prefix test: the message must start with the SignError text
    // naming the missing path.
    EXPECT_EQ(failureText([&] {
                  tovix::copyFileOrStream(path("missing"), "");
              }).rfind("SignError: Cannot read file " + path("missing"), 0),
              0u);
}

TEST_F(DeprecatedCommands, VerifyUnwrapsTheEnvelope) {
    struct Case {
        const char* what;
        std::string input;
        std::string expected;
    };
    // Every expected output starts with this declaration, whatever declaration the input had.
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // Enveloped input keeps only migration-dump, which gains the xmlns:e declaration it had
    // inherited. Comments and processing instructions outside the root are dropped. An Envelope
    // without the namespace is written back unchanged.
    const Case cases[] = {
        {"enveloped dump",
         "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"urn:envelope\"><e:Data><e:migration-dump "
         "v=\"1\">"
         "<t>\xc3\xa9</t></e:migration-dump></e:Data></e:Envelope>",
         head + "<e:migration-dump xmlns:e=\"urn:envelope\" "
                "v=\"1\"><t>\xc3\xa9</t></e:migration-dump>\n"},
        {"plain document", "<!-- c --><?pi x?><root><a/></root><!-- after -->",
         head + "<root><a/></root>\n"},
        {"envelope in another namespace", "<Envelope><Data><migration-dump/></Data></Envelope>",
         head + "<Envelope><Data><migration-dump/></Data></Envelope>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(path("in.xml"), c.input);
        EXPECT_EQ(captureStdout([&] { verifyXmlDump(path("in.xml"), ""); }), c.expected);
    }
    // Unparseable input must throw tError_ParseFile, and the named output file must not be
    // created.
    writeFile(path("bad.xml"), "not xml");
    EXPECT_EQ(failureText([&] {
                  verifyXmlDump(path("bad.xml"), path("out.xml"));
              }).rfind("tError_ParseFile: ", 0),
              0u);
    EXPECT_FALSE(std::filesystem::exists(path("out.xml")));
}

} // namespace

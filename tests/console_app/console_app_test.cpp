/*
 * Runs the console probe as a child process through runProgram and checks its exit code and whole
 * output. Each case of ExitCodesAndLoggedLines must match a regular expression over the entire
 * output, so one extra line fails it. The other tests check two things. Password values are
 * replaced by "*" in the start and end lines. The probe's own /proc command line no longer holds
 * them, while the parsed values keep their lengths.
 */
#include "tests/support/program_run.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using ProbeRun = tovix::test::ProgramRun;

ProbeRun runProbe(const std::vector<std::string>& arguments) {
    return tovix::test::runProgram(CONSOLE_PROBE_PATH, arguments);
}

// The start and end lines print exactly this path, so tests compare it literally.
const std::string kProgram = CONSOLE_PROBE_PATH;

TEST(ConsoleApp, ExitCodesAndLoggedLines) {
    // \S+ stands for the program path and \d+ for source line numbers, so edits to the console
    // frame do not break the patterns; [^]* in ECMAScript matches across newlines, covering the
    // multi-line parameter list.
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        std::string pattern; // the whole output
    } cases[] = {
        {{},
         1,
         "start \\S+\nMissing command parameter"
         "\n   at \\(vconsoleapp::usage line \\d+\\)"
         "\n   at execute \\S+\\(vconsoleapp::run line \\d+\\)"
         "\nend \\S+ with code 1"},
        {{"greet", "--name=Ann", "--count=3"},
         3,
         "start \\S+ greet \"--name=Ann\" \"--count=3\"\nhello Ann"
         "\nend \\S+ greet \"--name=Ann\" \"--count=3\" with code 3"},
        {{"nosuch"},
         1,
         "start \\S+ nosuch\ncommand nosuch not supported. Possible commands:\ngreet\nfail\ncrash"
         "\ncmdline"
         "\n   at \\(vconsoleapp::cmdNotSupported line \\d+\\)"
         "\n   at execute console command nosuch\\(vconsoleapp::start line \\d+\\)"
         "\n   at execute \\S+ nosuch\\(vconsoleapp::run line \\d+\\)"
         "\nend \\S+ nosuch with code 1"},
        {{"greet", "--count=2"},
         1,
         "start .*\nMissing required parameter --name. Possible parameters:\n    --name"
         "\n    \\[--password\\]\n    \\[--count\\]\n   at \\(Params::check line \\d+\\)"
         "\n   at execute console command greet\\(vconsoleapp::start line \\d+\\)"
         "\n   at execute .*\\(vconsoleapp::run line \\d+\\)\nend .* with code 1"},
        {{"greet", "--name=x", "--bogus=1"},
         1,
         "start .*\nUnexpected parameter --bogus. Possible parameters:[^]*"
         "\nend .* with code 1"},
        {{"fail"},
         1,
         "start \\S+ fail\nrequested failure"
         "\n   at execute console command fail\\(vconsoleapp::start line \\d+\\)"
         "\n   at execute \\S+ fail\\(vconsoleapp::run line \\d+\\)"
         "\nend \\S+ fail with code 1"},
        {{"crash"},
         1,
         "start \\S+ crash\nC structured exception: 0xc0000005"
         "\n   at execute console command crash\\(vconsoleapp::start line \\d+\\)"
         "\n   at execute \\S+ crash\\(vconsoleapp::run line \\d+\\)"
         "\nend \\S+ crash with code 1"},
    };
    // Each case starts a fresh process, so cases cannot affect one another.
    for (const auto& c : cases) {
        const ProbeRun run = runProbe(c.arguments);
        // Labels failure messages with the command, or "(no command)" for the empty argument list.
        const std::string label = c.arguments.empty() ? "(no command)" : c.arguments[0];
        EXPECT_EQ(run.exitCode, c.exitCode) << label << "\n" << run.output;
        // regex_match, unlike regex_search, fails on any text before or after the pattern.
        EXPECT_TRUE(std::regex_match(run.output, std::regex(c.pattern))) << label << "\n"
                                                                         << run.output;
    }
}

TEST(ConsoleApp, PasswordsAreMaskedInTheStartAndEndLines) {
    // The password holds a blank and a quote, so masking must cover the whole value: none of the
    // three fragments split at those characters may appear. --count=0 gives exit code 0.
    const ProbeRun run = runProbe({"greet", "--name=Ann", "--password=s3cr Xq\"z9", "--count=0"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    for (const char* part : {"s3cr", "Xq", "z9"})
        EXPECT_EQ(run.output.find(part), std::string::npos) << run.output;
    const std::string masked = " greet \"--name=Ann\" \"--password=*\" \"--count=0\"";
    // Compared as a whole string, so any other logged line fails the test.
    EXPECT_EQ(run.output, "start " + kProgram + masked + "\nhello Ann\nend " + kProgram + masked +
                              " with code 0");
}

// The process list shows a password option without its value from the start of main on; the
// program still gets the value, and every other argument stays as it was.
TEST(ConsoleApp, PasswordValuesLeaveTheProcessListAtTheStart) {
    // In shown, every cleared value byte appears as "|" before the separator. "s3cr Xq\"z9" is 10
    // characters, so 11 "|" follow "--password=". Likewise "p=q" gives 4. Values of other options,
    // including "a=b", stay intact.
    const struct {
        std::vector<std::string> arguments;
        std::string shown; // after the program path
        std::string lengths;
    } cases[] = {
        {{"cmdline", "--password=s3cr Xq\"z9", "--x=keep"},
         "|cmdline|--password=|||||||||||--x=keep|",
         "--password 10\n--x 4\n"},
        {{"cmdline", "--x=a=b", "--admin-password=p=q", "--password="},
         "|cmdline|--x=a=b|--admin-password=||||--password=|",
         "--admin-password 3\n--password 0\n--x 3\n"},
    };
    for (const auto& c : cases) {
        const ProbeRun run = runProbe(c.arguments);
        // ASSERT stops on a failed run, since the output checks would then mean nothing.
        ASSERT_EQ(run.exitCode, 0) << run.output;
        // The probe prints after the start line, which the log ends with the next line.
        EXPECT_NE(run.output.find(kProgram + c.shown + "\n" + c.lengths + "\nend "),
                  std::string::npos)
            << run.output;
        // Checked over the whole output, start and end lines included.
        for (const char* secret : {"s3cr", "p=q"})
            EXPECT_EQ(run.output.find(secret), std::string::npos) << run.output;
    }
}

} // namespace

/*
 * Checks the footer text: elapsed seconds as hh:mm:ss, then, when an archive path is given, the
 * path and its size with two decimals, in Kb below 1048576 bytes and in Mb from there. For
 * example, 3725 seconds is 01:02:05, 1048575 bytes is 1023.999 Kb and rounds to 1024.00 Kb, and
 * 512 bytes is 0.50 Kb.
 */
#include "informer/informer.h"

#include <gtest/gtest.h>

namespace {

TEST(Footer, TimeAndArchiveSize) {
    const struct {
        std::int64_t seconds;
        const wchar_t* archive;
        std::uint64_t size;
        const wchar_t* expected;
    } cases[] = {
        {3725, L"", 0, L"\nExecution time: 01:02:05.\n"},
        {3599, L"", 0, L"\nExecution time: 00:59:59.\n"},
        {5, L"C:\\a.zip", 1048575,
         L"\nExecution time: 00:00:05.\n\nRepository archive file path:\nC:\\a.zip\n"
         L"\nRepository archive file size: 1024.00 Kb."},
        {5, L"C:\\a.zip", 1048576,
         L"\nExecution time: 00:00:05.\n\nRepository archive file path:\nC:\\a.zip\n"
         L"\nRepository archive file size: 1.00 Mb."},
        {0, L"C:\\a.zip", 512,
         L"\nExecution time: 00:00:00.\n\nRepository archive file path:\nC:\\a.zip\n"
         L"\nRepository archive file size: 0.50 Kb."},
    };
    // An empty archive path leaves both archive lines out, so the footer is the time line alone.
    for (const auto& c : cases)
        EXPECT_EQ(informer::footerText(c.seconds, c.archive, c.size), c.expected) << c.seconds;
}

} // namespace

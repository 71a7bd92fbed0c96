/*
 * Checks how guarded blocks report failures. runGuardedBlock runs work under a BlockPlace and
 * returns whether it completed; each kind of thrown value, and a hardware fault, must be logged
 * once at Error with the place as the last "at" line. runBlocks runs a table of Block entries
 * under a function name; a failed block is logged with its own source line, and the blocks after
 * it still run.
 */
#include "schemalift/machinery/block_operations.h"
#include "schemalift/machinery/guarded_block.h"

#include "platform/com_error.h"
#include "runtime/se_translator.h"
#include "tests/harness/capturing_log.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>

namespace {

using tovix::test::CapturingLogHandler;

// The place every guarded case runs under; kPlaceLine is the text it adds last, in the form "\n
// at description(function line N)".
const BlockPlace kPlace{L"Update table smb_apsPackages", "UpdateDatabaseOver_11_0_2", 42};
const std::wstring kPlaceLine =
    L"\n   at Update table smb_apsPackages(UpdateDatabaseOver_11_0_2 line 42)";

// Keeps only Error and above, so the informational and SQL lines the machinery logs do not affect
// the counts of one.
std::vector<CapturingLogHandler::Message> errors(const CapturingLogHandler& log) {
    std::vector<CapturingLogHandler::Message> found;
    for (const auto& message : log.messages())
        if (message.level >= LogLevel::Error)
            found.push_back(message);
    return found;
}

// The size check comes first so that text.size() - tail.size() cannot wrap around on a short text.
bool endsWith(const std::wstring& text, const std::wstring& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

struct CatchCase {
    const char* name;
    std::function<void()> work;
    std::wstring expected; // the whole logged text
};

TEST(GuardedBlock, EachKindOfFailureIsLoggedOnceAtErrorWithTheBlockPlaceLast) {
    // Built from the same _com_error and place as the guarded case, so that case compares with
    // this conversion's text rather than a spelled-out COM message.
    const vexception comConverted(_com_error(E_POINTER), kPlace.description, kPlace.function,
                                  kPlace.line);
    const CatchCase cases[] = {
        {"std::exception", [] { throw std::runtime_error("disk full"); },
         L"disk full" + kPlaceLine},
        {"vexception keeps its places",
         [] {
             throw vexception(L"Can't execute ALTER TABLE",
                              vexception::place(L"", "MySQLDatabaseProvider::execute", 7));
         },
         L"Can't execute ALTER TABLE\n   at (MySQLDatabaseProvider::execute line 7)" + kPlaceLine},
        {"_com_error", [] { throw _com_error(E_POINTER); }, comConverted.toString()},
        {"cwrpexception", [] { throw cwrpexception(0xC0000005u); },
         L"C structured exception: 0xc0000005" + kPlaceLine},
        {"anything else", [] { throw 42; }, L"Unexpected error" + kPlaceLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made inside the loop, one per case, so each expectation of a single Error concerns that
        // case alone.
        CapturingLogHandler log;
        EXPECT_FALSE(runGuardedBlock(kPlace, c.work));
        const auto logged = errors(log);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].level, LogLevel::Error);
        EXPECT_EQ(logged[0].text, c.expected);
    }
    // The COM form ends with the description in its message and the step and line in its place.
    EXPECT_TRUE(endsWith(comConverted.toString(), L")\n   at Update table smb_apsPackages\n   at "
                                                  L"(UpdateDatabaseOver_11_0_2 line 42)"));
}

TEST(GuardedBlock, CompletedWorkLogsNothing) {
    CapturingLogHandler log;
    bool ran = false;
    EXPECT_TRUE(runGuardedBlock(kPlace, [&] { ran = true; }));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(errors(log).empty());
}

// Out of sight of the optimiser, and the fault left to the hardware under the sanitizers.
__attribute__((noinline, no_sanitize("address", "undefined"))) int readThrough(volatile int* p) {
    return *p;
}
// Volatile, so the address is only known when the read runs; g_sink takes the loaded value so the
// read cannot be dropped.
volatile std::uintptr_t g_badAddress = 0x10;
volatile int g_sink;

TEST(GuardedBlock, AHardwareFaultIsLoggedAndThePreviousTranslatorComesBack) {
    setStructuredExceptionDumpHook(nullptr);
    CapturingLogHandler log;
    // Installs no translator and keeps the current one; swapping back afterwards returns what
    // runGuardedBlock left, which must be this nullptr, showing it restored the translator it
    // found.
    const auto before = _set_se_translator(nullptr);
    EXPECT_FALSE(runGuardedBlock(
        kPlace, [] { g_sink = readThrough(reinterpret_cast<volatile int*>(g_badAddress)); }));
    EXPECT_EQ(_set_se_translator(before), nullptr);
    const auto logged = errors(log);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].text, L"C structured exception: 0xc0000005" + kPlaceLine);
}

TEST(BlockTable, AFailedBlockIsLoggedWithItsRowLineAndTheNextBlockRuns) {
    // No installation and no server: only a block that runs SQL tries to connect.
    tovix::test::ScopedRegistry registry("");
    CapturingLogHandler log;
    std::vector<int> ran;
    // The "Needs the database" Block is three lines below, and the logged place carries the line
    // of its initializer, so the expected suffix is computed from __LINE__ and survives edits
    // above it.
    const int failingRow = __LINE__ + 3;
    const Block blocks[] = {
        Block{L"First", op::call([&] { ran.push_back(1); })},
        Block{L"Needs the database", {op::call([&] { ran.push_back(2); }), op::sql(L"SELECT 1")}},
        Block{L"Third", {op::call([&] { ran.push_back(3); }), op::call([&] { ran.push_back(4); })}},
    };
    runBlocks("UpdateDatabaseOver_9_9_9", blocks);

    // 2 shows the block's call ran before its SQL failed; 3 and 4 show the next block ran in full.
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
    const auto logged = errors(log);
    ASSERT_EQ(logged.size(), 1u);
    const std::wstring& text = logged[0].text;
    EXPECT_EQ(text.rfind(L"Unable to connect to Tovix database on service node\n", 0), 0u) << text;
    EXPECT_TRUE(endsWith(text, L")\n   at Needs the database(UpdateDatabaseOver_9_9_9 line " +
                                   std::to_wstring(failingRow) + L")"))
        << text;
}

} // namespace

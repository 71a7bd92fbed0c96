// The advisory lock of a database on the private server: one connection at a time holds it,
// the one refused learns which holds it, and a holder that goes gives it back.
#include "database/advisory_lock.h"

#include "runtime/text.h"
#include "tests/harness/mariadb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace tovix::test {
namespace {

class AdvisoryLockTest : public MariaDbTest {
protected:
    std::unique_ptr<DatabaseAdvisoryLock> take() {
        return std::make_unique<DatabaseAdvisoryLock>(
            wstr(server().host, CP_UTF8), wstr(databaseName(), CP_UTF8),
            wstr(server().login, CP_UTF8), wstr(server().password, CP_UTF8),
            static_cast<int>(server().port), L"");
    }
    std::string lockName() {
        return cstr(advisoryLockName(wstr(databaseName(), CP_UTF8)), CP_UTF8);
    }
};

TEST_F(AdvisoryLockTest, OneConnectionHoldsItUntilItGoes) {
    auto first = take();
    EXPECT_TRUE(first->held());
    const std::string holder = *admin().value("SELECT IS_USED_LOCK('" + lockName() + "')");

    const auto second = take();
    EXPECT_FALSE(second->held());
    EXPECT_EQ(cstr(second->holder(), CP_UTF8), holder);

    // The server gives the lock back once it has seen the connection close, a moment after the
    // client closed it.
    first.reset();
    for (int tries = 0; tries < 100; ++tries) {
        if (admin().value("SELECT IS_FREE_LOCK('" + lockName() + "')") == "1")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(take()->held());
}

TEST_F(AdvisoryLockTest, NamesFitTheServerAndTellDatabasesApart) {
    const std::wstring longest(64, L'd');
    const std::wstring otherLongest = longest.substr(0, 63) + L"e";
    const struct {
        std::wstring database;
        std::wstring name; // empty: only its length and the server's acceptance are checked
    } cases[] = {
        {L"kdx_panel", L"schemalift kdx_panel"},
        {L"KDX_Panel", L"schemalift kdx_panel"}, // database names ignore case here
        {std::wstring(53, L'd'), L"schemalift " + std::wstring(53, L'd')}, // 64: kept whole
        {longest, L""},
        {otherLongest, L""},
        {L"ünïcødé_" + std::wstring(56, L'ß'), L""},
    };
    for (const auto& c : cases) {
        const std::wstring name = advisoryLockName(c.database);
        SCOPED_TRACE(cstr(c.database, CP_UTF8));
        if (!c.name.empty()) {
            EXPECT_EQ(name, c.name);
        }
        EXPECT_LE(name.size(), 64u);
        EXPECT_EQ(admin().value("SELECT GET_LOCK('" + cstr(name, CP_UTF8) + "', 0)"), "1");
    }
    EXPECT_NE(advisoryLockName(longest), advisoryLockName(otherLongest));
}

} // namespace
} // namespace tovix::test

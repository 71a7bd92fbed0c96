// The factory by name, and a provider used before it is connected.
#include "database/database_provider.h"
#include "database/mysql_provider.h"

#include "runtime/vexception.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Names match exactly, including case and trailing spaces, and an empty name gives MySQL. Every
// provider built here starts unconnected, at transaction level 0.
TEST(CreateDatabaseProvider, ChoosesByExactName) {
    struct Case {
        const wchar_t* name;
        const wchar_t* provider; // null: the factory refuses the name
    };
    const Case cases[] = {
        {L"MySQL", L"MySQL"}, {L"", L"MySQL"},      {L"MSSQL", L"MSSQL"}, {L"Jet", L"Jet"},
        {L"mssql", nullptr},  {L"JET", nullptr},    {L"mysql", nullptr},  {L"MYSQL", nullptr},
        {L"MySQL ", nullptr}, {L"Oracle", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "name '" << c.name << "'");
        if (c.provider) {
            std::unique_ptr<IDatabaseProvider> provider(CreateDatabaseProvider(c.name));
            EXPECT_EQ(provider->name(), c.provider);
            EXPECT_FALSE(provider->isConnected());
            EXPECT_EQ(provider->transactionLevel(), 0);
            continue;
        }
        try {
            // delete only matters if a provider comes back; the expected path throws before it.
            delete CreateDatabaseProvider(c.name);
            ADD_FAILURE() << "no error";
        } catch (const vexception& e) {
            // The error ends with the rejected text and records exactly one place, the factory
            // function.
            EXPECT_EQ(e.message(), std::wstring(L"Unable to build database provider ") + c.name);
            ASSERT_EQ(e.places().size(), 1u);
            EXPECT_EQ(e.places()[0].function, "CreateDatabaseProvider");
        }
    }
}

// ping returns false and disconnect does not throw, while every listed operation, lastError
// included, must throw a vexception whose message mentions not connected.
TEST(MySQLDatabaseProvider, NotConnectedRaisesAClearErrorInsteadOfCrashing) {
    MySQLDatabaseProvider provider;
    EXPECT_FALSE(provider.ping());
    EXPECT_NO_THROW(provider.disconnect());
    const std::function<void()> operations[] = {
        [&] { provider.execute(L"select 1"); }, [&] { provider.query(L"select 1"); },
        [&] { provider.escape(L"x"); },         [&] { provider.version(); },
        [&] { provider.lastInsertId(); },       [&] { provider.lastError(); },
        [&] { provider.tableExists(L"misc"); }, [&] { provider.nextId(L"t", L"id"); },
        [&] { provider.beginTransaction(); },
    };
    for (const auto& operation : operations) {
        try {
            operation();
            ADD_FAILURE() << "no error";
        } catch (const vexception& e) {
            EXPECT_NE(e.message().find(L"not connected"), std::wstring::npos);
        }
    }
    // beginTransaction threw, so the transaction level stays at 0.
    EXPECT_EQ(provider.transactionLevel(), 0) << "a failed START TRANSACTION does not count";
}

} // namespace

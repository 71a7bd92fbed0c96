// Query results read through VMySQLRecordSet and VRecordSet.
#include "database/vdatabase.h"
#include "provider_fixture.h"

#include <gtest/gtest.h>

namespace tovix::test {
namespace {

// Each test starts from a fresh table t with four rows in id order 1 to 4: a NULL name, an empty
// name, non-ASCII text, and a value holding a NUL byte.
class RecordSetTest : public ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        admin().execute("create table t (id int primary key, name varchar(20) null)");
        // The literal is split so that the hex escape ends before the following e. The doubled
        // backslash reaches the server as \0, which MySQL reads as a NUL byte.
        admin().execute("insert into t values (1, NULL), (2, ''), (3, 'Gr\xC3\xBC\xC3\x9F"
                        "e'), (4, 'a\\0b')");
    }
    // Tests use both the wrapper's own calls and, through ->, the calls of the result it wraps.
    VRecordSet rows(const std::wstring& statement) {
        return VRecordSet(provider->query(statement));
    }
};

TEST_F(RecordSetTest, NullEmptyAndTextValues) {
    VRecordSet set = rows(L"select id, name from t order by id");
    EXPECT_EQ(set->rowCount(), 4);
    EXPECT_EQ(set->fieldCount(), 2);
    EXPECT_EQ(set.fieldName(1), L"name");

    ASSERT_TRUE(set.next()); // NULL
    std::wstring out = L"untouched";
    // The second argument decides whether an empty string counts as null. With true, both NULL and
    // '' answer yes, as the next row shows.
    EXPECT_TRUE(set->isNull(1, false));
    EXPECT_TRUE(set->isNull(1, true));
    EXPECT_TRUE(set->isEmpty(1, true));
    EXPECT_FALSE(set->isEmpty(1, false));
    // On NULL, getValue returns false and leaves out unchanged, which is why out was seeded with a
    // known value.
    EXPECT_FALSE(set->getValue(1, out, false));
    EXPECT_EQ(out, L"untouched");
    EXPECT_EQ(set.get(L"name", L"dflt", false), L"dflt");

    ASSERT_TRUE(set.next()); // empty
    EXPECT_FALSE(set->isNull(1, false));
    EXPECT_TRUE(set->isNull(1, true));
    EXPECT_TRUE(set->isEmpty(1, false));
    EXPECT_TRUE(set->getValue(1, out, false));
    EXPECT_EQ(out, L"");
    // get falls back to the default for a null value. With true, an empty string also takes the
    // default.
    EXPECT_EQ(set.get(L"name", L"dflt", true), L"dflt");
    EXPECT_EQ(set.get(L"name", L"dflt", false), L"");

    ASSERT_TRUE(set.next()); // UTF-8 text
    EXPECT_EQ(set.get(L"name"), L"Gr\u00FC\u00DFe");
    EXPECT_EQ(set.get(0), L"3");

    ASSERT_TRUE(set.next()); // a NUL byte is part of the value
    EXPECT_EQ(set.get(L"name"), std::wstring(L"a\0b", 3));
    EXPECT_FALSE(set.next());
}

// Both columns are named id, and fieldIndex gives 1, the later one, so get reads u.id, which is
// 10. Lookups are case-sensitive, and get on an unknown name throws with the message shown.
TEST_F(RecordSetTest, ColumnNamesAreExactAndTheLaterDuplicateWins) {
    admin().execute("create table u (id int, t_id int)");
    admin().execute("insert into u values (10, 1)");
    VRecordSet set = rows(L"select t.id, u.id from t join u on u.t_id = t.id");
    ASSERT_TRUE(set.next());
    EXPECT_EQ(set->fieldIndex(L"id"), 1);
    EXPECT_EQ(set.get(L"id"), L"10");
    EXPECT_EQ(set->fieldIndex(L"ID"), -1);
    EXPECT_FALSE(set->hasField(L"Id"));
    try {
        set.get(L"ID");
        FAIL() << "no error";
    } catch (const vexception& e) {
        EXPECT_EQ(e.message(), L"Unexpected query for column ID");
    }
}

// first and last only return whether the result has a row and set where the next call to next
// lands: row 1 or row 4. The current row stays as it is until next is called.
TEST_F(RecordSetTest, FirstAndLastAnswerWhetherThereIsARowAndMoveOnlyWithNext) {
    VRecordSet set = rows(L"select id from t order by id");
    ASSERT_TRUE(set.next());
    ASSERT_TRUE(set.next());
    EXPECT_TRUE(set->first());
    EXPECT_EQ(set.get(0), L"2") << "the current row stays until next";
    ASSERT_TRUE(set.next());
    EXPECT_EQ(set.get(0), L"1");
    EXPECT_TRUE(set->last());
    ASSERT_TRUE(set.next());
    EXPECT_EQ(set.get(0), L"4");
    EXPECT_FALSE(set.next());

    VRecordSet empty = rows(L"select id from t where id > 100");
    EXPECT_FALSE(empty->first());
    EXPECT_FALSE(empty->last());
    EXPECT_FALSE(empty.next());
}

// get needs a current row, so it throws before the first next. Indexes outside 0 to fieldCount-1
// throw as well.
TEST_F(RecordSetTest, BadIndexOrNoCurrentRowRaises) {
    VRecordSet set = rows(L"select id from t");
    EXPECT_THROW(set.get(0), vexception) << "before the first next";
    ASSERT_TRUE(set.next());
    EXPECT_THROW(set.get(1), vexception);
    EXPECT_THROW(set.get(-1), vexception);
    EXPECT_THROW(set.fieldName(5), vexception);
}

// The delete runs after the query and before set is destroyed, yet the copy still reads row 1, so
// the result holds rows fetched before the delete and stays alive while a copy exists.
TEST_F(RecordSetTest, ASetOutlivesFurtherStatementsAndCopiesShareIt) {
    VRecordSet copy;
    {
        VRecordSet set = rows(L"select id from t order by id");
        provider->execute(L"delete from t");
        copy = set;
    }
    ASSERT_TRUE(copy.next());
    EXPECT_EQ(copy.get(0), L"1");
}

} // namespace
} // namespace tovix::test

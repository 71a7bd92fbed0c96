/*
 * Tests Hive's case-insensitive lookup, subtree removal, the 32-bit path view and narrowData. Each
 * check goes through the public calls only.
 */
#include "platform/regfile/hive.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace regfile;
using Bytes = std::vector<std::uint8_t>;

TEST(Hive, KeysAndValuesIgnoreCaseAndKeepTheCaseTheyWereCreatedWith) {
    Hive hive;
    bool created = false;
    // The first creation fixes the stored case of each component. The later creations below use
    // other cases and must find the same key.
    Key& key = hive.create(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Tovix", created);
    EXPECT_TRUE(created);
    key.values.push_back({L"LmMutex", kRegSz, {}});
    hive.create(L"hkey_local_machine\\software\\TOVIX\\Sub", created);
    EXPECT_TRUE(created);
    hive.create(L"HKEY_LOCAL_MACHINE\\Software\\tovix", created);
    // The path differs only in case from an existing key, so nothing new is created.
    EXPECT_FALSE(created);

    const Key* found = hive.find(L"hkey_local_machine\\SOFTWARE\\tovix");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->path, L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Tovix");
    EXPECT_NE(found->findValue(L"LMMUTEX"), nullptr);
    // subKeyNames returns the last component in its created case, and only direct children. Sub is
    // one level further down, so it is not listed here.
    EXPECT_EQ(hive.subKeyNames(L"HKEY_LOCAL_MACHINE\\SOFTWARE"),
              std::vector<std::wstring>{L"Tovix"});
    EXPECT_EQ(hive.subKeyNames(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\TOVIX"),
              std::vector<std::wstring>{L"Sub"});
    // A root key exists without ever being created.
    EXPECT_TRUE(hive.exists(L"HKEY_USERS"));
    EXPECT_FALSE(hive.exists(L"HKEY_LOCAL_MACHINE\\Nowhere"));
}

TEST(Hive, RemovingAKeyRemovesItsSubtreeButNotItsNamesakes) {
    Hive hive;
    bool created;
    for (const wchar_t* path : {L"HKEY_LOCAL_MACHINE\\A\\B\\C", L"HKEY_LOCAL_MACHINE\\A\\B2",
                                L"HKEY_LOCAL_MACHINE\\A\\B"})
        hive.create(path, created);
    // Removal matches the path case-insensitively. B2 shares the text prefix "B" but is not below
    // B, so it must stay.
    EXPECT_TRUE(hive.remove(L"hkey_local_machine\\a\\b"));
    EXPECT_FALSE(hive.exists(L"HKEY_LOCAL_MACHINE\\A\\B\\C"));
    EXPECT_TRUE(hive.exists(L"HKEY_LOCAL_MACHINE\\A\\B2"));
    // The key is already gone, so a second removal reports false.
    EXPECT_FALSE(hive.remove(L"HKEY_LOCAL_MACHINE\\A\\B"));
}

TEST(Hive, The32BitViewMovesOnlyTheSoftwareKeyOfTheMachine) {
    const struct {
        const wchar_t* path;
        const wchar_t* viewed;
    } cases[] = {
        {L"HKEY_LOCAL_MACHINE\\SOFTWARE", L"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node"},
        {L"HKEY_LOCAL_MACHINE\\software\\Tovix\\",
         L"HKEY_LOCAL_MACHINE\\software\\WOW6432Node\\Tovix"},
        {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\wow6432node\\Tovix",
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\wow6432node\\Tovix"},
        {L"HKEY_LOCAL_MACHINE\\SYSTEM\\Tovix", L"HKEY_LOCAL_MACHINE\\SYSTEM\\Tovix"},
        {L"HKEY_CURRENT_USER\\SOFTWARE\\Tovix", L"HKEY_CURRENT_USER\\SOFTWARE\\Tovix"},
        {L"HKEY_LOCAL_MACHINE", L"HKEY_LOCAL_MACHINE"},
    };
    // The cases cover both directions: a trailing backslash is normalised away, a path already
    // inside the WOW6432Node view is left as written, and other roots or HKEY_LOCAL_MACHINE alone
    // stay the same.
    for (const auto& c : cases)
        EXPECT_EQ(view32(c.path), c.viewed) << testing::PrintToString(std::wstring(c.path));
}

TEST(Hive, NarrowDataConvertsOnlyTheStringTypes) {
    // UTF-16LE text with its two-byte null. The same bytes serve as binary data, where narrowData
    // must leave them unchanged.
    const Bytes gruss = {'G', 0, 'r', 0, 0xFC, 0, 0, 0};
    const Bytes multi = {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0};
    const struct {
        std::uint32_t type;
        Bytes data;
        Bytes narrow;
    } cases[] = {
        {kRegSz, gruss, {'G', 'r', 0xC3, 0xBC, 0}}, {kRegExpandSz, {'%', 0, 0, 0}, {'%', 0}},
        {kRegMultiSz, multi, {'a', 0, 'b', 0, 0}},  {kRegBinary, gruss, gruss},
        {kRegDword, {1, 2, 3, 4}, {1, 2, 3, 4}},
    };
    // For the string types, each UTF-16 unit becomes UTF-8 and each two-byte null becomes one zero
    // byte. For example, the multi-string's three nulls become three single zero bytes.
    for (const auto& c : cases)
        EXPECT_EQ(narrowData(Value{L"", c.type, c.data}), c.narrow) << c.type;
}

} // namespace

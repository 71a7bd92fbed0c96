/*
 * Checks the registry helpers against a registry file built per test by ScopedRegistry, written in
 * .reg text form. Free lookups return a status and leave their outputs unchanged on failure.
 * getstr, getMulti and registry::Key raise vexceptions that name the key or value and the
 * operation. The last argument picks the view: 1 reads the 32-bit keys under WOW6432Node, and 2
 * reads the plain keys.
 */
#include "platform/errors.h"
#include "runtime/registry.h"
#include "runtime/vexception.h"
#include "tests/support/scoped_registry.h"

#include "tests/support/raised_message.h"

#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

namespace {

using tovix::test::ScopedEnv;
using tovix::test::ScopedRegistry;

// The configuration key in the 32-bit view, as the programs read it.
constexpr const char* kConfig =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix\\KDX Config\\Config]\n";

TEST(RegistryLookup, MissingKeyOrValueReturns2AndKeepsTheDefault) {
    ScopedRegistry registry(std::string(kConfig) + "\"Other\"=dword:00000001\n");
    const struct {
        const wchar_t* subKey;
        const wchar_t* value;
    } cases[] = {{registry::configKey, L"Missing"}, {L"SOFTWARE\\Tovix\\Nowhere", L"Debug"}};
    for (const auto& c : cases) {
        DWORD number = 77;
        std::wstring text = L"preset";
        std::vector<std::wstring> list{L"kept"};
        // 2 is ERROR_FILE_NOT_FOUND, returned for a missing key and for a missing value alike.
        EXPECT_EQ(registry::lookup(HKEY_LOCAL_MACHINE, c.subKey, c.value, &number, 1), 2);
        EXPECT_EQ(registry::lookup(HKEY_LOCAL_MACHINE, c.subKey, c.value, text, REG_SZ, 1), 2);
        EXPECT_EQ(registry::lookup(HKEY_LOCAL_MACHINE, c.subKey, c.value, list, 1), 2);
        // A failed lookup writes nothing, so the preset values are still there.
        EXPECT_EQ(number, 77u);
        EXPECT_EQ(text, L"preset");
        EXPECT_EQ(list, std::vector<std::wstring>{L"kept"});
    }
}

TEST(RegistryLookup, ValuesOfEveryTypeAreReadInTheirView) {
    // Sets the variable that the expandable string below refers to.
    ScopedEnv home("TOVIX_TEST_HOME", "/srv/tovix");
    ScopedRegistry registry(std::string(kConfig) +
                            "\"Debug\"=dword:00000001\n"
                            "\"PRODUCT_ROOT_D\"=\"C:\\\\Tovix\"\n"
                            // "%TOVIX_TEST_HOME%\logs"
                            "\"Logs\"=hex(2):25,00,54,00,4f,00,56,00,49,00,58,00,5f,00,54,00,45,00,"
                            "53,00,54,00,5f,00,48,00,4f,00,4d,00,45,00,25,00,5c,00,6c,00,6f,00,67,"
                            "00,73,00,00,00\n"
                            // "a", "", "b": the list ends at the empty string
                            "\"Hosts\"=hex(7):61,00,00,00,00,00,62,00,00,00,00,00\n"
                            "\"NoTerminator\"=hex(1):61,00,62,00\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tovix\\KDX Config\\Config]\n"
                            "\"Debug\"=dword:00000002\n");
    DWORD debug = 0;
    // View 1 reads the 32-bit key, where Debug is 1.
    EXPECT_EQ(registry::lookup(HKEY_LOCAL_MACHINE, registry::configKey, L"Debug", &debug, 1), 0);
    EXPECT_EQ(debug, 1u);
    EXPECT_EQ(registry::lookup(HKEY_LOCAL_MACHINE, registry::configKey, L"Debug", &debug, 2), 0);
    EXPECT_EQ(debug, 2u);
    // View 3 reads the same key as view 2 on a 64-bit system.
    EXPECT_EQ(registry::lookup(HKEY_LOCAL_MACHINE, registry::configKey, L"Debug", &debug, 3), 0);
    EXPECT_EQ(debug, 2u) << "view 3 is the 64-bit view on a 64-bit system";

    // The value name is matched without case.
    EXPECT_EQ(registry::getstr(HKEY_LOCAL_MACHINE, registry::configKey, L"product_root_d", 1),
              L"C:\\Tovix");
    // The expandable string is expanded on reading, and only the variable is replaced, so the
    // backslash stays.
    EXPECT_EQ(registry::getstr(HKEY_LOCAL_MACHINE, registry::configKey, L"Logs", 1),
              L"/srv/tovix\\logs");
    // A string stored without a terminating null still reads back whole.
    EXPECT_EQ(registry::getstr(HKEY_LOCAL_MACHINE, registry::configKey, L"NoTerminator", 1), L"ab");
    std::wstring expanded;
    // Asking for REG_EXPAND_SZ is accepted for a value stored as a plain string.
    EXPECT_EQ(registry::lookup(HKEY_LOCAL_MACHINE, registry::configKey, L"PRODUCT_ROOT_D", expanded,
                               REG_EXPAND_SZ, 1),
              0);
    EXPECT_EQ(expanded, L"C:\\Tovix");
    std::vector<std::wstring> hosts{L"first"};
    EXPECT_EQ(registry::lookup(HKEY_LOCAL_MACHINE, registry::configKey, L"Hosts", hosts, 1), 0);
    // The list lookup appends to what the vector already held instead of replacing it.
    EXPECT_EQ(hosts, (std::vector<std::wstring>{L"first", L"a"}));
    EXPECT_TRUE(registry::valueExists(HKEY_LOCAL_MACHINE, registry::configKey, L"Hosts", 1));
    // Hosts exists only in the 32-bit view.
    EXPECT_FALSE(registry::valueExists(HKEY_LOCAL_MACHINE, registry::configKey, L"Hosts", 2));
    EXPECT_TRUE(registry::keyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tovix", 1));
    EXPECT_FALSE(registry::keyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tovix\\Absent", 1));
}

TEST(RegistryLookup, WrongTypeOrSizeRaisesAnInstallationError) {
    ScopedRegistry registry(std::string(kConfig) + "\"One\"=\"1\"\n"
                                                   "\"Long\"=\"12345\"\n"
                                                   "\"Short\"=hex(4):01,00\n"
                                                   "\"Number\"=dword:00000005\n");
    // Error texts name the key path with a trailing backslash, followed by the value name.
    const std::wstring where = L"SOFTWARE\\Tovix\\KDX Config\\Config\\";
    DWORD value = 9;
    EXPECT_EQ(tovix::test::raisedMessage([&] {
                  // "1" with its null is 2 wide characters, 4 bytes, exactly a DWORD's size, so
                  // the size check passes and the type check fails.
                  registry::lookup(HKEY_LOCAL_MACHINE, registry::configKey, L"One", &value, 1);
              }),
              L"RegQueryValueEx invalid type of '" + where + L"One'");
    EXPECT_EQ(tovix::test::raisedMessage([&] {
                  // A 2-byte DWORD is refused for its size.
                  registry::lookup(HKEY_LOCAL_MACHINE, registry::configKey, L"Short", &value, 1);
              }),
              L"RegQueryValueEx invalid size of '" + where + L"Short'");
    // "12345" with its null is 12 bytes, more than a DWORD holds, so the query returns
    // ERROR_MORE_DATA instead of raising, and the value keeps its 9.
    EXPECT_EQ(registry::lookup(HKEY_LOCAL_MACHINE, registry::configKey, L"Long", &value, 1),
              ERROR_MORE_DATA);
    EXPECT_EQ(value, 9u);
    EXPECT_EQ(tovix::test::raisedMessage(
                  [&] { registry::getstr(HKEY_LOCAL_MACHINE, registry::configKey, L"Number", 1); }),
              L"RegQueryValueEx invalid type of '" + where + L"Number'");
    EXPECT_EQ(tovix::test::raisedMessage(
                  [&] { registry::getMulti(HKEY_LOCAL_MACHINE, registry::configKey, L"One", 1); }),
              L"RegQueryValueEx invalid type of '" + where + L"One'");
    try {
        // true opens an existing key; KEY_WOW64_32KEY picks the same view as 1 in the lookups
        // above.
        registry::Key key(HKEY_LOCAL_MACHINE, registry::configKey,
                          KEY_QUERY_VALUE | KEY_WOW64_32KEY, true);
        key.lookup(L"Short", &value);
        ADD_FAILURE() << "a 2-byte DWORD must raise";
    } catch (const vexception& e) {
        // Through a Key the message names only the value, and the place is the lookup.
        EXPECT_EQ(e.message(), L"RegQueryValueEx invalid size of 'Short'");
        ASSERT_EQ(e.places().size(), 1u);
        EXPECT_EQ(e.places()[0].function, "registry::lookup");
    }
}

TEST(RegistryLookup, GetstrOfAMissingValueRaisesFileNotFound) {
    ScopedRegistry registry(kConfig);
    try {
        // Unlike lookup, getstr raises for a missing value.
        registry::getstr(HKEY_LOCAL_MACHINE, registry::configKey, L"PRODUCT_ROOT_D", 1);
        ADD_FAILURE() << "a missing value must raise";
    } catch (const VFileNotFoundException& e) {
        // The exception keeps the registry status, 2.
        EXPECT_EQ(e.code(), 2u);
        EXPECT_NE(e.message().find(L"lookup subKey=SOFTWARE\\Tovix\\KDX Config\\Config "
                                   L"value=PRODUCT_ROOT_D"),
                  std::wstring::npos)
            << e.message();
        EXPECT_EQ(e.places()[0].function, "registry::getstr");
    }
}

TEST(RegistryKey, CreatesWritesAndReadsBack) {
    ScopedRegistry registry;
    {
        // false creates the key, which does not exist yet.
        registry::Key key(HKEY_LOCAL_MACHINE, std::wstring(L"SYSTEM\\CurrentControlSet\\X"),
                          KEY_ALL_ACCESS, false);
        key.set(L"Text", L"value");
        key.set(L"Number", DWORD{7});
        DWORD number = 0;
        std::wstring text;
        EXPECT_EQ(key.lookup(L"Number", &number), 0);
        EXPECT_EQ(key.lookup(L"Text", text), 0);
        EXPECT_EQ(number, 7u);
        EXPECT_EQ(text, L"value");
        // A missing value returns 2 here too, without raising.
        EXPECT_EQ(key.lookup(L"Absent", text), 2);
    }
    // The file is read after the key's scope ends, and it shows the key with its values in the
    // order they were written.
    EXPECT_NE(registry.read().find("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\X]\n"
                                   "\"Text\"=\"value\"\n\"Number\"=dword:00000007\n"),
              std::string::npos)
        << registry.read();

    try {
        // Opening a key that is not there raises, with the place registry::open.
        registry::Key missing(HKEY_LOCAL_MACHINE, L"SYSTEM\\Absent", KEY_READ, true);
        ADD_FAILURE() << "opening a missing key must raise";
    } catch (const VFileNotFoundException& e) {
        EXPECT_NE(e.message().find(L"RegOpenKeyEx subKey=SYSTEM\\Absent"), std::wstring::npos);
        EXPECT_EQ(e.places()[0].function, "registry::open");
    }
    registry::Key readOnly(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\X", KEY_QUERY_VALUE,
                           true);
    // A key opened with only KEY_QUERY_VALUE cannot be written.
    EXPECT_THROW(readOnly.set(L"Text", L"other"), VAccessDeniedException);
}

// Each failure of the scope guard raises with the code of the registry call, the key or value
// it concerns and the operation as its place.
TEST(RegistryKey, FailuresNameTheKeyOrValueAndTheOperation) {
    ScopedRegistry registry("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\X]\n"
                            "\"Text\"=\"value\"\n");
    // Opens the key with query rights only, so every set through it is refused.
    const auto readOnly = [] {
        return registry::Key(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\X", KEY_QUERY_VALUE,
                             true);
    };
    const struct {
        const char* name;
        bool corruptFile;
        std::function<void()> call;
        DWORD code;
        std::wstring text;
        std::string place;
    } cases[] = {
        // the corrupt file comes last
        {"set a text without set access", false, [&] { readOnly().set(L"Text", L"other"); },
         ERROR_ACCESS_DENIED, L"RegSetValueEx valueName=Text", "registry::set"},
        {"set a number without set access", false, [&] { readOnly().set(L"Count", DWORD{3}); },
         ERROR_ACCESS_DENIED, L"RegSetValueEx valueName=Count", "registry::set"},
        {"create in an unreadable registry", true,
         [] { registry::Key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tovix\\New", KEY_ALL_ACCESS, false); },
         ERROR_BADDB, L"RegCreateKeyEx subKey=SOFTWARE\\Tovix\\New", "registry::create"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // write replaces the registry file with one that can no longer be parsed, and later cases
        // would meet the same broken file.
        if (c.corruptFile)
            registry.write("\"Orphan\"=dword:00000001\n"); // a value outside any key
        try {
            c.call();
            ADD_FAILURE() << "nothing raised";
        } catch (const vosexception& e) {
            EXPECT_EQ(e.code(), c.code);
            // Each message ends with " at " and the call and key or value concerned.
            const std::wstring tail = L" at " + c.text;
            EXPECT_TRUE(e.message().size() >= tail.size() &&
                        e.message().compare(e.message().size() - tail.size(), tail.size(), tail) ==
                            0)
                << e.message();
            ASSERT_EQ(e.places().size(), 1u);
            EXPECT_EQ(e.places()[0].function, c.place);
        }
    }
    // The create that failed left no trace of the new key in the file.
    EXPECT_EQ(registry.read().find("Tovix\\New"), std::string::npos)
        << "a failed create writes nothing";
}

} // namespace

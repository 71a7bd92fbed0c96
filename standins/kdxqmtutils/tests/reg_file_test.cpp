/*
 * Tests the minimal .reg reader on one export that has a byte order mark, CRLF line ends, escapes,
 * non-string values and a default value.
 */
#include "standins/kdxqmtutils/reg_file.h"

#include <gtest/gtest.h>

namespace {

// The other key holds the same value name to show that only the wanted key is read; the hex(7)
// value continues on a second line.
const char* const kFile =
    "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n"
    "\"PRODUCT_ROOT_D\"=\"/wrong\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tovix\\KDX Config\\Config]\r\n"
    "\"PRODUCT_ROOT_D\"=\"C:\\\\Program Files\\\\Tovix\"\r\n"
    "\"Quoted\"=\"say \\\"hi\\\"\"\r\n"
    "\"Debug\"=dword:00000001\r\n"
    "\"Multi\"=hex(7):41,00,00,00,\\\r\n"
    "  00,00\r\n"
    "@=\"default\"\r\n";

TEST(RegFile, ReadsTheStringValuesOfOneKeyOnly) {
    // The key is named with the HKLM root and in mixed case to show that both match the file's own
    // spelling.
    auto values = kdxqmt::readKeyStrings(kFile, "HKLM\\software\\tovix\\kdx config\\CONFIG");
    ASSERT_TRUE(values);
    EXPECT_EQ((*values)["product_root_d"], "C:\\Program Files\\Tovix");
    EXPECT_EQ((*values)["Quoted"], "say \"hi\"");
    EXPECT_EQ((*values)[""], "default");
    EXPECT_EQ(values->count("Debug"), 0u);
    EXPECT_EQ(values->count("Multi"), 0u);
    EXPECT_EQ(values->size(), 3u);
}

TEST(RegFile, AbsentKeyIsNoValueSet) {
    // A parent of the wanted key is a different key, and empty text contains no keys at all.
    EXPECT_FALSE(kdxqmt::readKeyStrings(kFile, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tovix"));
    EXPECT_FALSE(kdxqmt::readKeyStrings("", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Other"));
}

}  // namespace

/*
 * Tests readRegistryValue against a registry export file named by the TOVIX_REGISTRY variable.
 * Each test writes that file, then reads values back through the fixture. SetUp points the
 * variable at a file under the test environment's root, and TearDown puts back the value it saved.
 */
#include "engine_environment.h"

#include "lm_lib/binding_services.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

const char* const kKey = "SOFTWARE\\Tovix\\KDX Config\\Config";

class RegistryReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = std::getenv("TOVIX_REGISTRY") != nullptr ? std::getenv("TOVIX_REGISTRY") : "";
        path_ = EngineEnvironment::instance().root() + "/reader.reg";
        ::setenv("TOVIX_REGISTRY", path_.c_str(), 1);
    }
    void TearDown() override { ::setenv("TOVIX_REGISTRY", saved_.c_str(), 1); }
    // Each write replaces the whole file, and the stream closes at the end of the statement,
    // before any read.
    void write(const std::string& text) { std::ofstream(path_) << text; }
    std::string read(const char* key, const char* name) {
        // The buffer starts filled so that a read that finds nothing must clear it; a result of
        // "stale" would show the vector was left untouched.
        std::vector<char> out{'s', 't', 'a', 'l', 'e'};
        readRegistryValue(key, name, out);
        return std::string(out.begin(), out.end());
    }

private:
    std::string saved_;
    std::string path_;
};

TEST_F(RegistryReaderTest, ValuesOfEveryTypeLoseTheirLastByte) {
    write("\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tovix\\KDX Config\\Config]\r\n"
          "\"PRODUCT_ROOT_D\"=\"C:\\\\Program Files\\\\Tovix\"\r\n"
          "\"Quoted\"=\"say \\\"hi\\\"\"\r\n"
          "\"Count\"=dword:00000102\r\n"
          "\"Blob\"=hex:01,02,\\\r\n  03\r\n"
          "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\r\n"
          "\"Empty\"=\"\"\r\n"
          "@=\"default\"\r\n");
    EXPECT_EQ("C:\\Program Files\\Tovix", read(kKey, "PRODUCT_ROOT_D"));
    EXPECT_EQ("say \"hi\"", read(kKey, "Quoted"));
    // dword 00000102 is stored as the bytes 02 01 00 00, and dropping the last byte leaves the
    // three expected.
    EXPECT_EQ(std::string("\x02\x01\x00", 3), read(kKey, "Count"));
    // The trailing backslash carries the hex list onto the next line, so the value is 01 02 03
    // before its last byte goes.
    EXPECT_EQ(std::string("\x01\x02", 2), read(kKey, "Blob"));
    EXPECT_EQ("%A%", read(kKey, "Expand"));
    EXPECT_EQ("", read(kKey, "Empty"));
    EXPECT_EQ("default", read(kKey, ""));
}

TEST_F(RegistryReaderTest, NamesIgnoreCaseAndMissingThingsGiveNothing) {
    write(
        "REGEDIT4\n[hkey_local_machine\\software\\tovix\\kdx config\\config]\n\"LmMutex\"=\"m1\"\n"
        "\"Gone\"=\"x\"\n\"Gone\"=-\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix\\KDX "
        "Config\\Config]\n\"Only32\"=\"x\"\n");
    EXPECT_EQ("m1", read(kKey, "lmmutex"));
    EXPECT_EQ("m1", read("software\\TOVIX\\kdx config\\CONFIG", "LMMUTEX"));
    // The later "=-" line deletes the value set on the line above it.
    EXPECT_EQ("", read(kKey, "Gone"));
    EXPECT_EQ("", read(kKey, "Only32")); // a 64-bit process does not see the 32-bit view
    EXPECT_EQ("", read("SOFTWARE\\Nowhere", "lmmutex"));
    ::setenv("TOVIX_REGISTRY", "/nonexistent/file.reg", 1);
    EXPECT_EQ("", read(kKey, "lmmutex"));
}

} // namespace

/*
 * Tests the C interface against a registry file written for each test in a private temporary
 * folder that TOVIX_REGISTRY points at. It checks where parameters come from, how the error text
 * is set and cleared, and how directories are made.
 */
#include "standins/kdxqmtutils/kdxqmtutils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class KdxQmtUtils : public testing::Test {
protected:
    void SetUp() override {
        // The pid and the test name keep the folders of concurrent runs and of different tests
        // apart; remove_all clears anything left over.
        dir_ = fs::temp_directory_path() /
               ("kdxqmt-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ::setenv("TOVIX_REGISTRY", (dir_ / "registry.reg").c_str(), 1);
        ::unsetenv("PRODUCT_ROOT_D");
    }
    void TearDown() override {
        ::unsetenv("TOVIX_REGISTRY");
        ::unsetenv("PRODUCT_ROOT_D");
        fs::remove_all(dir_);
    }
    // Each call overwrites the whole file, starting with the header line of the export format.
    void writeRegistry(const std::string& body) {
        std::ofstream(dir_ / "registry.reg") << "Windows Registry Editor Version 5.00\n\n" << body;
    }
    // KDX_GetParam as the callers use it: copy, then free. "<null>" for a failure.
    static std::string param(const char* name) {
        // The text is copied before it is freed, because the returned memory is only valid until
        // KDX_FreeString.
        char* value = KDX_GetParam(name);
        if (!value)
            return "<null>";
        std::string copy = value;
        KDX_FreeString(value);
        return copy;
    }
    fs::path dir_;
};

const char* const kKey32 =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix\\KDX Config\\Config]\n";
const char* const kKey64 = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tovix\\KDX Config\\Config]\n";

TEST_F(KdxQmtUtils, ParameterSources) {
    struct Case {
        const char* what;
        std::string registry;
        const char* environment; // null: unset
        std::string expected;
    };
    // The native-key case spells the name in lower case to show names match regardless of case.
    // "32-bit view wins" puts the native key first to show that the key decides, not the order. An
    // empty value gives "" rather than a failure.
    const Case cases[] = {
        {"32-bit view", std::string(kKey32) + "\"PRODUCT_ROOT_D\"=\"/opt/tovix\"\n", nullptr,
         "/opt/tovix"},
        {"native key as fallback", std::string(kKey64) + "\"product_root_d\"=\"/srv/tovix\"\n",
         nullptr, "/srv/tovix"},
        {"32-bit view wins",
         std::string(kKey64) + "\"PRODUCT_ROOT_D\"=\"/b\"\n" + kKey32 +
             "\"PRODUCT_ROOT_D\"=\"/a\"\n",
         nullptr, "/a"},
        {"environment first", std::string(kKey32) + "\"PRODUCT_ROOT_D\"=\"/opt/tovix\"\n",
         "/from/env", "/from/env"},
        {"empty value", std::string(kKey32) + "\"PRODUCT_ROOT_D\"=\"\"\n", nullptr, ""},
        {"other type is not a string", std::string(kKey32) + "\"PRODUCT_ROOT_D\"=dword:00000001\n",
         nullptr, "<null>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeRegistry(c.registry);
        // PRODUCT_ROOT_D is unset for the cases without it, since the environment outranks the
        // file.
        if (c.environment)
            ::setenv("PRODUCT_ROOT_D", c.environment, 1);
        else
            ::unsetenv("PRODUCT_ROOT_D");
        EXPECT_EQ(param("PRODUCT_ROOT_D"), c.expected);
    }
}

TEST_F(KdxQmtUtils, FailureLeavesAnErrorTextThatSuccessClears) {
    // With no registry file, the error text names the file's path.
    EXPECT_EQ(param("PRODUCT_ROOT_D"), "<null>"); // no registry file
    ASSERT_NE(KDX_GetLastKdxQmtError(), nullptr);
    EXPECT_NE(std::string(KDX_GetLastKdxQmtError()).find("registry.reg"), std::string::npos);

    // The key alone, with no values, produces the "not set" failure.
    writeRegistry(kKey32);
    EXPECT_EQ(param("PRODUCT_ROOT_D"), "<null>");
    EXPECT_NE(std::string(KDX_GetLastKdxQmtError()).find("PRODUCT_ROOT_D is not set"),
              std::string::npos);

    ::setenv("PRODUCT_ROOT_D", "/x", 1);
    // The same name set in the environment succeeds, and the previous error text is gone.
    EXPECT_EQ(param("PRODUCT_ROOT_D"), "/x");
    EXPECT_EQ(KDX_GetLastKdxQmtError(), nullptr);
}

TEST_F(KdxQmtUtils, CreatesOneDirectory) {
    const fs::path made = dir_ / "session";
    EXPECT_EQ(KDX_createDirectory(made.c_str()), 0);
    EXPECT_TRUE(fs::is_directory(made));
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    // Only bits outside 0750 are checked, since the umask can clear some bits of 0750 but never
    // add any.
    EXPECT_EQ(st.st_mode & 0777 & ~0750, 0u);

    // The parent does not exist and only one level is made, so this fails, and the text names the
    // path.
    EXPECT_EQ(KDX_createDirectory((dir_ / "missing" / "child").c_str()), -1);
    ASSERT_NE(KDX_GetLastKdxQmtError(), nullptr);
    EXPECT_NE(std::string(KDX_GetLastKdxQmtError()).find("missing/child"), std::string::npos);
}

} // namespace

#include "dumpseal/commons/session.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "dumpseal/commons/ParamSource.h"
#include "test_support.h"

namespace {

using dumpseal_test::failureText;

TEST(SharedUtilities, CombinePaths) {
    struct Case {
        const char* first;
        const char* second;
        const char* expected;
    };
    const Case cases[] = {
        {"", "b", "b"},       {"a", "", "a"},         {"a", "b", "a/b"},
        {"a/", "b", "a/b"},   {"a", "/b", "a/b"},     {"a/", "/b", "a/b"},
        {"a\\", "b", "a\\b"}, {"a\\", "\\b", "a\\b"}, {"/opt/root", "QMT", "/opt/root/QMT"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(combinePaths(c.first, c.second), c.expected) << c.first << " + " << c.second;
}

TEST(SharedUtilities, ShQuote) {
    struct Case {
        const char* argument;
        const char* expected;
    };
    const Case cases[] = {
        {"sign-dump", "sign-dump"},
        {"", ""},
        {"C:\\dumps\\a", "C:\\dumps\\a"},
        {"with blank", "\"with blank\""},
        {"dir with blank\\", "\"dir with blank\\\\\""},
        {"a\\\\b c", "\"a\\\\b c\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"x=1", "\"x=1\""},
        {"a|b", "\"a|b\""},
        {"tab\there", "\"tab\there\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tovix::sh_quote(c.argument), c.expected) << c.argument;
}

class Session : public dumpseal_test::TempDirTest {
protected:
    void TearDown() override {
        ::unsetenv("PRODUCT_ROOT_D");
        TempDirTest::TearDown();
    }
};

TEST_F(Session, CreatesTheSessionLayout) {
    const std::string session = path("s1");
    {
        tovix::SessionLifetimeController controller(session);
        ASSERT_NE(tovix::theSession, nullptr);
        EXPECT_TRUE(std::filesystem::is_directory(session + "/archives"));
        EXPECT_EQ(tovix::theSession->getLogFileName(), session + "/migration.log");
    }
    EXPECT_EQ(tovix::theSession, nullptr);
    EXPECT_NO_THROW(tovix::SessionFiles again(session)); // existing layout is accepted
}

TEST_F(Session, FailuresNameWhatCouldNotBeCreated) {
    dumpseal_test::writeFile(path("file"), "");
    std::filesystem::create_directory(path("s2"));
    dumpseal_test::writeFile(path("s2/archives"), "");
    struct Case {
        std::string dir;
        std::string expected;
    };
    const Case cases[] = {
        {path("file"),
         "UnableToCreateSession: Unable to create session: Unable to create session directory"},
        {path("no/parent"),
         "UnableToCreateSession: Unable to create session: Unable to create session directory"},
        {path("s2"), "UnableToCreateSession: Unable to create session: Unable to create session "
                     "archives directory"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureText([&] { tovix::SessionLifetimeController controller(c.dir); }),
                  c.expected);
        EXPECT_EQ(tovix::theSession, nullptr);
    }
}

TEST_F(Session, ProductFoldersComeFromTheParameterSource) {
    ::setenv("PRODUCT_ROOT_D", "/opt/tovix", 1);
    EXPECT_EQ(tovix::files::getProductRootDir(), "/opt/tovix");
    EXPECT_EQ(getQmtDir(), "/opt/tovix/QMT");
    EXPECT_EQ(tovix::files::getQmtLogConfigFileName(), "/opt/tovix/QMT/log4cpp.properties");

    ::unsetenv("PRODUCT_ROOT_D");
    ::setenv("TOVIX_REGISTRY", path("absent.reg").c_str(), 1);
    const std::string failure = failureText([] { tovix::files::getProductRootDir(); });
    ::unsetenv("TOVIX_REGISTRY");
    EXPECT_EQ(
        failure.rfind("ParamError: Can't get param PRODUCT_ROOT_D: kdxqmtutils.dll!KDX_GetParam() "
                      "failed: Cannot open the registry file " +
                          path("absent.reg"),
                      0),
        0u)
        << failure;
}

TEST(ParamSource, TestSourceHasFixedValues) {
    tovix::TestParamStrategy& source = tovix::TestParamStrategy::instance;
    EXPECT_EQ(source.getParam("PRODUCT_ROOT_D"), "./PRODUCT_ROOT_D");
    EXPECT_EQ(source.getParam("DUMP_D"), "./PRODUCT_ROOT_D/Backup");
    EXPECT_EQ(failureText([&] { source.getParam("NOPE"); }),
              "ParamError: Can't get param NOPE: no such test param");
    EXPECT_EQ(tovix::ParamSource::strategy, &tovix::ParamFromKDXStrategy::instance);
}

} // namespace

/*
 * Tests of the configuration store: values given by set() win over any file, the first file to
 * give a key keeps it, keys with an empty part are skipped, typed reads fall back to their default
 * unless the whole text converts, and a malformed file throws without changing anything. They also
 * check that load() follows a config_file named by an earlier file or else the product's
 * latchkeep.ini, and that logging set up from a missing or broken file ends with a single root
 * appender. Each test starts and ends with an emptied store.
 */
#include "engine_environment.h"

#include "lm_lib/config_store.h"

#include <boost/property_tree/ini_parser.hpp>

#include <log4cplus/logger.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

class ConfigStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineEnvironment::instance();
        ConfigStore::clearForTests();
    }
    // The store is emptied first and the environment's settings are applied again afterwards, so
    // the next test starts from the same configuration.
    void TearDown() override {
        ConfigStore::clearForTests();
        EngineEnvironment::applyToConfig();
    }
    std::string writeIni(const std::string& name, const std::string& text) {
        const std::string path = EngineEnvironment::instance().root() + "/" + name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the caller reads it.
        std::ofstream(path) << text;
        return path;
    }
};

TEST_F(ConfigStoreTest, FirstValueOfAKeyStaysAndNewKeysArrive) {
    // Set before the file is read, so the file's shm.name is ignored while its other keys are
    // taken.
    ConfigStore::set("shm.name", "Global\\Mine");
    ConfigStore::readFile(writeIni(
        "a.ini", "[shm]\nname=Global\\Other\nflock_dir=/locks\n[deadlock]\ncheck_period=5\n"));
    EXPECT_EQ("Global\\Mine", getConfigString("shm.name", ""));
    EXPECT_EQ("/locks", getConfigString("shm.flock_dir", ""));
    EXPECT_EQ(5, getConfigInt("deadlock.check_period", 0));

    // A later file cannot change what is set; set() can.
    ConfigStore::readFile(writeIni("b.ini", "[deadlock]\ncheck_period=9\n"));
    EXPECT_EQ(5, getConfigInt("deadlock.check_period", 0));
    ConfigStore::set("deadlock.check_period", "7");
    EXPECT_EQ(7, getConfigInt("deadlock.check_period", 0));
}

// A key or section with an empty part names nothing a read can reach: it is left out, and the
// rest of the file is read.
TEST_F(ConfigStoreTest, KeysWithAnEmptyPartAreLeftOut) {
    // Traced: "a.", ".b" and "c..d" each have an empty part, "[s.]" makes s.x unreachable, and
    // "y.=5" under [t] gives "t.y." with an empty last part; only t.z=6 is read.
    ConfigStore::readFile(writeIni("empty parts.ini", "a.=1\n.b=2\nc..d=3\n[s.]\nx=4\n[t]\n"
                                                      "y.=5\nz=6\n"));
    for (const char* key : {"a", "b", "c", "c.d", "s", "s.x", "t.y"})
        EXPECT_EQ("unset", getConfigString(key, "unset")) << key;
    EXPECT_EQ(6, getConfigInt("t.z", 0));
}

TEST_F(ConfigStoreTest, TypedReadsFallBackToTheDefaultOnAnyTrailingText) {
    constexpr int kDefault = -1; // the text does not convert: each default comes back
    struct Case {
        const char* text;
        int asBool;
        int asInt;
    } cases[] = {
        {"1", 1, 1},
        {"true", 1, kDefault},
        {"0", 0, 0},
        {"false", 0, kDefault},
        {"yes", kDefault, kDefault},
        {"2", kDefault, 2},
        {"", kDefault, kDefault},
        {"12abc", kDefault, kDefault},
        {"12  ", kDefault, 12},
        {"true ", 1, kDefault},
    };
    for (const auto& c : cases) {
        ConfigStore::set("k.v", c.text);
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // Reading with both defaults shows that the default is what comes back.
        if (c.asBool == kDefault) {
            EXPECT_FALSE(getConfigBool("k.v", false));
            EXPECT_TRUE(getConfigBool("k.v", true));
        } else {
            // The default passed is the opposite of the expected value, so a correct answer cannot
            // be the default.
            EXPECT_EQ(c.asBool == 1, getConfigBool("k.v", c.asBool != 1));
        }
        EXPECT_EQ(c.asInt, getConfigInt("k.v", kDefault));
    }
    EXPECT_TRUE(getConfigBool("missing.key", true));
    EXPECT_EQ(8388608u, getConfigUnsigned("missing.key", 8388608u));
    ConfigStore::set("k.v", "-1");
    // A negative text is no unsigned value: the default comes back, while getConfigInt reads -1.
    EXPECT_EQ(8388608u, getConfigUnsigned("k.v", 8388608u));
    EXPECT_EQ(-1, getConfigInt("k.v", 0));
    ConfigStore::set("k.v", "4096 ");
    EXPECT_EQ(4096u, getConfigUnsigned("k.v", 8388608u));
    ConfigStore::set("k.v", "");
    EXPECT_EQ("", getConfigString("k.v", "default")); // an empty text is a value
}

TEST_F(ConfigStoreTest, QuotedLockFolderIsUnquotedOnce) {
    ConfigStore::readFile(writeIni("q.ini", "[shm]\nflock_dir=\"C:\\locks\"\n"));
    EXPECT_EQ("C:\\locks", getConfigString("shm.flock_dir", ""));
    ConfigStore::clearForTests();
    // A lone quote is not a quoted value, so it stays as it is.
    ConfigStore::readFile(writeIni("q1.ini", "[shm]\nflock_dir=\"\n"));
    EXPECT_EQ("\"", getConfigString("shm.flock_dir", ""));
}

TEST_F(ConfigStoreTest, LoadReadsTheFileNamedByAnEarlierFileOrTheProductDefault) {
    ConfigStore::load(); // no latchkeep.ini under the product root yet: nothing changes
    EXPECT_EQ("none", getConfigString("local.lock_file", "none"));

    const std::string productIni =
        EngineEnvironment::instance().productRoot() + "/admin/conf/latchkeep.ini";
    EXPECT_EQ(productIni, ConfigStore::defaultConfigPath());
    std::ofstream(productIni) << "[local]\nlock_file=/from/product\n";
    ConfigStore::load();
    EXPECT_EQ("/from/product", getConfigString("local.lock_file", ""));

    const std::string second = writeIni("second.ini", "[local]\nmemory_clear=1\n");
    // first.ini names second.ini through arg.config_file, and load() then reads that file.
    ConfigStore::readFile(writeIni("first.ini", "[arg]\nconfig_file=" + second + "\n"));
    ConfigStore::load();
    EXPECT_TRUE(getConfigBool("local.memory_clear", false));
    // The product file is removed so that later tests' loads find nothing there.
    std::remove(productIni.c_str());
}

TEST_F(ConfigStoreTest, WithoutProductRootTheDefaultPathIsRelative) {
    const std::string saved = std::getenv("TOVIX_REGISTRY");
    ::setenv("TOVIX_REGISTRY", "/nonexistent/registry.reg", 1);
    EXPECT_EQ("admin/conf/latchkeep.ini", ConfigStore::defaultConfigPath());
    ::setenv("TOVIX_REGISTRY", saved.c_str(), 1);
}

TEST_F(ConfigStoreTest, MalformedFileThrowsAndChangesNothing) {
    ConfigStore::set("shm.name", "kept");
    // The duplicate key and the unclosed section make the parse fail before any of the file's
    // values reach the store.
    const std::string path = writeIni("bad.ini", "[shm]\nname=x\nname=y\n[unclosed\n");
    EXPECT_THROW(ConfigStore::readFile(path), boost::property_tree::ini_parser_error);
    EXPECT_EQ("kept", getConfigString("shm.name", ""));
    EXPECT_EQ("none", getConfigString("shm.flock_dir", "none"));
}

TEST_F(ConfigStoreTest, LoggingWithoutConfigurationGetsOneNullAppender) {
    initLogging(EngineEnvironment::instance().root() + "/missing.ini");
    initLogging(writeIni("broken-log.ini", "log4cplus.rootLogger=NOT_A_LEVEL, nowhere\n"));
    // Two failed set-ups still leave exactly one appender on the root logger.
    EXPECT_EQ(1u, log4cplus::Logger::getRoot().getAllAppenders().size());
}

} // namespace

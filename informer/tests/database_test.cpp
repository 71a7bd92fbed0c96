// A full run of informer as a process with the panel database: the private MariaDB server and
// the management service of the test harness, the panel's query utility reading from them.
#include "informer/tests/informer_process.h"
#include "tests/harness/panel.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using informer::test::InformerSandbox;
using informer::test::regString;
using informer::test::RunResult;
using informer::test::windowsPath;

// Counts the places where part occurs, overlapping ones included, since each search resumes one
// byte after the last hit: "aaa" holds "aa" twice.
int countOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each test starts with four tables on the panel's server (the upgrade history, two domains, an
// account with a password, and settings kept as name/value rows), along with the data folder that
// the registry points to.
class InformerDatabase : public tovix::test::PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        admin().execute("create table upgrade_history (version varchar(32), upgraded datetime)");
        admin().execute("insert into upgrade_history values ('12.1.9', '2026-12-01 10:00:00')");
        admin().execute("create table domains (id int, name varchar(64))");
        admin().execute("insert into domains values (1, 'example.test'), (2, 'other.test')");
        admin().execute("create table accounts (id int, password varchar(64))");
        // The password holds a blank, so the expected output below shows that the whole value is
        // replaced, not just a word of it.
        admin().execute("insert into accounts values (1, 'S3 cr3t')");
        // Settings kept as name/value rows.
        admin().execute("create table cl_param (cl_id int, param varchar(245), val varchar(255))");
        // The three rows cover each case of a settings table. The secret name's value gets masked.
        // The URL row's name marks no secret, so its value is kept. The smtp_pass value is NULL,
        // which stays as it is.
        admin().execute("insert into cl_param values (1, 'zuq-api-password', 'S3cr3t'), "
                        "(1, 'zuq-api-url', 'https://zuq.example/api'), (1, 'smtp_pass', NULL)");
        // The folder name holds a blank, so the path written to the registry must survive one.
        fs::create_directories(dataFolder());
    }

    // The configuration key's database values; provider "" leaves the provider out.
    void configure(const std::string& provider) {
        // The Windows form of the data folder, and the database name kdx, which the dump tests
        // reuse as the prefix of their file names.
        std::string values = "\"MYSQL_VAR_D\"=" + regString(windowsPath(dataFolder())) + "\n" +
                             "\"mySQLDBName\"=\"kdx\"\n";
        if (!provider.empty())
            values += "\"TOVIX_DATABASE_PROVIDER_NAME\"=" + regString(provider) + "\n";
        // The installation's keys come first, then the sandbox's key with these values.
        registry->write(tovix::test::installationRegistryText() + "\n" +
                        sandbox.registryText(values));
    }
    std::string dataFolder() const { return sandbox.dir.file("mysql data"); }

    InformerSandbox sandbox{false};
};

// Runs with no Backup folder, so every table is selected. The domainservices selection file is
// named twice in the output.
TEST_F(InformerDatabase, WithoutADumpEveryListedTableIsSelected) {
    configure("MySQL");
    const RunResult result = sandbox.run({"--full"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(contains(result.output, ". Tovix_db-db_provider.txt...\n"));
    EXPECT_EQ(countOf(result.output, ". Tovix_select-"), 46);
    EXPECT_EQ(countOf(result.output, ". Tovix_select-domainservices.txt..."), 2);

    const auto listing = sandbox.archiveListing();
    EXPECT_NE(
        std::find(listing.begin(), listing.end(), "Informer/Tovix_db/Tovix_select-domains.txt"),
        listing.end());
    const auto files = InformerSandbox::readTree(sandbox.unpack() + "/Informer");
    EXPECT_TRUE(contains(files.at("Tovix/Tovix-upgrade_history.txt"), "version: 12.1.9\n"));
    EXPECT_TRUE(contains(files.at("Tovix/Tovix-domains_count.txt"), "count(*): 2\n"));
    EXPECT_TRUE(contains(files.at("Tovix_db/Tovix_select-domains.txt"), "name: other.test\n"));
    EXPECT_TRUE(contains(files.at("Tovix_db/Tovix_db-db_provider.txt"), "REG_SZ    MySQL"));
    // The vertical row layout of the query utility, with the password field masked.
    EXPECT_EQ(files.at("Tovix_db/Tovix_select-accounts.txt"),
              "*************************** 1. row ***************************\n"
              "      id: 1\npassword: ******\n");
    // Only the first row's val is masked. In the third row, NULL shows as NULL even though
    // smtp_pass names a secret.
    EXPECT_EQ(files.at("Tovix_db/Tovix_select-cl_param.txt"),
              "*************************** 1. row ***************************\n"
              "cl_id: 1\nparam: zuq-api-password\n  val: ******\n"
              "*************************** 2. row ***************************\n"
              "cl_id: 1\nparam: zuq-api-url\n  val: https://zuq.example/api\n"
              "*************************** 3. row ***************************\n"
              "cl_id: 1\nparam: smtp_pass\n  val: NULL\n");
}

TEST_F(InformerDatabase, TheNewestSmallEnoughDumpIsCopiedInstead) {
    configure("MySQL");
    fs::create_directories(dataFolder() + "/Backup");
    // Writes a file into the Backup folder under the data folder.
    const auto dump = [&](const std::string& name, const std::string& content) {
        std::ofstream(dataFolder() + "/Backup/" + name) << content;
    };
    // The two kdx dumps differ only by the date in their names, and only 20261212's content is
    // expected in the copy. The horde dump is copied as well.
    dump("kdx-20261201.sql", "-- older dump of the panel database\n");
    dump("kdx-20261212.sql", "-- newest dump of the panel database\n");
    dump("horde-20261212.sql", "-- webmail dump\n");
    const RunResult result = sandbox.run({"--full", "--nozip"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // With a dump copied, no table is selected.
    EXPECT_EQ(countOf(result.output, "Tovix_select-"), 0);
    EXPECT_TRUE(contains(result.output, ". Tovix_db-kdx...\n"));
    EXPECT_TRUE(contains(result.output, ". Tovix_db-horde...\n"));
    EXPECT_FALSE(contains(result.output, "Tovix_db-atmail"));
    const auto files = InformerSandbox::readTree(sandbox.repository() + "/Tovix_db");
    EXPECT_EQ(files.at("Tovix_db-kdx-20261212.sql"), "-- newest dump of the panel database\n");
    EXPECT_EQ(files.count("Tovix_db-horde-20261212.sql"), 1u);

    // A dump of 10 bytes or less does not count: the tables are selected.
    dump("kdx-20261213.sql", "-- tiny\n");
    EXPECT_EQ(countOf(sandbox.run({"--full", "--nozip"}).output, ". Tovix_select-"), 46);
}

// The provider value is left out of the registry. The run reports an error, still exits with 0,
// and selects every table.
TEST_F(InformerDatabase, AMissingProviderValueIsReportedAndTheTablesAreSelected) {
    configure("");
    const RunResult result = sandbox.run({"--full", "--nozip"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(contains(result.output, "\nERROR(vexception): ")) << result.output;
    EXPECT_EQ(countOf(result.output, ". Tovix_select-"), 46);
}

} // namespace

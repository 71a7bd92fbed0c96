// The machine a switch runs on in these tests: the services registered with "sc create" in the
// service table of the test's own run folder, the management service a real process that the
// switch stops and starts again, schemalift run as a process with nothing scripted.
#pragma once

#include "tests/harness/mariadb.h"
#include "tests/harness/panel.h"
#include "tests/support/file_text.h"
#include "tests/support/program_run.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace switch_test {

using tovix::test::ProgramRun;
using tovix::test::ScopedEnv;

const char kSchema[] = R"xml(<tovixdb version="7.6">
 <table name="misc">
  <column name="param" type="varchar(100)" null="NO" default="" extra=""/>
  <column name="val" type="text" null="YES" default="" extra=""/>
  <index key_name="PRIMARY" column_name="param" non_unique="0" Collation="A"/>
 </table>
 <table name="clients">
  <column name="id" type="int(11)" null="NO" default="" extra="auto_increment"/>
  <column name="login" type="varchar(50)" null="YES" default="" extra=""/>
  <index key_name="PRIMARY" column_name="id" non_unique="0" Collation="A"/>
 </table>
</tovixdb>)xml";

using tovix::test::fileText;

class SwitchOnAMachine : public tovix::test::MariaDbTest {
protected:
    void SetUp() override {
        MariaDbTest::SetUp();
        admin().execute("create table misc (param varchar(100) primary key, val text)");
        admin().execute("create table clients (id int auto_increment primary key, "
                        "login varchar(50))");
        admin().execute("insert into misc values ('a', 'it''s'), ('b', NULL), ('c', ''), "
                        "('d', 'd\xC3\xA9j\xC3\xA0 <x> & \\\\')");
        admin().execute("insert into clients (login) values ('admin'), ('u2')");

        // The panel's parameters come from the management service alone; "localhost" reaches
        // the test server through its socket, as the product's own SQL server is reached.
        for (const char* name : {"TOVIX_DB_HOST", "TOVIX_DB_PORT", "TOVIX_DB_NAME",
                                 "TOVIX_DB_LOGIN", "TOVIX_DB_PASSWD", "TOVIX_DB_SOCK"})
            env_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
        env_.push_back(std::make_unique<ScopedEnv>("MYSQL_UNIX_PORT", server().socket));
        env_.push_back(std::make_unique<ScopedEnv>("TOVIX_RUN_DIR", files_.file("run")));
        registry_ = std::make_unique<tovix::test::ScopedRegistry>(
            tovix::test::installationRegistryText() +
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix\\KDX Config\\Config]\n"
            "\"PRODUCT_ROOT_D\"=\"" +
            root() + "\"\n");
        std::filesystem::create_directories(root() + "/admin/logs");
        std::filesystem::create_directories(root() + "/admin/db");
        std::ofstream(root() + "/admin/db/kdxdb.xml") << kSchema;
        writeSettings();

        // As the installer registers them; the SQL server's process stands in for the server.
        registerManagementService("");
        ASSERT_EQ(sc({"create", "TovixSQLServer", "binPath=", "/bin/sleep 3600"}).exitCode, 0);
        const ProgramRun started = sc({"start", "tovixsrv"});
        ASSERT_EQ(started.exitCode, 0) << started.output;
        ASSERT_TRUE(waitForManagementService());
    }

    void TearDown() override {
        sc({"stop", "tovixsrv"});
        sc({"stop", "TovixSQLServer"});
        registry_.reset();
        env_.clear();
        MariaDbTest::TearDown();
    }

    // Registers the management service, with the fault options given (see tovixsrv's main).
    void registerManagementService(const std::string& faults) {
        ASSERT_EQ(sc({"create", "tovixsrv", "binPath=",
                      "\"" TOVIXSRV_PATH "\" --config \"" + settingsFile() + "\"" + faults,
                      "start=", "auto"})
                      .exitCode,
                  0);
    }

    std::string root() const { return files_.file("root"); }
    std::string settingsFile() const { return files_.file("tovixsrv.conf"); }

    void writeSettings() {
        const auto& s = server();
        std::ofstream out(settingsFile());
        out << "[settings]\nPRODUCT_ROOT_D=" << root() << "\nPANEL_VERSION=18.0.1\n"
            << "TOVIX_DATABASE_PROVIDER_NAME=MySQL\nMySQL_DB_HOST=localhost\n"
            << "MySQL_DB_PORT=" << s.port << "\nMYSQL_PORT=" << s.port
            << "\nmySQLDBName=" << databaseName() << "\nTOVIX_DATABASE_LOGIN=" << s.login
            << "\n[passwords]\npwd=" << s.password << "\n";
        std::filesystem::permissions(settingsFile(), std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_write);
    }

    static ProgramRun sc(const std::vector<std::string>& arguments) {
        return tovix::test::runProgram(SC_PATH, arguments);
    }
    static ProgramRun schemalift(const std::vector<std::string>& arguments) {
        return tovix::test::runProgram(SCHEMALIFT_PATH, arguments);
    }

    // Whether the management service accepts connections within a minute of its start (a
    // started service runs before it serves its pipe).
    bool waitForManagementService() {
        const std::string pipe = files_.file("run") + "/pipe/kdxpipe";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            pipe.copy(address.sun_path, sizeof address.sun_path - 1);
            const bool connected =
                ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            if (connected)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::string upgradeLog() {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(root() + "/admin/logs"))
            for (const char c : fileText(entry.path()))
                if (c != '\0')
                    text += c;
        return text;
    }

    tovix::test::ScopedTempDir files_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    std::unique_ptr<tovix::test::ScopedRegistry> registry_;
};

} // namespace switch_test

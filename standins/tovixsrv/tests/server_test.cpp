// tovixsrv as a process under load and against hostile clients: many connections one after
// another and at once, idle clients beyond its limit, other users, oversized values and
// requests. Each test runs in a process of its own (one shared client instance per process).
#include "standins/tovixsrv/harness.h"
#include "standins/tovixsrv/server.h"

#include "platform/named_pipe.h"
#include "sysint/tovix_srv_client.h"
#include "tests/support/raised_message.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using tovix::test::raisedMessage;
using tovixsrv::ServiceProcess;

ServiceProcess::Config panel(std::vector<std::string> options = {}) {
    return {.settings = {{L"mySQLDBName", L"kdx_test"}},
            .passwords = {},
            .components = {},
            .options = std::move(options)};
}

// The program's log once it holds text, or as it stands after five seconds: the server writes
// its line about a refused client after the client has seen the connection close.
std::string logOnceItHolds(const ServiceProcess& service, const std::string& text) {
    for (int waited = 0; waited < 5000; waited += 10) {
        const std::string log = service.log();
        if (log.find(text) != std::string::npos)
            return log;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return service.log();
}

std::string socketPath() {
    return platform::pipeSocketPath(tovixsrv::ManagementServer::configuredPipeName().c_str());
}

// A bare connection to the pipe, as any local program can make one. Blocks while the pipe's
// queue is full unless nonBlocking; -1 when it cannot connect.
int rawConnection(bool nonBlocking = false) {
    const int fd =
        ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::size_t threadsOf(pid_t pid) {
    const std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task");
    return static_cast<std::size_t>(std::distance(tasks, std::filesystem::directory_iterator()));
}

TEST(TovixSrvServer, ServesOnAfterFiftyThousandConnectionsOneAfterAnother) {
    ServiceProcess service(panel());
    for (int i = 0; i < 50000; ++i) {
        // A refused connection is tried again a while, as the client library does.
        int fd = rawConnection();
        for (int tries = 0; fd < 0 && tries < 1000; ++tries) {
            std::this_thread::yield();
            fd = rawConnection();
        }
        ASSERT_GE(fd, 0) << "connection " << i << ": " << std::strerror(errno) << "\n"
                         << service.log();
        ::close(fd);
    }
    EXPECT_EQ(getDatabaseName(), L"kdx_test") << service.log();
    EXPECT_LE(threadsOf(service.pid()), tovixsrv::ManagementServer::defaultMaxClients + 2);
}

TEST(TovixSrvServer, SixHundredClientsAtOnceAllGetThrough) {
    // More tries than the default: on a loaded two-core machine the server may take longer than
    // five back-offs to reach the last of 600 clients; what counts is that none is lost.
    tovix::test::ScopedRegistry registry(R"(
[HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Tovix\KDX Config\Config]
"PipeConnectTryCount"=dword:00000028
)");
    ServiceProcess service(panel());
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 600; ++i)
        clients.emplace_back([&] {
            try {
                TovixSrvClient client;
                if (client.getString(L"mySQLDBName") == L"kdx_test")
                    ++answered;
            } catch (const vexception& e) {
                ADD_FAILURE() << e.toString().c_str();
            }
        });
    for (auto& client : clients)
        client.join();
    EXPECT_EQ(answered.load(), 600);
}

// Clients beyond the limit hold no thread of the server: they wait in the pipe's queue or find
// the pipe busy, and get in once a served client leaves.
TEST(TovixSrvServer, ClientsBeyondTheLimitWaitWithoutAThreadAndGetInLater) {
    ServiceProcess service(panel({"--max-clients", "3"}));
    const std::size_t idleThreads = threadsOf(service.pid());
    std::vector<std::unique_ptr<TovixSrvClient>> served;
    for (int i = 0; i < 3; ++i) {
        served.push_back(std::make_unique<TovixSrvClient>());
        ASSERT_EQ(served.back()->getString(L"mySQLDBName"), L"kdx_test"); // a worker serves it
    }
    std::vector<int> idle;
    for (int i = 0; i < 100; ++i)
        if (const int fd = rawConnection(true); fd >= 0)
            idle.push_back(fd);
    EXPECT_EQ(threadsOf(service.pid()), idleThreads + 3);
    EXPECT_EQ(raisedMessage([] { TovixSrvClient extra; }),
              L"Unable to connect to pipe " + tovixsrv::ManagementServer::configuredPipeName());

    for (const int fd : idle)
        ::close(fd);
    served.pop_back();
    TovixSrvClient later;
    EXPECT_EQ(later.getString(L"mySQLDBName"), L"kdx_test");
}

TEST(TovixSrvServer, OnlyItsOwnUserAndRootAreServed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    ServiceProcess service(panel());
    // Opened behind the server's back, as a careless administrator might.
    ::chmod((service.runDir()).c_str(), 0755);
    ::chmod((service.runDir() + "/pipe").c_str(), 0777);
    ::chmod(socketPath().c_str(), 0777);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(65534) != 0)
            ::_exit(2);
        const int fd = rawConnection();
        if (fd < 0)
            ::_exit(3);
        const unsigned char request[4] = {0, 0, 0, 0};
        ::send(fd, request, sizeof request, MSG_NOSIGNAL);
        char reply[8];
        ::_exit(::recv(fd, reply, sizeof reply, 0) > 0 ? 1 : 0); // closed without an answer
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 2: setuid, 3: no connection";
    const std::string log = logOnceItHolds(service, "refused a client of user 65534");
    EXPECT_NE(log.find("refused a client of user 65534"), std::string::npos) << log;
    EXPECT_EQ(getDatabaseName(), L"kdx_test");
}

TEST(TovixSrvServer, TheSocketIsPrivateWhateverTheUmask) {
    const mode_t previous = ::umask(0);
    ServiceProcess service(panel());
    ::umask(previous);
    struct stat info {};
    ASSERT_EQ(::stat(socketPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((service.runDir() + "/pipe").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST(TovixSrvServer, APipeFolderOpenToOthersIsRefusedAtStart) {
    ServiceProcess::Config config = panel();
    config.pipeFolderMode = 0777;
    try {
        ServiceProcess service(config);
        ADD_FAILURE() << "started: " << service.log();
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("/pipe is a folder of user " + std::to_string(::geteuid()) +
                            " with mode 0777; tovixsrv serves only from a folder of its own user"),
                  std::string::npos)
            << text;
    }
}

TEST(TovixSrvServer, ValuesOverTheLimitAreRefusedWithTheLimit) {
    const std::wstring longest(maxServiceValueLength, L'v');
    const std::wstring tooLong(maxServiceValueLength + 1, L'v');
    const std::wstring tooLongInUtf16(maxServiceValueLength / 2 + 1, L'\U0001F600');
    ServiceProcess::Config config = panel();
    config.settings[L"stored"] = std::wstring(200000, L's'); // written by hand
    ServiceProcess service(config);
    auto& client = TovixSrvClient::getInstance();

    client.setString(L"longest", longest);
    EXPECT_EQ(client.getString(L"longest"), longest);
    const std::wstring limit = L" characters long; the management service takes values of at "
                               L"most 65536 characters";
    EXPECT_EQ(raisedMessage([&] { client.setString(L"long", tooLong); }),
              L"The value of long is 65537" + limit);
    EXPECT_EQ(raisedMessage([&] { client.setPassword(L"pwd", tooLongInUtf16); }),
              L"The value of pwd is 65538" + limit);
    EXPECT_EQ(raisedMessage([&] { client.getString(L"stored"); }),
              L"The value of stored is 200000" + limit);
    // A name too long for one message.
    EXPECT_EQ(raisedMessage([&] { client.getString(std::wstring(100000, L'n')); }),
              L"The request is 200025 bytes long; the management service takes requests of at "
              L"most 196608 bytes");
    EXPECT_EQ(client.getString(L"mySQLDBName"), L"kdx_test") << "the connection stays";
}

// A client that announces a huge request is dropped before the server reserves memory for it.
TEST(TovixSrvServer, AnOversizedRequestIsDroppedWithoutReservingItsLength) {
    ServiceProcess service(panel());
    std::vector<int> clients;
    for (int i = 0; i < 50; ++i) {
        const int fd = rawConnection();
        ASSERT_GE(fd, 0);
        const std::uint32_t announced = 64u * 1024 * 1024;
        ASSERT_EQ(::send(fd, &announced, 4, MSG_NOSIGNAL), 4);
        clients.push_back(fd);
    }
    for (const int fd : clients) {
        char reply[4];
        EXPECT_EQ(::recv(fd, reply, sizeof reply, 0), 0) << "dropped";
        ::close(fd);
    }
    const std::string dropped =
        "connection dropped: a request of 67108864 bytes announced; at most 196608 are taken";
    const std::string log = logOnceItHolds(service, dropped);
    EXPECT_NE(log.find(dropped), std::string::npos) << log;
    EXPECT_EQ(getDatabaseName(), L"kdx_test");
}

// The peak resident memory of a process, in KiB.
long peakMemoryKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Clients that announce a small request and send a huge message are refused without the server
// ever holding what they sent.
TEST(TovixSrvServer, AMessageLongerThanAnnouncedIsRefusedUnstored) {
    ServiceProcess service(panel());
    const long before = peakMemoryKiB(service.pid());
    const std::string flood(2 * 1024 * 1024, '\0');
    std::vector<int> clients;
    for (int i = 0; i < 20; ++i) {
        const int fd = rawConnection();
        ASSERT_GE(fd, 0);
        const int room = 4 * 1024 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        const std::uint32_t announced = 16;
        ASSERT_EQ(::send(fd, &announced, 4, MSG_NOSIGNAL), 4);
        if (::send(fd, flood.data(), flood.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(flood.size())) {
            ::close(fd);
            for (const int open : clients)
                ::close(open);
            GTEST_SKIP() << "the system does not let a client send a message of 2 MiB";
        }
        clients.push_back(fd);
    }
    for (const int fd : clients) {
        char reply[4];
        EXPECT_EQ(::recv(fd, reply, sizeof reply, 0), 0) << "dropped";
        ::close(fd);
    }
    const std::string log = logOnceItHolds(service, "larger than the internal message buffer");
    EXPECT_NE(log.find("connection dropped"), std::string::npos) << log;
    // 40 MiB were sent; none of it was kept.
    EXPECT_LT(peakMemoryKiB(service.pid()) - before, 8 * 1024);
    EXPECT_EQ(getDatabaseName(), L"kdx_test");
}

// Under a file-size limit a settings write fails with the system's reason; the server removes
// its temporary file and goes on serving.
TEST(TovixSrvServer, AWriteBeyondTheFileSizeLimitFailsAndTheServerGoesOn) {
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    std::unique_ptr<ServiceProcess> service;
    {
        // Only the server inherits the limit; this process keeps its own.
        rlimit limited = previous;
        limited.rlim_cur = 16 * 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        service = std::make_unique<ServiceProcess>(panel());
        ::setrlimit(RLIMIT_FSIZE, &previous);
    }
    auto& client = TovixSrvClient::getInstance();
    client.setString(L"big", std::wstring(40000, L'v'));
    const std::string log = logOnceItHolds(*service, "File too large");
    EXPECT_NE(log.find("File too large"), std::string::npos) << log;
    // Neither stored nor served, and the server goes on.
    EXPECT_NE(raisedMessage([&] { client.getString(L"big"); }), L"(nothing raised)");
    EXPECT_EQ(client.getString(L"mySQLDBName"), L"kdx_test");
    client.setString(L"small", L"fits");
    EXPECT_EQ(client.getString(L"small"), L"fits");
    const std::filesystem::path settings = service->settingsPath();
    for (const auto& entry : std::filesystem::directory_iterator(settings.parent_path()))
        EXPECT_EQ(entry.path().string().find(settings.filename().string() + "."), std::string::npos)
            << "left behind: " << entry.path();
    EXPECT_EQ(::kill(service->pid(), 0), 0) << "the server runs";
}

} // namespace

/*
 * Tests the platform's named pipes, whose server ends are socket files at <run
 * folder>/pipe/<name>. The tests cover message boundaries and ERROR_MORE_DATA on short reads,
 * error codes for missing, stale or badly named pipes, instance limits with ERROR_PIPE_BUSY, the
 * codes left after a disconnect, overlapped reads with cancellation, and pipe pairs. The fixture
 * gives each test a fresh run folder through TOVIX_RUN_DIR, so the one pipe name kName never meets
 * a socket from another test. Its helpers make a server instance, open a client in message mode,
 * accept a connection, and write one whole message.
 */
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/named_pipe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

class NamedPipeTest : public ::testing::Test {
protected:
    // mkdtemp rewrites the XXXXXX in place, so pattern then holds the new folder's path. Setting
    // TOVIX_RUN_DIR before any pipe is made points every pipe path of the test into that folder.
    void SetUp() override {
        char pattern[] = "/tmp/tovix-pipe-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        runDir_ = pattern;
        ::setenv("TOVIX_RUN_DIR", runDir_.c_str(), 1);
    }
    // remove_all also clears any socket files and the pipe folder a test left behind.
    void TearDown() override { std::filesystem::remove_all(runDir_); }

    // Each call makes one more instance under the same name. FILE_FLAG_OVERLAPPED is what lets
    // accept and the pending-read test get ERROR_IO_PENDING instead of blocking.
    static HANDLE server(DWORD maxInstances = 1,
                         DWORD type = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE) {
        return CreateNamedPipeW(kName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, type,
                                maxInstances, 0, 0, 0, nullptr);
    }
    // The read mode is switched to messages so that the client's reads keep message boundaries. A
    // failed open returns INVALID_HANDLE_VALUE with GetLastError left for the caller to check.
    static HANDLE client() {
        HANDLE h = platform::openNamedPipe(kName, GENERIC_READ | GENERIC_WRITE, 0);
        if (h != INVALID_HANDLE_VALUE) {
            DWORD mode = PIPE_READMODE_MESSAGE;
            EXPECT_TRUE(SetNamedPipeHandleState(h, &mode, nullptr, nullptr));
        }
        return h;
    }
    // The connect either succeeds at once or reports ERROR_IO_PENDING. After ERROR_IO_PENDING,
    // pipeOverlappedResult with wait TRUE blocks until a client is connected; any other error
    // fails the test.
    static void accept(HANDLE s) {
        OVERLAPPED ov{};
        if (!ConnectNamedPipe(s, &ov)) {
            ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
            DWORD n;
            ASSERT_TRUE(platform::pipeOverlappedResult(s, &ov, &n, TRUE));
        }
    }
    // Asserts that the whole text went out in one write, which in message mode makes it one
    // message.
    static void send(HANDLE h, const std::string& text) {
        DWORD n = 0;
        ASSERT_TRUE(
            platform::writePipe(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr));
        ASSERT_EQ(n, text.size());
    }

    // The tests expect this name to become the socket <run folder>/pipe/unit.
    static constexpr const wchar_t* kName = L"\\\\.\\pipe\\unit";
    std::string runDir_;
};

// The pipe folder must be made 0700. A 16-byte read returns only the 4 bytes of abcd. A 4-byte
// read of the 10-byte message fails with ERROR_MORE_DATA yet fills in 0123, and the next read
// returns the remaining 6 bytes. Closing the server removes the socket file.
TEST_F(NamedPipeTest, MessagesKeepTheirBoundariesAndALongOneLeavesItsRestWithMoreData) {
    const HANDLE s = server();
    ASSERT_NE(s, INVALID_HANDLE_VALUE);
    struct stat info;
    ASSERT_EQ(::stat((runDir_ + "/pipe").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const HANDLE c = client();
    ASSERT_NE(c, INVALID_HANDLE_VALUE);
    accept(s);
    send(c, "abcd");
    send(c, "0123456789");
    char buffer[16] = {};
    DWORD n = 0;
    ASSERT_TRUE(platform::readPipe(s, buffer, 16, &n, nullptr));
    EXPECT_EQ(std::string(buffer, n), "abcd");
    EXPECT_FALSE(platform::readPipe(s, buffer, 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(std::string(buffer, n), "0123");
    ASSERT_TRUE(platform::readPipe(s, buffer, 16, &n, nullptr));
    EXPECT_EQ(std::string(buffer, n), "456789");
    CloseHandle(c);
    CloseHandle(s);
    EXPECT_FALSE(std::filesystem::exists(runDir_ + "/pipe/unit"));
}

// Error 2 comes back when no server exists. A slash, a dot-dot, an empty last part or a missing
// pipe prefix each give 123.
TEST_F(NamedPipeTest, MissingPipeIsCodeTwoAndABadNameIs123) {
    EXPECT_EQ(client(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    for (const wchar_t* name :
         {L"\\\\.\\pipe\\a/b", L"\\\\.\\pipe\\..", L"\\\\.\\pipe\\", L"kdxpipe"}) {
        EXPECT_EQ(platform::openNamedPipe(name, GENERIC_READ, 0), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    }
}

// A socket that was bound and then closed, with nothing listening, must look like no pipe at all.
// A new server must then take the name over instead of failing on the leftover file.
TEST_F(NamedPipeTest, SocketLeftByAServerThatHasGoneCountsAsNoPipe) {
    ::mkdir((runDir_ + "/pipe").c_str(), 0700);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = runDir_ + "/pipe/unit";
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    EXPECT_EQ(client(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A new server takes the name over.
    const HANDLE s = server();
    ASSERT_NE(s, INVALID_HANDLE_VALUE);
    const HANDLE c = client();
    EXPECT_NE(c, INVALID_HANDLE_VALUE);
    CloseHandle(c);
    CloseHandle(s);
}

// With a limit of 2, a third instance is busy. Two clients fit the two waiting instances even
// before they are accepted, and a third client is busy both before and after the accepts.
TEST_F(NamedPipeTest, EveryInstanceTakenIsBusyUntilOneIsFreedAgain) {
    const HANDLE first = server(2);
    const HANDLE second = server(2);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(server(2), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);

    // Two waiting instances admit two clients, also before the server takes them.
    const HANDLE a = client();
    const HANDLE b = client();
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    EXPECT_EQ(client(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
    accept(first);
    accept(second);
    EXPECT_EQ(client(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
    EXPECT_TRUE(WaitNamedPipeW(kName, 10));

    // Disconnecting first frees its instance, so a new client fits. The accept that follows pairs
    // that client with first, as the read of to first shows.
    ASSERT_TRUE(DisconnectNamedPipe(first));
    const HANDLE c = client();
    ASSERT_NE(c, INVALID_HANDLE_VALUE);
    accept(first);
    send(c, "to first");
    char buffer[16];
    DWORD n = 0;
    ASSERT_TRUE(platform::readPipe(first, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(std::string(buffer, n), "to first");
    for (HANDLE h : {a, b, c, first, second})
        CloseHandle(h);
}

// After the server disconnects, the client still reads the message queued earlier and then gets
// ERROR_BROKEN_PIPE. Writes from the client give ERROR_NO_DATA, and a read on the disconnected
// server end gives ERROR_PIPE_LISTENING.
TEST_F(NamedPipeTest, PeerGoneIsBrokenPipeForReadsAndNoDataForWrites) {
    const HANDLE s = server();
    const HANDLE c = client();
    accept(s);
    send(s, "last words");
    ASSERT_TRUE(DisconnectNamedPipe(s));
    char buffer[16];
    DWORD n = 0;
    ASSERT_TRUE(platform::readPipe(c, buffer, sizeof buffer, &n, nullptr)); // queued before
    EXPECT_EQ(std::string(buffer, n), "last words");
    EXPECT_FALSE(platform::readPipe(c, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    EXPECT_FALSE(platform::writePipe(c, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
    EXPECT_FALSE(platform::readPipe(s, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_LISTENING);
    CloseHandle(c);
    CloseHandle(s);
}

// A read with no data pending reports ERROR_IO_PENDING, and a result check that does not wait
// reports ERROR_IO_INCOMPLETE. pipePendingPoll shows the pending read as a POLLIN entry until
// cancelPipeIo drops it; after that it returns false.
TEST_F(NamedPipeTest, PendingReadCompletesWhenDataComesAndACancelledOneTakesNothing) {
    const HANDLE s = server();
    const HANDLE c = client();
    accept(s);
    char buffer[16];
    OVERLAPPED ov{};
    EXPECT_FALSE(platform::readPipe(s, buffer, sizeof buffer, nullptr, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    DWORD n = 0;
    EXPECT_FALSE(platform::pipeOverlappedResult(s, &ov, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    pollfd p;
    ASSERT_TRUE(platform::pipePendingPoll(s, &p));
    EXPECT_EQ(p.events, POLLIN);
    ASSERT_TRUE(platform::cancelPipeIo(s));
    send(c, "kept");
    // The cancelled read took nothing: the message waits for the next read.
    EXPECT_FALSE(platform::pipePendingPoll(s, &p));
    // The cancelled read must not have taken kept, so this read, with data already queued,
    // finishes at once.
    ASSERT_TRUE(platform::readPipe(s, buffer, sizeof buffer, &n, &ov));
    EXPECT_EQ(std::string(buffer, n), "kept");

    // A second pending read is completed by data sent after it started, and the waiting result
    // check then returns that data.
    EXPECT_FALSE(platform::readPipe(s, buffer, sizeof buffer, nullptr, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    send(c, "later");
    ASSERT_TRUE(platform::pipeOverlappedResult(s, &ov, &n, TRUE));
    EXPECT_EQ(std::string(buffer, n), "later");
    CloseHandle(c);
    CloseHandle(s);
}

// createPipePair hands back a pair that is already connected, so a further connect gives
// ERROR_PIPE_CONNECTED. The 3000 bytes, read in 1024-byte pieces, arrive whole. After the client
// closes, the read that follows the last data fails with ERROR_BROKEN_PIPE, which ends the loop.
TEST_F(NamedPipeTest, PairCarriesBytesToTheServerEndUntilTheClientCloses) {
    HANDLE s = nullptr, c = nullptr;
    ASSERT_TRUE(platform::createPipePair(&s, &c, false));
    EXPECT_FALSE(ConnectNamedPipe(s, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
    const std::string data(3000, 'x');
    send(c, data);
    CloseHandle(c);
    std::string got;
    char buffer[1024];
    DWORD n = 0;
    while (platform::readPipe(s, buffer, sizeof buffer, &n, nullptr))
        got.append(buffer, n);
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    EXPECT_EQ(got, data);
    CloseHandle(s);
}

} // namespace

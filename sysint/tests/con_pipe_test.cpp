/*
 * Tests of the Con pipe classes: overlapped server and client named pipes, plain named ends, and
 * unnamed pipe pairs, all on one pipe name. The fixture gives each case a fresh temporary folder
 * through TOVIX_RUN_DIR and removes it afterwards. The cases cover how a client retries a missing
 * or busy pipe, the try count read from the configuration, short, oversized and orphaned messages,
 * the order of begin and complete calls, a read interrupted by thread cancellation, and how clones
 * of pipe ends keep their own handles.
 */
#include "sysint/con_overlapped_pipe.h"

#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/named_pipe.h"
#include "platform/thread_object.h"
#include "runtime/thread_cancelation.h"
#include "runtime/vexception.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <unistd.h>

namespace {

// Every case uses this one name, so in any case at most the instances allowed by maxInstances can
// exist under it at once.
const std::wstring kName = L"\\\\.\\pipe\\con";

class ConPipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the six X's in place, so pattern holds the created folder's path
        // afterwards; a failed ASSERT in SetUp skips the test body.
        char pattern[] = "/tmp/tovix-con-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        runDir_ = pattern;
        ::setenv("TOVIX_RUN_DIR", runDir_.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(runDir_); }

    // A duplex, message-mode server end; maxInstances caps how many server instances the name can
    // have, and zero buffer sizes and time-out with null security are passed through.
    static std::unique_ptr<Con::ServerOverlappedPipe> server(DWORD maxInstances = 1) {
        return std::make_unique<Con::ServerOverlappedPipe>(
            kName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, maxInstances, 0,
            0, 0, nullptr);
    }
    // tries is how many times the client tries to open a busy pipe before it raises.
    static std::unique_ptr<Con::ClientOverlappedPipe> client(int tries = 1) {
        return std::make_unique<Con::ClientOverlappedPipe>(kName, GENERIC_READ | GENERIC_WRITE,
                                                           PIPE_READMODE_MESSAGE, tries);
    }

    std::string runDir_;
};

// A pipe that does not exist is not retried: even with five tries the error (code 2,
// ERROR_FILE_NOT_FOUND) arrives within a second and names the pipe and the raising function.
TEST_F(ConPipeTest, MissingPipeFailsAtOnceWithCodeTwo) {
    const auto started = std::chrono::steady_clock::now();
    try {
        client(5);
        ADD_FAILURE() << "no error";
    } catch (const vosexception& e) {
        EXPECT_EQ(e.code(), ERROR_FILE_NOT_FOUND);
        EXPECT_NE(e.message().find(L"Unable to connect to pipe \\\\.\\pipe\\con"),
                  std::wstring::npos);
        EXPECT_EQ(e.places().back().function, "Con::ClientOverlappedPipe::create");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

// With one server instance already taken by first, a further client finds the pipe busy; that
// failure is a plain vexception with no Win32 code.
TEST_F(ConPipeTest, BusyPipeIsTriedTheGivenNumberOfTimes) {
    auto s = server(2);
    auto first = client();
    s->connect();
    try {
        client(3);
        ADD_FAILURE() << "no error";
    } catch (const vosexception&) {
        ADD_FAILURE() << "a busy pipe has no error code";
    } catch (const vexception& e) {
        EXPECT_EQ(e.message(), L"Unable to connect to pipe " + kName);
    }
    // An instance that comes free while the client retries is taken.
    std::thread freeing([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        auto next = server(2); // made first, so the name never goes away
        // close(false) disconnects first's instance before closing it; the second instance made
        // just before keeps the name open for the retrying client.
        s->close(false);
        s = std::move(next);
    });
    // A hundred tries outlast the 60 ms before an instance comes free.
    auto second = client(100);
    freeing.join();
    s->connect();
    const char text[] = "hello";
    second->write(text, 5, true);
    char buffer[8];
    // In message mode a read returns just one message, 5 bytes, although the buffer holds 8.
    EXPECT_EQ(s->read(buffer, sizeof buffer, false), 5u);
}

// Runs in a process of its own (as ctest runs every case): the count is read on the first call.
TEST_F(ConPipeTest, ConnectTryCountFromTheConfigurationOverridesTheDefault) {
    // The dword 0x64 is 100 tries.
    tovix::test::ScopedRegistry registry(R"(
[HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Tovix\KDX Config\Config]
"PipeConnectTryCount"=dword:00000064
)");
    // The argument is the default used only when the configuration has no usable value.
    EXPECT_EQ(Con::getPipeConnectTryCount(5), 100);
    auto s = server(2);
    auto first = client();
    s->connect();
    std::thread freeing([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        auto next = server(2); // made first, so the name never goes away
        s->close(false);
        s = std::move(next);
    });
    // Default 1, but the configuration's 100 attempts outlast the busy spell.
    EXPECT_NO_THROW(client(1));
    freeing.join();
}

// A string value is not accepted as a count, so each call returns whatever default it is given.
TEST_F(ConPipeTest, ConnectTryCountOfTheWrongTypeFallsBackToTheDefault) {
    tovix::test::ScopedRegistry registry(R"(
[HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Tovix\KDX Config\Config]
"PipeConnectTryCount"="3"
)");
    EXPECT_EQ(Con::getPipeConnectTryCount(5), 5);
    EXPECT_EQ(Con::getPipeConnectTryCount(7), 7);
}

TEST_F(ConPipeTest, ShortOrOversizedMessagesAndAVanishedPeer) {
    auto s = server();
    auto c = client();
    s->connect();
    c->write("ab", 2, true);
    char buffer[4];
    try {
        // With the last argument true, a read that completes with fewer bytes than asked raises,
        // here 2 of 4.
        s->read(buffer, 4, true);
        ADD_FAILURE() << "no error";
    } catch (const vexception& e) {
        EXPECT_EQ(e.message(), L"Completed only 2 of 4 bytes");
    }
    c->write("abcdef", 6, true);
    try {
        // A 6-byte message read into 4 bytes raises ERROR_MORE_DATA; the pipe is left idle and the
        // remaining 2 bytes stay queued.
        s->read(buffer, 4, false);
        ADD_FAILURE() << "no error";
    } catch (const vosexception& e) {
        EXPECT_EQ(e.code(), ERROR_MORE_DATA);
    }
    EXPECT_TRUE(s->idle());
    c.reset();
    EXPECT_EQ(s->read(buffer, 4, false), 2u); // the rest of the long message
    EXPECT_FALSE(s->finished());
    // Once the peer is gone and nothing is left, a read yields 0 and the pipe counts as finished.
    EXPECT_EQ(s->read(buffer, 4, true), 0u);
    EXPECT_TRUE(s->finished());
    // A write on a finished pipe returns 0 instead of raising.
    EXPECT_EQ(s->write("x", 1, true), 0u);
}

TEST_F(ConPipeTest, CallingOrderIsChecked) {
    auto s = server();
    auto c = client();
    s->connect();
    try {
        // complete needs an outstanding request begun by beginRead; without one it raises.
        c->complete(nullptr, 0, false);
        ADD_FAILURE() << "no error";
    } catch (const vexception& e) {
        EXPECT_EQ(e.message(), L"Previous request has completed!");
    }
    char buffer[4];
    // beginRead returns 0 while the read is still pending, which leaves the pipe busy until it
    // completes.
    EXPECT_EQ(c->beginRead(buffer, 4, false), 0u);
    EXPECT_FALSE(c->idle());
    try {
        c->beginRead(buffer, 4, false);
        ADD_FAILURE() << "no error";
    } catch (const vexception& e) {
        EXPECT_EQ(e.message(), L"Previous request has not completed!");
    }
    // A time-out gives up the read; the message sent afterwards is read whole later.
    EXPECT_EQ(c->complete(nullptr, 10, false), 0u);
    EXPECT_TRUE(c->idle());
    s->write("late", 4, true);
    EXPECT_EQ(c->read(buffer, 4, true), 4u);
    EXPECT_EQ(std::string(buffer, 4), "late");
}

// Cancelling the thread unwinds out of the blocked read instead of returning, and the pending read
// is given up, so a later message is not lost to it.
TEST_F(ConPipeTest, CancelledThreadLeavesItsReadWithNothingOutstanding) {
    auto s = server();
    auto c = client();
    s->connect();
    std::promise<ThreadCancelation::CancelationPoint*> opened;
    std::atomic<bool> readReturned{false};
    std::thread reader([&] {
        // The cancellation point is made on the reader thread and handed out by the promise so the
        // main thread can cancel it.
        ThreadCancelation::CancelationPoint point(0);
        opened.set_value(&point);
        char buffer[16];
        c->read(buffer, sizeof buffer, false);
        readReturned = true;
    });
    auto* point = opened.get_future().get();
    // Waiting until the read is outstanding makes the cancel hit the blocked read, not the time
    // before it starts.
    while (c->idle())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    point->cancel();
    reader.join();
    EXPECT_FALSE(readReturned);
    EXPECT_TRUE(c->idle());
    s->write("intact", 6, true);
    char buffer[16];
    EXPECT_EQ(c->read(buffer, sizeof buffer, false), 6u);
    EXPECT_EQ(std::string(buffer, 6), "intact");
}

// Both kinds of named ends: the server waits in connect until its client opens the pipe, the
// two exchange messages, and closing the server end (with or without the disconnect) ends
// the client's pipe.
TEST_F(ConPipeTest, NamedServerWaitsForItsClientAndItsCloseEndsTheClientsPipe) {
    const DWORD mode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE;
    for (const bool overlapped : {false, true}) {
        for (const bool skipDisconnect : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "overlapped " << overlapped << ", skipDisconnect " << skipDisconnect);
            std::unique_ptr<Con::Pipe> s;
            if (overlapped)
                s = server();
            else
                s = std::make_unique<Con::ServerPipe>(
                    Con::ServerPipe::create(kName, PIPE_ACCESS_DUPLEX, mode, 1, 0, 0, 0, nullptr));
            std::atomic<bool> connected{false};
            std::thread waiting([&] {
                if (overlapped)
                    static_cast<Con::ServerOverlappedPipe&>(*s).connect();
                else
                    static_cast<Con::ServerPipe&>(*s).connect();
                connected = true;
            });
            // The pause gives a wrongly returning connect the time to set connected before the
            // check.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_FALSE(connected) << "connect returned without a client";
            std::unique_ptr<Con::Pipe> c;
            if (overlapped)
                c = client(5);
            else
                c = std::make_unique<Con::ClientPipe>(Con::ClientPipe::create(
                    kName, GENERIC_READ | GENERIC_WRITE, PIPE_READMODE_MESSAGE, 5));
            // The exchange starts only after connect has returned on the waiting thread.
            waiting.join();
            EXPECT_TRUE(connected);

            char buffer[8];
            EXPECT_EQ(c->write("ping", 4, true), 4u);
            EXPECT_EQ(s->read(buffer, sizeof buffer, false), 4u);
            EXPECT_EQ(std::string(buffer, 4), "ping");
            EXPECT_EQ(s->write("pong!", 5, true), 5u);
            s->close(skipDisconnect);
            EXPECT_TRUE(s->finished());
            EXPECT_FALSE(s->hasHandle());
            EXPECT_EQ(c->read(buffer, 5, true), 5u) << "written before the close";
            EXPECT_EQ(std::string(buffer, 5), "pong!");
            // After the data written before the close, the next read yields 0, the end of the
            // pipe.
            EXPECT_EQ(c->read(buffer, sizeof buffer, false), 0u);
            EXPECT_TRUE(c->finished());
        }
    }
}

// The "/" makes the name invalid; both server create functions raise ERROR_INVALID_NAME with the
// name and their own function as the place.
TEST_F(ConPipeTest, ServerEndOfABadNameIsRefusedWithTheName) {
    const std::wstring bad = L"\\\\.\\pipe\\a/b";
    using Create = HANDLE (*)(const std::wstring&, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                              const SECURITY_ATTRIBUTES*);
    struct Case {
        const char* function;
        Create create;
    };
    const Case cases[] = {
        {"Con::ServerPipe::create", &Con::ServerPipe::create},
        {"Con::ServerOverlappedPipe::create", &Con::ServerOverlappedPipe::create},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        try {
            c.create(bad, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 0, 0, 0, nullptr);
            ADD_FAILURE() << "no error";
        } catch (const vosexception& e) {
            EXPECT_EQ(e.code(), ERROR_INVALID_NAME);
            EXPECT_NE(e.message().find(L"Unable to create pipe " + bad), std::wstring::npos)
                << e.message();
            EXPECT_EQ(e.places().back().function, c.function);
        }
    }
}

// For each pair the child end writes and the parent end reads; 3000 bytes are written before any
// read.
TEST_F(ConPipeTest, PairsCarryTheChildsOutputAndClonesHoldTheirOwnHandle) {
    for (const bool overlapped : {false, true}) {
        SCOPED_TRACE(overlapped);
        std::unique_ptr<Con::Pipe> parent, child;
        Con::createPipePair(parent, child, true, overlapped);
        const std::string output(3000, 'o');
        child->write(output.data(), static_cast<DWORD>(output.size()), true);
        // A clone duplicates the handle and keeps the end's dynamic type, overlapped or plain.
        std::unique_ptr<Con::Pipe> copy(child->clone());
        EXPECT_EQ(typeid(*copy), overlapped ? typeid(Con::OverlappedPipe) : typeid(Con::Pipe));
        EXPECT_NE(copy->handle(), child->handle());
        child.reset();
        copy.reset(); // the last handle of the writing end
        // readAll returns only when every handle of the writing end is closed, so both child and
        // its copy are reset first; a second readAll finds nothing.
        EXPECT_EQ(parent->readAll(), output);
        EXPECT_EQ(parent->readAll(), "");
    }
    // Cloning an end with an invalid handle gives an end with no handle rather than raising.
    Con::Pipe empty(INVALID_HANDLE_VALUE);
    std::unique_ptr<Con::Pipe> copy(empty.clone());
    EXPECT_FALSE(copy->hasHandle());
    std::unique_ptr<Con::Pipe> parent, child;
    // With both flags false, a clone of the parent end is a plain Con::Pipe.
    Con::createPipePair(parent, child, false, false);
    std::unique_ptr<Con::Pipe> serverCopy(parent->clone());
    EXPECT_EQ(typeid(*serverCopy), typeid(Con::Pipe));
}

} // namespace

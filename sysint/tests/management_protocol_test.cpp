/*
 * Tests the client side of the management pipe against a ScriptedService running in the same
 * process: the exact request bytes each TovixSrvClient call sends, how vpipechannel::client reads
 * good and malformed replies, and how a dropped connection or a restarted service leads to one
 * reconnect. Each test builds the service before the client, because the service's constructor
 * returns only once its pipe is listening. It then checks the recorded requests, the returned
 * values, the exceptions or the log lines caught by LogLines.
 */
#include "scripted_service.h"

#include "sysint/tovix_srv_client.h"
#include "sysint/vpipechannel.h"

#include "platform/errors.h"
#include "platform/named_pipe.h"

#include "tests/harness/capturing_log.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The log lines written while it exists.
class LogLines : public tovix::test::CapturingLogHandler {
public:
    // Counts the captured texts that contain part, each text adding at most one however often part
    // occurs in it, so two reconnects logged on two lines give 2.
    int count(const std::wstring& part) const {
        int n = 0;
        for (const auto& text : texts())
            n += text.find(part) != std::wstring::npos;
        return n;
    }
};

// The log fragment whose count tells how many reconnects the client made; the tests below expect
// exactly one wherever a connection is lost.
const std::wstring kReconnect = L"Trying to reconnect.";

// Gives the same reply to every request whatever its number or body, and never drops the
// connection, so any number of calls succeed on one pipe.
ScriptedService::Script answering(const std::string& reply) {
    return [reply](unsigned, const std::string&) { return ScriptedReply::of(reply); };
}

// Pins the full request of one getString: the 4-byte length word, then the body that the next test
// checks in parts. A change in framing, identifier or string encoding breaks this comparison.
TEST(ManagementProtocol, GetStringRequestHasTheGoldenBytes) {
    ScriptedService service(answering(stringItem(L"18.0")));
    TovixSrvClient client;
    EXPECT_EQ(client.getString(L"PANEL_VERSION"), L"18.0");
    const std::string expected =
        bytes("33000000"
              "10000000 3CBC3EADB9E6CF4FABB9ED1B3D524F22"
              "1B000000 02") +
        bytes("50004100 4E004500 4C005F00 56004500 52005300 49004F00 4E00");
    // One request only: a getString that gets its answer does not retry or send anything else.
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0], expected);
}

// The service listens only on the configured name, so an answer proves the client read the kdxpipe
// value from the registry and put the local pipe prefix in front of it.
TEST(ManagementProtocol, PipeIsTheOneTheConfigurationNames) {
    tovix::test::ScopedRegistry registry(R"(
[HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Tovix\KDX Config\Config]
"kdxpipe"="panel.pipe"
)");
    ScriptedService service(answering(stringItem(L"named")), L"panel.pipe");
    TovixSrvClient client;
    EXPECT_EQ(client.pipeName(), L"\\\\.\\pipe\\panel.pipe");
    EXPECT_EQ(client.getString(L"a"), L"named");
}

// After the length word, every body is a fixed 4-byte prefix, the method's identifier, then its
// arguments in call order. The single scripted answer suits every method, so none of the calls
// throws.
TEST(ManagementProtocol, EveryMethodSendsItsIdentifierAndArguments) {
    ScriptedService service(answering(stringItem(L"x")));
    TovixSrvClient client;
    struct Case {
        std::function<void()> call;
        std::string identifier; // wire layout
        std::string arguments;
    } cases[] = {
        {[&] { client.componentInfo(L"iis", 1); }, bytes("AA583B94DE49A547AA590E010A48C341"),
         stringItem(L"iis") + bytes("04000000 01000000")},
        {[&] { client.getPassword(L"pwd"); }, bytes("07739059658D508E0B12DB8528219C74"),
         stringItem(L"pwd")},
        {[&] { client.getString(L"a"); }, bytes("3CBC3EADB9E6CF4FABB9ED1B3D524F22"),
         stringItem(L"a")},
        {[&] { client.setPassword(L"pwd", L"s"); }, bytes("54FB20C52F81791063EB4637C1333D49"),
         stringItem(L"pwd") + stringItem(L"s")},
        {[&] { client.setString(L"a", L""); }, bytes("D34C232D8312D34FBF473EA7544DF485"),
         stringItem(L"a") + bytes("01000000 02")},
    };
    for (const auto& c : cases)
        c.call();
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // substr(4) drops the length word, which varies with the body and is pinned only in the
        // golden-bytes test.
        EXPECT_EQ(requests[i].substr(4),
                  bytes("10000000") + cases[i].identifier + cases[i].arguments);
    }
}

// Replies that are not what the protocol allows end in a clear error, never in a crash or an
// allocation of the announced size.
TEST(ManagementProtocol, MalformedRepliesRaiseClearErrors) {
    struct Case {
        const char* what;
        ScriptedReply reply;
        std::wstring message;
        // Chooses the expected exception: vserializer::invalidprotocol, whose message must equal
        // message, or another vexception, whose full text must contain it.
        bool protocolError;
    };
    const std::wstring endOfData = L"Unexpected end of data when read from serializer.";
    // Cases built with ScriptedReply::of send a correct length word before the body. The two
    // brace-built cases send a length message that does not describe what follows: first a huge
    // size with no body, then the body packed into the length message itself.
    const Case cases[] = {
        {"empty reply", ScriptedReply::of(""), endOfData, true},
        {"size byte 3", ScriptedReply::of(bytes("03000000 03 4142")),
         L"Unsupported char size when read C-string from serializer.", true},
        {"zero length string", ScriptedReply::of(bytes("00000000")),
         L"Unexpected end of data when read C-string from serializer.", true},
        {"truncated item", ScriptedReply::of(bytes("0A000000 02 4100")), endOfData, true},
        {"length near 2^32", ScriptedReply::of(bytes("FEFFFFFF 02 4100")), endOfData, true},
        {"error item", ScriptedReply::of(bytes("FFFFFFFF") + stringItem(L"No such setting")),
         L"No such setting", false},
        {"error item without text", ScriptedReply::of(bytes("FFFFFFFF")),
         L"Double exception on read from serializer", true},
        {"error items nested", ScriptedReply::of(std::string(4000, '\xFF')),
         L"Double exception on read from serializer", true},
        {"announced 4 GiB",
         {bytes("F0FFFFFF"), ""},
         L"The management service announced a reply of 4294967280 bytes; at most 67108864 are "
         L"accepted.",
         true},
        {"length and body in one message",
         {bytes("05000000") + stringItem(L""), ""},
         L"More data is available.",
         false},
    };
    // next picks the reply and the script reads it through its reference, so the loop index
    // decides what the service sends for each query.
    std::size_t next = 0;
    ScriptedService service([&](unsigned, const std::string&) { return cases[next].reply; });
    // The channel is used directly. The script ignores the request, so an empty serializer and a
    // default method GUID are enough to make each query send one request and read one reply.
    vpipechannel::client client(L"SOFTWARE\\Tovix\\KDX Config\\Config", L"kdxpipe", true);
    const GUID method{};
    for (next = 0; next < std::size(cases); ++next) {
        SCOPED_TRACE(cases[next].what);
        try {
            client.queryString(method, vserializer());
            ADD_FAILURE() << "no error";
        } catch (const vserializer::invalidprotocol& e) {
            EXPECT_TRUE(cases[next].protocolError);
            EXPECT_EQ(e.message(), cases[next].message);
        } catch (const vexception& e) {
            EXPECT_FALSE(cases[next].protocolError);
            EXPECT_NE(e.toString().find(cases[next].message), std::wstring::npos)
                << e.toString().c_str();
        }
    }
}

TEST(ManagementProtocol, RepliesInEitherCharacterSizeAndAnOddLengthAreRead) {
    const std::string replies[] = {
        bytes("04000000 01 616263"),      // 8-bit characters
        bytes("06000000 02 610062 0063"), // 5 character bytes: the odd one is dropped
        stringItem(L"\u00e9t\u00e9") + bytes("FFFFFFFF"), // anything after the string is ignored
    };
    std::size_t next = 0;
    ScriptedService service(
        [&](unsigned, const std::string&) { return ScriptedReply::of(replies[next]); });
    vpipechannel::client client(L"SOFTWARE\\Tovix\\KDX Config\\Config", L"kdxpipe", true);
    const std::wstring expected[] = {L"abc", L"ab", L"\u00e9t\u00e9"};
    for (next = 0; next < std::size(replies); ++next)
        EXPECT_EQ(client.queryString(GUID{}, vserializer()), expected[next]);
}

// Request number 1 has its connection dropped before any answer, so the client must log the broken
// pipe, reconnect once and return the answer to request 2.
TEST(ManagementProtocol, DroppedConnectionIsRetriedExactlyOnceOnANewPipe) {
    ScriptedService service(
        [](unsigned number, const std::string&) -> std::optional<ScriptedReply> {
            if (number == 1)
                return std::nullopt;
            return ScriptedReply::of(stringItem(L"kdx_live"));
        });
    LogLines log;
    TovixSrvClient client;
    EXPECT_EQ(client.getString(L"mySQLDBName"), L"kdx_live");
    // Two requests are recorded, because the dropped one was read and recorded before the script
    // dropped it.
    EXPECT_EQ(service.requests().size(), 2u);
    EXPECT_EQ(log.count(kReconnect), 1);
    EXPECT_EQ(log.count(L"Connection to Tovix Management Service is broken: Pipe is finished"), 1);
}

// Every connection is dropped, so the retry fails too. Its pipe error reaches the caller with the
// getString place added last, and the count of two requests shows there was no third attempt.
TEST(ManagementProtocol, SecondFailureReachesTheCallerAfterOneReconnect) {
    ScriptedService service(
        [](unsigned, const std::string&) -> std::optional<ScriptedReply> { return std::nullopt; });
    LogLines log;
    TovixSrvClient client;
    try {
        client.getString(L"mySQLDBName");
        ADD_FAILURE() << "no error";
    } catch (const vexception& e) {
        EXPECT_EQ(e.message(), L"Pipe is finished");
        EXPECT_EQ(e.places().back().text, L"getString(mySQLDBName)");
        EXPECT_EQ(e.places().back().function, "TovixSrvClient::getString");
    }
    EXPECT_EQ(service.requests().size(), 2u);
    EXPECT_EQ(log.count(kReconnect), 1);
    // The setters do not look at the reply, but a query that never got one still fails.
    EXPECT_THROW(client.setString(L"a", L"b"), vexception);
}

// The first service's pipe goes away between calls, so the second call must notice the lost
// connection, reconnect once and read from the new service.
TEST(ManagementProtocol, ServiceRestartedBetweenQueriesIsReachedAgain) {
    LogLines log;
    auto service = std::make_unique<ScriptedService>(answering(stringItem(L"one")));
    TovixSrvClient client;
    EXPECT_EQ(client.getString(L"a"), L"one");
    // The reset comes first so the old service is gone before the new one creates the same pipe
    // name. Assigning directly would construct the new service while the old one still runs.
    service.reset();
    service = std::make_unique<ScriptedService>(answering(stringItem(L"two")));
    EXPECT_EQ(client.getString(L"a"), L"two");
    EXPECT_EQ(log.count(kReconnect), 1);
}

// The same error item answers every call. The getters throw its text with a place naming the call
// and its argument, while setPassword returns normally.
TEST(ManagementProtocol, ErrorItemFailsTheGetterWithItsPlaceAndTheSetterNotAtAll) {
    ScriptedService service(answering(bytes("FFFFFFFF") + stringItem(L"Setting is locked")));
    TovixSrvClient client;
    try {
        client.getPassword(L"pwd");
        ADD_FAILURE() << "no error";
    } catch (const vexception& e) {
        EXPECT_EQ(e.message(), L"Setting is locked");
        EXPECT_EQ(e.places().back().text, L"getPassword('pwd')");
    }
    EXPECT_NO_THROW(client.setPassword(L"pwd", L"new secret"));
    try {
        client.componentInfo(L"iis", 1);
        ADD_FAILURE() << "no error";
    } catch (const vexception& e) {
        EXPECT_EQ(e.places().back().text, L"componentInfo for package 'iis'");
    }
}

// Passwords and settings go only to a server run by root or by the client's own user.
TEST(ManagementProtocol, ServerOfAnotherUserIsRefusedBeforeAnythingIsSent) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a server as another user";
    // The run folder is opened to everyone so the child, once switched to the other user, can
    // create its pipe there; TOVIX_RUN_DIR points parent and child at it.
    tovix::test::ScopedTempDir runDir;
    ::chmod(runDir.path().c_str(), 0777);
    tovix::test::ScopedEnv env("TOVIX_RUN_DIR", runDir.path());
    // The child writes one byte once its pipe exists, so the parent never connects before the
    // server is listening.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // A server of the user "nobody": exits with 0 when it received nothing.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const HANDLE pipe =
            CreateNamedPipeW(L"\\\\.\\pipe\\kdxpipe", PIPE_ACCESS_DUPLEX,
                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 0, 0, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE)
            ::_exit(4);
        (void)!::write(ready[1], "r", 1);
        if (!ConnectNamedPipe(pipe, nullptr))
            ::_exit(5);
        char buffer[64];
        DWORD n = 0;
        // A successful read means the client sent data to this server; exit code 1 then fails the
        // parent's check for 0.
        const BOOL got = platform::readPipe(pipe, buffer, sizeof buffer, &n, nullptr);
        ::_exit(got ? 1 : 0);
    }
    ::close(ready[1]);
    char byte = 0;
    // Blocks until the child's byte arrives. Because the parent closed its write end, the read
    // returns 0 and the assert fails if the child exits before creating its pipe.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    try {
        TovixSrvClient client;
        client.setDatabasePassword(L"secret");
        ADD_FAILURE() << "no error";
    } catch (const vosexception& e) {
        // The refusal carries ERROR_ACCESS_DENIED and names the server's user id in its message.
        EXPECT_EQ(e.code(), ERROR_ACCESS_DENIED);
        EXPECT_NE(e.message().find(L"runs as user 65534"), std::wstring::npos);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace

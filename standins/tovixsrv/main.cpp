// tovixsrv: the management service of this system. Serves the settings, passwords and
// component versions of a settings file over the management-service pipe until it receives
// SIGTERM or SIGINT.
//
//   tovixsrv --config FILE [--pipe NAME] [--max-clients N]
//            [--reply-error TEXT] [--reply-hex HEX] [--announce N] [--drop-at N]
//            [--delay MS] [--narrow]
//
// The pipe is NAME, else the configuration value kdxpipe, else "kdxpipe". At most N clients
// (128 unless given) are served at once. The options after the first line inject faults for
// tests of the clients (see Faults in server.h).
#include "standins/tovixsrv/server.h"
#include "standins/tovixsrv/settings_store.h"

#include "platform/text.h"
#include "runtime/vexception.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <thread>

namespace {

[[noreturn]] void usage(const char* problem) {
    std::fprintf(stderr,
                 "tovixsrv: %s\nusage: tovixsrv --config FILE [--pipe NAME] [--max-clients N] "
                 "[--reply-error TEXT] [--reply-hex HEX] [--announce N] [--drop-at N] "
                 "[--delay MS] [--narrow]\n",
                 problem);
    std::exit(2);
}

unsigned long number(const char* text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || value > 0xFFFFFFFFul)
        usage("a number was expected");
    return value;
}

std::string fromHex(const char* text) {
    const std::string hex = text;
    if (hex.size() % 2 != 0)
        usage("--reply-hex needs an even number of hexadecimal digits");
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C.UTF-8");
    std::string config;
    std::wstring pipe;
    unsigned maxClients = tovixsrv::ManagementServer::defaultMaxClients;
    tovixsrv::Faults faults;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--narrow") {
            faults.narrowStrings = true;
            continue;
        }
        if (i + 1 >= argc)
            usage(("missing value for " + option).c_str());
        const char* value = argv[++i];
        if (option == "--config")
            config = value;
        else if (option == "--pipe")
            pipe = L"\\\\.\\pipe\\" + platform::utf8ToWide(value);
        else if (option == "--max-clients")
            maxClients = static_cast<unsigned>(number(value));
        else if (option == "--reply-error")
            faults.errorText = platform::utf8ToWide(value);
        else if (option == "--reply-hex")
            faults.rawReply = fromHex(value);
        else if (option == "--announce")
            faults.announcedLength = static_cast<std::uint32_t>(number(value));
        else if (option == "--drop-at")
            faults.dropAtRequest = static_cast<unsigned>(number(value));
        else if (option == "--delay")
            faults.delayMs = static_cast<unsigned>(number(value));
        else
            usage(("unknown option " + option).c_str());
    }
    if (config.empty())
        usage("--config FILE is required");

    // A write beyond the file-size limit fails with EFBIG and is reported to the client that
    // asked for it, instead of ending the server.
    std::signal(SIGXFSZ, SIG_IGN);
    // The signals are taken by one thread, which stops the server.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        tovixsrv::SettingsStore store(config);
        tovixsrv::ManagementServer server(store, faults, pipe, maxClients);
        std::thread stopper([&] {
            int received = 0;
            sigwait(&signals, &received);
            server.stop();
        });
        stopper.detach();
        server.run();
        return 0;
    } catch (const vexception& e) {
        std::fprintf(stderr, "tovixsrv: %s\n", platform::wideToUtf8(e.toString()).c_str());
        return 1;
    }
}

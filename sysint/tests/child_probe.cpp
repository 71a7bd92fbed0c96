// A child process for the launch tests. Runs its options in order:
//   --out TEXT       writes TEXT to standard output
//   --err TEXT       writes TEXT to standard error
//   --echo           copies standard input to standard output until its end
//   --count-stdin    reads standard input to its end and writes the byte count
//   --big N          writes N bytes ('x') to standard output
//   --args           writes each argument after this one on a line of its own, then stops
//   --cwd            writes the current directory
//   --env NAME       writes the variable's value (or "<unset>")
//   --sleep MS       sleeps
//   --leave-behind MS  starts a process that keeps standard output open for MS and writes
//                    its process id first
//   --signal N       raises signal N
//   --exit N         exits with code N
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            std::exit(120);
        done += static_cast<size_t>(n);
    }
}

std::string readAllInput() {
    std::string all;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0)
            return all;
        all.append(buffer, static_cast<size_t>(n));
    }
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (option == "--out") {
            writeAll(STDOUT_FILENO, value);
            ++i;
        } else if (option == "--err") {
            writeAll(STDERR_FILENO, value);
            ++i;
        } else if (option == "--echo") {
            char buffer[65536];
            for (ssize_t n; (n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0;)
                writeAll(STDOUT_FILENO, std::string(buffer, static_cast<size_t>(n)));
        } else if (option == "--count-stdin") {
            writeAll(STDOUT_FILENO, std::to_string(readAllInput().size()));
        } else if (option == "--big") {
            writeAll(STDOUT_FILENO, std::string(std::strtoul(value, nullptr, 10), 'x'));
            ++i;
        } else if (option == "--args") {
            for (int j = i + 1; j < argc; ++j)
                writeAll(STDOUT_FILENO, std::string(argv[j]) + "\n");
            return 0;
        } else if (option == "--cwd") {
            char folder[4096];
            writeAll(STDOUT_FILENO, ::getcwd(folder, sizeof folder) ? folder : "?");
        } else if (option == "--env") {
            const char* found = std::getenv(value);
            writeAll(STDOUT_FILENO, found != nullptr ? found : "<unset>");
            ++i;
        } else if (option == "--sleep") {
            ::usleep(static_cast<useconds_t>(std::strtoul(value, nullptr, 10) * 1000));
            ++i;
        } else if (option == "--leave-behind") {
            const unsigned ms = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::usleep(ms * 1000);
                ::_exit(0);
            }
            writeAll(STDOUT_FILENO, std::to_string(pid) + "\n");
            ++i;
        } else if (option == "--signal") {
            std::signal(std::atoi(value), SIG_DFL);
            std::raise(std::atoi(value));
            ++i;
        } else if (option == "--exit") {
            return std::atoi(value);
        } else {
            writeAll(STDERR_FILENO, "unknown option " + option + "\n");
            return 125;
        }
    }
    return 0;
}

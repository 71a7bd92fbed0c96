/*
 * Starts and supervises the PHP processes of a crash-stress run. renewMachine empties the lock and
 * log folders and remakes the mutex file before processes start. spawnPhp builds a php command
 * line for worker.php with the module and segment settings, then forks and rewires the child's
 * descriptors before exec. Companion wraps one such process behind two close-on-exec pipes: the
 * driver reads its first line through firstLine, and later finish closes the process's input,
 * waits for it up to a deadline, collects the rest of its output and judges how it ended.
 */
#include "php_process.h"

#include "files_and_text.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

void renewMachine(const Options& options) {
    // Every entry of both folders is unlinked, so the next processes find no lock files or logs
    // left from an earlier round.
    for (const char* folder : {"/locks", "/logs"}) {
        const std::string path = options.root + folder;
        for (const std::string& name : entriesOf(path))
            ::unlink((path + "/" + name).c_str());
    }
    // The name run.sh's registry gives the named mutex.
    const std::string mutexFile = options.root + "/run/mutex/LatchKeepCrash";
    ::unlink(mutexFile.c_str());
    // Unlinking first and then writing gives a new empty file instead of reusing the old one; mode
    // 0666 is asked for so a www-data process can open it as well as root.
    writeFile(mutexFile, "", 0666);
}

std::string logFileOf(const Options& options, const std::string& who) {
    return options.root + "/logs/engine-" + who;
}

pid_t spawnPhp(const Options& options, bool wwwData, const std::string& module,
               const std::string& segment, const std::vector<std::string>& arguments,
               std::vector<std::string> environment, int input, int output,
               const std::vector<int>& descriptors) {
    // These -d settings load the module from the run's root and name the segment; the start size
    // is added only when segmentBytes is positive, so 0 leaves the engine's default.
    const std::string extension = "extension=" + options.root + "/" + module;
    const std::string shmName = "latchkeep.shm.name=" + segment;
    const std::string shmSize = "latchkeep.shm.start_size=" + std::to_string(options.segmentBytes);
    const std::string script = options.root + "/work/worker.php";
    // argv points into these local strings and into literals, so it is only valid while this frame
    // lives; the child calls exec before the frame ends.
    std::vector<const char*> argv;
    // setpriv switches to www-data and then runs php, so php and its options follow setpriv's own
    // options.
    if (wwwData) {
        for (const char* part :
             {"/usr/bin/setpriv", "--reuid=www-data", "--regid=www-data", "--init-groups"})
            argv.push_back(part);
    }
    for (const char* part : {"php", "-n", "-d", extension.c_str(), "-d", shmName.c_str()})
        argv.push_back(part);
    if (options.segmentBytes > 0) {
        argv.push_back("-d");
        argv.push_back(shmSize.c_str());
    }
    argv.push_back(script.c_str());
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    // execvp needs the argument list to end with a null pointer.
    argv.push_back(nullptr);

    // The parent returns the child's pid, or -1 when fork failed; only the child goes on below.
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // putenv keeps the pointer it is given, so these strings of the by-value copy must live until
    // exec, and they do because the child never leaves this frame first. Exit 126 marks a failure
    // to set up the child, 127 a failed exec.
    for (std::string& variable : environment) {
        if (::putenv(variable.data()) != 0)
            ::_exit(126);
    }
    // Standard output and errors share one descriptor, so whoever reads it sees both in the order
    // they were written.
    if (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0)
        ::_exit(126);
    // Each descriptor is first copied above the numbers it goes to, so that none is overwritten
    // before it has moved.
    std::vector<int> above;
    for (const int descriptor : descriptors) {
        // F_DUPFD puts each copy at or above 3 plus the count. For example, with two descriptors
        // the copies land at 5 or higher, so moving them onto 3 and 4 cannot overwrite a source
        // that still sits at 3 or 4. The dup2 copies lack FD_CLOEXEC, so they survive exec.
        above.push_back(::fcntl(descriptor, F_DUPFD, static_cast<int>(3 + descriptors.size())));
        if (above.back() < 0)
            ::_exit(126);
    }
    for (std::size_t i = 0; i < above.size(); ++i) {
        if (::dup2(above[i], static_cast<int>(3 + i)) < 0)
            ::_exit(126);
        ::close(above[i]);
    }
    ::execvp(argv[0], const_cast<char* const*>(argv.data()));
    ::_exit(127);
}

std::string signalName(int signal) {
    // sigabbrev_np gives the name without "SIG", or null for an unknown number; for example 9
    // gives "SIGKILL", and an unknown number is shown as its digits.
    const char* abbreviation = sigabbrev_np(signal);
    return abbreviation != nullptr ? "SIG" + std::string(abbreviation) : std::to_string(signal);
}

std::string runningState(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name in stat is in parentheses and may itself contain ')' or spaces, so the last
    // ')' is searched for. In "123 (php) S 1 ...", the state letter 'S' is two characters after
    // it.
    const std::size_t name = stat.rfind(')');
    const std::string state =
        name != std::string::npos && name + 2 < stat.size() ? stat.substr(name + 2, 1) : "?";
    const std::string wchan = readFile("/proc/" + std::to_string(pid) + "/wchan");
    // A wchan of "0", or an empty one, means the process is not waiting in the kernel, so no place
    // is added.
    return "state " + state + (wchan.empty() || wchan == "0" ? "" : ", waiting in " + wchan);
}

Companion::Companion(const Options& options, bool wwwData, const std::string& segment,
                     const std::vector<std::string>& arguments, std::string what,
                     const std::string& who)
    : what_(std::move(what)) {
    int input[2], output[2];
    // The pipes are close-on-exec, so only the ends that spawnPhp moves onto 0, 1 and 2 reach php,
    // and no other process spawned later inherits them.
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    pid_ = spawnPhp(options, wwwData, "latchkeep.so", segment, arguments,
                    {"LATCHKEEP_CRASH_LOG=" + logFileOf(options, who)}, input[0], output[1], {});
    ::close(input[0]);
    ::close(output[1]);
    // The child's ends were closed above, so closing input_ gives the child end of file, and reads
    // on output_ end once the child has exited.
    input_ = input[1];
    output_ = output[0];
}

std::string Companion::firstLine(int seconds) {
    std::string said;
    const Clock::time_point until = Clock::now() + std::chrono::seconds(seconds);
    // poll waits at most 100 ms at a time so the deadline is checked often; a read of 0 means the
    // child closed its output.
    while (said.find('\n') == std::string::npos && Clock::now() < until) {
        pollfd wait{output_, POLLIN, 0};
        if (::poll(&wait, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t got = ::read(output_, buffer, sizeof buffer);
        if (got <= 0)
            break;
        said.append(buffer, static_cast<std::size_t>(got));
    }
    const std::size_t end = said.find('\n');
    // Bytes after the first newline are kept in said_, and finish appends the rest to them.
    // Without a newline said_ becomes empty and the whole text is returned.
    said_ = said.substr(end == std::string::npos ? said.size() : end + 1);
    return said.substr(0, end);
}

std::optional<std::string> Companion::finish(Clock::time_point until) {
    ::close(input_);
    int status = 0;
    bool ended = false;
    // Closing input tells the companion to finish; waitpid is polled each millisecond until the
    // child is reaped or the deadline passes.
    while (!(ended = ::waitpid(pid_, &status, WNOHANG) == pid_) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!ended) {
        // The state is read before the kill, because the /proc entry of the process is gone once
        // it has been reaped.
        const std::string state = runningState(pid_);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        ::close(output_);
        return what_ + " was still running at the bound (" + state + ")";
    }
    char buffer[4096];
    // Reading until end of file drains whatever the reaped child left in the pipe.
    for (ssize_t got; (got = ::read(output_, buffer, sizeof buffer)) > 0;)
        said_.append(buffer, static_cast<std::size_t>(got));
    ::close(output_);
    if (WIFSIGNALED(status))
        return what_ + " ended by " + signalName(WTERMSIG(status)) + "; said \"" + oneLine(said_) +
               "\"";
    const std::string done = "done\n";
    // Success needs exit status 0 and output ending exactly in "done\n"; anything else is reported
    // with what was said.
    if (WEXITSTATUS(status) != 0 || said_.size() < done.size() ||
        said_.compare(said_.size() - done.size(), done.size(), done) != 0)
        return what_ + ": exit " + std::to_string(WEXITSTATUS(status)) + ", said \"" +
               oneLine(said_) + "\"";
    return std::nullopt;
}

// Stand-in of the system information tool: the host, the operating system (uname and
// /etc/os-release), the boot time and the memory (/proc).
#include "standins/wintools/tool_support.h"

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

namespace {

// Returns the value of the first line that begins with name followed by "=", with one pair of
// surrounding double quotes removed. rfind at position 0 is a prefix test, so looking up "NAME"
// does not match a "PRETTY_NAME=" line. The result is "unknown" when the file is missing or has no
// such line.
std::string osReleaseValue(const std::string& name) {
    std::ifstream file("/etc/os-release");
    for (std::string line; std::getline(file, line);) {
        if (line.rfind(name + "=", 0) != 0)
            continue;
        std::string value = line.substr(name.size() + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return "unknown";
}

} // namespace

int main() {
    utsname host{};
    ::uname(&host);
    struct sysinfo info {};
    ::sysinfo(&info);
    // The boot time is taken as the current time minus the seconds of uptime.
    const std::time_t boot = std::time(nullptr) - info.uptime;
    char bootText[64];
    // The time is printed in local time, for example "2024-01-31, 08:05:09".
    std::strftime(bootText, sizeof bootText, "%Y-%m-%d, %H:%M:%S", std::localtime(&boot));
    // Memory amounts are counted in units of mem_unit bytes; 1048576 bytes make one MB. For
    // example totalram 2097152 with mem_unit 4096 prints "8192 MB". The result is rounded down.
    const auto mb = [&info](unsigned long amount) {
        return std::to_string(amount * info.mem_unit / 1048576) + " MB";
    };
    std::ostringstream text;
    text << "\nHost Name:                 " << host.nodename << "\n"
         << "OS Name:                   " << osReleaseValue("PRETTY_NAME") << "\n"
         << "OS Version:                " << host.release << " " << host.version << "\n"
         << "System Type:               " << host.machine << "\n"
         << "System Boot Time:          " << bootText << "\n"
         << "Total Physical Memory:     " << mb(info.totalram) << "\n"
         << "Available Physical Memory: " << mb(info.freeram) << "\n";
    std::fputs(text.str().c_str(), stdout);
    return 0;
}

// Stand-in of the service control tool: "sc query state= all" lists the system's service units
// with their state (running when the service manager has an invocation for the unit).
#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <set>
#include <string>
#include <unistd.h>

namespace {

void collectUnits(const char* folder, std::set<std::string>& units) {
    DIR* dir = ::opendir(folder);
    if (dir == nullptr)
        return;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const std::string suffix = ".service";
        if (name.size() > suffix.size() && name.find('@') == std::string::npos &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            units.insert(name.substr(0, name.size() - suffix.size()));
    }
    ::closedir(dir);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) != "query") {
        std::printf("DESCRIPTION:\n        SC is a command line program used for communicating "
                    "with the Service Control Manager and services.\n");
        return 1;
    }
    std::set<std::string> units;
    for (const char* folder : {"/lib/systemd/system", "/etc/systemd/system", "/etc/init.d"})
        collectUnits(folder, units);
    for (const auto& unit : units) {
        const std::string invocation = "/run/systemd/units/invocation:" + unit + ".service";
        const bool running = ::access(invocation.c_str(), F_OK) == 0;
        std::printf("\nSERVICE_NAME: %s\nDISPLAY_NAME: %s\n        TYPE               : 10  "
                    "WIN32_OWN_PROCESS\n        STATE              : %s\n",
                    unit.c_str(), unit.c_str(), running ? "4  RUNNING" : "1  STOPPED");
    }
    return 0;
}

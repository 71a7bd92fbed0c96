// Stand-ins of the panel's information utilities, one program chosen by its name:
// "hostsurvey all" (the host: system, processors, memory, disk space of the product root),
// "repair --all -n" (a dry-run check that reports nothing to repair) and
// "bundlesetter --get-type-list" (the installed component types).
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

int hostSurvey() {
    utsname host{};
    ::uname(&host);
    struct sysinfo info {};
    ::sysinfo(&info);
    struct statvfs disk {};
    ::statvfs("/", &disk);
    std::printf("<survey>\n  <host name=\"%s\" system=\"%s %s\" machine=\"%s\"/>\n"
                "  <cpu count=\"%ld\"/>\n  <memory total_mb=\"%lu\" free_mb=\"%lu\"/>\n"
                "  <disk free_mb=\"%llu\"/>\n</survey>\n",
                host.nodename, host.sysname, host.release, host.machine,
                ::sysconf(_SC_NPROCESSORS_ONLN), info.totalram * info.mem_unit / 1048576,
                info.freeram * info.mem_unit / 1048576,
                static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize / 1048576);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const char* slash = std::strrchr(argv[0], '/');
    const std::string name = slash != nullptr ? slash + 1 : argv[0];
    const std::string first = argc > 1 ? argv[1] : "";
    if (name.rfind("hostsurvey", 0) == 0 && first == "all")
        return hostSurvey();
    if (name.rfind("repair", 0) == 0 && first == "--all") {
        std::printf("Checking the panel installation (dry run)...\nNothing to repair.\n");
        return 0;
    }
    if (name.rfind("bundlesetter", 0) == 0 && first == "--get-type-list") {
        std::printf("base\nmysql\nphp\nmailserver\ndnsserver\nwebserver\n");
        return 0;
    }
    std::printf("%s: unsupported arguments\n", name.c_str());
    return 1;
}

// Stand-in of the network configuration tool: the host name and every interface with its
// addresses (getifaddrs), as "ipconfig /all" lists adapters.
#include <arpa/inet.h>
#include <cstdio>
#include <ifaddrs.h>
#include <map>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <unistd.h>
#include <vector>

int main() {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::printf("\nWindows IP Configuration\n\n   Host Name . . . . . . . . . . . . : %s\n", host);
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        std::printf("Unable to read the network interfaces.\n");
        return 1;
    }
    std::map<std::string, std::vector<std::string>> adapters;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // The map entry is made before the address check, so an interface with no address is still
        // printed, with no lines. The map prints adapters sorted by name, each once, though
        // getifaddrs gives one entry per address.
        auto& lines = adapters[entry->ifa_name];
        if (entry->ifa_addr == nullptr)
            continue;
        char address[INET6_ADDRSTRLEN] = {};
        // Only IPv4 and IPv6 addresses are shown; entries of any other family add nothing.
        if (entry->ifa_addr->sa_family == AF_INET) {
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr,
                        address, sizeof address);
            char mask[INET_ADDRSTRLEN] = {};
            // Without a netmask the mask line is printed empty.
            if (entry->ifa_netmask != nullptr)
                ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_netmask)->sin_addr,
                            mask, sizeof mask);
            lines.push_back(std::string("   IPv4 Address. . . . . . . . . . . : ") + address);
            lines.push_back(std::string("   Subnet Mask . . . . . . . . . . . : ") + mask);
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(entry->ifa_addr)->sin6_addr,
                        address, sizeof address);
            lines.push_back(std::string("   IPv6 Address. . . . . . . . . . . : ") + address);
        }
    }
    ::freeifaddrs(list);
    for (const auto& [name, lines] : adapters) {
        std::printf("\nEthernet adapter %s:\n\n", name.c_str());
        for (const auto& line : lines)
            std::printf("%s\n", line.c_str());
    }
    return 0;
}

// Stand-in of the network command for accounts: "net user" lists the local users
// (/etc/passwd), "net localgroup" the local groups (/etc/group).
#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace {

void printColumns(const std::string& title, const std::vector<std::string>& names) {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    // The host name follows two backslashes, as in "User accounts for \\HOST".
    std::printf("\n%s \\\\%s\n\n", title.c_str(), host);
    std::printf(
        "-------------------------------------------------------------------------------\n");
    for (std::size_t i = 0; i < names.size(); ++i)
        std::printf("%-25s%s", names[i].c_str(), i % 3 == 2 || i + 1 == names.size() ? "\n" : "");
    std::printf("The command completed successfully.\n\n");
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    std::vector<std::string> names;
    // The subcommand is matched ignoring case; with none, or any other, the syntax text is printed
    // and 1 returned.
    if (::strcasecmp(command.c_str(), "user") == 0) {
        ::setpwent();
        while (passwd* entry = ::getpwent())
            names.emplace_back(entry->pw_name);
        ::endpwent();
        printColumns("User accounts for", names);
        return 0;
    }
    if (::strcasecmp(command.c_str(), "localgroup") == 0) {
        ::setgrent();
        while (group* entry = ::getgrent())
            names.push_back(std::string("*") + entry->gr_name);
        ::endgrent();
        printColumns("Aliases for", names);
        return 0;
    }
    std::printf("The syntax of this command is:\n\nNET USER | LOCALGROUP\n");
    return 1;
}

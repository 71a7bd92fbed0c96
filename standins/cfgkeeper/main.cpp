// cfgkeeper: keeps copies of the panel's settings.
//
//   cfgkeeper --settings-backup
//
// Copies the registry file and the management service's settings file into a new dated folder
// under PRODUCT_ROOT_D\admin\backup\settings and prints that folder. Exit code 0 on success,
// 1 when the backup failed, 2 for a wrong command line.
#include "standins/cfgkeeper/settings_backup.h"

#include "platform/path_map.h"
#include "platform/text.h"
#include "runtime/registry.h"

#include <clocale>
#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C.UTF-8");
    if (argc != 2 || std::string(argv[1]) != "--settings-backup") {
        std::fprintf(stderr, "usage: cfgkeeper --settings-backup\n");
        return 2;
    }
    try {
        std::wstring root;
        if (registry::lookup(HKEY_LOCAL_MACHINE, registry::configKey, L"PRODUCT_ROOT_D", root,
                             REG_SZ, registry::view32) != 0 ||
            root.empty()) {
            std::fprintf(stderr, "cfgkeeper: PRODUCT_ROOT_D is not set in the configuration\n");
            return 1;
        }
        const std::string folder = cfgkeeper::backupSettings(platform::windowsToNativePath(root));
        std::printf("Settings saved to %s\n", folder.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cfgkeeper: %s\n", e.what());
        return 1;
    }
}

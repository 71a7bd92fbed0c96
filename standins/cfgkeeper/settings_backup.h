// The settings backup: the registry file and the management service's settings file, copied
// into a new folder PRODUCT_ROOT_D\admin\backup\settings\<date>_<time> that only the owner may
// read (the settings hold passwords).
#pragma once

#include <string>

namespace cfgkeeper {

// The management service's settings file: TOVIX_SRV_CONFIG, else /etc/tovix/tovixsrv.conf.
std::string serviceSettingsPath();

// Makes the backup under productRoot (a native path) and returns its folder. A settings file
// that does not exist is left out; a registry file that does not exist, or any failure to
// write, raises std::runtime_error with what failed.
std::string backupSettings(const std::string& productRoot);

} // namespace cfgkeeper

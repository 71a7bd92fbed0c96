// Runs tovixsrv as a separate process for a test:
//
//     tovixsrv::ServiceProcess service({.settings = {{L"mySQLDBName", L"kdx_test"}},
//                                       .passwords = {{L"pwd", L"secret"}}});
//     ... TovixSrvClient::getInstance().getString(L"mySQLDBName") ...
//
// The constructor makes a private run folder, points TOVIX_RUN_DIR of the test process at it
// (so the test's clients find the pipe), writes the settings file, starts the program and
// returns once the program serves its pipe: the one the configuration names (TOVIX_REGISTRY,
// value kdxpipe), else "kdxpipe". The destructor stops the program (SIGTERM) and removes the
// folder.
#pragma once

#include "standins/tovixsrv/settings_store.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace tovixsrv {

class ServiceProcess {
public:
    struct Config {
        SettingsStore::Values settings;
        SettingsStore::Values passwords;
        SettingsStore::Values components;
        // Fault options of the program, such as {"--drop-at", "1"} or {"--narrow"}.
        std::vector<std::string> options;
        // When not 0, the pipe folder is made with this mode before the program starts.
        mode_t pipeFolderMode = 0;
    };

    explicit ServiceProcess(const Config& config);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // Stops the program and waits for it; its exit status.
    int stop();

    const std::string& runDir() const { return runDir_; }
    pid_t pid() const { return pid_; }
    const std::string& settingsPath() const { return settingsPath_; }
    // What the program wrote to its standard error (one line per request).
    std::string log() const;

private:
    std::string runDir_;
    std::string settingsPath_;
    std::string logPath_;
    pid_t pid_ = -1;
};

} // namespace tovixsrv

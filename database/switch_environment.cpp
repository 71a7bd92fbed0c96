// The environment a database switch changes: the management service's settings and the
// platform's services.
#include "database/database_switch.h"

#include "runtime/vexception.h"
#include "sysint/tovix_srv_client.h"

namespace {

SwitchEnvironment defaultEnvironment;
SwitchEnvironment* current = &defaultEnvironment;

[[noreturn]] void serviceControlMissing(const std::wstring& service, const char* function) {
    throw vexception(L"Service control is not part of this build: the service " + service +
                         L" cannot be started, stopped or configured",
                     VPLACE(L"", function));
}

} // namespace

void SwitchEnvironment::setSetting(const std::wstring& name, const std::wstring& value) {
    TovixSrvClient::getInstance().setString(name, value);
}

void SwitchEnvironment::setDatabasePassword(const std::wstring& password) {
    TovixSrvClient::getInstance().setDatabasePassword(password);
}

void SwitchEnvironment::setStartupMode(const std::wstring& service, DWORD) {
    serviceControlMissing(service, "SwitchEnvironment::setStartupMode");
}

void SwitchEnvironment::startStopService(const std::wstring& service, bool,
                                         std::vector<std::wstring>*) {
    serviceControlMissing(service, "SwitchEnvironment::startStopService");
}

SwitchEnvironment& switchEnvironment() {
    return *current;
}

SwitchEnvironment* setSwitchEnvironment(SwitchEnvironment* environment) {
    SwitchEnvironment* previous = current == &defaultEnvironment ? nullptr : current;
    current = environment ? environment : &defaultEnvironment;
    return previous;
}

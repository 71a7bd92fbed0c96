// The environment a database switch changes: the management service's settings and the
// platform's services.
#include "database/database_switch.h"

#include "sysint/service_control.h"
#include "sysint/tovix_srv_client.h"

#include <cxxabi.h>

namespace {

// current starts at the built-in environment; setSwitchEnvironment replaces it, and
// switchEnvironment returns whichever one is set.
SwitchEnvironment defaultEnvironment;
SwitchEnvironment* current = &defaultEnvironment;

} // namespace

void SwitchEnvironment::setSetting(const std::wstring& name, const std::wstring& value) {
    TovixSrvClient::getInstance().setString(name, value);
}

void SwitchEnvironment::setDatabasePassword(const std::wstring& password) {
    TovixSrvClient::getInstance().setDatabasePassword(password);
}

void SwitchEnvironment::setStartupMode(const std::wstring& service, DWORD startType) {
    service::SetStartupMode(service, startType);
}

void SwitchEnvironment::startStopService(const std::wstring& service, bool start,
                                         std::vector<std::wstring>* stopped) {
    // The remaining options of service::startStopService are passed as nullptr and 0; stopped is
    // passed through unchanged.
    service::startStopService(service, start, nullptr, nullptr, nullptr, 0, stopped);
}

bool SwitchEnvironment::serviceStopped(const std::wstring& service) {
    try {
        SERVICE_STATUS status{};
        service::queryStatusService(status, service);
        return status.dwCurrentState == SERVICE_STOPPED;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return false;
    }
}

SwitchEnvironment& switchEnvironment() {
    return *current;
}

SwitchEnvironment* setSwitchEnvironment(SwitchEnvironment* environment) {
    // A null result means the default was in place. Passing the result back to
    // setSwitchEnvironment therefore restores the earlier state, and passing null restores the
    // default.
    SwitchEnvironment* previous = current == &defaultEnvironment ? nullptr : current;
    current = environment ? environment : &defaultEnvironment;
    return previous;
}

// What the service control tool prints about services, in the layout of its original.
#pragma once

#include "platform/services.h"

#include <string>

namespace wintools {

// "SERVICE_NAME:" and the state of each of the system's service units (running when the
// service manager has an invocation for the unit).
void listSystemUnits();
// The state block of one service of the panel's table; false with the last error set when it
// cannot be read.
bool printServiceStatus(SC_HANDLE service, const std::wstring& name);
// "[SC] QueryServiceConfig SUCCESS" and the configuration block of one service.
bool printServiceConfig(SC_HANDLE service, const std::wstring& name);

} // namespace wintools

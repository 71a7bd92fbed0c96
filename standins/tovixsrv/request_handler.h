// The methods of the management service: a request body (method identifier, arguments) in, the
// reply body out. Getters answer the value or an error item; setters store the value and answer
// nothing, or an error item when the value cannot be taken.
#pragma once

#include "standins/tovixsrv/faults.h"
#include "standins/tovixsrv/settings_store.h"

#include <string>

namespace tovixsrv {

std::string answerRequest(SettingsStore& store, const Faults& faults, const std::string& body);

} // namespace tovixsrv

#pragma once
// The engine's client factory as the module calls it.

#include "lm_lib/interfaces.h"

// The message of the ConfigurationException raised while the engine linked into the module
// has no client factory; scripts and tests can recognise it.
inline constexpr const char* kNoClientFactoryMessage =
    "The lock engine of this build cannot create clients";

// createLatchKeepClient, or ConfigurationException(kNoClientFactoryMessage) when the engine
// linked into the module does not provide it.
LatchKeepClientPtr makeEngineClient();

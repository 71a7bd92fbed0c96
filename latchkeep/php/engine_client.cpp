#include "engine_client.h"

#include "lm_lib/exceptions.h"

// Referenced weakly: the module links and loads with an engine that does not provide the
// client factory yet, and reports that at run time.
LatchKeepClientPtr createLatchKeepClient() __attribute__((weak));

LatchKeepClientPtr makeEngineClient() {
    if (&createLatchKeepClient == nullptr)
        throw ConfigurationException(kNoClientFactoryMessage);
    return createLatchKeepClient();
}

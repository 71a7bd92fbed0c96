#include "request_registry.h"

namespace {
// One request at a time per process (the module is built for the non-thread-safe engine).
RequestClientRegistry* g_current = nullptr;
} // namespace

RequestClientRegistry::~RequestClientRegistry() {
    while (!clients_.empty())
        clients_.erase(clients_.begin());
}

void RequestClientRegistry::add(const LatchKeepClientPtr& client) {
    if (client)
        clients_.insert(client);
}

bool RequestClientRegistry::remove(const LatchKeepClientPtr& client) {
    return clients_.erase(client) != 0;
}

bool RequestClientRegistry::contains(const LatchKeepClientPtr& client) const {
    return clients_.count(client) != 0;
}

RequestClientRegistry* RequestClientRegistry::current() {
    return g_current;
}

void RequestClientRegistry::beginRequest() {
    delete g_current;
    g_current = new RequestClientRegistry;
}

void RequestClientRegistry::endRequest() {
    RequestClientRegistry* ending = g_current;
    g_current = nullptr; // objects freed from here on find no registry
    delete ending;
}

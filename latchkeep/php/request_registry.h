#pragma once
// The clients of the running request. Between method calls the registry holds the only
// strong reference to each client that a LatchKeepClient object made; the objects hold weak
// ones. So a client dies when its object is freed, or at the latest when the request ends.

#include "lm_lib/interfaces.h"

#include <set>

class RequestClientRegistry {
public:
    RequestClientRegistry() = default;
    RequestClientRegistry(const RequestClientRegistry&) = delete;
    RequestClientRegistry& operator=(const RequestClientRegistry&) = delete;
    // Destroys every client still registered, in the registry's order.
    ~RequestClientRegistry();

    void add(const LatchKeepClientPtr& client);
    // Forgets the client; false when it was not registered.
    bool remove(const LatchKeepClientPtr& client);
    bool contains(const LatchKeepClientPtr& client) const;
    std::size_t size() const { return clients_.size(); }

    // The registry of the running request; null outside a request.
    static RequestClientRegistry* current();
    // Request start-up: an empty registry. Request shutdown: the registry and its clients go.
    static void beginRequest();
    static void endRequest();

private:
    std::set<LatchKeepClientPtr> clients_; // ordered by the address of the client
};

#include "runtime/execute_context.h"

#include "platform/modules.h"
#include "runtime/thread_cancelation_registry.h"

#include <atomic>
#include <cxxabi.h>
#include <mutex>

// This module's context. The code of this module reaches it through the hidden name, so it
// always means this module's own variable; other modules find it by the exported name.
extern "C" {
__attribute__((visibility("hidden"))) ExecuteContext* tovixModuleExecuteContext = nullptr;
extern ExecuteContext* m_ExecuteContext_4D93FADE_7B9E_4286_AE07_54AF471F7E22
    __attribute__((alias("tovixModuleExecuteContext"), visibility("default")));
}

namespace {

constexpr const char* kExportedName = "m_ExecuteContext_4D93FADE_7B9E_4286_AE07_54AF471F7E22";

// Every module's variable is a plain pointer (its address is what other modules look up), read
// and written through atomic references: a module may read it without the lock while another
// thread of the process publishes it.
std::atomic_ref<ExecuteContext*> contextOf(ExecuteContext*& variable) {
    return std::atomic_ref<ExecuteContext*>(variable);
}

std::mutex& lookupLock() {
    static std::mutex lock;
    return lock;
}

void destroy(ExecuteContext* context) {
    try {
        delete context->registry.exchange(nullptr);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
    delete[] context->flags.exchange(nullptr);
    delete context;
}

// Drops this module's hold on the context at exit; the last module destroys it.
struct ReleaseAtExit {
    ~ReleaseAtExit() {
        ExecuteContext* context = contextOf(tovixModuleExecuteContext).exchange(nullptr);
        if (context != nullptr && context->references.fetch_sub(1) == 1)
            destroy(context);
    }
};

ExecuteContext* findInOtherModules() {
    ExecuteContext* found = nullptr;
    try {
        platform::forEachModuleSymbol(kExportedName, [&](void* address) {
            auto* variable = static_cast<ExecuteContext**>(address);
            if (variable == &tovixModuleExecuteContext)
                return false;
            found = contextOf(*variable).load(std::memory_order_acquire);
            return found != nullptr;
        });
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        found = nullptr; // a failed search makes a context of our own
    }
    return found;
}

} // namespace

ExecuteContext& executeContext() {
    auto own = contextOf(tovixModuleExecuteContext);
    if (ExecuteContext* context = own.load(std::memory_order_acquire))
        return *context;
    std::lock_guard guard(lookupLock());
    ExecuteContext* context = own.load(std::memory_order_relaxed);
    if (context == nullptr) {
        static ReleaseAtExit release;
        context = findInOtherModules();
        if (context != nullptr)
            context->references.fetch_add(1);
        else
            context = new ExecuteContext;
        own.store(context, std::memory_order_release);
    }
    return *context;
}

unsigned char* installExecuteContextFlags(unsigned char* block) {
    auto& flags = executeContext().flags;
    unsigned char* expected = nullptr;
    if (flags.compare_exchange_strong(expected, block))
        return block;
    delete[] block;
    return expected;
}

unsigned char* executeContextFlags() {
    if (unsigned char* flags = executeContext().flags.load())
        return flags;
    return installExecuteContextFlags(new unsigned char[kFlagCount]());
}

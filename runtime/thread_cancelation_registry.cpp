#include "runtime/thread_cancelation_registry.h"

#include "platform/errors.h"
#include "runtime/execute_context.h"
#include "runtime/vexception.h"

namespace ThreadCancelation {

Registry::Registry() {
    if (const int err = pthread_key_create(&slot_, nullptr); err != 0)
        throwOsError(L"TlsAlloc() failed", platform::errorFromErrno(err),
                     VPLACE(L"", "ThreadCancelation::TlsValuePtr<class "
                                 "ThreadCancelation::CancelationPoint>::TlsValuePtr"));
}

Registry::~Registry() {
    pthread_key_delete(slot_);
}

CancelationPoint* Registry::current() const {
    return static_cast<CancelationPoint*>(pthread_getspecific(slot_));
}

void Registry::setCurrent(CancelationPoint* point) {
    pthread_setspecific(slot_, point);
}

// Made without a lock: the first registry to be installed in the context wins, a registry made
// at the same time by another thread is dropped.
Registry& registry() {
    auto& slot = executeContext().registry;
    if (Registry* existing = slot.load())
        return *existing;
    auto* made = new Registry;
    Registry* expected = nullptr;
    if (slot.compare_exchange_strong(expected, made))
        return *made;
    delete made;
    return *expected;
}

} // namespace ThreadCancelation

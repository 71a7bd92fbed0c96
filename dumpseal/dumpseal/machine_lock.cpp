/*
 * Holds a named mutex shared across the machine for the life of a MachineLock. The constructor
 * creates the mutex under a "Global\" name and waits for it, and it turns each failure into a
 * GenerationError. The destructor releases it.
 */
#include "dumpseal/dumpseal/machine_lock.h"

#include <cxxabi.h>

#include "dumpseal/commons/error_kinds.h"
#include "runtime/text.h"
#include "runtime/vexception.h"
#include "runtime/vsync_object.h"

namespace tovix {

MachineLock::MachineLock(const std::string& name, std::chrono::milliseconds timeout) {
    try {
        // A failure to create the lock is reported with a hint about TOVIX_RUN_DIR.
        mutex_ = std::make_unique<VMutex>(FALSE, wstr("Global\\" + name, CP_ACP).c_str());
    } catch (const vexception& e) {
        TOVIX_THROW(GenerationError) %
            ("Cannot create the lock " + name + ": " + cstr(e.toString(), CP_ACP) +
             ". Check that TOVIX_RUN_DIR names a writable folder");
    }
    bool taken = false;
    try {
        // The timeout arrives in milliseconds, so the 120-second key-pair timeout waits 120000. A
        // false result means the wait ran out.
        taken = mutex_->lock(static_cast<DWORD>(timeout.count()));
    } catch (const vexception& e) {
        mutex_.reset();
        TOVIX_THROW(GenerationError) %
            ("Cannot take the lock " + name + ": " + cstr(e.toString(), CP_ACP));
    }
    if (!taken) {
        mutex_.reset();
        TOVIX_THROW(GenerationError) %
            ("Another dumpseal run is changing the backup sign key pair (lock " + name +
             "); try again when it has finished");
    }
}

// This runs only after the constructor succeeded, so the mutex is always present and held here.
MachineLock::~MachineLock() noexcept(false) {
    try {
        mutex_->unlock();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // The handle is closed next, which frees the lock all the same.
    }
}

} // namespace tovix

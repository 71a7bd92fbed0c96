#include "platform/handles.h"

#include "platform/errors.h"
#include "platform/thread_object.h"

#include <atomic>
#include <mutex>
#include <pthread.h>
#include <unistd.h>
#include <unordered_map>

namespace platform {
namespace {

HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(~std::uintptr_t{0});    // -1
HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(~std::uintptr_t{0} - 1); // -2

struct HandleTable {
    std::mutex lock;
    std::uintptr_t next = 4;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
};

HandleTable& table() {
    // Outlives every static destructor that closes handles. Its lock is held across fork, so a
    // child never starts with it taken by a thread that does not exist there; no lock is taken
    // while it is held.
    static auto* t = [] {
        auto* made = new HandleTable;
        ::pthread_atfork([] { table().lock.lock(); }, [] { table().lock.unlock(); },
                         [] { table().lock.unlock(); });
        return made;
    }();
    return *t;
}

// The ids of the calling thread and of its process, asked of the system once per thread (each
// lock of a named mutex and each line of a log wants them). A child made by fork begins a new
// generation, so that its thread asks again.
std::atomic<unsigned> forkGeneration{1};

struct CallerIds {
    unsigned generation = 0;
    DWORD process = 0;
    DWORD thread = 0;
};

const CallerIds& callerIds() {
    static const bool watchesForks = [] {
        ::pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1); });
        return true;
    }();
    (void)watchesForks;
    thread_local CallerIds ids;
    const unsigned generation = forkGeneration.load();
    if (ids.generation != generation)
        ids = {generation, static_cast<DWORD>(::getpid()), static_cast<DWORD>(::gettid())};
    return ids;
}

} // namespace

HANDLE makeHandle(std::shared_ptr<KernelObject> object) {
    auto& t = table();
    std::lock_guard guard(t.lock);
    const auto value = t.next;
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> objectOf(HANDLE handle) {
    auto& t = table();
    std::lock_guard guard(t.lock);
    const auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == t.objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

} // namespace platform

HANDLE GetCurrentProcess() {
    return platform::kCurrentProcess;
}
HANDLE GetCurrentThread() {
    return platform::kCurrentThread;
}
DWORD GetCurrentProcessId() {
    return platform::callerIds().process;
}
DWORD GetCurrentThreadId() {
    return platform::callerIds().thread;
}

BOOL CloseHandle(HANDLE handle) {
    std::shared_ptr<platform::KernelObject> released; // destroyed after the lock is left
    auto& t = platform::table();
    std::lock_guard guard(t.lock);
    const auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == t.objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    released = std::move(it->second);
    t.objects.erase(it);
    return TRUE;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target,
                     DWORD /*access*/, BOOL /*inherit*/, DWORD options) {
    if (sourceProcess != platform::kCurrentProcess || targetProcess != platform::kCurrentProcess ||
        target == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<platform::KernelObject> object = source == platform::kCurrentThread
                                                         ? platform::currentThreadObject()
                                                         : platform::objectOf(source);
    if (!object)
        return FALSE;
    *target = platform::makeHandle(std::move(object));
    if ((options & DUPLICATE_CLOSE_SOURCE) != 0 && source != platform::kCurrentThread)
        CloseHandle(source);
    return TRUE;
}

/*
 * Keeps a lock-free list of watched mappings: watch and unwatch edit it with compare-and-swap, and
 * the SIGBUS handler walks it. A fault inside a watched range gets a private anonymous mapping
 * over the whole range, filled with 0xFF. Any other fault, or a sent signal, goes to the action
 * saved when the handler was installed, which happens once, at the first watch.
 */
#include "platform/named_mutex_file_guard.h"

#include "platform/fault_signal_pass_on.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <sys/mman.h>

namespace platform::lock_file_guard {

namespace {

// One watched mapping; nodes are never freed, so the handler may walk the list at any time.
struct Watched {
    // A start of 0 marks a free node that watch may reuse.
    std::atomic<std::uintptr_t> start{0}; // 0: a free node
    std::atomic<std::size_t> length{0};
    Watched* next = nullptr;
};

std::atomic<Watched*> g_watched{nullptr};
struct sigaction g_previous {};

// Async-signal-safe: atomics, mmap and plain stores only.
void onBusError(int signal, siginfo_t* info, void* context) {
    if (!platform::sentSignal(info)) {
        const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
        // The walk takes no lock: nodes are only ever put at the head and never freed.
        for (Watched* node = g_watched.load(); node != nullptr; node = node->next) {
            const std::uintptr_t start = node->start.load();
            const std::size_t length = node->length.load();
            // The unsigned subtraction checks the range in one compare: start 0x1000, length
            // 0x1000 and address 0x1FFF give 0xFFF, below length, so the address is inside.
            if (start == 0 || address < start || address - start >= length)
                continue;
            // MAP_FIXED puts pages that are always present in place of the file's pages, so the
            // faulting access goes on when the handler returns.
            void* page = ::mmap(reinterpret_cast<void*>(start), length, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            if (page == MAP_FAILED)
                break;
            auto* bytes = static_cast<volatile unsigned char*>(page);
            for (std::size_t i = 0; i < length; ++i)
                bytes[i] = 0xFF;
            return;
        }
    }
    platform::passOnFaultSignal(g_previous, signal, info, context);
}

void install() {
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &g_previous);
}

} // namespace

void watch(void* mapping, std::size_t length) {
    static std::once_flag installed;
    std::call_once(installed, install);
    const auto start = reinterpret_cast<std::uintptr_t>(mapping);
    for (Watched* node = g_watched.load(); node != nullptr; node = node->next) {
        std::uintptr_t free = 0;
        // A free node is reused first; a lost compare-and-swap moves on to the next node.
        if (node->start.load() == 0) {
            node->length.store(length);
            if (node->start.compare_exchange_strong(free, start))
                return;
        }
    }
    auto* node = new Watched;
    node->length.store(length);
    node->start.store(start);
    node->next = g_watched.load();
    // Each failed exchange reloads node->next with the current head before trying again.
    while (!g_watched.compare_exchange_weak(node->next, node)) {
    }
}

void unwatch(void* mapping) {
    const auto start = reinterpret_cast<std::uintptr_t>(mapping);
    for (Watched* node = g_watched.load(); node != nullptr; node = node->next) {
        std::uintptr_t watched = start;
        // Only the node holding this exact start is freed; an address that is not watched changes
        // nothing.
        if (node->start.compare_exchange_strong(watched, 0))
            return;
    }
}

} // namespace platform::lock_file_guard

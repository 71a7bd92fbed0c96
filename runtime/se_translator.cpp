#include "runtime/se_translator.h"

#include "runtime/crash_dump.h"

#include <atomic>
#include <cxxabi.h>

namespace {

std::atomic<StructuredExceptionDumpHook> g_dumpHook{dumpCrashReport};

// The thread's translator off for the scope; unlike SeTranslatorGuard it does nothing else at
// its end, which comes inside the signal handler.
class TranslatorOff {
public:
    TranslatorOff() : previous_(_set_se_translator(nullptr)) {}
    ~TranslatorOff() { _set_se_translator(previous_); }
    TranslatorOff(const TranslatorOff&) = delete;
    TranslatorOff& operator=(const TranslatorOff&) = delete;

private:
    _se_translator_function previous_;
};

} // namespace

StructuredExceptionDumpHook setStructuredExceptionDumpHook(StructuredExceptionDumpHook hook) {
    return g_dumpHook.exchange(hook);
}

SeTranslatorGuard::~SeTranslatorGuard() noexcept(false) {
    _set_se_translator(previous_);
    try {
        logPendingDumpFailure();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}

void structuredExceptionTranslator(unsigned int code, EXCEPTION_POINTERS* pointers) {
    TranslatorOff off; // restored when the throw leaves
    try {
        if (StructuredExceptionDumpHook dump = g_dumpHook.load())
            dump(pointers);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
    throw cwrpexception(code);
}

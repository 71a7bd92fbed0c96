#include "runtime/se_translator.h"

#include "runtime/crash_dump.h"

#include <atomic>
#include <cxxabi.h>

namespace {

std::atomic<StructuredExceptionDumpHook> g_dumpHook{dumpCrashReport};

} // namespace

StructuredExceptionDumpHook setStructuredExceptionDumpHook(StructuredExceptionDumpHook hook) {
    return g_dumpHook.exchange(hook);
}

void structuredExceptionTranslator(unsigned int code, EXCEPTION_POINTERS* pointers) {
    SeTranslatorGuard off(nullptr); // restored when the throw leaves
    try {
        if (StructuredExceptionDumpHook dump = g_dumpHook.load())
            dump(pointers);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
    throw cwrpexception(code);
}

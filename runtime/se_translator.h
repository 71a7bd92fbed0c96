// The structured-exception translator: a hardware fault on a thread that holds a
// SeTranslatorGuard writes a crash dump and arrives at the catch clauses as a cwrpexception.
#pragma once

#include "platform/fault_signals.h"
#include "runtime/vexception.h"

// Never returns: asks for a crash dump (its failures are ignored), then throws cwrpexception.
// The thread's translator is off while the dump is written, so a fault there is not translated.
// It runs inside the signal handler: see platform/fault_signals.h for what it may do there.
[[noreturn]] void structuredExceptionTranslator(unsigned int code, EXCEPTION_POINTERS* pointers);

// Installs structuredExceptionTranslator (or the given translator; null: none) on the calling
// thread for the guard's scope and puts the translator that was installed before back at its
// end, also when an exception leaves the scope.
// Its end is outside any signal handler: it logs what the translator could not (a dump that
// failed).
class SeTranslatorGuard {
public:
    explicit SeTranslatorGuard(_se_translator_function translator = structuredExceptionTranslator)
        : previous_(_set_se_translator(translator)) {}
    ~SeTranslatorGuard() noexcept(false);
    SeTranslatorGuard(const SeTranslatorGuard&) = delete;
    SeTranslatorGuard& operator=(const SeTranslatorGuard&) = delete;

private:
    _se_translator_function previous_;
};

// The crash-dump writer called by the translator: dumpCrashReport (runtime/crash_dump.h) unless
// replaced; null for none.
using StructuredExceptionDumpHook = void (*)(EXCEPTION_POINTERS* pointers);
StructuredExceptionDumpHook setStructuredExceptionDumpHook(StructuredExceptionDumpHook hook);

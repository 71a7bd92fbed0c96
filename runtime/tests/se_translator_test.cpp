/*
 * Tests that hardware faults, a read of a bad address or an integer division by zero, arrive as
 * cwrpexception carrying the structured exception code while a SeTranslatorGuard is alive. The
 * same tests check that destructors run during that unwinding, that guards nest and restore the
 * previous translator, and that a dump hook sees the fault record. A throw from the hook is
 * dropped, a translator covers only the thread that installed it, and a second fault inside the
 * hook ends the process instead of being translated again.
 */
#include "runtime/se_translator.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>

namespace {

// The faults happen inside functions the optimiser cannot see through; the sanitizers would
// report the access or the division themselves instead of letting the hardware fault.
__attribute__((noinline, no_sanitize("address", "undefined"))) int readThrough(volatile int* p) {
    return *p;
}

__attribute__((noinline, no_sanitize("undefined"))) int divide(int a, int b) {
    volatile int dividend = a;
    volatile int divisor = b;
    return dividend / divisor;
}

volatile std::uintptr_t g_badAddress = 0x10;
volatile int g_sink; // keeps the faulting results alive
// The default action ends the process; under a sanitizer its own handler reports and exits.
bool diedOfTheFault(int status) {
    // Any end other than a normal exit with status 0 counts, so a death by signal and a
    // sanitizer's own failing exit both pass.
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Initialised at start-up from the volatile, so the compiler cannot treat the pointer as a
// constant it knows to be bad.
int* const kBadAddress = reinterpret_cast<int*>(g_badAddress);

// The guard lives only for the call. The result is the translated code, or 0 when fault returned
// normally, a value no test expects.
unsigned int codeOfFault(void (*fault)()) {
    try {
        SeTranslatorGuard guard;
        fault();
    } catch (const cwrpexception& e) {
        return e.code();
    }
    return 0;
}

void accessViolation() {
    g_sink = readThrough(kBadAddress);
}
void divisionByZero() {
    g_sink = divide(1, 0);
}

TEST(StructuredExceptions, FaultsArriveAsCwrpexceptionEveryTime) {
    // Three rounds show translation still works after an earlier fault was translated and caught.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(codeOfFault(accessViolation), 0xC0000005u);
        EXPECT_EQ(codeOfFault(divisionByZero), 0xC0000094u);
    }
}

TEST(StructuredExceptions, DestructorsBetweenFaultAndCatchRun) {
    bool destroyed = false;
    struct Scope {
        bool& flag;
        ~Scope() { flag = true; }
    };
    try {
        SeTranslatorGuard guard;
        Scope scope{destroyed};
        g_sink = readThrough(kBadAddress);
    } catch (const cwrpexception&) {
    }
    // Being true proves the stack unwound through scope between the faulting read and the handler.
    EXPECT_TRUE(destroyed);
}

TEST(StructuredExceptions, GuardsRestoreThePreviousTranslator) {
    // _set_se_translator returns the previous translator, so this both checks that none was
    // installed and leaves none installed.
    EXPECT_EQ(_set_se_translator(nullptr), nullptr);
    {
        SeTranslatorGuard outer;
        { SeTranslatorGuard inner; }
        EXPECT_EQ(codeOfFault(divisionByZero), 0xC0000094u);
        // After inner ends, outer's translator is in place again: setting the same translator
        // returns it as the previous one and leaves it installed.
        EXPECT_EQ(_set_se_translator(structuredExceptionTranslator),
                  &structuredExceptionTranslator);
    }
    // Leaving outer restores the empty state seen at the start.
    EXPECT_EQ(_set_se_translator(nullptr), nullptr);
}

// Filled in by the dump hook below, which captures nothing and so records through globals.
EXCEPTION_RECORD g_seen{};
int g_dumps = 0;

TEST(StructuredExceptions, DumpHookSeesTheFaultAndItsFailuresAreIgnored) {
    setStructuredExceptionDumpHook([](EXCEPTION_POINTERS* pointers) {
        ++g_dumps;
        g_seen = *pointers->ExceptionRecord;
        EXPECT_NE(pointers->ContextRecord, nullptr);
        EXPECT_EQ(pointers->Signal, SIGSEGV);
        // This throw must not replace the translated fault: codeOfFault still returns the
        // access-violation code.
        throw std::runtime_error("the dump failed");
    });
    EXPECT_EQ(codeOfFault(accessViolation), 0xC0000005u);
    setStructuredExceptionDumpHook(nullptr);
    EXPECT_EQ(g_dumps, 1);
    EXPECT_EQ(g_seen.ExceptionCode, 0xC0000005u);
    // For this read the record carries two parameters, 0 for a read and then the faulting address.
    EXPECT_EQ(g_seen.NumberParameters, 2u);
    EXPECT_EQ(g_seen.ExceptionInformation[0], 0u); // a read
    EXPECT_EQ(g_seen.ExceptionInformation[1], reinterpret_cast<ULONG_PTR>(kBadAddress));
}

TEST(StructuredExceptions, EachThreadInstallsItsOwnTranslator) {
    unsigned int code = 0;
    // The worker's guard covers only the worker, so the fault there is translated.
    std::thread([&] { code = codeOfFault(accessViolation); }).join();
    EXPECT_EQ(code, 0xC0000005u);
    // The main thread installed none for itself: a fault there takes the default action.
    EXPECT_EXIT(accessViolation(), diedOfTheFault, "");
}

TEST(StructuredExceptions, FaultInsideTheDumpIsNotTranslatedAgain) {
    // The hook faults itself while the division fault is being handled.
    setStructuredExceptionDumpHook([](EXCEPTION_POINTERS*) { accessViolation(); });
    // That second fault is not translated, so the child process dies instead of throwing.
    EXPECT_EXIT(codeOfFault(divisionByZero), diedOfTheFault, "");
    setStructuredExceptionDumpHook(nullptr);
}

} // namespace

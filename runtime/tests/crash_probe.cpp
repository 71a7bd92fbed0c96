// A program that faults under the structured-exception translator as often as asked, catches
// each fault and exits normally, so that its crash dumps are written and cleaned up at exit.
//   crash_probe <faults>
#include "platform/errors.h"
#include "runtime/se_translator.h"
#include "runtime/vexception.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

volatile std::uintptr_t g_badAddress = 0x10;
volatile int g_sink;

__attribute__((noinline, no_sanitize("address", "undefined"))) int readThrough(volatile int* p) {
    return *p;
}

} // namespace

int main(int argc, char** argv) {
    const int faults = argc > 1 ? std::atoi(argv[1]) : 0;
    for (int i = 0; i < faults; ++i) {
        try {
            SeTranslatorGuard translator;
            g_sink = readThrough(reinterpret_cast<volatile int*>(g_badAddress));
            return 2;
        } catch (const cwrpexception& e) {
            std::printf("caught 0x%x\n", e.code());
        }
    }
    return 0;
}

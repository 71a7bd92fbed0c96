#include "lm_lib/exceptions_under_way.h"

#include <cxxabi.h>

namespace {

// The head of the runtime's per-thread record of exceptions (Itanium C++ ABI, 2.2.2).
struct ExceptionRecord {
    void* caughtExceptions;
    unsigned int uncaughtExceptions;
};

// Whether the record's count is the one std::uncaught_exceptions() gives, with none and with one
// more exception under way.
bool countsAgree(const ExceptionRecord* record) {
    struct Unwound {
        const ExceptionRecord* record;
        bool& agree;
        ~Unwound() {
            const int count = std::uncaught_exceptions();
            agree = agree && count > 0 &&
                    record->uncaughtExceptions == static_cast<unsigned int>(count);
        }
    };
    bool agree =
        record->uncaughtExceptions == static_cast<unsigned int>(std::uncaught_exceptions());
    try {
        Unwound unwound{record, agree};
        throw 0;
    } catch (int) {
    }
    return agree &&
           record->uncaughtExceptions == static_cast<unsigned int>(std::uncaught_exceptions());
}

} // namespace

ExceptionsUnderWay::ExceptionsUnderWay() {
    const auto* record = reinterpret_cast<const ExceptionRecord*>(abi::__cxa_get_globals());
    if (record != nullptr && countsAgree(record))
        counter_ = &record->uncaughtExceptions;
}

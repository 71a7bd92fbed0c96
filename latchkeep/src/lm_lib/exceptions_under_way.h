#pragma once
// How many exceptions the calling thread has thrown and not yet caught, as
// std::uncaught_exceptions() counts them, at the cost of one load. A transaction of the segment
// asks at its start and at its end; std::uncaught_exceptions() would cost each of them calls into
// the C++ runtime and the dynamic loader (its count lies in the runtime's thread-local storage),
// a measurable part of a lock call. The count is read where the runtime keeps it, in the
// per-thread record of exceptions whose layout the Itanium C++ ABI fixes (GCC's and Clang's
// runtimes alike); the record is checked once against std::uncaught_exceptions(), with an
// exception thrown and caught, and asked through it should they disagree.

#include <exception>

class ExceptionsUnderWay {
public:
    // The calling thread's: use it in that thread alone.
    ExceptionsUnderWay();

    int count() const {
        return counter_ != nullptr ? static_cast<int>(*counter_) : std::uncaught_exceptions();
    }

private:
    const unsigned int* counter_ =
        nullptr; // the runtime's count; null: ask std::uncaught_exceptions
};

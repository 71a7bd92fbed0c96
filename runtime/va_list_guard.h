// Ends a va_list when the scope is left, also by an exception.
#pragma once

#include <cstdarg>

class VaListGuard {
public:
    explicit VaListGuard(va_list& arguments) : arguments_(arguments) {}
    ~VaListGuard() { va_end(arguments_); }
    VaListGuard(const VaListGuard&) = delete;
    VaListGuard& operator=(const VaListGuard&) = delete;

private:
    va_list& arguments_;
};

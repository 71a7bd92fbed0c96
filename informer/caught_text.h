// The collector's one-line texts for a caught exception.
#pragma once

#include <string>

namespace informer {

// Inside a catch block: prefix + "(exception): " + what(), "(vexception): " + its text form,
// "(_com_error): " + its message, "(cwrpexception): " + its text; fallback for anything else.
// Rethrows the forced unwind of thread cancellation.
std::wstring describeCaught(const std::wstring& prefix, const std::wstring& fallback);

} // namespace informer

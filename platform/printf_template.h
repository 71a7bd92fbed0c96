// The message and statement templates follow the MSVC reading of a wide printf template:
// "%s" takes a wide string, "%S" and "%hs" a narrow one, "%I64d" a 64-bit integer, "%ld" a
// 32-bit one, "%Lf" a double. glibc reads a wide template differently, so a template is
// translated to its glibc form before it reaches vswprintf.
#pragma once

#include <string>

namespace platform {

std::wstring translateWidePrintfTemplate(const wchar_t* msvcTemplate);

} // namespace platform

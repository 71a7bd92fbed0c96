// The process environment in the Windows manner.
#pragma once

#include "platform/win_types.h"

// Copies text with every %NAME% of a defined variable replaced by its value (names ignore case
// when no variable matches exactly); undefined references stay as written. Returns the size
// needed in characters with the terminator; the buffer is filled only when that fits in size.
DWORD ExpandEnvironmentStringsW(const wchar_t* text, wchar_t* buffer, DWORD size);

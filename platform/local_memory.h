// The system's local allocator, for memory that system calls hand out and callers free.
#pragma once

#include "platform/win_types.h"

#include <cstddef>

using HLOCAL = void*;
constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_ZEROINIT = 0x0040;
constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

// Null with ERROR_NOT_ENOUGH_MEMORY on failure.
HLOCAL LocalAlloc(UINT flags, std::size_t bytes);
// Returns null on success.
HLOCAL LocalFree(HLOCAL memory);

/*
 * Backs LocalAlloc and LocalFree with the C heap: LMEM_ZEROINIT selects calloc, and zero bytes are
 * allocated as one, so success never returns null.
 */
#include "platform/local_memory.h"

#include "platform/errors.h"

#include <cstdlib>

HLOCAL LocalAlloc(UINT flags, std::size_t bytes) {
    void* memory = (flags & LMEM_ZEROINIT) != 0 ? std::calloc(1, bytes ? bytes : 1)
                                                : std::malloc(bytes ? bytes : 1);
    if (memory == nullptr)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return memory;
}

HLOCAL LocalFree(HLOCAL memory) {
    std::free(memory);
    return nullptr;
}

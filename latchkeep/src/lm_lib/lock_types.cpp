/*
 * Gives each of the four lock types a readable name; any other value falls past the switch to
 * "undefined".
 */
#include "lm_lib/lock_types.h"

const char* multiLockTypeName(MultiLockTypes type) {
    switch (type) {
    case CONCURRENT_READ:
        return "concurrent read";
    case CONCURRENT_WRITE:
        return "concurrent write";
    case PROTECTED_READ:
        return "protected read";
    case EXCLUSIVE:
        return "exclusive";
    }
    return "undefined";
}

#pragma once
// The two rules of the four lock modes, as tables indexed by type value
// (concurrent read, concurrent write, protected read, exclusive).

#include "lm_lib/lock_types.h"

namespace LockRules {

// Whether a request of one type is blocked by another token's holding of the other (the
// relation is symmetric; the deadlock detector tests neighbouring edges with it too).
inline constexpr bool kConflicts[kMultiLockTypeCount][kMultiLockTypeCount] = {
    //            CR     CW     PR     EX
    /* CR */ {false, false, false, true},
    /* CW */ {false, false, true, true},
    /* PR */ {false, true, false, true},
    /* EX */ {true, true, true, true},
};

// Whether a token that already holds the first type needs no conflict test for the second.
inline constexpr bool kCovers[kMultiLockTypeCount][kMultiLockTypeCount] = {
    //  held \ requested CR    CW     PR     EX
    /* CR */ {true, false, false, false},
    /* CW */ {true, true, false, false},
    /* PR */ {true, false, true, false},
    /* EX */ {true, true, true, true},
};

inline bool isValidType(MultiLockTypes type) {
    return static_cast<std::uint32_t>(type) < kMultiLockTypeCount;
}

inline bool conflicts(MultiLockTypes a, MultiLockTypes b) {
    return isValidType(a) && isValidType(b) && kConflicts[a][b];
}

inline bool covers(MultiLockTypes held, MultiLockTypes requested) {
    return isValidType(held) && isValidType(requested) && kCovers[held][requested];
}

} // namespace LockRules

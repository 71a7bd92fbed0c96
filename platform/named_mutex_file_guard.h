// Keeps a lock file cut short from ending the process. Whoever may write a lock file may also
// cut it short, and a process that then touches its mapping of the file gets SIGBUS. The guard
// catches SIGBUS at an address of a watched mapping, puts a private page in the mapping's
// place and fills it with bytes no word holds, so that the touch goes on and the taker finds
// the word spoiled (NamedMutexTake::Failed). Any other SIGBUS, and every one sent by a
// process, goes to the action that was in force when the guard was installed (the guard is
// installed at the first watch; see fault_signal_pass_on.h).
#pragma once

#include <cstddef>

namespace platform::lock_file_guard {

// Watches a mapping of a lock file (`length` bytes from `mapping`, a page boundary).
void watch(void* mapping, std::size_t length);
// Stops watching the mapping (it is about to be unmapped).
void unwatch(void* mapping);

} // namespace platform::lock_file_guard

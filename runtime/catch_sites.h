// The catch-site conversion of the library's entry points: whatever was thrown becomes a
// vexception carrying the catch site's own place. Call it inside a catch block, after the
// forced unwind of thread cancellation has been rethrown:
//
//     catch (abi::__forced_unwind&) { throw; }
//     catch (...) { LogManager::instance().write(Error, caughtAsVException(VPLACE(...))); }
#pragma once

#include "runtime/vexception.h"

// std::exception -> its what() text; vexception -> itself with the place appended;
// _com_error -> the COM conversion; cwrpexception -> its message; anything else ->
// "Unexpected error".
vexception caughtAsVException(const vexception::place& where);

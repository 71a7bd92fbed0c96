// The message of the vexception a call raises, for tests that compare error texts.
#pragma once

#include "runtime/vexception.h"

#include <string>

namespace tovix::test {

template <typename Call> std::wstring raisedMessage(Call&& call) {
    try {
        call();
    } catch (const vexception& e) {
        return e.message();
    }
    return L"(nothing raised)";
}

} // namespace tovix::test

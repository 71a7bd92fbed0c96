// What a call raises, for tests that compare error texts:
//
//     raisedMessage([&] { ... })                        the message() of a vexception
//     raisedMessage<LatchKeepException>([&] { ... })    the what() of another exception class
//
// A call that raises nothing gives "(nothing raised)", which no expected text equals, so the
// comparison fails; an exception of another class goes on to the test, which fails with it.
#pragma once

#include <concepts>
#include <string>
#include <type_traits>

class vexception;

namespace tovix::test {

// Exception classes with a wide message() report that; the others report what().
template <typename Exception>
concept HasWideMessage = requires(const Exception& e) {
    { e.message() } -> std::convertible_to<std::wstring>;
};

template <typename Exception>
using RaisedText = std::conditional_t<HasWideMessage<Exception>, std::wstring, std::string>;

template <typename Exception = vexception, typename Call>
RaisedText<Exception> raisedMessage(Call&& call) {
    try {
        call();
    } catch (const Exception& e) {
        if constexpr (HasWideMessage<Exception>)
            return e.message();
        else
            return e.what();
    }
    if constexpr (HasWideMessage<Exception>)
        return L"(nothing raised)";
    else
        return "(nothing raised)";
}

} // namespace tovix::test

/*
 * Tests for the runtime's exception types. They check how a vexception renders its message
 * followed by its places, and how throwOsError picks a subclass from an OS error code. They also
 * check how OS, COM and structured errors become message text, and how caughtAsVException turns
 * whatever is in flight into a vexception with the catching site appended.
 */
#include "runtime/catch_sites.h"
#include "runtime/vexception.h"

#include "platform/com_error.h"
#include "platform/errors.h"
#include "tests/support/raised_message.h"

#include <gtest/gtest.h>

#include <cxxabi.h>
#include <functional>
#include <stdexcept>
#include <typeinfo>

namespace {

using tovix::test::raisedMessage;

TEST(VException, RendersMessageThenPlacesInOrder) {
    EXPECT_EQ(vexception(L"only the message").toString(), L"only the message");

    // A place with empty text renders as "(function line N)" with nothing before the parenthesis.
    vexception e(L"boom", vexception::place(L"", "registry::create", 10));
    // addPlace returns the exception, so calls chain; places render in the order added, each on
    // its own line beginning with three spaces and "at".
    e.addPlace(vexception::place(L"execute console command go", "vconsoleapp::start", 20))
        .addPlace(vexception::place(L"execute prog go", "vconsoleapp::run", 30));
    EXPECT_EQ(e.toString(), L"boom"
                            L"\n   at (registry::create line 10)"
                            L"\n   at execute console command go(vconsoleapp::start line 20)"
                            L"\n   at execute prog go(vconsoleapp::run line 30)");
    const vexception copy = e;
    EXPECT_EQ(copy.toString(), e.toString());
}

// Catches by the common base, so a wrong subclass still lands here and is caught out by the type
// check, while the code is checked to survive the throw.
template <typename Expected> void expectClassOf(DWORD code) {
    try {
        throwOsError(L"ctx", code, VPLACE(L"", "test"));
    } catch (const vosexception& e) {
        // The classes have no virtual functions: ask for the type that was thrown.
        EXPECT_EQ(*abi::__cxa_current_exception_type(), typeid(Expected)) << "code " << code;
        EXPECT_EQ(e.code(), code);
        return;
    }
    ADD_FAILURE() << "no vosexception for code " << code;
}

TEST(VException, ThrowOsErrorChoosesTheClassByCode) {
    expectClassOf<VFileNotFoundException>(2);
    expectClassOf<VPathNotFoundException>(3);
    expectClassOf<VAccessDeniedException>(5);
    expectClassOf<VOutOfMemoryException>(14);
    expectClassOf<VSharingViolationException>(32);
    expectClassOf<VEOFException>(38);
    expectClassOf<VFileExistsException>(80);
    expectClassOf<VInsufficientBufferException>(122);
    expectClassOf<VAlreadyExistsException>(183);
    expectClassOf<VServiceDoesNotExistException>(1060);
    expectClassOf<VServiceMarkedForDeleteException>(1072);
    expectClassOf<VServiceAlreadyExistsException>(1073);
    expectClassOf<VPasswordTooShortException>(2245);
    // Codes with no dedicated class fall back to vosexception itself.
    expectClassOf<vosexception>(1);
    expectClassOf<vosexception>(4);
}

TEST(VException, OsErrorsAreCaughtByTheirBases) {
    EXPECT_THROW(throwOsError(nullptr, 2, VPLACE(L"", "f")), VFileNotFoundException);
    EXPECT_THROW(throwOsError(nullptr, 2, VPLACE(L"", "f")), vexception);
    try {
        // The place passed to the throw becomes the only place, and the context text follows the
        // formatted OS message after " at ".
        throwOsError(L"RegOpenKeyEx subKey=SOFTWARE\\x", 5, VPLACE(L"", "registry::open"));
        ADD_FAILURE() << "nothing raised";
    } catch (const vexception& e) {
        EXPECT_EQ(e.message(),
                  L"Access is denied. (Error code 5) at RegOpenKeyEx subKey=SOFTWARE\\x");
        ASSERT_EQ(e.places().size(), 1u);
        EXPECT_EQ(e.places()[0].function, "registry::open");
    }
}

TEST(VException, FormatOsError) {
    // With a null context the message ends at the parenthesised code.
    EXPECT_EQ(formatOsError(5, nullptr), L"Access is denied. (Error code 5)");
    // An unknown code still formats, printed in decimal, so 0xDEAD shows as 57005.
    EXPECT_EQ(formatOsError(0xDEAD, L"x"), L"Unknown error (Error code 57005) at x");
    EXPECT_EQ(raisedMessage(throwOutOfMemory), formatOsError(ERROR_OUTOFMEMORY, nullptr));
}

TEST(VException, StructuredExceptionMessage) {
    // The code prints in lower-case hex with no zero padding, as 0x80 shows.
    EXPECT_EQ(cwrpexception(0xC0000005).message(), L"C structured exception: 0xc0000005");
    EXPECT_EQ(cwrpexception(0x80).message(), L"C structured exception: 0x80");
}

TEST(VException, ComErrorConversion) {
    // The context is appended to the message as an "at" line, while the function and line become a
    // place, so toString shows both.
    const vexception plain(_com_error(E_ACCESSDENIED), L"ADO query", "AdoProvider::execute", 7);
    EXPECT_EQ(plain.toString(), L"Access is denied. (COM Error 80070005)\n   at ADO query"
                                L"\n   at (AdoProvider::execute line 7)");

    // A description carried by the COM error is added after the code inside the parentheses.
    const vexception described(_com_error(static_cast<HRESULT>(0x80040E14), L"Syntax error"), L"q",
                               "f", 1);
    EXPECT_EQ(described.message(),
              L"IDispatch error #3092 (COM Error 80040E14, Description: Syntax error)\n   at q");

    // With a source and a fourth text given, the label becomes "COM Interop Error" and the fourth
    // text, not the short description, is shown.
    const vexception managed(_com_error(E_FAIL, L"short", L"src", L"System.Exception: long text"),
                             L"q", "f", 1);
    EXPECT_EQ(managed.message(), L"Unspecified error (COM Interop Error 80004005, "
                                 L"Description: System.Exception: long text)\n   at q");
}

// The forced-unwind handler comes first so thread cancellation keeps unwinding instead of being
// swallowed by catch (...); a marker exception is returned when nothing is thrown.
vexception convertThrown(const std::function<void()>& thrower) {
    try {
        thrower();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return caughtAsVException(VPLACE(L"step", "caller"));
    }
    return vexception(L"nothing thrown");
}

TEST(VException, CatchSitesConvertEveryKind) {
    const struct {
        std::function<void()> thrower;
        std::wstring rendered;
    } cases[] = {
        {[] { throw std::runtime_error("std \xC3\xA9rror"); }, L"std \u00E9rror"},
        {[] { throw vexception(L"v", VPLACE(L"inner", "callee")); }, L"v"},
        {[] { throw cwrpexception(0xC0000094); }, L"C structured exception: 0xc0000094"},
        {[] { throw 42; }, L"Unexpected error"},
    };
    // Every kind, a plain int included, yields a vexception whose last place is the catching site;
    // the runtime_error text is converted from UTF-8.
    for (const auto& c : cases) {
        const vexception e = convertThrown(c.thrower);
        EXPECT_EQ(e.message(), c.rendered);
        ASSERT_FALSE(e.places().empty());
        EXPECT_EQ(e.places().back().function, "caller");
        EXPECT_EQ(e.places().back().text, L"step");
    }
    // A thrown vexception keeps its own place and gains the caller's, giving two.
    EXPECT_EQ(convertThrown([] { throw vexception(L"v", VPLACE(L"", "callee")); }).places().size(),
              2u);
    // A _com_error brings no place, so the catching site is places()[0]; its line depends on where
    // VPLACE sits, so the expected text reads it back.
    const vexception com = convertThrown([] { throw _com_error(E_FAIL); });
    EXPECT_EQ(com.toString(), L"Unspecified error (COM Error 80004005)\n   at step"
                              L"\n   at (caller line " +
                                  std::to_wstring(com.places()[0].line) + L")");
}

} // namespace

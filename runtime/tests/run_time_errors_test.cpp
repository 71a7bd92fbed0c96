/*
 * Checks that RunTime::throwError raises an exception whose class is chosen from the system error
 * code, and that its message joins the formatted text with the code and the system's text. It also
 * checks that errorText still describes codes that have no system text. classThrownFor catches
 * through the std::exception base and reports the dynamic type, so each table row compares exact
 * classes.
 */
#include "runtime/run_time_errors.h"
#include "tests/support/raised_message.h"

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

namespace {

// Throws with a fixed format and returns the dynamic type of what it caught. typeid(void) means
// nothing was thrown, and that matches no row of the table.
const std::type_info& classThrownFor(DWORD code) {
    try {
        RunTime::throwError(L"x", code);
    } catch (const std::exception& e) {
        return typeid(e);
    }
    return typeid(void);
}

TEST(RunTimeErrors, ClassChosenByCode) {
    // Several codes share one class, and codes without a class of their own, such as 0 and 87,
    // fall back to plain std::runtime_error.
    const struct {
        DWORD code;
        const std::type_info& type;
    } cases[] = {
        {0, typeid(std::runtime_error)},
        {2, typeid(RunTime::PathNotFoundException)},
        {3, typeid(RunTime::PathNotFoundException)},
        {5, typeid(RunTime::AccessDeniedException)},
        {6, typeid(RunTime::InvalidHandleException)},
        {15, typeid(RunTime::InvalidPathException)},
        {26, typeid(RunTime::InvalidPathException)},
        {34, typeid(RunTime::InvalidPathException)},
        {123, typeid(RunTime::InvalidPathException)},
        {161, typeid(RunTime::InvalidPathException)},
        {267, typeid(RunTime::InvalidPathException)},
        {32, typeid(RunTime::SharingViolationException)},
        {33, typeid(RunTime::SharingViolationException)},
        {36, typeid(RunTime::SharingViolationException)},
        {80, typeid(RunTime::AlreadyExistsException)},
        {183, typeid(RunTime::AlreadyExistsException)},
        {145, typeid(RunTime::DirectoryNotEmptyException)},
        {1332, typeid(RunTime::NoneMappedException)},
        {87, typeid(std::runtime_error)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classThrownFor(c.code), c.type) << "code " << c.code;
}

TEST(RunTimeErrors, MessageCarriesCodeAndSystemText) {
    using tovix::test::raisedMessage;
    EXPECT_EQ(raisedMessage<RunTime::AccessDeniedException>(
                  [] { RunTime::throwError(L"Unable to copy sid %s", 5, L"S-1-5-18"); }),
              "Unable to copy sid S-1-5-18: (5) Access is denied.");
    // With code 0 the message is only the formatted text, with no "(code) system text" suffix.
    EXPECT_EQ(raisedMessage<std::runtime_error>([] { RunTime::throwError(L"bare %d", 0, 3); }),
              "bare 3");
}

TEST(RunTimeErrors, ErrorTextWithoutSystemText) {
    // The first two codes have no system text, so errorText builds a description from the code,
    // while code 2 still gets the system's sentence.
    EXPECT_EQ(RunTime::errorText(0x80040205), L"IDispatch error #5");
    EXPECT_EQ(RunTime::errorText(0x1234ABCD), L"Unknown error 0x1234ABCD");
    EXPECT_EQ(RunTime::errorText(2), L"The system cannot find the file specified.");
}

} // namespace

/*
 * Tests the traceable exception kinds. An Exc<Kind> is built with a context, file and line, and
 * its message arguments are fed in with %. what() returns the formatted message, while the
 * std::runtime_error base keeps the kind's name. Each exception carries a UUID id that clone
 * keeps. TOVIX_THROW records the enclosing function's qualified name. formatPlainTextMessage
 * renders an exception followed by its chain of inner exceptions.
 */
#include "dumpseal/commons/exceptions.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "dumpseal/commons/error_kinds.h"

namespace {

using tovix::Exc;
using tovix::ExTraceable;

// A throw site as the code writes it, in a named function so the context is known.
[[noreturn]] void throwGenerationError(const std::string& text) {
    // The test at 234 expects this context to be "{anonymous}::throwGenerationError".
    TOVIX_THROW(GenerationError) % text;
}

// Fixed context, file and line, so only the message formatting differs between kinds.
template <tovix::ExDescriptor Kind> Exc<Kind> make() {
    return Exc<Kind>("ctx", "file.cpp", 7);
}

TEST(TraceableExceptions, KindsRenderTheirMessages) {
    struct Case {
        std::string expectedCode;
        std::string expectedMessage;
        ExTraceable* exception;
    };
    // Each % fills the next placeholder of the kind's format; for example, ParamError's "Can't get
    // param %1%: %2%" takes two arguments.
    auto assertion = make<tovix::AssertionFailed>() % "content.size()";
    auto param = make<tovix::ParamError>() % "PRODUCT_ROOT_D" % "no such test param";
    auto notFound = make<tovix::FileNotFoundError>() % "/x/vol1";
    auto notRegular = make<tovix::IsNotRegularFileError>() % "/x";
    // An empty second argument still renders, which leaves the message ending in ": ".
    auto digest = make<tovix::DigestCalculationError>() % "Cannot update digest" % "";
    auto wrongDoc = make<tovix::tError_WrongDoc>() % "Envelope" % "Signature";
    auto parse = make<tovix::tError_ParseFile>() % "-" % "bad";
    auto xpath = make<tovix::tError_XPath_CantEvaluate>() % "n:X";
    auto session = make<tovix::UnableToCreateSession>() % "Unable to create session directory";
    const Case cases[] = {
        {"AssertionFailed", "Assertion failed: content.size()", &assertion},
        {"ParamError", "Can't get param PRODUCT_ROOT_D: no such test param", &param},
        {"FileNotFoundError", "File /x/vol1 not found", &notFound},
        {"IsNotRegularFileError", "/x is not regular file", &notRegular},
        {"DigestCalculationError", "Cannot update digest: ", &digest},
        {"tError_WrongDoc",
         "The document has the wrong type, root node is <Signature>, but <Envelope> was expected",
         &wrongDoc},
        {"tError_ParseFile",
         "The XML file - was not parsed successfully with the following errors:\nbad", &parse},
        {"tError_XPath_CantEvaluate",
         "The XML document is invalid for XPath exception.\nCan not evaluate result of expression "
         "'n:X'",
         &xpath},
        {"UnableToCreateSession", "Unable to create session: Unable to create session directory",
         &session},
    };
    for (const Case& c : cases) {
        // The qualified call reaches the base class's what(), which holds the kind's name; the
        // unqualified what() below gives the formatted message.
        EXPECT_EQ(c.exception->std::runtime_error::what(), c.expectedCode);
        EXPECT_EQ(c.exception->what(), c.expectedMessage);
        // All nine kinds here report severity 30 and no extra text.
        EXPECT_EQ(c.exception->getSeverity(), 30);
        EXPECT_EQ(c.exception->getExtraText(), "");
    }
}

// With only one of ParamError's two arguments, what() contains "too_few_args" and ends with the
// raw format. ": " plus the 24-character format gives the 26 characters checked.
TEST(TraceableExceptions, MissingArgumentsShowTheFormatNotACrash) {
    auto e = make<tovix::ParamError>() % "PRODUCT_ROOT_D";
    const std::string text = e.what();
    EXPECT_NE(text.find("too_few_args"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 26), ": Can't get param %1%: %2%");

    // Feeding the missing argument later shows it on the next call.
    e % "detail";
    EXPECT_STREQ(e.what(), "Can't get param PRODUCT_ROOT_D: detail");
    EXPECT_STREQ(e.what(), "Can't get param PRODUCT_ROOT_D: detail");

    // Surplus arguments are ignored rather than failing the throw.
    auto surplus = make<tovix::SignError>() % "one" % "two";
    EXPECT_STREQ(surplus.what(), "one");
}

TEST(TraceableExceptions, IdsAreUniqueAndSurviveCopies) {
    // Lowercase hex groups of 8-4-4-4-12 characters.
    const std::regex uuidForm("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    std::set<std::string> ids;
    // Two throws must yield two distinct ids, which the set of size 2 confirms.
    for (int i = 0; i < 2; ++i) {
        try {
            throwGenerationError("x");
        } catch (const ExTraceable& e) {
            EXPECT_TRUE(std::regex_match(e.id(), uuidForm)) << e.id();
            ids.insert(e.id());
            // clone returns an owned IExTraceable. The dynamic_cast shows it keeps the dynamic
            // type Exc<GenerationError>, the same id and the same message.
            std::unique_ptr<tovix::IExTraceable> copy(e.clone());
            auto* sameKind = dynamic_cast<Exc<tovix::GenerationError>*>(copy.get());
            ASSERT_NE(sameKind, nullptr);
            EXPECT_EQ(sameKind->id(), e.id());
            EXPECT_STREQ(sameKind->what(), "x");
        }
    }
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_NE(tovix::newUUID(), tovix::newUUID());
}

TEST(TraceableExceptions, ThrowSiteRecordsFunctionFileAndLine) {
    try {
        throwGenerationError("Unable to save certificate to /p");
        // Reached only if nothing was thrown.
        FAIL();
    } catch (const Exc<tovix::GenerationError>& e) {
        // The context is the function's qualified name, with no return type or parameter list.
        EXPECT_EQ(e.context(), "{anonymous}::throwGenerationError");
        EXPECT_NE(e.file().find("exceptions_test.cpp"), std::string::npos);
        EXPECT_GT(e.line(), 0);
    }
    struct Case {
        const char* pretty;
        const char* expected;
    };
    // qualifiedFunctionName drops the return type, including templated ones, and the parameters.
    // For example, "const unsigned char* tovix::Digest::getValue()" becomes
    // "tovix::Digest::getValue".
    const Case names[] = {
        {"tovix::Digest::Digest()", "tovix::Digest::Digest"},
        {"const unsigned char* tovix::Digest::getValue()", "tovix::Digest::getValue"},
        {"std::pair<std::__cxx11::basic_string<char>, std::__cxx11::basic_string<char> > "
         "tovix::generateServerKeypair()",
         "tovix::generateServerKeypair"},
        {"void tovix::checkFilesExistance(const DumpVolumes&)", "tovix::checkFilesExistance"},
    };
    for (const Case& c : names)
        EXPECT_EQ(tovix::qualifiedFunctionName(c.pretty), c.expected);
}

TEST(TraceableExceptions, PlainTextRendersTheChain) {
    auto outer =
        Exc<tovix::GenerationError>("tovix::generateSign", "dumpseal.cpp", 12) % "outer text";
    // Layout: Kind[id]: message [file:line], then a newline and the context.
    const std::string single = tovix::formatPlainTextMessage(outer);
    EXPECT_EQ(single, "GenerationError[" + outer.id() +
                          "]: outer text [dumpseal.cpp:12]\ntovix::generateSign");

    auto inner = Exc<tovix::SignError>("tovix::signDumpFile", "sign.cpp", 40) % "inner text";
    // The inner exception is rendered after "\nInner exception:\n" in the same layout as the outer
    // one.
    outer.setInnerException(inner);
    const auto copied = outer; // the copy owns a clone of the inner exception
    EXPECT_EQ(tovix::formatPlainTextMessage(copied),
              single + "\nInner exception:\n" + "SignError[" + inner.id() +
                  "]: inner text [sign.cpp:40]\ntovix::signDumpFile");
}

} // namespace

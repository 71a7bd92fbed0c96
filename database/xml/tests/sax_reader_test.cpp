/*
 * Tests the SAX reading path behind ContentHandlerWrapper. A handler subclass overrides the
 * callbacks it needs, parseURL drives them over a file written by XmlFiles, and each test checks
 * the recorded callbacks or the exception parseURL raises. RecordingHandler turns each callback
 * into one line of text, so a whole parse compares as one vector, and it can be told to fail in
 * one of three ways at a chosen element. Other tests probe saxAttribute lookups by name and
 * namespace, a cancellation requested inside a callback, errors of the reader itself, and
 * documents that declare entities.
 */
#include "database/xml/content_handler_wrapper.h"
#include "database/xml/tests/xml_test_files.h"
#include "platform/errors.h"
#include "runtime/thread_cancelation.h"
#include "runtime/vexception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using tovix::test::XmlFiles;

// Copies exactly n characters from p, because the callbacks hand texts over as pointer and length
// pairs; n must not be negative, or the cast to size_t makes it huge.
std::wstring text(const wchar_t* p, int n) {
    return std::wstring(p, static_cast<size_t>(n));
}

// Records every callback as one line; throws from startElement of the element numbered
// failAt (counting from 1), the way failure asks.
class RecordingHandler : public ContentHandlerWrapper {
public:
    // Selects what fail throws: a vexception, a standard exception or a hardware fault. None lets
    // every element through.
    enum class Failure { None, Vexception, StdException, Fault };

    std::vector<std::wstring> events;
    // The startElement call, counted from 1, that fails. The default 0 never matches, because
    // elements_ is already 1 at the first call.
    int failAt = 0;
    Failure failure = Failure::None;

    void startDocument() override { events.push_back(L"startDocument"); }
    void endDocument() override { events.push_back(L"endDocument"); }
    void startPrefixMapping(const wchar_t* p, int pl, const wchar_t* u, int ul) override {
        events.push_back(L"prefix " + text(p, pl) + L"=" + text(u, ul));
    }
    void startElement(const wchar_t* uri, int ul, const wchar_t* local, int ll,
                      const wchar_t* qname, int ql, ISAXAttributes* attributes) override {
        // The element is counted before the check and recorded only after it, so the failing
        // element never appears in events. With failAt 3 on threeRows, t and the first r are
        // recorded and the second r throws.
        ++elements_;
        if (elements_ == failAt)
            fail();
        // Records the qualified name, local name, namespace URI and the value of attribute a in no
        // namespace; a missing a shows as a=[].
        events.push_back(L"start " + text(qname, ql) + L" local=" + text(local, ll) + L" uri=" +
                         text(uri, ul) + L" a=[" + saxAttribute(attributes, L"a", L"") + L"]");
    }
    void endElement(const wchar_t*, int, const wchar_t*, int, const wchar_t* qname,
                    int ql) override {
        events.push_back(L"end " + text(qname, ql));
    }
    void characters(const wchar_t* t, int n) override {
        // The reader may split one text node over several characters calls. Appending to the
        // preceding chars line joins them, so tests compare whole texts.
        if (!events.empty() && events.back().starts_with(L"chars "))
            events.back() += text(t, n); // chunks of one text node
        else
            events.push_back(L"chars " + text(t, n));
    }
    // A skipped entity reference shows only its name, never any replacement text.
    void skippedEntity(const wchar_t* name, int n) override {
        events.push_back(L"skipped " + text(name, n));
    }

private:
    void fail() {
        switch (failure) {
        case Failure::Vexception:
            throw vexception(L"row refused", VPLACE(L"checking", "RecordingHandler::check"));
        case Failure::StdException:
            throw std::runtime_error("plain failure");
        case Failure::Fault: {
            // A volatile null pointer that is read through, so the read cannot be dropped. The
            // fault it raises inside the callback is what the Fault case expects the wrapper to
            // report as a vexception.
            volatile int* volatile nowhere = nullptr;
            events.push_back(std::to_wstring(*nowhere));
            break;
        }
        case Failure::None:
            break;
        }
    }
    // Never reset, so a second parse with the same handler counts on from where the first stopped.
    int elements_ = 0;
};

class SaxReaderTest : public ::testing::Test {
protected:
    XmlFiles files;
    // A t element with four r children whose a attributes run from 1 to 4.
    const std::string threeRows = "<t><r a=\"1\"/><r a=\"2\"/><r a=\"3\"/><r a=\"4\"/></t>";
};

TEST_F(SaxReaderTest, DeliversCallbacksInDocumentOrderWithDecodedTexts) {
    // Combines a byte order mark and declaration, a namespace prefix, character and entity
    // references in an attribute and in text, and a CDATA section.
    const auto path =
        files.write("doc.xml", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<x:root xmlns:x=\"urn:t\"><item a=\"&lt;&amp;&quot;&#38;\xC3\xA9\" "
                               "x:b=\"ns\">a&lt;b&amp;c\xE2\x82\xAC<![CDATA[<raw>]]></item>"
                               "<empty a=\"\"/><none/></x:root>");
    RecordingHandler handler;
    handler.parseURL(path);
    // The prefix mapping arrives before the start of the element that declares it, and unprefixed
    // elements report an empty URI. The CDATA text joins the text before it in one chars line,
    // with every reference decoded.
    const std::vector<std::wstring> expected = {
        L"startDocument",
        L"prefix x=urn:t",
        L"start x:root local=root uri=urn:t a=[]",
        L"start item local=item uri= a=[<&\"&\u00E9]",
        L"chars a<b&c\u20AC<raw>",
        L"end item",
        L"start empty local=empty uri= a=[]",
        L"end empty",
        L"start none local=none uri= a=[]",
        L"end none",
        L"end x:root",
        L"endDocument",
    };
    EXPECT_EQ(handler.events, expected);
    // A parse that raised nothing leaves errorText empty.
    EXPECT_TRUE(handler.errorText().empty());
}

// saxAttribute returns the fallback both for a missing attribute and for an empty one, and it
// matches the namespace URI exactly. On c, name and n:name are told apart only by their URIs.
TEST_F(SaxReaderTest, AttributeMissingAndEmptyBothReadEmptyButOnlyByTheirNamespace) {
    struct AttributeProbe : ContentHandlerWrapper {
        std::vector<std::wstring> values;
        void startElement(const wchar_t*, int, const wchar_t*, int, const wchar_t*, int,
                          ISAXAttributes* attributes) override {
            values.push_back(saxAttribute(attributes, L"name", L"") + L"|" +
                             saxAttribute(attributes, L"name", L"urn:n"));
        }
    } probe;
    probe.parseURL(files.write(
        "attrs.xml", "<r xmlns:n=\"urn:n\"><a name=\"\"/><b/><c n:name=\"q\" name=\"p\"/></r>"));
    // Four startElement calls, for r, a, b and c; only c has a non-empty value in either
    // namespace.
    EXPECT_EQ(probe.values, (std::vector<std::wstring>{L"|", L"|", L"|", L"p|q"}));
}

// Ten names are looked up against an element with five attributes. Only whole names match, so a
// does not find ab, and abc, e, x and the empty name find nothing. Names beyond ASCII are compared
// as whole names too.
TEST_F(SaxReaderTest, AttributeNamesMatchOnlyWholeAndBeyondAscii) {
    struct Case {
        const wchar_t* name;
        const wchar_t* value;
    };
    const Case cases[] = {
        {L"a", L"1"},  {L"ab", L"2"}, {L"\u00E9", L"3"},  {L"\u00E9x", L"4"}, {L"x\u00E9", L"5"},
        {L"abc", L""}, {L"e", L""},   {L"\u00E9xy", L""}, {L"x", L""},        {L"", L""},
    };
    struct AttributeProbe : ContentHandlerWrapper {
        const Case* cases = nullptr;
        size_t count = 0;
        std::vector<std::wstring> values;
        void startElement(const wchar_t*, int, const wchar_t*, int, const wchar_t*, int,
                          ISAXAttributes* attributes) override {
            for (size_t i = 0; i < count; ++i)
                values.push_back(saxAttribute(attributes, cases[i].name, L""));
        }
    } probe;
    probe.cases = cases;
    probe.count = std::size(cases);
    probe.parseURL(files.write("names.xml", "<r a=\"1\" ab=\"2\" \xC3\xA9=\"3\" \xC3\xA9x=\"4\" "
                                            "x\xC3\xA9=\"5\"/>"));
    ASSERT_EQ(probe.values.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(probe.values[i], cases[i].value) << "attribute " << i;
}

// A cancellation requested while a file is read ends the reading thread within a bounded
// number of callbacks, running the destructors of its stack, and never reaches the end of the
// document.
TEST_F(SaxReaderTest, ACancellationRequestedDuringTheParseEndsTheThreadSoon) {
    struct CancellingHandler : ContentHandlerWrapper {
        int elements = 0;
        // The tenth startElement asks the current thread's cancellation point to cancel. requested
        // records whether the wrapper had a point in place during the callback.
        int cancelAt = 10;
        bool requested = false;
        bool ended = false;
        void startElement(const wchar_t*, int, const wchar_t*, int, const wchar_t*, int,
                          ISAXAttributes*) override {
            if (++elements != cancelAt)
                return;
            auto* point = ThreadCancelation::CancelationPoint::current();
            requested = point != nullptr;
            if (point != nullptr)
                point->cancel();
        }
        void endDocument() override { ended = true; }
    } handler;
    std::string document = "<t>";
    // Four times the spacing of cancellation points, giving 4k+1 elements. A parse that ignored
    // the request would run far past the bound checked below.
    for (int i = 0; i < 4 * ContentHandlerWrapper::kCallbacksPerCancelationPoint; ++i)
        document += "<r/>";
    document += "</t>";
    const auto path = files.write("long.xml", document);

    std::atomic<bool> parseReturned{false};
    std::atomic<bool> unwound{false};
    // Cancellation unwinds the reading stack without parseURL returning, so the parse runs on a
    // thread of its own. guard's destructor sets unwound when the unwinding passes the lambda's
    // frame.
    std::thread reader([&] {
        struct SetOnDestruction {
            std::atomic<bool>& flag;
            ~SetOnDestruction() { flag = true; }
        } guard{unwound};
        handler.parseURL(path);
        parseReturned = true;
    });
    reader.join();

    EXPECT_TRUE(handler.requested) << "no cancellation point around the callback";
    EXPECT_FALSE(parseReturned);
    EXPECT_TRUE(unwound);
    EXPECT_FALSE(handler.ended);
    // With cancelAt 10, at most kCallbacksPerCancelationPoint further startElement calls may come
    // before the cancellation takes effect.
    EXPECT_LE(handler.elements,
              handler.cancelAt + ContentHandlerWrapper::kCallbacksPerCancelationPoint);
}

// Each kind of failure thrown in a callback comes out of parseURL as a vexception. Its message
// starts with the original text and names the callback, and it carries exactly one place,
// parseURL's.
TEST_F(SaxReaderTest, FailingOperationStopsTheParseAndIsRaisedWithItsPlaces) {
    struct Case {
        RecordingHandler::Failure failure;
        std::wstring message;
    };
    const Case cases[] = {
        {RecordingHandler::Failure::Vexception, L"row refused"},
        {RecordingHandler::Failure::StdException, L"plain failure"},
        {RecordingHandler::Failure::Fault, L"C structured exception: 0xc0000005"},
    };
    const auto path = files.write("rows.xml", threeRows);
    for (const auto& c : cases) {
        RecordingHandler handler;
        handler.failAt = 3; // the second r element
        handler.failure = c.failure;
        try {
            handler.parseURL(path);
            ADD_FAILURE() << "no exception";
        } catch (const vexception& e) {
            EXPECT_TRUE(e.message().starts_with(c.message)) << e.message();
            EXPECT_NE(e.message().find(L"at startElement(ContentHandlerWrapper::raw_startElement"),
                      std::wstring::npos)
                << e.message();
            // The place given where the vexception was thrown is not among the places, because the
            // only place is parseURL's.
            ASSERT_EQ(e.places().size(), 1u);
            EXPECT_EQ(e.places()[0].function, "ContentHandlerWrapper::parseURL");
        }
        // The elements before the failing one were handled, nothing after it.
        EXPECT_EQ(handler.events,
                  (std::vector<std::wstring>{L"startDocument", L"start t local=t uri= a=[]",
                                             L"start r local=r uri= a=[1]", L"end r"}));
        // The failure leaves text in errorText, unlike the reader's own document errors tested
        // below.
        EXPECT_EQ(handler.errorText().empty(), false);
    }
}

// A handler keeps failing after its first failure. The second parse throws before any callback is
// recorded, although elements_ alone would not fail there: it goes on from 2, so t would be 3.
TEST_F(SaxReaderTest, AHandlerThatFailedOnceFailsTheNextParseAtItsFirstCallback) {
    const auto path = files.write("rows.xml", threeRows);
    RecordingHandler handler;
    handler.failAt = 2;
    handler.failure = RecordingHandler::Failure::Vexception;
    EXPECT_THROW(handler.parseURL(path), vexception);
    handler.events.clear();
    EXPECT_THROW(handler.parseURL(path), vexception);
    EXPECT_TRUE(handler.events.empty()); // stopped at the document locator already
}

TEST_F(SaxReaderTest, UnreadableOrMalformedDocumentsRaiseTheReadersComError) {
    RecordingHandler handler;
    try {
        handler.parseURL(files.path("missing.xml"));
        ADD_FAILURE() << "no exception";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
        EXPECT_NE(e.Description().find(L"missing.xml"), std::wstring::npos);
    }
    try {
        handler.parseURL(files.write("bad.xml", "<a>\n<b></a>"));
        ADD_FAILURE() << "no exception";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), E_FAIL);
        EXPECT_NE(e.Description().find(L"in line 2 of"), std::wstring::npos) << e.Description();
    }
    EXPECT_TRUE(handler.errorText().empty());
}

TEST_F(SaxReaderTest, EntitiesOfTheDocumentAreNeverExpanded) {
    const auto secret = files.write("secret.txt", "TOP-SECRET");
    // Three DOCTYPEs: an internal entity; nested entities whose full expansion would be 10 × 8 × 8
    // = 640 characters; and an external entity naming a file written beside them. Whether the
    // parse skips each reference or refuses it, no callback may carry replacement text.
    const std::string documents[] = {
        "<!DOCTYPE r [<!ENTITY e \"expanded\">]><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><r>&c;</r>",
        "<!DOCTYPE r [<!ENTITY s SYSTEM \"file://" + platform::wideToUtf8(secret) +
            "\">]><r>&s;</r>",
    };
    for (const auto& document : documents) {
        RecordingHandler handler;
        try {
            handler.parseURL(files.write("entity.xml", document));
        } catch (const _com_error&) {
            // refusing the reference is as good as skipping it
        }
        for (const auto& event : handler.events) {
            EXPECT_EQ(event.find(L"expanded"), std::wstring::npos) << document;
            EXPECT_EQ(event.find(L"aaaa"), std::wstring::npos) << document;
            EXPECT_EQ(event.find(L"TOP-SECRET"), std::wstring::npos) << document;
        }
    }
}

} // namespace

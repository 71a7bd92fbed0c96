/*
 * Tests the tovix XML wrappers: parsing from a string or a file, checking the root, XPath queries
 * through a namespace table, moving and saving subtrees, and validating against a schema. Failures
 * are compared as kind-plus-message texts taken through failureText.
 */
#include <gtest/gtest.h>

#include "dumpseal/commons/xml_parse.h"
#include "dumpseal/commons/xml_validator.h"
#include "test_support.h"

namespace {

using dumpseal_test::failureText;
using tovix::NamespaceTable;
using tovix::tXmlQmtDocument;
using tovix::tXPathExpr;
using tovix::XmlNode;

// Binds the prefix n to urn:t, the default namespace of kDoc, so XPath paths need n: to match its
// unprefixed elements.
const NamespaceTable kNs{{"n", "urn:t"}};
const xmlChar* x(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}

// C mixes text, a comment and a child element; its content "xyz" shows that comments are left out
// and nested text is joined.
const std::string kDoc =
    "<Signature "
    "xmlns=\"urn:t\"><A><B>one</B><B>two</B></A><C>x<!--c-->y<D>z</D></C><E/></Signature>";

class XmlWrappers : public dumpseal_test::TempDirTest {};

TEST_F(XmlWrappers, ParsesAndChecksTheRoot) {
    tXmlQmtDocument doc(kDoc);
    // A matching root name and a nullptr name both return 1; only a different name throws.
    EXPECT_EQ(doc.initFileDoc("Signature"), 1);
    ASSERT_NE(doc.root(), nullptr);
    EXPECT_EQ(doc.initFileDoc(nullptr), 1);
    EXPECT_EQ(failureText([&] { doc.initFileDoc("Envelope"); }),
              "tError_WrongDoc: The document has the wrong type, root node is <Signature>, but "
              "<Envelope> was expected");
    tovix::tXmlDocument empty;
    // A default-constructed wrapper holds no document, so the root lookup reports an empty
    // document.
    tXmlQmtDocument emptyQmt;
    EXPECT_EQ(failureText([&] { emptyQmt.initFileDoc("Signature"); }),
              "tError_EmptyDoc: The document is empty. Can not find root element <Signature>");
}

TEST_F(XmlWrappers, ParseFailuresCarryThatParsesMessagesOnly) {
    EXPECT_EQ(failureText([] { tXmlQmtDocument(std::string()); }),
              "AssertionFailed: Assertion failed: content.size()");
    // The second parse has no "mismatch" in its text, so errors from an earlier parse are not
    // carried into a later one. String input shows "-" as the file name.
    const std::string first = failureText([] { tXmlQmtDocument(std::string("<a><b></a>")); });
    const std::string second =
        failureText([] { tXmlQmtDocument(std::string("<x>&undefined;</x>")); });
    const std::string head =
        "tError_ParseFile: The XML file - was not parsed successfully with the following errors:\n";
    EXPECT_EQ(first.rfind(head, 0), 0u) << first;
    EXPECT_NE(first.find("mismatch"), std::string::npos) << first;
    EXPECT_EQ(second.rfind(head, 0), 0u) << second;
    EXPECT_EQ(second.find("mismatch"), std::string::npos) << second;
    EXPECT_NE(second.find("undefined"), std::string::npos) << second;
}

TEST_F(XmlWrappers, EntitiesAreNotExpandedAndNothingIsFetched) {
    const std::string external =
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><r>&e;</r>";
    // The external entity is left unexpanded, so the root's content is empty and nothing from the
    // named file appears.
    tXmlQmtDocument doc(external);
    doc.initFileDoc("r");
    EXPECT_EQ(XmlNode(doc.get(), doc.root()).getContent(), "");

    // Nested entities that would expand to 10^10 bytes are refused while parsing.
    std::string laughs = "<!DOCTYPE l [<!ENTITY e0 \"aaaaaaaaaa\">";
    // e0 is 10 bytes and each level holds ten references to the one before, so e9 would be 10 ×
    // 10^9 = 10^10 bytes.
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            laughs += "&e" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><l>&e9;</l>";
    // Braces make a temporary; with parentheses the statement would declare a variable named
    // laughs.
    EXPECT_EQ(failureText([&] { tXmlQmtDocument{laughs}; }).rfind("tError_ParseFile: ", 0), 0u);
}

TEST_F(XmlWrappers, FilesAreCheckedBeforeParsing) {
    std::filesystem::create_directory(path("dir"));
    // A missing path and a directory get the same error, raised before any parsing.
    for (const std::string& name : {path("missing.xml"), path("dir")})
        EXPECT_EQ(failureText([&] { tXmlQmtDocument(name.c_str()); }),
                  "tError_WrongInputFile: The XML file does not exist or is not a regular file. "
                  "Check the file '" +
                      name + "'");
    EXPECT_EQ(failureText([] { tXmlQmtDocument(static_cast<const char*>("")); }),
              "AssertionFailed: Assertion failed: *filename != 0");
    dumpseal_test::writeFile(path("bad.xml"), "<a>");
    const std::string bad = failureText([&] { tXmlQmtDocument(path("bad.xml").c_str()); });
    // Parse errors from a file name that file in place of the "-" used for string input.
    EXPECT_EQ(bad.rfind("tError_ParseFile: The XML file " + path("bad.xml") + " was not parsed", 0),
              0u)
        << bad;
}

TEST_F(XmlWrappers, XPathQueries) {
    tXmlQmtDocument doc(kDoc);
    doc.initFileDoc("Signature");
    const XmlNode root(doc.get(), doc.root());

    EXPECT_EQ(root.getNode("n:A/n:B", kNs).getContent(), "one"); // first in document order
    EXPECT_EQ(root.getNode("n:C", kNs).getContent(), "xyz");
    EXPECT_EQ(root.getNode("n:E", kNs).getContent(), "");

    // A query that matches nothing only reports false from selectsAnything. Fetching a node from
    // it throws, naming the expression and the context path.
    tXPathExpr nothing(doc.get(), x("n:Missing"), doc.root(), kNs);
    EXPECT_FALSE(nothing.selectsAnything());
    EXPECT_EQ(failureText([&] { root.getNode("n:Missing", kNs); }),
              "tError_XPath_CantEvaluate: The XML document is invalid for XPath exception.\n"
              "Can not evaluate result of expression 'n:Missing at path '/*''");
    EXPECT_EQ(failureText([&] { nothing.getNode(); }),
              "tError_XPath_CantEvaluate: The XML document is invalid for XPath exception.\n"
              "Can not evaluate result of expression 'n:Missing at path '/*''");
    // An unknown prefix, an unclosed predicate and a trailing slash already fail when the
    // expression is built.
    for (const char* broken : {"q:A", "n:A[", "n:A/"})
        EXPECT_EQ(
            failureText([&] { tXPathExpr(doc.get(), x(broken), doc.root(), kNs); }),
            std::string(
                "tError_XPath_CantEvaluate: The XML document is invalid for XPath exception.\n"
                "Can not evaluate result of expression '") +
                broken + "'");
    // A number result counts as selecting something, yet asking for a node set throws a type
    // mismatch.
    tXPathExpr count(doc.get(), x("count(n:A/n:B)"), doc.root(), kNs);
    EXPECT_TRUE(count.selectsAnything());
    EXPECT_EQ(failureText([&] { count.getNodeSet(); }),
              "tError_XPath_TypesMismatch: The result of expression 'count(n:A/n:B)' is not a "
              "'nodeset' type");
    EXPECT_EQ(failureText([&] { root.getNode("count(n:A/n:B)", kNs); }),
              "tError_XPath_TypesMismatch: The result of expression 'count(n:A/n:B)' is not a "
              "'nodeset' type");
}

TEST_F(XmlWrappers, SavesAndMovesSubtrees) {
    tXmlQmtDocument source(kDoc);
    source.initFileDoc(nullptr);
    XmlNode a = XmlNode(source.get(), source.root()).getNode("n:A", kNs);
    {
        // Building a document from a node takes the subtree out of source; the saved text keeps
        // the xmlns declaration on A.
        tXmlQmtDocument moved(a.node());
        moved.saveToFile(path("a.xml").c_str(), "UTF-8");
    } // freed before the source: the moved names must stay valid
    EXPECT_EQ(dumpseal_test::readFile(path("a.xml")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<A "
              "xmlns=\"urn:t\"><B>one</B><B>two</B></A>\n");
    // After the move, source has no A left to find.
    EXPECT_THROW(XmlNode(source.get(), source.root()).getNode("n:A", kNs), tovix::ExTraceable);

    EXPECT_EQ(failureText([&] { source.saveToFile(path("no/such/dir.xml")); }),
              "tError_SaveFile: Can not save the XML document to file '" + path("no/such/dir.xml") +
                  "'");
}

TEST_F(XmlWrappers, SchemaValidation) {
    // The schema allows r with one or more n elements of type xs:int.
    dumpseal_test::writeFile(path("s.xsd"),
                             "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                             "<xs:element name=\"r\"><xs:complexType><xs:sequence>"
                             "<xs:element name=\"n\" type=\"xs:int\" maxOccurs=\"unbounded\"/>"
                             "</xs:sequence></xs:complexType></xs:element></xs:schema>");
    dumpseal_test::writeFile(path("good.xml"), "<r><n>1</n></r>");
    dumpseal_test::writeFile(path("bad.xml"), "<r>\n<n>x</n>\n<n>y</n></r>");
    EXPECT_NO_THROW(tovix::XmlValidator::Validate(path("good.xml"), path("s.xsd")));
    try {
        tovix::XmlValidator::Validate(path("bad.xml"), path("s.xsd"));
        FAIL();
    } catch (const tovix::XmlValidationException& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("Line 2 Position ", 0), 0u) << text;
        EXPECT_NE(text.find(" Error: "), std::string::npos) << text;
        EXPECT_NE(text.find("\nLine 3 Position "), std::string::npos) << text;
    }
    // A missing instance file is a validation failure, while an XML file that is not a schema is a
    // schema failure.
    EXPECT_THROW(tovix::XmlValidator::Validate(path("missing.xml"), path("s.xsd")),
                 tovix::XmlValidationException);
    EXPECT_THROW(tovix::XmlValidator::Validate(path("good.xml"), path("good.xml")),
                 tovix::XsdNotValidException);
}

} // namespace

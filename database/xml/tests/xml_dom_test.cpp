/*
 * Tests of the DOM helpers and the DOM beneath them: attribute defaults and escaping, element
 * search by tag and `name`, load and save failures turned into vexceptions, and nodes moved within
 * and between documents. Each test builds its documents from kSchema or from files that XmlFiles
 * writes into a private folder, so no test depends on another.
 */
#include "database/xml/tests/xml_test_files.h"
#include "database/xml/vxml.h"
#include "runtime/vexception.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tovix::test::XmlFiles;

// The root's children by index: 0 the comment, 1 the column, 2 table "Misc", 3 table "misc", 4
// TABLE "clients". The cases below depend on this order and on the text having no whitespace
// between elements.
const std::wstring kSchema = L"<tovixdb version=\"7.6\">"
                             L"<!-- tables -->"
                             L"<column name=\"misc\"/>"
                             L"<table name=\"Misc\"/>"
                             L"<table name=\"misc\"><row><field name=\"param\" value=\"a\"/>"
                             L"<field name=\"val\" value=\"\"/></row></table>"
                             L"<TABLE name=\"clients\"/>"
                             L"</tovixdb>";

// Three sources of the default: an attribute present but empty keeps "", a missing attribute and a
// null element both give the default, the last because the E_POINTER raised inside is caught.
TEST(VxmlAttributes, EmptyIsKeptAndMissingGivesTheDefault) {
    XmlDocument document = vxmlLoadXML(kSchema);
    XmlElement field = vxmlSelectSingleNode(document.node(), L"//field[@name=\"val\"]");
    ASSERT_TRUE(field);
    EXPECT_EQ(vxmlGetAttribute(field, L"value", L"default"), L"");
    EXPECT_EQ(vxmlGetAttribute(field, L"isnull", L"default"), L"default");
    EXPECT_EQ(vxmlGetAttribute(XmlElement(), L"value", L"default"), L"default");

    // Markup characters, control whitespace and a non-ASCII letter are all legal XML characters
    // and read back unchanged; the bell (U+0007) is not, so setting it raises. vxmlSetAttribute
    // catches nothing, so a null element raises too.
    vxmlSetAttribute(field, L"value", L"x<&\"\n\t\u00E9");
    EXPECT_EQ(vxmlGetAttribute(field, L"value", L""), L"x<&\"\n\t\u00E9");
    EXPECT_THROW(vxmlSetAttribute(field, L"value", L"bell\x07"), _com_error);
    EXPECT_THROW(vxmlSetAttribute(XmlElement(), L"value", L"x"), _com_error);
}

TEST(VxmlFindElement, TagIgnoresCaseTheNameAttributeDoesNot) {
    XmlDocument document = vxmlLoadXML(kSchema);
    const XmlNodeList children = document.documentElement().childNodes();
    struct Case {
        const wchar_t* tag;
        const wchar_t* name;
        int expectedIndex; // among the root's children, -1 for none
    };
    // The empty tag accepts any element, so the first element named "misc" is the column at 1; the
    // comment at 0 is skipped as a non-element. "MISC" finds nothing because the name compares
    // exactly, "row" finds nothing because only direct children are searched, and "" finds nothing
    // because every table has a name.
    const Case cases[] = {
        {L"table", L"misc", 3},  {L"TABLE", L"misc", 3}, {L"table", L"Misc", 2},
        {L"table", L"MISC", -1}, {L"", L"misc", 1},      {L"table", L"clients", 4},
        {L"row", L"misc", -1},   {L"table", L"", -1},
    };
    for (const auto& c : cases) {
        const XmlElement found = vxmlFindElement(children, c.tag, c.name);
        const XmlNode expected = c.expectedIndex < 0 ? XmlNode() : children.item(c.expectedIndex);
        EXPECT_TRUE(found == expected) << c.tag << L"/" << c.name;
    }
    // A default-constructed list is null, so the search returns null instead of raising.
    EXPECT_FALSE(vxmlFindElement(XmlNodeList(), L"table", L"misc"));
}

// The mismatched end tag must produce a non-empty parser reason before " at load <path>", with
// "vxmlLoad" recorded as the first place.
TEST(VxmlLoad, ParseErrorsBecomeVexceptionsWithTheReason) {
    XmlFiles files;
    const auto bad = files.write("bad.xml", "<a><b></a>");
    try {
        vxmlLoad(bad);
        ADD_FAILURE();
    } catch (const vexception& e) {
        EXPECT_TRUE(e.message().ends_with(L" at load " + bad)) << e.message();
        EXPECT_GT(e.message().size(), (L" at load " + bad).size());
        EXPECT_EQ(e.places().at(0).function, "vxmlLoad");
    }
    try {
        // An unclosed element in text: the message carries the text itself and the line number.
        vxmlLoadXML(L"<a>\n<b>\n</b>");
        ADD_FAILURE();
    } catch (const vexception& e) {
        EXPECT_NE(e.message().find(L" at load xml <a>\n<b>\n</b> in line "), std::wstring::npos)
            << e.message();
        EXPECT_EQ(e.places().at(0).function, "vxmlLoadXML");
    }
    // A file that cannot be opened fails in the read, before any parsing.
    EXPECT_THROW(vxmlLoad(files.path("missing.xml")), vexception);
    // A document entity is never expanded: the reference makes the document unreadable.
    EXPECT_THROW(vxmlLoadXML(L"<!DOCTYPE r [<!ENTITY e \"boom\">]><r a=\"&e;\">&e;</r>"),
                 vexception);
    // Validation against the document's own DTD.
    EXPECT_THROW(vxmlLoad(files.write("dtd.xml", "<!DOCTYPE r [<!ELEMENT r EMPTY>]><r><x/></r>")),
                 vexception);
    // The same DTD with a conforming document loads, so the throw on the previous line comes from
    // validation, not from the DTD itself.
    EXPECT_NO_THROW(vxmlLoad(files.write("ok.xml", "<!DOCTYPE r [<!ELEMENT r EMPTY>]><r/>")));
}

// The name holds a quote and a "<", so the reload proves the serializer escapes attribute text.
TEST(VxmlSave, WritesADocumentThatLoadsAgainAndReportsAFolderThatIsMissing) {
    XmlFiles files;
    XmlDocument document;
    XmlElement root = document.createElement(L"tovixdb");
    document.node().appendChild(root);
    XmlElement table = document.createElement(L"table");
    vxmlSetAttribute(table, L"name", L"t\u00E9\"<");
    root.appendChild(table);
    // The document tracks this element as an orphan and frees it when it is destroyed.
    document.createElement(L"never attached"); // freed with the document

    vxmlSave(document, files.path("saved.xml"));
    XmlDocument again = vxmlLoad(files.path("saved.xml"));
    EXPECT_TRUE(vxmlFindElement(again.documentElement().childNodes(), L"table", L"t\u00E9\"<"));

    // Saving into a missing folder fails in the write and reports exactly "Failed to save " plus
    // the path.
    const std::wstring missing = files.path("no/such/folder/x.xml");
    try {
        vxmlSave(document, missing);
        ADD_FAILURE();
    } catch (const vexception& e) {
        EXPECT_EQ(e.message(), L"Failed to save " + missing);
    }
}

// Appending an existing child moves it to the end: the count stays 5, and its subtree moves with
// it.
TEST(XmlDom, AppendChildMovesTheNodeWithinAndBetweenDocuments) {
    XmlDocument document = vxmlLoadXML(kSchema);
    XmlElement root = document.documentElement();
    XmlElement misc = vxmlFindElement(root.childNodes(), L"table", L"misc");
    root.appendChild(misc);
    const XmlNodeList children = root.childNodes();
    EXPECT_EQ(children.length(), 5);
    EXPECT_TRUE(children.item(4) == misc);
    EXPECT_EQ(children.item(4).childNodes().length(), 1); // its row came along

    XmlDocument target = vxmlLoadXML(L"<other/>");
    {
        // The source lives only in this scope; after adoption its root has four children left.
        XmlDocument source = vxmlLoadXML(kSchema);
        target.documentElement().appendChild(
            vxmlSelectSingleNode(source.node(), L"/tovixdb/table[@name='misc']"));
        EXPECT_EQ(source.documentElement().childNodes().length(), 4);
    } // the source goes first: the moved node belongs to the target now
    // The moved subtree is read after the source document is freed, which shows it now belongs to
    // the target.
    XmlNode field = vxmlSelectSingleNode(target.node(), L"//field[@name=\"param\"]");
    ASSERT_TRUE(field);
    EXPECT_EQ(vxmlGetAttribute(field, L"value", L""), L"a");
    EXPECT_EQ(field.nodeName(), L"field");
    EXPECT_EQ(field.attributes().getNamedItem(L"name").nodeValue().value_or(L"?"), L"param");

    // root is an ancestor of misc, so appending root below misc is refused with E_FAIL.
    EXPECT_THROW(misc.appendChild(root), _com_error);                 // below itself
    EXPECT_THROW(vxmlSelectSingleNode(root, L"field[@"), _com_error); // not an XPath
    EXPECT_THROW(XmlNode().childNodes(), _com_error);
}

} // namespace

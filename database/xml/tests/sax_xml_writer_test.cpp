/*
 * Tests SaxXmlWriter on two kinds of output. Files opened by path are read back through
 * ContentHandlerWrapper or checked for content and permissions. LimitedStream is an in-memory
 * stream that records what it is given and can be made to fail or to stop taking bytes. writeRows
 * writes 1000 rows of over 70 bytes each, so a 10000-byte limit is passed during the rows and not
 * only at endDocument. The tests cover escaping, empty-element tags, refused characters, short and
 * failed writes, replacement of an existing file only by a complete document, owner-only file
 * modes, and COMFileStream's interfaces.
 */
#include "database/xml/com_file_stream.h"
#include "database/xml/content_handler_wrapper.h"
#include "database/xml/sax_xml_writer.h"
#include "database/xml/tests/xml_test_files.h"
#include "database/xml/vxml.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using tovix::test::XmlFiles;

// Reads back what the writer produced: element names, their attributes and their text.
struct DocumentReader : ContentHandlerWrapper {
    std::vector<std::wstring> lines;
    void startElement(const wchar_t*, int, const wchar_t* local, int n, const wchar_t*, int,
                      ISAXAttributes* attributes) override {
        lines.push_back(std::wstring(local, static_cast<size_t>(n)) + L" name=" +
                        saxAttribute(attributes, L"name", L"") + L" isnull=" +
                        saxAttribute(attributes, L"isnull", L""));
    }
    // text= is added once per line, so chunks of one text are joined, and an element that gets no
    // characters callback shows no text= at all.
    void characters(const wchar_t* t, int n) override {
        if (lines.back().find(L" text=") == std::wstring::npos)
            lines.back() += L" text=";
        lines.back() += std::wstring(t, static_cast<size_t>(n)); // chunks of one text
    }
};

// A stream that takes at most limit bytes in all, then fails or stops taking any.
class LimitedStream final : public WriteOnlyStream {
public:
    // limit caps the total bytes taken over all writes. failAtLimit decides whether a write at the
    // limit returns an error or succeeds with nothing written.
    LimitedStream(size_t limit, bool failAtLimit) : limit_(limit), fail_(failAtLimit) {}
    std::string bytes;

    HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
    // References are counted but the object is never deleted: it lives on the test's stack, and
    // references() lets a test check that the writer released what it took.
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override { return --references_; }
    HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
        // bytes never grows past limit_, so room cannot wrap around.
        const size_t room = limit_ - bytes.size();
        if (room == 0 && fail_) {
            com::setErrorDescription(L"the disk is full");
            return STG_E_WRITEFAULT;
        }
        // Takes min(room, count). With a limit of 10000 and 9990 bytes held, a 100-byte write
        // takes 10, which is a short write the writer has to notice.
        const size_t taken = std::min<size_t>(room, count);
        bytes.append(static_cast<const char*>(buffer), taken);
        *written = static_cast<ULONG>(taken);
        return S_OK;
    }
    ULONG references() const { return references_; }

private:
    size_t limit_;
    bool fail_;
    ULONG references_ = 1;
};

void writeRows(SaxXmlWriter& writer, int rows) {
    writer.startDocument();
    writer.startElement(L"t");
    for (int i = 0; i < rows; ++i) {
        writer.addAttribute(L"name", L"row" + std::to_wstring(i));
        writer.startElement(L"field");
        writer.characters(L"some value that fills the output buffer quickly");
        writer.endElement(L"field");
    }
    writer.endElement(L"t");
    writer.endDocument();
}

// tricky holds markup characters, both quotes, a tab, LF, CRLF and a character outside the basic
// plane. Each must read back unchanged, CRLF included, both as an attribute and as text.
TEST(SaxXmlWriter, WritesEscapedTextThatReadsBackUnchanged) {
    XmlFiles files;
    const std::wstring tricky = L"a<b>&c \"q\" 'x' \\ \t tab\nline\r\nCRLF \u00E9\u20AC\U0001F600";
    {
        SaxXmlWriter writer(L"UTF-8");
        writer.open(files.path("out.xml"));
        writer.startDocument();
        writer.addAttribute(L"version", L"7.6");
        writer.startElement(L"tovixdb");
        writer.addAttribute(L"name", tricky);
        writer.addAttribute(L"isnull", L"true");
        writer.startElement(L"field");
        writer.endElement(L"field");
        writer.addAttribute(L"name", L"second"); // the attributes above do not come back
        writer.startElement(L"field");
        writer.characters(tricky);
        writer.endElement(L"field");
        writer.startElement(L"field");
        // Empty characters produce no text callback on reading back, so the last line has no
        // text=.
        writer.characters(L"");
        writer.endElement(L"field");
        writer.endElement(L"tovixdb");
        writer.endDocument();
    }
    EXPECT_TRUE(files.read("out.xml").starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    DocumentReader reader;
    reader.parseURL(files.path("out.xml"));
    EXPECT_EQ(reader.lines, (std::vector<std::wstring>{
                                L"tovixdb name= isnull=",
                                L"field name=" + tricky + L" isnull=true",
                                L"field name=second isnull= text=" + tricky,
                                L"field name= isnull=",
                            }));
}

// The rows files are read back by the importer and by a resumed upgrade: the bytes of a value
// as an attribute and as character data are pinned here, through both kinds of entry.
TEST(SaxXmlWriter, WritesEachValueAsExactlyTheseBytes) {
    struct Case {
        std::wstring value;
        std::string attribute; // as name="..."
        std::string text;      // as the element's content
    };
    // Attributes escape tab, LF and CR as character references, because XML normalizes them to
    // spaces in attribute values. Text keeps tab and LF and escapes only CR, which a reader would
    // otherwise turn into LF. Both escape double quotes but not single ones, escape the > of ]]>,
    // and escape the & of an existing reference again.
    const Case cases[] = {
        {L"", "", ""},
        {L"plain text 123", "plain text 123", "plain text 123"},
        {L"a<b>&c\"q\"'s'", "a&lt;b&gt;&amp;c&quot;q&quot;'s'", "a&lt;b&gt;&amp;c&quot;q&quot;'s'"},
        {L"t\tl\nc\r.", "t&#9;l&#10;c&#13;.", "t\tl\nc&#13;."},
        {L"]]> &amp;", "]]&gt; &amp;amp;", "]]&gt; &amp;amp;"},
        {L"\u00E9\u20AC\uFFFD\U0001F600", "\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBD\xF0\x9F\x98\x80",
         "\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        // Each value goes through the wide entry and through the UTF-8 entry, and both must give
        // the same bytes.
        for (const bool utf8 : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.attribute << (utf8 ? " (UTF-8)" : " (wide)"));
            // 1 MiB is never reached here, so the stream only records.
            LimitedStream stream(1 << 20, false);
            {
                SaxXmlWriter writer(L"UTF-8");
                writer.open(&stream);
                writer.startDocument();
                if (utf8) {
                    const std::string value = platform::wideToUtf8(c.value);
                    writer.addAttribute("name", value);
                    writer.startElement("field");
                    writer.characters(value);
                    writer.endElement("field");
                } else {
                    writer.addAttribute(L"name", c.value);
                    writer.startElement(L"field");
                    writer.characters(c.value);
                    writer.endElement(L"field");
                }
                writer.endDocument();
            }
            // The declaration is followed by one newline, and the root's end tag by one newline;
            // there is no other whitespace.
            EXPECT_EQ(stream.bytes, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<field name=\"" +
                                        c.attribute + "\">" + c.text + "</field>\n");
        }
    }
}

// Empty elements, nesting, and the elements endDocument closes: the shapes a table file takes.
TEST(SaxXmlWriter, WritesEmptyElementsAsOneTagAndClosesWhatIsLeftOpen) {
    LimitedStream stream(1 << 20, false);
    {
        SaxXmlWriter writer(L"UTF-8");
        writer.open(&stream);
        writer.startDocument();
        writer.addAttribute("version", "7.6");
        writer.startElement("tovixdb");
        writer.startElement("row");
        // These attributes belong to the next element, field, because row's start tag was already
        // open. Starting field ends row's start tag without them.
        writer.addAttribute("name", "a");
        writer.addAttribute("isnull", "true");
        writer.startElement("field");
        writer.endElement("field");
        writer.endElement("row");
        writer.startElement("table");
        writer.startElement("row");
        // endDocument closes row, table and tovixdb, innermost first. row had no content, so it
        // becomes one empty-element tag.
        writer.endDocument();
    }
    EXPECT_EQ(stream.bytes, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tovixdb version=\"7.6\">"
                            "<row><field name=\"a\" isnull=\"true\"/></row>"
                            "<table><row/></table></tovixdb>\n");
}

TEST(SaxXmlWriter, RefusesCharactersXmlCannotHold) {
    LimitedStream stream(1 << 20, false);
    SaxXmlWriter writer(L"UTF-8");
    writer.open(&stream);
    writer.startDocument();
    writer.startElement(L"t");
    // Control characters below space, U+FFFE and NUL are refused in text and in attribute values
    // with E_INVALIDARG.
    for (const std::wstring& bad : {std::wstring(L"a\x01z"), std::wstring(L"\x1F"),
                                    std::wstring(L"\xFFFE"), std::wstring(1, L'\0')}) {
        try {
            writer.characters(bad);
            ADD_FAILURE() << "accepted";
        } catch (const _com_error& e) {
            EXPECT_EQ(e.Error(), E_INVALIDARG);
            EXPECT_NE(e.Description().find(L"cannot be written in XML"), std::wstring::npos);
        }
        EXPECT_THROW(writer.addAttribute(L"name", bad), _com_error);
    }
    // The same characters in UTF-8, U+FFFE and U+FFFF among them; nothing of a refused value
    // reaches the document.
    for (const std::string& bad :
         {std::string("a\x01z"), std::string("\x1F"), std::string("x\xEF\xBF\xBE"),
          std::string("\xEF\xBF\xBFy"), std::string(1, '\0')}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(writer.characters(bad), _com_error);
        EXPECT_THROW(writer.addAttribute("name", bad), _com_error);
    }
    // The writer keeps working after the refusals, and nothing of a refused value was buffered or
    // left pending, so t contains only f.
    writer.addAttribute("name", "ok");
    writer.startElement("f");
    writer.characters("\xEF\xBF\xBD\xEF\xBB\xBF"); // U+FFFD and U+FEFF are XML characters
    writer.endDocument();
    EXPECT_EQ(stream.bytes, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<t><f "
                            "name=\"ok\">\xEF\xBF\xBD\xEF\xBB\xBF</f></t>\n");
}

// Both ways the stream can stop end in a _com_error from writeRows. A stream that simply takes no
// more bytes is reported as STG_E_MEDIUMFULL, while a failing stream passes on its own HRESULT and
// description. The writer is destroyed before the catch runs.
TEST(SaxXmlWriter, AFailedOrShortWriteRaisesInsteadOfCuttingTheDocument) {
    for (bool failAtLimit : {true, false}) {
        LimitedStream stream(10000, failAtLimit);
        try {
            SaxXmlWriter writer(L"UTF-8");
            writer.open(&stream);
            writeRows(writer, 1000);
            ADD_FAILURE() << "the cut document was reported as written";
        } catch (const _com_error& e) {
            EXPECT_EQ(e.Error(), failAtLimit ? STG_E_WRITEFAULT : STG_E_MEDIUMFULL);
            if (failAtLimit) {
                EXPECT_EQ(e.Description(), L"the disk is full");
            }
        }
        EXPECT_EQ(stream.references(), 1u); // the writer gave its reference back
    }
}

TEST(SaxXmlWriter, AFileWriteErrorCarriesTheFileLayersText) {
    try {
        SaxXmlWriter writer(L"UTF-8");
        // Writing to /dev/full fails. The error is STG_E_WRITEFAULT, with a description from the
        // file layer that names the path.
        writer.open(L"/dev/full");
        writeRows(writer, 10);
        ADD_FAILURE() << "nothing raised";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), STG_E_WRITEFAULT);
        EXPECT_NE(e.Description().find(L"Write to file '/dev/full'"), std::wstring::npos)
            << e.Description();
    }
}

// Exports hold the rows of the product database, passwords included: whichever way a table
// XML file is written, new or overwritten, only its owner may read it.
// A document takes the file's name only once endDocument has written all of it: a writer that
// stops before (a failed export) leaves the file as it was, and nothing beside it.
TEST(TableXmlFiles, KeepTheirOldContentsUntilTheNewDocumentIsComplete) {
    XmlFiles files;
    const std::wstring path = files.write("rows.xml", "old");
    {
        SaxXmlWriter writer(L"UTF-8");
        writer.open(path);
        writer.startDocument();
        writer.startElement(L"tovixdb");
        writer.characters(std::string(100000, 'x'));
        // Even after 100000 characters the path still holds the old contents.
        EXPECT_EQ(files.read("rows.xml"), "old");
    }
    EXPECT_EQ(files.read("rows.xml"), "old");
    const std::string folder = std::filesystem::path(platform::wideToUtf8(path)).parent_path();
    // Only rows.xml is left in the folder, so the unfinished document left no file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);

    SaxXmlWriter writer(L"UTF-8");
    writer.open(path);
    // A complete document replaces the old contents.
    writeRows(writer, 2);
    EXPECT_NE(files.read("rows.xml"), "old");
}

// Both ways of writing a table file, the streaming writer and the DOM save, are checked for a new
// file and for an overwritten one.
TEST(TableXmlFiles, AreReadableByTheirOwnerOnly) {
    XmlFiles files;
    struct Writer {
        const char* name;
        void (*write)(const std::wstring& path);
    };
    const Writer writers[] = {
        {"streaming writer",
         [](const std::wstring& path) {
             SaxXmlWriter writer(L"UTF-8");
             writer.open(path);
             writeRows(writer, 3);
         }},
        {"DOM save", [](const std::wstring& path) { vxmlSave(vxmlLoadXML(L"<tovixdb/>"), path); }},
    };
    for (const auto& writer : writers) {
        for (const bool existed : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << writer.name << (existed ? ", overwritten" : ", new"));
            const std::string name = std::string(writer.name) + (existed ? "-old.xml" : "-new.xml");
            const std::wstring path = existed ? files.write(name, "old") : files.path(name);
            if (existed) {
                // An existing file is made readable by others first, so a mode kept from it would
                // fail the check.
                ASSERT_EQ(::chmod(platform::wideToUtf8(path).c_str(), 0644), 0);
            }
            // With a umask of 0 the mode seen is the one the writer chose, not one narrowed by the
            // process's mask; the old mask is restored afterwards.
            const mode_t mask = ::umask(0);
            writer.write(path);
            ::umask(mask);
            struct stat st;
            ASSERT_EQ(::stat(platform::wideToUtf8(path).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_NE(files.read(name), "old");
        }
    }
}

TEST(COMFileStream, AnswersOnlyForItsInterfacesAndWritesOnly) {
    XmlFiles files;
    COMFileStream* stream = COMFileStream::create(files.path("s.bin"));
    // object starts non-null, so the test sees QueryInterface clear it on refusal.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(stream->QueryInterface(IID_ISequentialStream, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(stream->QueryInterface(IID_IStream, &object), S_OK);
    EXPECT_EQ(object, static_cast<IStream*>(stream));
    // create returned one reference and the successful QueryInterface added one; this Release
    // brings the count back to 1.
    EXPECT_EQ(stream->Release(), 1u);
    char buffer[4];
    ULONG count = 0;
    std::uint64_t position = 0;
    EXPECT_EQ(stream->Read(buffer, 4, &count), E_NOTIMPL);
    EXPECT_EQ(stream->Seek(0, 0, &position), E_NOTIMPL);
    EXPECT_EQ(stream->Stat(nullptr, 0), E_NOTIMPL);
    EXPECT_EQ(stream->Write("abc", 3, &count), S_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(stream->Commit(0), S_OK); // the file takes its name
    EXPECT_EQ(stream->Release(), 0u);   // closes the file
    EXPECT_EQ(files.read("s.bin"), "abc");
}

} // namespace

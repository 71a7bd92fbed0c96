#include "database/xml/sax_xml_writer.h"

#include "database/xml/com_file_stream.h"
#include "database/xml/xml_text.h"
#include "runtime/format.h"

#include <array>

#include <libxml/encoding.h>

using dbxml::xmlFromWide;

struct SaxXmlWriter::Output {
    IStream* stream = nullptr;

    ~Output() {
        if (stream != nullptr)
            stream->Release();
    }
};

namespace {

// The output reaches the stream in writes of about this size.
constexpr size_t kFlushSize = 64 * 1024;

// Everything reaches the stream or the write raises, with the stream's reason.
void writeToStream(IStream& stream, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ULONG written = 0;
        const HRESULT hr =
            stream.Write(bytes.data() + done, static_cast<ULONG>(bytes.size() - done), &written);
        if (FAILED(hr))
            com::raise(hr); // the stream left its description on the thread
        if (written == 0) {
            com::setErrorDescription(format(L"The output took only %u of %u bytes",
                                            static_cast<unsigned>(done),
                                            static_cast<unsigned>(bytes.size())));
            com::raise(STG_E_MEDIUMFULL);
        }
        done += written;
    }
}

[[noreturn]] void refuseCharacter(const std::wstring& text, size_t at) {
    com::setErrorDescription(format(L"The character U+%04X at position %u cannot be written in XML",
                                    static_cast<unsigned>(text[at]), static_cast<unsigned>(at)));
    com::raise(E_INVALIDARG);
}

// A character XML cannot hold would make the whole document unreadable.
void requireXmlText(const std::wstring& text) {
    const size_t bad = dbxml::findNonXmlCharacter(text);
    if (bad != std::wstring::npos)
        refuseCharacter(text, bad);
}

// What each byte becomes in attribute values and in character data: itself (null) or a
// reference. Tab, line feed and carriage return keep their meaning in an attribute value only
// as references; in character data a carriage return would be read as a line end.
using Replacements = std::array<const char*, 256>;

constexpr Replacements replacements(bool attribute) {
    Replacements table{};
    table['<'] = "&lt;";
    table['>'] = "&gt;";
    table['&'] = "&amp;";
    table['"'] = "&quot;";
    table['\r'] = "&#13;";
    if (attribute) {
        table['\t'] = "&#9;";
        table['\n'] = "&#10;";
    }
    return table;
}

constexpr Replacements kAttributeReplacements = replacements(true);
constexpr Replacements kTextReplacements = replacements(false);

// Appends the valid UTF-8 text escaped, in one pass; raises (out unchanged) when it holds a
// character XML cannot hold. Runs of bytes that need nothing are copied whole.
void appendEscaped(std::string& out, std::string_view text, const Replacements& table) {
    const size_t start = out.size();
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (table[byte] == nullptr && byte >= 0x20 && byte != 0xEF)
            continue;
        if (!dbxml::isXmlCharacterAt(text, i)) {
            out.resize(start);
            const std::wstring wide = dbxml::wideFromXml(
                reinterpret_cast<const xmlChar*>(text.data()), static_cast<int>(text.size()));
            requireXmlText(wide);
        }
        if (table[byte] == nullptr)
            continue;
        out.append(text.data() + plain, i - plain);
        out.append(table[byte]);
        plain = i + 1;
    }
    out.append(text.data() + plain, text.size() - plain);
}

} // namespace

SaxXmlWriter::SaxXmlWriter(const std::wstring& encoding) : encoding_(xmlFromWide(encoding)) {
    if (xmlParseCharEncoding(encoding_.c_str()) != XML_CHAR_ENCODING_UTF8) {
        com::setErrorDescription(
            format(L"The XML writer writes UTF-8 only, not %s: ask for UTF-8", encoding.c_str()));
        com::raise(E_INVALIDARG);
    }
}

SaxXmlWriter::~SaxXmlWriter() {
    if (output_ == nullptr || buffer_.empty())
        return;
    try {
        writeToStream(*output_->stream, buffer_);
    } catch (const _com_error&) {
        // endDocument reports a failed write; a writer dropped without it leaves a cut document
    }
}

void SaxXmlWriter::open(const std::wstring& path) {
    IStream* stream = COMFileStream::create(path);
    open(stream);
    stream->Release(); // the writer holds the only reference
}

void SaxXmlWriter::open(IStream* stream) {
    if (stream == nullptr)
        com::raise(E_POINTER);
    stream->AddRef();
    output_ = std::make_unique<Output>();
    output_->stream = stream;
    buffer_.clear();
    buffer_.reserve(kFlushSize + kFlushSize / 4);
    pendingAttributes_.clear();
    openElements_.clear();
    elementStarts_.clear();
    startTagOpen_ = false;
}

void SaxXmlWriter::requireOpen() const {
    if (output_ == nullptr)
        com::raise(E_POINTER);
}

void SaxXmlWriter::flush(bool force) {
    if (buffer_.size() < kFlushSize && !force)
        return;
    // What the stream did not take is gone either way: the document is cut and the call raises.
    std::string pending;
    pending.swap(buffer_);
    buffer_.reserve(kFlushSize + kFlushSize / 4);
    writeToStream(*output_->stream, pending);
}

void SaxXmlWriter::closeStartTag() {
    if (startTagOpen_)
        buffer_ += '>';
    startTagOpen_ = false;
}

void SaxXmlWriter::startDocument() {
    requireOpen();
    buffer_ += "<?xml version=\"1.0\" encoding=\"";
    buffer_ += encoding_;
    buffer_ += "\"?>\n";
}

void SaxXmlWriter::endDocument() {
    requireOpen();
    while (!elementStarts_.empty())
        endElement(std::string_view());
    buffer_ += '\n';
    flush(true);
    // A file takes its name only now, complete; a stream without transactions has nothing to do.
    const HRESULT committed = output_->stream->Commit(0);
    if (FAILED(committed) && committed != E_NOTIMPL)
        com::raise(committed);
}

void SaxXmlWriter::addAttribute(const std::wstring& name, const std::wstring& value) {
    requireXmlText(value);
    addAttribute(xmlFromWide(name), xmlFromWide(value));
}

void SaxXmlWriter::addAttribute(std::string_view name, std::string_view value) {
    const size_t start = pendingAttributes_.size();
    pendingAttributes_ += ' ';
    pendingAttributes_ += name;
    pendingAttributes_ += "=\"";
    try {
        appendEscaped(pendingAttributes_, value, kAttributeReplacements);
    } catch (...) {
        pendingAttributes_.resize(start);
        throw;
    }
    pendingAttributes_ += '"';
}

void SaxXmlWriter::startElement(const std::wstring& name) {
    startElement(xmlFromWide(name));
}

void SaxXmlWriter::startElement(std::string_view name) {
    requireOpen();
    closeStartTag();
    buffer_ += '<';
    buffer_ += name;
    buffer_ += pendingAttributes_;
    pendingAttributes_.clear();
    elementStarts_.push_back(openElements_.size());
    openElements_ += name;
    startTagOpen_ = true;
    flush(false);
}

void SaxXmlWriter::endElement(const std::wstring&) {
    endElement(std::string_view());
}

// The name the caller gives is not checked: the innermost open element ends.
void SaxXmlWriter::endElement(std::string_view) {
    requireOpen();
    if (elementStarts_.empty()) {
        com::setErrorDescription(L"The XML writer has no open element to end");
        com::raise(E_FAIL);
    }
    const size_t start = elementStarts_.back();
    if (startTagOpen_) {
        buffer_ += "/>";
        startTagOpen_ = false;
    } else {
        buffer_ += "</";
        buffer_.append(openElements_, start);
        buffer_ += '>';
    }
    openElements_.resize(start);
    elementStarts_.pop_back();
    flush(false);
}

void SaxXmlWriter::characters(const std::wstring& text) {
    requireXmlText(text);
    characters(std::string_view(xmlFromWide(text)));
}

void SaxXmlWriter::characters(std::string_view text) {
    requireOpen();
    const size_t start = buffer_.size();
    const bool startTagWasOpen = startTagOpen_;
    closeStartTag();
    try {
        appendEscaped(buffer_, text, kTextReplacements);
    } catch (...) {
        buffer_.resize(start);
        startTagOpen_ = startTagWasOpen;
        throw;
    }
    flush(false);
}

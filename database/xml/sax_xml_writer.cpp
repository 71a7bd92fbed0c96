#include "database/xml/sax_xml_writer.h"

#include "database/xml/com_file_stream.h"
#include "database/xml/xml_text.h"
#include "runtime/format.h"

#include <libxml/encoding.h>
#include <libxml/xmlwriter.h>

using dbxml::asXml;
using dbxml::xmlFromWide;

struct SaxXmlWriter::Output {
    IStream* stream = nullptr;
    HRESULT failure = S_OK;
    std::wstring reason;

    ~Output() {
        if (stream != nullptr)
            stream->Release();
    }
};

struct SaxXmlWriter::Writer {
    xmlTextWriterPtr writer = nullptr;
    ~Writer() {
        if (writer != nullptr)
            xmlFreeTextWriter(writer); // flushes what is left and closes the output
    }
};

namespace {

// The output callback of the XML library: everything reaches the stream or the write fails.
int writeToStream(void* context, const char* buffer, int length) {
    auto& output = *static_cast<SaxXmlWriter::Output*>(context);
    if (FAILED(output.failure))
        return -1;
    int done = 0;
    while (done < length) {
        ULONG written = 0;
        const HRESULT hr =
            output.stream->Write(buffer + done, static_cast<ULONG>(length - done), &written);
        if (FAILED(hr)) {
            output.failure = hr;
            output.reason = com::takeErrorDescription();
            return -1;
        }
        if (written == 0) {
            output.failure = STG_E_MEDIUMFULL;
            output.reason = format(L"The output took only %d of %d bytes", done, length);
            return -1;
        }
        done += static_cast<int>(written);
    }
    return length;
}

int closeStream(void*) {
    return 0;
}

// A character XML cannot hold would make the whole document unreadable.
void requireXmlText(const std::wstring& text) {
    const size_t bad = dbxml::findNonXmlCharacter(text);
    if (bad == std::wstring::npos)
        return;
    com::setErrorDescription(format(L"The character U+%04X at position %u cannot be written in XML",
                                    static_cast<unsigned>(text[bad]), static_cast<unsigned>(bad)));
    com::raise(E_INVALIDARG);
}

bool isUtf8(const std::string& encoding) {
    return xmlParseCharEncoding(encoding.c_str()) == XML_CHAR_ENCODING_UTF8;
}

} // namespace

SaxXmlWriter::SaxXmlWriter(const std::wstring& encoding)
    : encoding_(xmlFromWide(encoding)), writer_(std::make_unique<Writer>()) {
    if (isUtf8(encoding_))
        return;
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding_.c_str());
    if (handler == nullptr) {
        com::setErrorDescription(format(L"Unknown encoding %s", encoding.c_str()));
        com::raise(E_INVALIDARG);
    }
    xmlCharEncCloseFunc(handler);
}

SaxXmlWriter::~SaxXmlWriter() {
    writer_.reset();
    output_.reset();
}

void SaxXmlWriter::open(const std::wstring& path) {
    IStream* stream = COMFileStream::create(path);
    open(stream);
    stream->Release(); // the writer holds the only reference
}

void SaxXmlWriter::open(IStream* stream) {
    if (stream == nullptr)
        com::raise(E_POINTER);
    writer_ = std::make_unique<Writer>();
    output_ = std::make_unique<Output>();
    stream->AddRef();
    output_->stream = stream;
    xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(
        writeToStream, closeStream, output_.get(),
        isUtf8(encoding_) ? nullptr : xmlFindCharEncodingHandler(encoding_.c_str()));
    if (buffer == nullptr)
        com::raise(E_OUTOFMEMORY);
    writer_->writer = xmlNewTextWriter(buffer);
    if (writer_->writer == nullptr) {
        xmlOutputBufferClose(buffer);
        com::raise(E_OUTOFMEMORY);
    }
}

void SaxXmlWriter::require(int result) {
    if (writer_->writer == nullptr || output_ == nullptr)
        com::raise(E_POINTER);
    if (result >= 0)
        return;
    if (FAILED(output_->failure)) {
        com::setErrorDescription(output_->reason);
        com::raise(output_->failure);
    }
    com::setErrorDescription(L"The XML writer refused the call");
    com::raise(E_FAIL);
}

void SaxXmlWriter::startDocument() {
    require(writer_->writer
                ? xmlTextWriterStartDocument(writer_->writer, nullptr, encoding_.c_str(), nullptr)
                : -1);
}

void SaxXmlWriter::endDocument() {
    require(writer_->writer ? xmlTextWriterEndDocument(writer_->writer) : -1);
    require(xmlTextWriterFlush(writer_->writer));
}

void SaxXmlWriter::addAttribute(const std::wstring& name, const std::wstring& value) {
    requireXmlText(value);
    attributes_.emplace_back(xmlFromWide(name), xmlFromWide(value));
}

void SaxXmlWriter::startElement(const std::wstring& name) {
    auto attributes = std::move(attributes_);
    attributes_.clear();
    require(writer_->writer ? xmlTextWriterStartElement(writer_->writer, asXml(xmlFromWide(name)))
                            : -1);
    for (const auto& [attribute, value] : attributes)
        require(xmlTextWriterWriteAttribute(writer_->writer, asXml(attribute), asXml(value)));
}

void SaxXmlWriter::endElement(const std::wstring&) {
    require(writer_->writer ? xmlTextWriterEndElement(writer_->writer) : -1);
}

void SaxXmlWriter::characters(const std::wstring& text) {
    requireXmlText(text);
    require(writer_->writer ? xmlTextWriterWriteString(writer_->writer, asXml(xmlFromWide(text)))
                            : -1);
}

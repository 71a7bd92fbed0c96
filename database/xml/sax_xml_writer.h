// A streaming XML writer: elements, attributes and character data written in order to a
// stream, escaped as XML requires, in UTF-8. The output is gathered in a large buffer and
// reaches the stream in large writes. Every failure raises _com_error; a failed or short write
// of the output is such a failure, so a document is never cut short silently.
//
// Order of calls: constructor, open, startDocument, then properly nested
// (addAttribute)* startElement / characters / endElement, then endDocument.
//
// Names and text come as wide strings or as UTF-8 that is valid already (from a source that
// checked it): the latter are written without any conversion.
#pragma once

#include "database/xml/com_object.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class SaxXmlWriter {
public:
    // Only UTF-8 is written; any other encoding is refused (E_INVALIDARG).
    explicit SaxXmlWriter(const std::wstring& encoding);
    // Writes what is still buffered (a failure goes unreported here) and releases the output,
    // which closes a file opened by open.
    ~SaxXmlWriter();
    SaxXmlWriter(const SaxXmlWriter&) = delete;
    SaxXmlWriter& operator=(const SaxXmlWriter&) = delete;

    // Writes a new file that replaces the file at path when endDocument succeeds (see
    // com_file_stream.h): until then the path holds what it held; only the owner may read it.
    void open(const std::wstring& path);
    // Writes into the stream, holding one reference to it.
    void open(IStream* stream);

    void startDocument();
    // Closes the elements still open, writes what is still buffered, commits the stream (a file
    // takes its name) and raises when the output did not take all of it or the commit failed.
    void endDocument();
    // An attribute of the next element.
    void addAttribute(const std::wstring& name, const std::wstring& value);
    void addAttribute(std::string_view name, std::string_view value);
    void startElement(const std::wstring& name);
    void startElement(std::string_view name);
    // Ends the innermost open element: an element without content is written as an empty
    // element tag.
    void endElement(const std::wstring& name);
    void endElement(std::string_view name);
    void characters(const std::wstring& text);
    void characters(std::string_view text);

    struct Output; // the stream and the state of its last write

private:
    void requireOpen() const;
    // Ends the start tag of the innermost element, whose content follows.
    void closeStartTag();
    // Hands the buffer to the stream once it has grown past its size, or always with force.
    void flush(bool force);

    std::string encoding_;
    std::unique_ptr<Output> output_;
    std::string buffer_;
    std::string pendingAttributes_;     // written, escaped, into the next start tag
    std::string openElements_;          // the names of the open elements, one after another
    std::vector<size_t> elementStarts_; // where each open element's name starts in openElements_
    bool startTagOpen_ = false;         // the innermost element's start tag is not ended yet
};

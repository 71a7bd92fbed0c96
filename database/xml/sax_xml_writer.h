// A streaming XML writer: elements, attributes and character data written in order to a
// stream, escaped as XML requires, in the encoding asked for. Every failure raises
// _com_error; a failed or short write of the output is such a failure, so a document is
// never cut short silently.
//
// Order of calls: constructor, open, startDocument, then properly nested
// (addAttribute)* startElement / characters / endElement, then endDocument.
#pragma once

#include "database/xml/com_object.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class SaxXmlWriter {
public:
    explicit SaxXmlWriter(const std::wstring& encoding);
    // Releases the output, which closes a file opened by open.
    ~SaxXmlWriter();
    SaxXmlWriter(const SaxXmlWriter&) = delete;
    SaxXmlWriter& operator=(const SaxXmlWriter&) = delete;

    // Creates or truncates the file (others may read it meanwhile) and writes into it.
    void open(const std::wstring& path);
    // Writes into the stream, holding one reference to it.
    void open(IStream* stream);

    void startDocument();
    // Writes what is still buffered and raises when the output did not take all of it.
    void endDocument();
    // An attribute of the next element.
    void addAttribute(const std::wstring& name, const std::wstring& value);
    void startElement(const std::wstring& name);
    void endElement(const std::wstring& name);
    void characters(const std::wstring& text);

    struct Output; // the stream and the state of its last write

private:
    void require(int result);

    std::string encoding_;
    std::unique_ptr<Output> output_;
    struct Writer;
    std::unique_ptr<Writer> writer_;
    std::vector<std::pair<std::string, std::string>> attributes_;
};

// The SAX callback interfaces the reader drives. Texts arrive as wide-character pointers with
// lengths in characters and no terminator.
#pragma once

#include "database/xml/com_object.h"

class ISAXLocator {
public:
    virtual int lineNumber() = 0;
    virtual int columnNumber() = 0;

protected:
    ~ISAXLocator() = default;
};

class ISAXAttributes {
public:
    virtual int getLength() = 0;
    // The value of the attribute with this namespace URI and local name; E_INVALIDARG when the
    // element has no such attribute.
    virtual HRESULT getValueFromName(const wchar_t* uri, int uriLength, const wchar_t* localName,
                                     int localLength, const wchar_t** value, int* valueLength) = 0;

protected:
    ~ISAXAttributes() = default;
};

extern const IID IID_ISAXContentHandler;

namespace MSXML2 {

class ISAXContentHandler : public IUnknown {
public:
    virtual HRESULT raw_putDocumentLocator(ISAXLocator* locator) = 0;
    virtual HRESULT raw_startDocument() = 0;
    virtual HRESULT raw_endDocument() = 0;
    virtual HRESULT raw_startPrefixMapping(const wchar_t* prefix, int prefixLength,
                                           const wchar_t* uri, int uriLength) = 0;
    virtual HRESULT raw_endPrefixMapping(const wchar_t* prefix, int prefixLength) = 0;
    virtual HRESULT raw_startElement(const wchar_t* uri, int uriLength, const wchar_t* localName,
                                     int localLength, const wchar_t* qualifiedName,
                                     int qualifiedLength, ISAXAttributes* attributes) = 0;
    virtual HRESULT raw_endElement(const wchar_t* uri, int uriLength, const wchar_t* localName,
                                   int localLength, const wchar_t* qualifiedName,
                                   int qualifiedLength) = 0;
    virtual HRESULT raw_characters(const wchar_t* text, int length) = 0;
    virtual HRESULT raw_ignorableWhitespace(const wchar_t* text, int length) = 0;
    virtual HRESULT raw_processingInstruction(const wchar_t* target, int targetLength,
                                              const wchar_t* data, int dataLength) = 0;
    virtual HRESULT raw_skippedEntity(const wchar_t* name, int nameLength) = 0;

protected:
    ~ISAXContentHandler() = default;
};

} // namespace MSXML2

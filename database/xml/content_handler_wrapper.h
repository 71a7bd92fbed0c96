// The base of the program's SAX content handlers. Each callback of the reader runs the
// overridable operation of the same name as a guarded block; an exception there becomes the
// handler's error text and a failure code, which stops the parse, and parseURL raises it.
// parseURL runs the whole parse under the fault translator and inside cancellation points
// renewed every kCallbacksPerCancelationPoint callbacks: a cancellation requested meanwhile
// ends the thread at the latest that many callbacks later.
#pragma once

#include "database/xml/sax_interfaces.h"

#include <string>
#include <string_view>

class ContentHandlerWrapper : public MSXML2::ISAXContentHandler {
public:
    ContentHandlerWrapper() = default;
    ContentHandlerWrapper(const ContentHandlerWrapper&) = delete;
    ContentHandlerWrapper& operator=(const ContentHandlerWrapper&) = delete;

    // Not reference counted: the owner decides the lifetime.
    HRESULT QueryInterface(const IID& iid, void** object) override;
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }

    HRESULT raw_putDocumentLocator(ISAXLocator* locator) override;
    HRESULT raw_startDocument() override;
    HRESULT raw_endDocument() override;
    HRESULT raw_startPrefixMapping(const wchar_t* prefix, int prefixLength, const wchar_t* uri,
                                   int uriLength) override;
    HRESULT raw_endPrefixMapping(const wchar_t* prefix, int prefixLength) override;
    HRESULT raw_startElement(const wchar_t* uri, int uriLength, const wchar_t* localName,
                             int localLength, const wchar_t* qualifiedName, int qualifiedLength,
                             ISAXAttributes* attributes) override;
    HRESULT raw_endElement(const wchar_t* uri, int uriLength, const wchar_t* localName,
                           int localLength, const wchar_t* qualifiedName,
                           int qualifiedLength) override;
    HRESULT raw_characters(const wchar_t* text, int length) override;
    HRESULT raw_ignorableWhitespace(const wchar_t* text, int length) override;
    HRESULT raw_processingInstruction(const wchar_t* target, int targetLength, const wchar_t* data,
                                      int dataLength) override;
    HRESULT raw_skippedEntity(const wchar_t* name, int nameLength) override;

    virtual void putDocumentLocator(ISAXLocator*) {}
    virtual void startDocument() {}
    virtual void endDocument() {}
    virtual void startPrefixMapping(const wchar_t*, int, const wchar_t*, int) {}
    virtual void endPrefixMapping(const wchar_t*, int) {}
    virtual void startElement(const wchar_t*, int, const wchar_t*, int, const wchar_t*, int,
                              ISAXAttributes*) {}
    virtual void endElement(const wchar_t*, int, const wchar_t*, int, const wchar_t*, int) {}
    virtual void characters(const wchar_t*, int) {}
    virtual void ignorableWhitespace(const wchar_t*, int) {}
    virtual void processingInstruction(const wchar_t*, int, const wchar_t*, int) {}
    virtual void skippedEntity(const wchar_t*, int) {}

    // Parses the document at url (a file path) with this handler. Raises the reader's
    // _com_error when the document cannot be read or is not well-formed, and a vexception
    // with the error text when one of the operations failed.
    void parseURL(const std::wstring& url);

    // Empty until an operation fails; then the full text of that error.
    const std::wstring& errorText() const { return errorText_; }

    static constexpr int kCallbacksPerCancelationPoint = 256;

protected:
    ~ContentHandlerWrapper() = default;

private:
    class CancelationWindow;

    // Runs the operation; its exception becomes the error text, with the callback's name and
    // the wrapper's name as a place.
    template <typename Operation>
    HRESULT guarded(const wchar_t* callback, const char* wrapper, Operation&& operation);

    std::wstring errorText_;
    // The cancellation points of the parse parseURL runs; null outside it.
    CancelationWindow* cancelation_ = nullptr;
};

// The value of the attribute with this local name and namespace URI; empty when the element
// has none. Other failures of the list raise _com_error. The view is valid until the callback
// that received the attributes returns.
std::wstring_view saxAttributeView(ISAXAttributes* attributes, std::wstring_view localName,
                                   std::wstring_view namespaceUri = {});
std::wstring saxAttribute(ISAXAttributes* attributes, const std::wstring& localName,
                          const std::wstring& namespaceUri);

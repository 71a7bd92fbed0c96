/*
 * Adapts the reader's COM-style SAX callbacks to overridable operations. Each raw_ callback runs
 * its operation through guarded, which turns any exception into errorText_ and E_FAIL so the
 * reader stops. For the length of one parse, parseURL installs a CancelationWindow in
 * cancelation_, and guarded passes that window before every operation. When an operation failed,
 * parseURL turns the reader's _com_error back into a vexception that carries errorText_. Two
 * helpers read an attribute value from the reader's list by local name and namespace URI.
 */
#include "database/xml/content_handler_wrapper.h"

#include "database/xml/sax_reader.h"
#include "runtime/catch_sites.h"
#include "runtime/se_translator.h"
#include "runtime/thread_cancelation.h"

#include <cxxabi.h>
#include <optional>

const IID IID_ISAXContentHandler = {
    0x1545CDFA, 0x9E4E, 0x4497, {0xA8, 0xA4, 0x2B, 0xF7, 0xD0, 0x11, 0x2C, 0x44}};

// Answers only for IUnknown and the content handler interface, both with this same object; AddRef
// is called as COM asks, though it counts nothing.
HRESULT ContentHandlerWrapper::QueryInterface(const IID& iid, void** object) {
    if (object == nullptr)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ISAXContentHandler) {
        AddRef();
        *object = static_cast<MSXML2::ISAXContentHandler*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// The cancellation point the callbacks of a parse run in: a point is opened at the first
// callback and replaced by a new one every kCallbacksPerCancelationPoint callbacks, so that a
// requested cancellation takes effect at the replacement. Opening a point takes the process's
// cancellation lock, too much to pay for every element of a file of many rows.
class ContentHandlerWrapper::CancelationWindow {
public:
    CancelationWindow() = default;
    CancelationWindow(const CancelationWindow&) = delete;
    CancelationWindow& operator=(const CancelationWindow&) = delete;
    // Closing may end the thread by unwinding through this destructor, so it is declared
    // noexcept(false).
    ~CancelationWindow() noexcept(false) { close(); }

    // Called before each callback's operation.
    void pass() {
        // Trace with 256: the first call opens a point with callbacks_ at 0, and the next 255
        // calls raise it to 1..255 and return. The call after those reaches 256 and replaces the
        // point, so each point covers 256 callbacks.
        if (point_ && ++callbacks_ < kCallbacksPerCancelationPoint)
            return;
        // Closing first is where a pending cancellation ends the thread, before the next point
        // opens.
        close();
        callbacks_ = 0;
        point_.emplace(1);
    }

    // Ends the thread here when a cancellation was requested.
    void close() {
        if (!point_)
            return;
        point_->close();
        point_.reset();
    }

private:
    std::optional<ThreadCancelation::CancelationPoint> point_;
    int callbacks_ = 0;
};

template <typename Operation>
HRESULT ContentHandlerWrapper::guarded(const wchar_t* callback, const char* wrapper,
                                       Operation&& operation) {
    try {
        // Null outside parseURL, so a handler driven by the reader directly runs without
        // cancellation points.
        if (cancelation_ != nullptr)
            cancelation_->pass();
        operation();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // __LINE__ is this same line for every callback; the callback and wrapper names tell the
        // callbacks apart.
        errorText_ = caughtAsVException(vexception::place(callback, wrapper, __LINE__)).toString();
    }
    // The result reads errorText_, not this call's outcome, so once one operation failed every
    // later callback also returns E_FAIL.
    return errorText_.empty() ? S_OK : E_FAIL;
}

HRESULT ContentHandlerWrapper::raw_putDocumentLocator(ISAXLocator* locator) {
    return guarded(L"putDocumentLocator", "ContentHandlerWrapper::raw_putDocumentLocator",
                   [&] { putDocumentLocator(locator); });
}

HRESULT ContentHandlerWrapper::raw_startDocument() {
    return guarded(L"startDocument", "ContentHandlerWrapper::raw_startDocument",
                   [&] { startDocument(); });
}

HRESULT ContentHandlerWrapper::raw_endDocument() {
    return guarded(L"endDocument", "ContentHandlerWrapper::raw_endDocument",
                   [&] { endDocument(); });
}

HRESULT ContentHandlerWrapper::raw_startPrefixMapping(const wchar_t* prefix, int prefixLength,
                                                      const wchar_t* uri, int uriLength) {
    return guarded(L"startPrefixMapping", "ContentHandlerWrapper::raw_startPrefixMapping",
                   [&] { startPrefixMapping(prefix, prefixLength, uri, uriLength); });
}

HRESULT ContentHandlerWrapper::raw_endPrefixMapping(const wchar_t* prefix, int prefixLength) {
    return guarded(L"endPrefixMapping", "ContentHandlerWrapper::raw_endPrefixMapping",
                   [&] { endPrefixMapping(prefix, prefixLength); });
}

HRESULT ContentHandlerWrapper::raw_startElement(const wchar_t* uri, int uriLength,
                                                const wchar_t* localName, int localLength,
                                                const wchar_t* qualifiedName, int qualifiedLength,
                                                ISAXAttributes* attributes) {
    return guarded(L"startElement", "ContentHandlerWrapper::raw_startElement", [&] {
        startElement(uri, uriLength, localName, localLength, qualifiedName, qualifiedLength,
                     attributes);
    });
}

HRESULT ContentHandlerWrapper::raw_endElement(const wchar_t* uri, int uriLength,
                                              const wchar_t* localName, int localLength,
                                              const wchar_t* qualifiedName, int qualifiedLength) {
    return guarded(L"endElement", "ContentHandlerWrapper::raw_endElement", [&] {
        endElement(uri, uriLength, localName, localLength, qualifiedName, qualifiedLength);
    });
}

HRESULT ContentHandlerWrapper::raw_characters(const wchar_t* text, int length) {
    return guarded(L"characters", "ContentHandlerWrapper::raw_characters",
                   [&] { characters(text, length); });
}

HRESULT ContentHandlerWrapper::raw_ignorableWhitespace(const wchar_t* text, int length) {
    return guarded(L"ignorableWhitespace", "ContentHandlerWrapper::raw_ignorableWhitespace",
                   [&] { ignorableWhitespace(text, length); });
}

HRESULT ContentHandlerWrapper::raw_processingInstruction(const wchar_t* target, int targetLength,
                                                         const wchar_t* data, int dataLength) {
    return guarded(L"processingInstruction", "ContentHandlerWrapper::raw_processingInstruction",
                   [&] { processingInstruction(target, targetLength, data, dataLength); });
}

HRESULT ContentHandlerWrapper::raw_skippedEntity(const wchar_t* name, int nameLength) {
    return guarded(L"skippedEntity", "ContentHandlerWrapper::raw_skippedEntity",
                   [&] { skippedEntity(name, nameLength); });
}

void ContentHandlerWrapper::parseURL(const std::wstring& url) {
    SeTranslatorGuard translator;
    CancelationWindow cancelation;
    // Saving and restoring the previous window lets a parse started inside another parse's
    // callback leave the outer window in place when it ends.
    CancelationWindow* const outer = cancelation_;
    cancelation_ = &cancelation;
    struct Restore {
        ContentHandlerWrapper& handler;
        CancelationWindow* outer;
        // Declared after cancelation, so it is destroyed first and cancelation_ never points at a
        // destroyed window.
        ~Restore() { handler.cancelation_ = outer; }
    } restore{*this, outer};
    try {
        dbxml::saxParseFile(url, *this);
        // Closing on success honours a cancellation requested during the last callbacks; after an
        // exception the destructor closes the point instead.
        cancelation.close();
    } catch (const _com_error&) {
        // Without error text the failure is the reader's own (open, read or well-formedness), and
        // it propagates unchanged.
        if (errorText_.empty())
            throw;
        throw vexception(errorText_, VPLACE(L"", "ContentHandlerWrapper::parseURL"));
    }
}

std::wstring_view saxAttributeView(ISAXAttributes* attributes, std::wstring_view localName,
                                   std::wstring_view namespaceUri) {
    // A null list raises E_POINTER as _com_error instead of reading as an absent attribute.
    if (attributes == nullptr)
        com::raise(E_POINTER);
    const wchar_t* value = nullptr;
    int length = 0;
    // A defaulted namespaceUri has null data, so an empty literal is passed in its place.
    const HRESULT hr =
        attributes->getValueFromName(namespaceUri.data() == nullptr ? L"" : namespaceUri.data(),
                                     static_cast<int>(namespaceUri.size()), localName.data(),
                                     static_cast<int>(localName.size()), &value, &length);
    // E_INVALIDARG means the element has no such attribute, so an absent attribute and an empty
    // value both give an empty view.
    if (hr == E_INVALIDARG)
        return {};
    com::check(hr);
    return value == nullptr ? std::wstring_view() : std::wstring_view(value, length);
}

std::wstring saxAttribute(ISAXAttributes* attributes, const std::wstring& localName,
                          const std::wstring& namespaceUri) {
    // Copies the value so it outlives the callback.
    return std::wstring(saxAttributeView(attributes, localName, namespaceUri));
}

/*
 * Drives a content handler from libxml2's push parser. saxParseFile reads the file in 64 KiB
 * chunks and feeds each chunk to the parser. The parser's SAX2 callbacks recover the ParseSession
 * from their user data, convert names and text from UTF-8 into reused wide buffers, and forward
 * them to the handler. The session keeps the first failing result, stops the parser and skips
 * every later callback, and saxParseFile raises that result after the loop. Prefixes are recorded
 * per open element so that their endPrefixMapping calls follow the element's endElement.
 */
#include "database/xml/sax_reader.h"

#include "database/xml/xml_parser_errors.h"
#include "database/xml/xml_text.h"
#include "platform/errors.h"
#include "platform/path_map.h"
#include "runtime/format.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace dbxml {

namespace {

std::wstring wide(const xmlChar* text) {
    return wideFromXml(text);
}

int length(const std::wstring& text) {
    return static_cast<int>(text.size());
}

// Null counts as zero bytes, since the parser passes null for a missing prefix or namespace URI.
size_t byteLength(const xmlChar* text) {
    return text == nullptr ? 0 : static_cast<size_t>(xmlStrlen(text));
}

// The attributes of one start tag, as the parser reports them. Names are compared in the
// parser's UTF-8; a value is converted when it is asked for. One list serves every start tag
// of a parse, so its storage is reused.
class AttributeList : public ISAXAttributes {
public:
    void reset(int count, const xmlChar** attributes) {
        // items_ only grows; count_ marks how many slots belong to the current tag, so stale slots
        // past it are never read.
        count_ = static_cast<size_t>(count);
        if (items_.size() < count_)
            items_.resize(count_);
        for (size_t i = 0; i < count_; ++i) {
            // The value is not terminated, so its length is the end pointer minus the start.
            const xmlChar** a = attributes + 5 * i; // local name, prefix, URI, value, value end
            items_[i].localName = a[0];
            items_[i].localNameLength = byteLength(a[0]);
            items_[i].uri = a[2];
            items_[i].uriLength = byteLength(a[2]);
            items_[i].value = a[3];
            items_[i].valueLength = static_cast<size_t>(a[4] - a[3]);
            // Clearing the flag makes the first request for this tag convert again, overwriting
            // the text a previous tag left in the slot.
            items_[i].converted = false;
        }
    }

    int getLength() override { return static_cast<int>(count_); }

    HRESULT getValueFromName(const wchar_t* uri, int uriLength, const wchar_t* localName,
                             int localLength, const wchar_t** value, int* valueLength) override {
        if (value == nullptr || valueLength == nullptr)
            return E_POINTER;
        // A null URI is treated as the empty namespace, matching attributes whose URI byteLength
        // stored as zero bytes.
        const std::wstring_view wantedUri(uri == nullptr ? L"" : uri,
                                          uri == nullptr ? 0 : uriLength);
        const std::wstring_view wantedName(localName, localLength);
        for (size_t i = 0; i < count_; ++i) {
            Item& item = items_[i];
            if (sameText(wantedName, item.localName, item.localNameLength) &&
                sameText(wantedUri, item.uri, item.uriLength)) {
                // Each attribute is converted at most once per tag; the returned pointer is
                // rewritten by a later start tag.
                if (!item.converted)
                    assignWideFromXml(item.wideValue, item.value, item.valueLength);
                item.converted = true;
                *value = item.wideValue.c_str();
                *valueLength = length(item.wideValue);
                return S_OK;
            }
        }
        return E_INVALIDARG;
    }

private:
    struct Item {
        const xmlChar* localName = nullptr;
        size_t localNameLength = 0;
        const xmlChar* uri = nullptr;
        size_t uriLength = 0;
        const xmlChar* value = nullptr;
        size_t valueLength = 0;
        bool converted = false;
        std::wstring wideValue;
    };
    std::vector<Item> items_;
    size_t count_ = 0;
};

// The three names of an element in wide form, in buffers reused from element to element.
struct ElementNames {
    void assign(const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri) {
        assignWideFromXml(this->uri, uri, byteLength(uri));
        assignWideFromXml(local, localName, byteLength(localName));
        // Example: prefix x and local name row give x:row. Without a prefix, qualifiedName points
        // at local and qualified keeps old text it never shows.
        if (prefix != nullptr) {
            assignWideFromXml(qualified, prefix, byteLength(prefix));
            qualified += L':';
            qualified += local;
        }
        qualifiedName = prefix == nullptr ? &local : &qualified;
    }

    std::wstring uri;
    std::wstring local;
    std::wstring qualified;
    // Points into this same object, at local or at qualified.
    const std::wstring* qualifiedName = &local;
};

// One parse: the handler, the parser context, the prefixes each open element declared and the
// buffers the callbacks reuse.
class ParseSession : public ISAXLocator {
public:
    explicit ParseSession(MSXML2::ISAXContentHandler& handler) : handler(handler) {}

    // The session is the handler's locator; before the context exists both positions read 0.
    int lineNumber() override { return context ? xmlSAX2GetLineNumber(context) : 0; }
    int columnNumber() override { return context ? xmlSAX2GetColumnNumber(context) : 0; }

    // Keeps the first failure and stops the parser there.
    void deliver(HRESULT hr) {
        // Only the first failure is kept; later callbacks see stopped() and do nothing, so the
        // raised code is the one that began the stop.
        if (FAILED(hr) && SUCCEEDED(failure)) {
            failure = hr;
            xmlStopParser(context);
        }
    }
    bool stopped() const { return FAILED(failure); }

    MSXML2::ISAXContentHandler& handler;
    xmlParserCtxtPtr context = nullptr;
    HRESULT failure = S_OK;
    // One entry per open element, listing the prefixes that element declared.
    std::vector<std::vector<std::wstring>> prefixes;
    AttributeList attributes;
    ElementNames names;
    std::wstring text;
};

ParseSession& session(void* data) {
    return *static_cast<ParseSession*>(data);
}

void onLocator(void* data, xmlSAXLocatorPtr) {
    auto& s = session(data);
    if (!s.stopped())
        s.deliver(s.handler.raw_putDocumentLocator(&s));
}

void onStartDocument(void* data) {
    auto& s = session(data);
    if (!s.stopped())
        s.deliver(s.handler.raw_startDocument());
}

void onEndDocument(void* data) {
    auto& s = session(data);
    if (!s.stopped())
        s.deliver(s.handler.raw_endDocument());
}

void onStartElement(void* data, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                    int namespaceCount, const xmlChar** namespaces, int attributeCount, int,
                    const xmlChar** attributes) {
    auto& s = session(data);
    // The namespaces array holds prefix and URI in pairs; the entry is pushed before any delivery
    // so onEndElement finds this element's prefixes.
    auto& declared = s.prefixes.emplace_back();
    for (int i = 0; i < namespaceCount && !s.stopped(); ++i) {
        const std::wstring name = wide(namespaces[2 * i]);
        const std::wstring target = wide(namespaces[2 * i + 1]);
        declared.push_back(name);
        // Mappings go out before the element's start, in declaration order, and a failure ends the
        // loop at that mapping.
        s.deliver(s.handler.raw_startPrefixMapping(name.c_str(), length(name), target.c_str(),
                                                   length(target)));
    }
    if (s.stopped())
        return;
    // Attributes are loaded only after every mapping succeeded; the next start tag rewrites the
    // list the handler receives.
    s.attributes.reset(attributeCount, attributes);
    auto& n = s.names;
    n.assign(localName, prefix, uri);
    s.deliver(s.handler.raw_startElement(n.uri.c_str(), length(n.uri), n.local.c_str(),
                                         length(n.local), n.qualifiedName->c_str(),
                                         length(*n.qualifiedName), &s.attributes));
}

void onEndElement(void* data, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri) {
    auto& s = session(data);
    if (s.stopped())
        return;
    auto& n = s.names;
    n.assign(localName, prefix, uri);
    s.deliver(s.handler.raw_endElement(n.uri.c_str(), length(n.uri), n.local.c_str(),
                                       length(n.local), n.qualifiedName->c_str(),
                                       length(*n.qualifiedName)));
    // An end with no recorded entry delivers no mapping ends and pops nothing.
    if (s.prefixes.empty())
        return;
    // The prefixes declared on this element end after its endElement, in the order they were
    // declared.
    for (const auto& name : s.prefixes.back()) {
        if (!s.stopped())
            s.deliver(s.handler.raw_endPrefixMapping(name.c_str(), length(name)));
    }
    s.prefixes.pop_back();
}

void onCharacters(void* data, const xmlChar* text, int size) {
    auto& s = session(data);
    if (s.stopped())
        return;
    // This also serves CDATA sections, so the handler cannot tell them from text. One run of text
    // may arrive in several calls, each converted into the reused buffer.
    assignWideFromXml(s.text, text, static_cast<size_t>(size));
    s.deliver(s.handler.raw_characters(s.text.c_str(), length(s.text)));
}

void onIgnorableWhitespace(void* data, const xmlChar* text, int size) {
    auto& s = session(data);
    if (s.stopped())
        return;
    assignWideFromXml(s.text, text, static_cast<size_t>(size));
    s.deliver(s.handler.raw_ignorableWhitespace(s.text.c_str(), length(s.text)));
}

void onProcessingInstruction(void* data, const xmlChar* target, const xmlChar* text) {
    auto& s = session(data);
    if (s.stopped())
        return;
    // Target and data are converted into strings local to this call.
    const std::wstring t = wide(target), d = wide(text);
    s.deliver(s.handler.raw_processingInstruction(t.c_str(), length(t), d.c_str(), length(d)));
}

// A reference to an entity the reader does not expand.
void onReference(void* data, const xmlChar* name) {
    auto& s = session(data);
    if (s.stopped())
        return;
    const std::wstring n = wide(name);
    s.deliver(s.handler.raw_skippedEntity(n.c_str(), length(n)));
}

// No entity of the document is ever looked up, so none can be expanded.
xmlEntityPtr noEntity(void*, const xmlChar*) {
    return nullptr;
}

// Nothing is printed; a malformed document is found afterwards through the context's wellFormed
// flag and reported by raiseParseError.
void quietError(void*, xmlErrorPtr) {}

xmlSAXHandler makeHandler() {
    xmlSAXHandler sax{};
    // XML_SAX2_MAGIC makes libxml2 call the namespace-aware startElementNs and endElementNs;
    // fields left zero by the value initialization stay unset.
    sax.initialized = XML_SAX2_MAGIC;
    sax.setDocumentLocator = onLocator;
    sax.startDocument = onStartDocument;
    sax.endDocument = onEndDocument;
    sax.startElementNs = onStartElement;
    sax.endElementNs = onEndElement;
    sax.characters = onCharacters;
    sax.cdataBlock = onCharacters;
    sax.ignorableWhitespace = onIgnorableWhitespace;
    sax.processingInstruction = onProcessingInstruction;
    sax.reference = onReference;
    sax.getEntity = noEntity;
    sax.getParameterEntity = noEntity;
    sax.serror = quietError;
    return sax;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    // The -1 of a failed open is never closed.
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

[[noreturn]] void raiseFileError(int err, const std::string& nativePath, const wchar_t* what,
                                 const std::wstring& path) {
    // errno is mapped with the native path, while the message names the path in the form the
    // caller gave.
    const DWORD code = platform::errorFromErrno(err, nativePath.c_str());
    com::setErrorDescription(format(L"%s '%s'", what, path.c_str()));
    com::raise(HRESULT_FROM_WIN32(code));
}

} // namespace

void saxParseFile(const std::wstring& path, MSXML2::ISAXContentHandler& handler) {
    const std::string nativePath = platform::windowsToNativePath(path);
    FileDescriptor file(::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        raiseFileError(errno, nativePath, L"Unable to open", path);

    xmlSAXHandler sax = makeHandler();
    ParseSession session(handler);
    // A push context starts with no bytes; the native path serves only as the name in its
    // messages.
    session.context = xmlCreatePushParserCtxt(&sax, &session, nullptr, 0, nativePath.c_str());
    if (session.context == nullptr)
        com::raise(E_OUTOFMEMORY);
    // Declared after the null check, so the context it frees is never null; the parser's own
    // document is freed first, then the context.
    struct ContextGuard {
        xmlParserCtxtPtr context;
        ~ContextGuard() {
            // The parser keeps a document of its own for the declarations it saw.
            if (context->myDoc != nullptr)
                xmlFreeDoc(context->myDoc);
            xmlFreeParserCtxt(context);
        }
    } guard{session.context};
    // Table XML carries whole column values: a value over the parser's default limit of 10 MB
    // is read like any other (no entity is expanded, so the lifted limit cannot be abused to
    // multiply text).
    xmlCtxtUseOptions(session.context, XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_NOERROR |
                                           XML_PARSE_NOWARNING | XML_PARSE_HUGE);

    // Reads take at most 64 KiB, so got always fits the int that xmlParseChunk takes.
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0) {
            // A read interrupted by a signal is retried instead of reported.
            if (errno == EINTR)
                continue;
            raiseFileError(errno, nativePath, L"Unable to read", path);
        }
        // A zero-byte read is end of file and is passed as the terminate flag, letting the parser
        // finish the document and notice a truncated one.
        xmlParseChunk(session.context, buffer.data(), static_cast<int>(got), got == 0);
        // disableSAX set means the parser has stopped calling back after a fatal error, so the
        // rest of the file is not read.
        if (got == 0 || session.stopped() || session.context->disableSAX)
            break;
    }
    // The handler's failure is raised first, so a stop it caused is reported with its own code and
    // not as a parse error.
    if (session.stopped())
        com::raise(session.failure);
    if (!session.context->wellFormed)
        raiseParseError(session.context, path);
}

} // namespace dbxml

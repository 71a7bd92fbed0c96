/*
 * A DOM over libxml2 in which XmlNode, XmlNodeList and XmlNamedNodeMap are non-owning handles to
 * libxml nodes and XmlDocument owns the xmlDoc. Loading reads the bytes itself, parses them with
 * entity expansion and network access disabled, validates against an internal DTD when asked, and
 * only then replaces the old tree. Elements created but not attached are recorded in a State
 * reached through the document's _private pointer, so that appendChild can take them off the list
 * and the document can free the rest. Every tree change bumps a global generation counter that
 * invalidates the position cache of node lists.
 */
#include "database/xml/xml_dom.h"

#include "database/xml/xml_parser_errors.h"
#include "database/xml/xml_text.h"
#include "platform/errors.h"
#include "platform/file_replacement.h"
#include "platform/path_map.h"
#include "runtime/format.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xpath.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <unordered_set>
#include <utility>

using dbxml::asXml;
using dbxml::wideFromXml;
using dbxml::xmlFromWide;

// Nodes listed here are freed by replace; a node must leave the set once attached, or it would be
// freed twice.
struct XmlDocument::State {
    // Elements created by the document and not attached anywhere yet.
    std::unordered_set<xmlNode*> orphans;
};

namespace {

// Bumped by every change of a tree made here, so that cached list positions are re-checked.
std::atomic<std::uint64_t> g_treeGeneration{1};

// Stores the text as the error description before raising, so the _com_error carries it.
[[noreturn]] void raiseDescribed(HRESULT hr, const std::wstring& description) {
    com::setErrorDescription(description);
    com::raise(hr);
}

// _private is set by replace to the owning XmlDocument's State; a null doc gives null.
XmlDocument::State* stateOf(xmlDoc* document) {
    return document == nullptr ? nullptr : static_cast<XmlDocument::State*>(document->_private);
}

// Installed as the error handler of the parser and of XPath so that libxml prints nothing;
// failures are reported through return values.
void quietError(void*, xmlErrorPtr) {}

// Only the predefined entities exist for the parser: a document's own are never expanded.
xmlEntityPtr predefinedEntityOnly(void*, const xmlChar* name) {
    // Any name except amp, lt, gt, quot and apos yields null, so a reference like "&e;" to a
    // declared entity leaves the document not well-formed.
    return xmlGetPredefinedEntity(name);
}

// Walks from node up through its parents; true when candidate is node itself or one of its
// ancestors.
bool isAncestorOrSelf(xmlNode* candidate, xmlNode* node) {
    for (xmlNode* n = node; n != nullptr; n = n->parent)
        if (n == candidate)
            return true;
    return false;
}

// Reads a whole file; on failure the system's text for the error.
bool readFile(const std::wstring& path, std::string& content, std::wstring& reason) {
    const std::string native = platform::windowsToNativePath(path);
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    // Maps errno to a system error code and its text, or "Unknown error (Error code N)" when there
    // is none.
    auto fail = [&](int err) {
        const DWORD code = platform::errorFromErrno(err, native.c_str());
        auto text = platform::systemMessage(code);
        reason = text ? *text : format(L"Unknown error (Error code %lu)", code);
        // System messages can end in CR/LF; stripping them keeps the " at load <path>" suffix on
        // the same line.
        while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r'))
            reason.pop_back();
        return false;
    };
    if (fd < 0)
        return fail(errno);
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // An interrupted read is retried; any other negative result is a failure.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // errno is saved before close, which may overwrite it.
            const int err = errno;
            ::close(fd);
            return fail(err);
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return true;
}

// The document replaces the file whole, only its owner may read it (table XML carries rows
// with passwords), and a process killed meanwhile leaves the file as it was.
bool writeFile(const std::wstring& path, const char* data, size_t size) {
    // Whole-file replacement, owner-only access and surviving a kill rest on
    // platform::replaceFile.
    return platform::replaceFile(platform::windowsToNativePath(path), std::string(data, size));
}

struct ValidationErrors {
    std::wstring first;
};

// Only the first validation message is kept; later ones are ignored.
void collectValidationError(void* context, const char* message, ...) {
    auto& errors = *static_cast<ValidationErrors*>(context);
    if (errors.first.empty() && message != nullptr)
        errors.first = wideFromXml(reinterpret_cast<const xmlChar*>(message));
}

} // namespace

// ---- nodes

xmlNode* XmlNode::required() const {
    if (node_ == nullptr)
        com::raise(E_POINTER);
    return node_;
}

// libxml types are mapped to the DOM numbers of XmlNodeType; other types are returned as their raw
// libxml value.
int XmlNode::nodeType() const {
    switch (required()->type) {
    case XML_ELEMENT_NODE:
        return NODE_ELEMENT;
    case XML_ATTRIBUTE_NODE:
        return NODE_ATTRIBUTE;
    case XML_TEXT_NODE:
        return NODE_TEXT;
    case XML_CDATA_SECTION_NODE:
        return NODE_CDATA_SECTION;
    case XML_PI_NODE:
        return NODE_PROCESSING_INSTRUCTION;
    case XML_COMMENT_NODE:
        return NODE_COMMENT;
    case XML_DOCUMENT_NODE:
        return NODE_DOCUMENT;
    default:
        return static_cast<int>(node_->type);
    }
}

// A prefixed element or attribute gives "prefix:name", for example "x:table".
std::wstring XmlNode::nodeName() const {
    xmlNode* n = required();
    switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE: {
        std::wstring name = wideFromXml(n->name);
        if (n->ns != nullptr && n->ns->prefix != nullptr)
            name = wideFromXml(n->ns->prefix) + L":" + name;
        return name;
    }
    case XML_TEXT_NODE:
        return L"#text";
    case XML_CDATA_SECTION_NODE:
        return L"#cdata-section";
    case XML_COMMENT_NODE:
        return L"#comment";
    case XML_DOCUMENT_NODE:
        return L"#document";
    default:
        return wideFromXml(n->name);
    }
}

// For an attribute xmlNodeGetContent joins all its child text, so entity and character references
// come back resolved.
std::optional<std::wstring> XmlNode::nodeValue() const {
    xmlNode* n = required();
    if (n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE)
        return std::nullopt;
    xmlChar* content = xmlNodeGetContent(n);
    std::wstring value = wideFromXml(content);
    xmlFree(content);
    return value;
}

XmlNodeList XmlNode::childNodes() const {
    return XmlNodeList(required());
}

XmlNamedNodeMap XmlNode::attributes() const {
    xmlNode* n = required();
    return n->type == XML_ELEMENT_NODE ? XmlNamedNodeMap(n) : XmlNamedNodeMap();
}

// All refusals come before the first change, so a refused append leaves the tree untouched.
XmlNode XmlNode::appendChild(XmlNode child) const {
    xmlNode* parent = required();
    xmlNode* node = child.required();
    if (node->type == XML_DOCUMENT_NODE || node->type == XML_ATTRIBUTE_NODE)
        raiseDescribed(E_INVALIDARG, L"This node cannot be appended as a child");
    if (isAncestorOrSelf(node, parent))
        raiseDescribed(E_FAIL, L"A node cannot be appended below itself");
    // The document node holds at most one element; appending its current root again is allowed and
    // just moves it to the end of the document's children.
    if (parent->type == XML_DOCUMENT_NODE && node->type == XML_ELEMENT_NODE) {
        xmlNode* root = xmlDocGetRootElement(reinterpret_cast<xmlDoc*>(parent));
        if (root != nullptr && root != node)
            raiseDescribed(E_FAIL, L"Only one top level element is allowed in an XML document");
    }
    // Leaving the orphan set of its own document, the source one for a move between documents,
    // keeps replace from freeing a node the tree now owns.
    if (auto* state = stateOf(node->doc))
        state->orphans.erase(node);
    // Positions cached by any XmlNodeList become stale with this change.
    ++g_treeGeneration;
    xmlUnlinkNode(node);
    // Nodes from another document are adopted so that their doc pointers and names belong to the
    // target before they are linked in.
    if (node->doc != parent->doc &&
        xmlDOMWrapAdoptNode(nullptr, node->doc, node, parent->doc, parent, 0) != 0)
        raiseDescribed(E_FAIL, L"The node could not be moved into the document");
    // xmlAddChild can merge a text node into an adjacent text child and free it, so the returned
    // node is used, not node.
    xmlNode* added = xmlAddChild(parent, node);
    if (added == nullptr)
        raiseDescribed(E_FAIL, L"The node could not be appended");
    return XmlNode(added);
}

// A new XPath context per call, evaluated relative to this node, so "field" means children of this
// node and "//field" searches the whole document.
XmlNode XmlNode::selectSingleNode(const std::wstring& xpath) const {
    xmlNode* n = required();
    xmlXPathContextPtr context = xmlXPathNewContext(n->doc);
    if (context == nullptr)
        com::raise(E_OUTOFMEMORY);
    context->error = quietError;
    const std::string expression = xmlFromWide(xpath);
    // A syntax error makes the result null, which is reported as an invalid expression.
    xmlXPathObjectPtr result = xmlXPathNodeEval(n, asXml(expression), context);
    xmlXPathFreeContext(context);
    if (result == nullptr)
        raiseDescribed(E_FAIL, L"Invalid XPath expression " + xpath);
    XmlNode found;
    if (result->type == XPATH_NODESET && result->nodesetval != nullptr &&
        result->nodesetval->nodeNr > 0)
        found = XmlNode(result->nodesetval->nodeTab[0]);
    // The type is read before the result is freed; an expression giving a number, string or
    // boolean, such as "count(//x)", raises even though it parsed.
    const bool nodeSet = result->type == XPATH_NODESET;
    xmlXPathFreeObject(result);
    if (!nodeSet)
        raiseDescribed(E_FAIL, L"The XPath expression does not select nodes: " + xpath);
    return found;
}

std::optional<std::wstring> XmlNode::getAttribute(const std::wstring& name) const {
    xmlNode* n = required();
    if (n->type != XML_ELEMENT_NODE)
        com::raise(E_FAIL);
    // The wide name is converted to UTF-8 for the libxml lookup.
    xmlAttr* attribute = xmlHasProp(n, asXml(xmlFromWide(name)));
    if (attribute == nullptr)
        return std::nullopt;
    return XmlNode(reinterpret_cast<xmlNode*>(attribute)).nodeValue();
}

void XmlNode::setAttribute(const std::wstring& name, const std::wstring& value) const {
    xmlNode* n = required();
    if (n->type != XML_ELEMENT_NODE)
        com::raise(E_FAIL);
    // The first character XML cannot hold, for example U+0007, is named in the description, such
    // as "The character U+0007 of attribute value cannot be written in XML".
    const size_t bad = dbxml::findNonXmlCharacter(value);
    if (bad != std::wstring::npos)
        raiseDescribed(E_INVALIDARG,
                       format(L"The character U+%04X of attribute %s cannot be written in XML",
                              static_cast<unsigned>(value[bad]), name.c_str()));
    if (xmlSetProp(n, asXml(xmlFromWide(name)), asXml(xmlFromWide(value))) == nullptr)
        raiseDescribed(E_FAIL, L"Unable to set attribute " + name);
}

// out is cleared before the lookup, so it is empty for a missing attribute and for a present
// attribute with no text children; only the return value tells the two apart.
bool XmlNode::getAttribute(const char* name, std::string& out) const {
    xmlNode* n = required();
    if (n->type != XML_ELEMENT_NODE)
        com::raise(E_FAIL);
    xmlAttr* attribute = xmlHasProp(n, reinterpret_cast<const xmlChar*>(name));
    out.clear();
    if (attribute == nullptr)
        return false;
    const xmlNode* text = attribute->children;
    // One text child is copied directly; anything else, such as several children, goes through
    // xmlNodeGetContent.
    if (text != nullptr && text->next == nullptr && text->type == XML_TEXT_NODE) {
        out.assign(reinterpret_cast<const char*>(text->content)); // the usual single text
    } else if (text != nullptr) {
        xmlChar* content = xmlNodeGetContent(reinterpret_cast<xmlNode*>(attribute));
        out.assign(content == nullptr ? "" : reinterpret_cast<const char*>(content));
        xmlFree(content);
    }
    return true;
}

void XmlNode::setAttribute(const char* name, const std::string& value) const {
    xmlNode* n = required();
    if (n->type != XML_ELEMENT_NODE)
        com::raise(E_FAIL);
    // Invalid text is passed to the wide overload only so that it raises with the offending
    // character named.
    if (!dbxml::isXmlText(value)) {
        // raises, naming the character
        setAttribute(wideFromXml(asXml(name)),
                     wideFromXml(asXml(value), static_cast<int>(value.size())));
        return;
    }
    if (xmlSetProp(n, asXml(name), asXml(value)) == nullptr)
        raiseDescribed(E_FAIL, L"Unable to set attribute " + wideFromXml(asXml(name)));
}

bool XmlNode::isElementNamed(const char* name) const {
    xmlNode* n = required();
    // A prefixed element never matches, even when its local name is equal.
    return n->type == XML_ELEMENT_NODE && (n->ns == nullptr || n->ns->prefix == nullptr) &&
           xmlStrEqual(n->name, asXml(name));
}

// ---- lists

int XmlNodeList::length() const {
    if (parent_ == nullptr)
        com::raise(E_POINTER);
    int count = 0;
    // Counted from the live children each time, so the result reflects changes made since the list
    // was created.
    for (xmlNode* n = parent_->children; n != nullptr; n = n->next)
        ++count;
    return count;
}

XmlNode XmlNodeList::item(int index) const {
    if (parent_ == nullptr)
        com::raise(E_POINTER);
    if (index < 0)
        return XmlNode();
    xmlNode* n = parent_->children;
    int at = 0;
    // The cache is used only when no tree change happened since it was filled and it lies at or
    // before the index. For example, after item(3) a call to item(5) starts at child 3 and takes
    // two steps, while item(2) starts from the first child.
    if (cachedNode_ != nullptr && cachedGeneration_ == g_treeGeneration.load() &&
        cachedIndex_ <= index) {
        n = cachedNode_;
        at = cachedIndex_;
    }
    for (; n != nullptr && at < index; n = n->next)
        ++at;
    // Past the end the node is null and the index is stored as -1, so the next call starts from
    // the first child.
    cachedIndex_ = n == nullptr ? -1 : index;
    cachedNode_ = n;
    cachedGeneration_ = g_treeGeneration.load();
    return XmlNode(n);
}

int XmlNamedNodeMap::length() const {
    if (element_ == nullptr)
        com::raise(E_POINTER);
    int count = 0;
    for (xmlAttr* a = element_->properties; a != nullptr; a = a->next)
        ++count;
    return count;
}

XmlNode XmlNamedNodeMap::item(int index) const {
    if (element_ == nullptr)
        com::raise(E_POINTER);
    xmlAttr* a = element_->properties;
    // An index past the end leaves a null, which gives a null handle.
    for (int i = 0; a != nullptr && i < index; ++i)
        a = a->next;
    return index < 0 ? XmlNode() : XmlNode(reinterpret_cast<xmlNode*>(a));
}

XmlNode XmlNamedNodeMap::getNamedItem(const std::wstring& name) const {
    if (element_ == nullptr)
        com::raise(E_POINTER);
    // xmlHasProp returns null for a missing attribute, which gives a null handle.
    return XmlNode(reinterpret_cast<xmlNode*>(xmlHasProp(element_, asXml(xmlFromWide(name)))));
}

// ---- documents

XmlDocument::XmlDocument() : state_(std::make_unique<State>()) {
    // state_ exists before replace, which links it into the new document's _private.
    replace(xmlNewDoc(asXml("1.0")));
}

XmlDocument::~XmlDocument() {
    // Frees the orphans and then the tree; every handle into this document is dangling afterwards.
    replace(nullptr);
}

// The source is left with no document and no State, so its destructor frees nothing.
XmlDocument::XmlDocument(XmlDocument&& other) noexcept
    : validateOnParse(other.validateOnParse), resolveExternals(other.resolveExternals),
      document_(std::exchange(other.document_, nullptr)), state_(std::move(other.state_)),
      parseError_(std::move(other.parseError_)) {}

XmlDocument& XmlDocument::operator=(XmlDocument&& other) noexcept {
    if (this != &other) {
        // The current tree and its orphans are freed before the other's are taken over.
        replace(nullptr);
        validateOnParse = other.validateOnParse;
        resolveExternals = other.resolveExternals;
        document_ = std::exchange(other.document_, nullptr);
        state_ = std::move(other.state_);
        parseError_ = std::move(other.parseError_);
    }
    return *this;
}

void XmlDocument::replace(xmlDoc* document) {
    if (document_ != nullptr) {
        // Nodes are about to be freed, so every cached list position is invalidated.
        ++g_treeGeneration;
        for (xmlNode* orphan : state_->orphans)
            xmlFreeNode(orphan);
        state_->orphans.clear();
        xmlFreeDoc(document_);
    }
    document_ = document;
    if (document_ != nullptr) {
        // A moved-from object has no State; it gets a new one before it holds a document again.
        if (!state_)
            state_ = std::make_unique<State>();
        document_->_private = state_.get();
    }
}

namespace {

// Parses text into a new document; null with the failure filled in when it is refused.
xmlDoc* parseDocument(const std::string& content, const std::string& url, const char* encoding,
                      bool validate, XmlParseError& failure) {
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (context == nullptr)
        com::raise(E_OUTOFMEMORY);
    // Entity lookup falls back to predefinedEntityOnly, parameter entities are never resolved and
    // declarations are not recorded.
    context->sax->getEntity = predefinedEntityOnly;
    context->sax->getParameterEntity = nullptr;
    context->sax->entityDecl = nullptr; // nothing declared, so the tree builder finds none either
    context->sax->serror = quietError;
    // Values over the parser's default limit of 10 MB are read like any other; no entity of the
    // document is expanded, so the lifted limit cannot be abused to multiply text.
    xmlDoc* document = xmlCtxtReadMemory(context, content.data(), static_cast<int>(content.size()),
                                         url.c_str(), encoding,
                                         XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR |
                                             XML_PARSE_NOWARNING | XML_PARSE_HUGE);
    // A document that is not well-formed is discarded even when libxml returned one, with the
    // reason and line taken from the context.
    if (document == nullptr || !context->wellFormed) {
        const dbxml::ParserFailure reason = dbxml::parserFailure(context);
        failure = {reason.reason, reason.line};
        if (document != nullptr)
            xmlFreeDoc(document);
        xmlFreeParserCtxt(context);
        return nullptr;
    }
    xmlFreeParserCtxt(context);
    // Only a document with its own DTD is validated; a document without one passes even with
    // validation on.
    if (validate && document->intSubset != nullptr) {
        ValidationErrors errors;
        xmlValidCtxtPtr valid = xmlNewValidCtxt();
        valid->userData = &errors;
        valid->error = collectValidationError;
        valid->warning = nullptr;
        const bool ok = xmlValidateDocument(valid, document) == 1;
        xmlFreeValidCtxt(valid);
        if (!ok) {
            failure = {errors.first.empty() ? L"The document does not match its DTD" : errors.first,
                       0};
            while (!failure.reason.empty() && failure.reason.back() == L'\n')
                failure.reason.pop_back();
            xmlFreeDoc(document);
            return nullptr;
        }
    }
    return document;
}

} // namespace

bool XmlDocument::load(const std::wstring& path) {
    parseError_ = {};
    std::string content;
    // A read failure puts the system's text into parseError_ and leaves the current document in
    // place.
    if (!readFile(path, content, parseError_.reason))
        return false;
    // The native path is given as the document URL, and with no encoding named the parser detects
    // it from the bytes.
    xmlDoc* document = parseDocument(content, platform::windowsToNativePath(path), nullptr,
                                     validateOnParse, parseError_);
    if (document == nullptr)
        return false;
    // The old tree is replaced only after a successful parse, so a failed load keeps the previous
    // document.
    replace(document);
    return true;
}

bool XmlDocument::loadXML(const std::wstring& text) {
    parseError_ = {};
    // The text is converted to UTF-8 and parsed as UTF-8 whatever its declaration names.
    xmlDoc* document = parseDocument(xmlFromWide(text), "", "UTF-8", validateOnParse, parseError_);
    if (document == nullptr)
        return false;
    replace(document);
    return true;
}

bool XmlDocument::save(const std::wstring& path) const {
    xmlChar* text = nullptr;
    int size = 0;
    // Serialized as UTF-8; a null buffer means nothing could be written and save reports failure.
    xmlDocDumpMemoryEnc(document_, &text, &size, "UTF-8");
    if (text == nullptr)
        return false;
    const bool saved =
        writeFile(path, reinterpret_cast<const char*>(text), static_cast<size_t>(size));
    xmlFree(text);
    return saved;
}

std::wstring XmlDocument::xml() const {
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(document_, &text, &size, "UTF-8");
    // The size is passed so the conversion covers exactly the serialized bytes.
    std::wstring result = text == nullptr ? std::wstring() : wideFromXml(text, size);
    xmlFree(text);
    return result;
}

XmlNode XmlDocument::node() const {
    return XmlNode(reinterpret_cast<xmlNode*>(document_));
}

XmlElement XmlDocument::documentElement() const {
    // Null when the document has no root element yet, as after construction.
    return XmlElement(document_ == nullptr ? nullptr : xmlDocGetRootElement(document_));
}

XmlElement XmlDocument::createElement(const std::wstring& name) const {
    if (document_ == nullptr)
        com::raise(E_POINTER);
    xmlNode* element = xmlNewDocNode(document_, nullptr, asXml(xmlFromWide(name)), nullptr);
    if (element == nullptr)
        raiseDescribed(E_FAIL, L"Unable to create element " + name);
    // Recorded as an orphan until appendChild attaches it; otherwise replace frees it with the
    // document.
    state_->orphans.insert(element);
    return XmlElement(element);
}

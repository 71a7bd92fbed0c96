// A small DOM over the XML library: documents loaded from files or text and saved again,
// nodes with their children and attributes, XPath selection. Node handles do not own their
// node: they stay valid while the document they belong to lives. Every call through a null
// handle raises _com_error E_POINTER; other failures raise _com_error with a description.
//
// Parsing never touches the network, loads no external DTD and expands no entity of the
// document (only the predefined ones and character references).
#pragma once

#include "database/xml/com_object.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

typedef struct _xmlNode xmlNode;
typedef struct _xmlDoc xmlDoc;

enum XmlNodeType {
    NODE_ELEMENT = 1,
    NODE_ATTRIBUTE = 2,
    NODE_TEXT = 3,
    NODE_CDATA_SECTION = 4,
    NODE_PROCESSING_INSTRUCTION = 7,
    NODE_COMMENT = 8,
    NODE_DOCUMENT = 9,
};

class XmlNodeList;
class XmlNamedNodeMap;

class XmlNode {
public:
    XmlNode() = default;
    explicit XmlNode(xmlNode* node) : node_(node) {}

    explicit operator bool() const { return node_ != nullptr; }
    bool operator==(const XmlNode& other) const { return node_ == other.node_; }
    xmlNode* raw() const { return node_; }

    int nodeType() const;
    // The qualified name of an element or attribute, else "#text", "#document" and so on.
    std::wstring nodeName() const;
    // The text of an attribute, text, comment or processing instruction; none for elements
    // and documents.
    std::optional<std::wstring> nodeValue() const;
    XmlNodeList childNodes() const;
    XmlNamedNodeMap attributes() const;
    // Appends the node as the last child, moving it from where it stood, also out of
    // another document. Returns the appended node.
    XmlNode appendChild(XmlNode child) const;
    // The first node the XPath expression selects from this node; null when none.
    XmlNode selectSingleNode(const std::wstring& xpath) const;
    // An element's attribute; none when it is missing (an empty one is the empty text).
    std::optional<std::wstring> getAttribute(const std::wstring& name) const;
    // Refuses a value with a character that XML cannot hold (E_INVALIDARG).
    void setAttribute(const std::wstring& name, const std::wstring& value) const;
    // The same two in UTF-8, for readers and writers of many values: the value goes into out
    // (whose room is kept); false, out empty, when the attribute is missing. A set value must
    // be valid UTF-8.
    bool getAttribute(const char* name, std::string& out) const;
    void setAttribute(const char* name, const std::string& value) const;
    // Whether this is an element of that name without a namespace prefix.
    bool isElementNamed(const char* name) const;

private:
    xmlNode* required() const;
    xmlNode* node_ = nullptr;
};

using XmlElement = XmlNode;

// The children of a node, read live: a change of the tree shows at once.
class XmlNodeList {
public:
    XmlNodeList() = default;
    explicit XmlNodeList(xmlNode* parent) : parent_(parent) {}
    explicit operator bool() const { return parent_ != nullptr; }
    int length() const;
    // Null when index is out of range.
    XmlNode item(int index) const;

private:
    xmlNode* parent_ = nullptr;
    // The last item handed out, so that a walk from 0 upwards costs one step per item.
    mutable int cachedIndex_ = -1;
    mutable xmlNode* cachedNode_ = nullptr;
    mutable std::uint64_t cachedGeneration_ = 0;
};

// The attributes of an element.
class XmlNamedNodeMap {
public:
    XmlNamedNodeMap() = default;
    explicit XmlNamedNodeMap(xmlNode* element) : element_(element) {}
    explicit operator bool() const { return element_ != nullptr; }
    int length() const;
    XmlNode item(int index) const;
    XmlNode getNamedItem(const std::wstring& name) const;

private:
    xmlNode* element_ = nullptr;
};

struct XmlParseError {
    std::wstring reason; // empty after a successful load
    int line = 0;
};

class XmlDocument {
public:
    // An empty document.
    XmlDocument();
    ~XmlDocument();
    XmlDocument(XmlDocument&& other) noexcept;
    XmlDocument& operator=(XmlDocument&& other) noexcept;

    // Whether a document with a DTD is validated against it while loading (default false).
    bool validateOnParse = false;
    // Never honoured beyond false: external DTDs and entities are not loaded.
    bool resolveExternals = false;

    // Replaces the content with the file's document; false (and parseError) when the file
    // cannot be read, is not well-formed or fails validation.
    bool load(const std::wstring& path);
    // The same for a text; an encoding its declaration names is ignored.
    bool loadXML(const std::wstring& text);
    const XmlParseError& parseError() const { return parseError_; }
    // Writes the document as UTF-8; false when the file cannot be written completely.
    bool save(const std::wstring& path) const;
    // The whole document as text.
    std::wstring xml() const;

    XmlNode node() const; // the document node: append the root element to it
    XmlElement documentElement() const;
    // A new element of this document, not attached yet (freed with the document while
    // unattached).
    XmlElement createElement(const std::wstring& name) const;

    struct State;

private:
    void replace(xmlDoc* document);

    xmlDoc* document_ = nullptr;
    std::unique_ptr<State> state_;
    XmlParseError parseError_;
};

// Owning wrappers of libxml2 objects, XPath queries with caller-chosen namespace prefixes,
// and node handles.
#pragma once

#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <map>
#include <memory>
#include <string>

namespace tovix {

void qmtFreeXmlChar(xmlChar* text);

// Shared ownership of one libxml2 pointer, freed with FreeFn when the last copy goes.
template <class T, void (*FreeFn)(T)> class ttPtrWrapper {
public:
    ttPtrWrapper(T pointer = nullptr) : wrapper_(std::make_shared<TWrapper>(pointer)) {}
    T get() const { return wrapper_ ? wrapper_->pointer : nullptr; }

private:
    struct TWrapper {
        explicit TWrapper(T p) : pointer(p) {}
        ~TWrapper() {
            if (pointer)
                FreeFn(pointer);
        }
        TWrapper(const TWrapper&) = delete;
        TWrapper& operator=(const TWrapper&) = delete;
        T pointer;
    };
    std::shared_ptr<TWrapper> wrapper_;
};

// Prefix -> namespace URI, registered in ascending prefix order.
using NamespaceTable = std::map<std::string, std::string>;

// One XPath expression, evaluated at construction against `doc` from `contextNode`.
// The document must outlive the expression.
class tXPathExpr {
public:
    tXPathExpr(xmlDoc* doc, const xmlChar* expression, xmlNode* contextNode,
               const NamespaceTable& namespaces);
    ~tXPathExpr();
    tXPathExpr(const tXPathExpr&) = delete;
    tXPathExpr& operator=(const tXPathExpr&) = delete;

    int evalExpression(xmlDoc* doc, const xmlChar* expression, xmlNode* contextNode,
                       const NamespaceTable& namespaces);
    xmlNodeSet* getNodeSet() const; // throws tError_XPath_TypesMismatch for other result types
    xmlNode* getNode() const;       // the first node selected; throws when there is none
    xmlXPathObject* result() const { return xpathObj_.get(); }
    // True when the result is a non-empty node set (or another true value).
    bool selectsAnything() const { return xmlXPathCastToBoolean(xpathObj_.get()) != 0; }

private:
    ttPtrWrapper<xmlXPathContext*, xmlXPathFreeContext> xpathCtx_;
    ttPtrWrapper<xmlXPathObject*, xmlXPathFreeObject> xpathObj_;
    ttPtrWrapper<xmlChar*, qmtFreeXmlChar> expr_;
    xmlDoc* doc_ = nullptr;
};

// A node of a document; valid while the document lives.
class XmlNode {
public:
    XmlNode(xmlDoc* doc, xmlNode* node) : doc_(doc), node_(node) {}
    // The first node that `expression` selects relative to this node.
    XmlNode getNode(const std::string& expression, const NamespaceTable& namespaces) const;
    // The text of all descendant text nodes, concatenated.
    std::string getContent() const;
    xmlNode* node() const { return node_; }

private:
    xmlDoc* doc_;
    xmlNode* node_;
};

} // namespace tovix

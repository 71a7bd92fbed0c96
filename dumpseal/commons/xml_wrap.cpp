/*
 * Evaluates XPath expressions with libxml2 and reads nodes and text through them. tXPathExpr
 * builds a context on the document, starts it at an optional node, registers the caller's prefixes
 * and keeps the result. XmlNode::getNode uses tXPathExpr to step from one node to the first node
 * an expression selects. Errors name the expression and, where known, the node's path.
 */
#include "dumpseal/commons/xml_wrap.h"

#include "dumpseal/commons/error_kinds.h"

namespace tovix {

namespace {

// "<expression> at path '<path of node>'" when the node has a path.
std::string describeAt(const std::string& expression, xmlNode* node) {
    std::string text = expression;
    if (node) {
        // xmlGetNodePath returns an allocated path string, freed here; if it returns null, only
        // the expression is kept.
        if (xmlChar* path = xmlGetNodePath(node)) {
            text += " at path '" + std::string(reinterpret_cast<const char*>(path)) + "'";
            xmlFree(path);
        }
    }
    return text;
}

const char* asText(const xmlChar* text) {
    return reinterpret_cast<const char*>(text);
}

} // namespace

void qmtFreeXmlChar(xmlChar* text) {
    xmlFree(text);
}

tXPathExpr::tXPathExpr(xmlDoc* doc, const xmlChar* expression, xmlNode* contextNode,
                       const NamespaceTable& namespaces)
    : expr_(xmlStrdup(expression)), doc_(doc) {
    evalExpression(doc, expression, contextNode, namespaces);
}

tXPathExpr::~tXPathExpr() {
    // The result object is released before the context it was evaluated in.
    expr_ = {};
    xpathObj_ = {};
    xpathCtx_ = {};
}

int tXPathExpr::evalExpression(xmlDoc* doc, const xmlChar* expression, xmlNode* contextNode,
                               const NamespaceTable& namespaces) {
    doc_ = doc;
    xpathCtx_ = xmlXPathNewContext(doc);
    if (xpathCtx_.get() == nullptr)
        TOVIX_THROW(AssertionFailed) % "xpathCtx_.get() != NULL";
    if (contextNode)
        xpathCtx_.get()->node = contextNode;
    // The prefixes are the caller's and need not match the document's; only the URI has to match
    // for names to select anything.
    for (const auto& [prefix, uri] : namespaces)
        xmlXPathRegisterNs(xpathCtx_.get(), reinterpret_cast<const xmlChar*>(prefix.c_str()),
                           reinterpret_cast<const xmlChar*>(uri.c_str()));
    xpathObj_ = xmlXPathEvalExpression(expression, xpathCtx_.get());
    if (xpathObj_.get() == nullptr)
        TOVIX_THROW(tError_XPath_CantEvaluate) % asText(expression);
    return 1;
}

xmlNodeSet* tXPathExpr::getNodeSet() const {
    // A number, string or boolean result is refused. nodesetval may still be null for an empty
    // set, which getNode treats as no match.
    if (xpathObj_.get()->type != XPATH_NODESET)
        TOVIX_THROW(tError_XPath_TypesMismatch) % asText(expr_.get()) % "nodeset";
    return xpathObj_.get()->nodesetval;
}

xmlNode* tXPathExpr::getNode() const {
    xmlNodeSet* nodes = getNodeSet();
    if (nodes && nodes->nodeNr > 0)
        return nodes->nodeTab[0];
    TOVIX_THROW(tError_XPath_CantEvaluate) % describeAt(asText(expr_.get()), xpathCtx_.get()->node);
}

XmlNode XmlNode::getNode(const std::string& expression, const NamespaceTable& namespaces) const {
    tXPathExpr expr(doc_, reinterpret_cast<const xmlChar*>(expression.c_str()), node_, namespaces);
    // A non-empty node set passes this check. A true non-node result also passes and then fails in
    // getNode with a type mismatch.
    if (!expr.selectsAnything())
        TOVIX_THROW(tError_XPath_CantEvaluate) % describeAt(expression, node_);
    return XmlNode(doc_, expr.getNode());
}

std::string XmlNode::getContent() const {
    // xmlNodeGetContent returns an allocated copy, which is copied into the string and freed; a
    // null result gives an empty string.
    xmlChar* content = xmlNodeGetContent(node_);
    if (!content)
        return {};
    std::string text = asText(content);
    qmtFreeXmlChar(content);
    return text;
}

} // namespace tovix

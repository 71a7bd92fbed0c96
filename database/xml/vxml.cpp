/*
 * Helpers over XmlDocument and XmlNode that turn boolean load and save failures into vexceptions
 * carrying the parser's reason, read attributes with a fallback in place of exceptions, and find
 * an element in a node list. vxmlFindElement goes through matches, which checks the node type, the
 * tag without case and the `name` attribute exactly, catching any DOM error so that one unreadable
 * item never aborts the search.
 */
#include "database/xml/vxml.h"

#include "runtime/format.h"
#include "runtime/vexception.h"

#include <cwctype>

namespace {

// Lengths are compared first, then each character after towlower; no other folding is done.
bool equalIgnoringCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    return true;
}

// A missing `name` attribute and an empty one both give "", so a search for "" matches elements
// without a name. Any DOM error counts as no name.
std::wstring nameAttribute(const XmlNode& item) {
    try {
        XmlNode attribute = item.attributes().getNamedItem(L"name");
        if (!attribute)
            return std::wstring();
        return attribute.nodeValue().value_or(std::wstring());
    } catch (const _com_error&) {
        return std::wstring();
    }
}

bool matches(const XmlNode& item, const std::wstring& tag, const std::wstring& value) {
    if (!item)
        return false;
    try {
        if (item.nodeType() != NODE_ELEMENT)
            return false;
        // An empty tag skips the tag test and accepts every element.
        if (!tag.empty() && !equalIgnoringCase(item.nodeName(), tag))
            return false;
    } catch (const _com_error&) {
        return false;
    }
    return nameAttribute(item) == value;
}

} // namespace

XmlDocument vxmlLoad(const std::wstring& path) {
    XmlDocument document;
    // Both flags must be set before load, which reads them while parsing.
    document.validateOnParse = true;
    document.resolveExternals = false;
    if (!document.load(path))
        throw vexception(document.parseError().reason + L" at load " + path,
                         VPLACE(L"", "vxmlLoad"));
    return document;
}

XmlDocument vxmlLoadXML(const std::wstring& text) {
    XmlDocument document;
    // Text is parsed with validateOnParse left at its default false, so a DTD in the text is not
    // validated.
    if (!document.loadXML(text))
        throw vexception(format(L"%s at load xml %s in line %d",
                                document.parseError().reason.c_str(), text.c_str(),
                                document.parseError().line),
                         VPLACE(L"", "vxmlLoadXML"));
    return document;
}

void vxmlSave(const XmlDocument& document, const std::wstring& path) {
    if (!document.save(path))
        throw vexception(L"Failed to save " + path, VPLACE(L"", "vxmlSave"));
}

std::wstring vxmlGetAttribute(const XmlElement& element, const std::wstring& name,
                              const std::wstring& defaultValue) {
    try {
        // A null handle (E_POINTER) and a non-element (E_FAIL) both fall back to defaultValue
        // here.
        return element.getAttribute(name).value_or(defaultValue);
    } catch (const _com_error&) {
        return defaultValue;
    }
}

void vxmlSetAttribute(const XmlElement& element, const std::wstring& name,
                      const std::wstring& value) {
    // Failures are not caught: a null element or an illegal character raises _com_error to the
    // caller.
    element.setAttribute(name, value);
}

XmlNode vxmlSelectSingleNode(const XmlNode& node, const std::wstring& xpath) {
    return node.selectSingleNode(xpath);
}

XmlElement vxmlFindElement(const XmlNodeList& list, const std::wstring& tag,
                           const std::wstring& value) {
    if (!list)
        return XmlElement();
    // The first match in list order wins; a repeated tag and name never reaches the later element.
    for (int i = 0; i < list.length(); ++i) {
        XmlNode item = list.item(i);
        if (matches(item, tag, value))
            return item;
    }
    return XmlElement();
}

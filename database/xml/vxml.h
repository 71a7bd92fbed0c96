// The DOM helpers the table machinery and the upgrade steps share: load and save with the
// parse error as a vexception, attributes with defaults, XPath selection and the search for
// an element by tag and `name` attribute.
#pragma once

#include "database/xml/xml_dom.h"

#include <string>

// Loads the file (validated against its DTD when it has one, nothing external resolved).
// Raises vexception: the parser's reason + " at load " + path.
XmlDocument vxmlLoad(const std::wstring& path);
// Raises vexception: "<reason> at load xml <text> in line <n>".
XmlDocument vxmlLoadXML(const std::wstring& text);
// Raises vexception "Failed to save " + path.
void vxmlSave(const XmlDocument& document, const std::wstring& path);

// The attribute's text; defaultValue when it is missing or the element cannot be read.
// Never raises.
std::wstring vxmlGetAttribute(const XmlElement& element, const std::wstring& name,
                              const std::wstring& defaultValue);
void vxmlSetAttribute(const XmlElement& element, const std::wstring& name,
                      const std::wstring& value);
// Null when nothing matches.
XmlNode vxmlSelectSingleNode(const XmlNode& node, const std::wstring& xpath);
// The first element of the list whose tag equals tag ignoring case (an empty tag accepts
// every element) and whose `name` attribute equals value exactly; null when none does or the
// list is null.
XmlElement vxmlFindElement(const XmlNodeList& list, const std::wstring& tag,
                           const std::wstring& value);

// The data documents of table re-creation and conversion: new empty table XML documents and
// the children of an element by tag.
#pragma once

#include "database/xml/xml_dom.h"

#include <functional>
#include <string>

// A new document holding only the root `tovixdb` with `version` "7.6".
XmlDocument newTableDocument();

// Calls each for every child element of parent whose name is tag, in document order.
void forEachChildElement(const XmlNode& parent, const wchar_t* tag,
                         const std::function<void(XmlElement)>& each);

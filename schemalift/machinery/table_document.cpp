#include "schemalift/machinery/table_document.h"

#include "database/xml/vxml.h"
#include "database/xml/xml_text.h"

#include <libxml/tree.h>

XmlDocument newTableDocument() {
    return vxmlLoadXML(L"<tovixdb version=\"7.6\"/>");
}

// Walks the tree directly: a list position would be looked up again after every change of any
// tree, which a conversion makes for every row.
void forEachChildElement(const XmlNode& parent, const wchar_t* tag,
                         const std::function<void(XmlElement)>& each) {
    if (!parent)
        com::raise(E_POINTER);
    const std::string name = dbxml::xmlFromWide(tag);
    for (xmlNode* child = parent.raw()->children; child != nullptr;) {
        xmlNode* next = child->next; // each may move the child elsewhere
        if (child->type == XML_ELEMENT_NODE && child->ns == nullptr &&
            xmlStrEqual(child->name, dbxml::asXml(name)))
            each(XmlElement(child));
        child = next;
    }
}

/*
 * Turns the XML parser's last recorded error into a wide-text reason and a line number, then
 * raises it as a COM failure whose description also names the document's path.
 */
#include "database/xml/xml_parser_errors.h"

#include "database/xml/com_object.h"
#include "database/xml/xml_text.h"
#include "runtime/format.h"

namespace dbxml {

ParserFailure parserFailure(xmlParserCtxtPtr context) {
    ParserFailure failure;
    const xmlError* error = context == nullptr ? nullptr : xmlCtxtGetLastError(context);
    // With no context, no recorded error or no message text, a generic reason is returned and the
    // line stays 0.
    if (error == nullptr || error->message == nullptr) {
        failure.reason = L"The document is not well-formed";
        return failure;
    }
    failure.reason = wideFromXml(reinterpret_cast<const xmlChar*>(error->message));
    // Strips every trailing line feed and carriage return, so the formatted description stays on
    // one line.
    while (!failure.reason.empty() &&
           (failure.reason.back() == L'\n' || failure.reason.back() == L'\r'))
        failure.reason.pop_back();
    failure.line = error->line;
    return failure;
}

void raiseParseError(xmlParserCtxtPtr context, const std::wstring& path) {
    const ParserFailure failure = parserFailure(context);
    com::setErrorDescription(
        format(L"%s in line %d of '%s'", failure.reason.c_str(), failure.line, path.c_str()));
    com::raise(E_FAIL);
}

} // namespace dbxml

// The parser's own account of why a document was refused.
#pragma once

#include <libxml/parser.h>

#include <string>

namespace dbxml {

struct ParserFailure {
    std::wstring reason; // the parser's message without its line break
    int line = 0;
};

ParserFailure parserFailure(xmlParserCtxtPtr context);

// Raises _com_error E_FAIL described by the reason, the line and the path.
[[noreturn]] void raiseParseError(xmlParserCtxtPtr context, const std::wstring& path);

} // namespace dbxml

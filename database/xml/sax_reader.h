// The SAX reader: parses a file and drives a content handler with the document's callbacks
// in document order. No network access, no external DTD, and no entity of the document is
// expanded (only the five predefined ones and character references are).
#pragma once

#include "database/xml/sax_interfaces.h"

#include <string>

namespace dbxml {

// Parses the file at path (Windows form or native). Raises _com_error: with the code the
// handler returned when a callback fails (the parse stops at that callback), with the file's
// open or read error, or with E_FAIL and the parser's reason and line for a document that is
// not well-formed.
void saxParseFile(const std::wstring& path, MSXML2::ISAXContentHandler& handler);

} // namespace dbxml

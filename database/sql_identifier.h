// Identifiers in MySQL statements.
#pragma once

#include <string>

// The name between backquotes, a backquote inside it doubled, so that no name can end the
// identifier early.
std::wstring backquoted(const std::wstring& name);

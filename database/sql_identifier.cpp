/*
 * Quotes a name in backquotes and doubles any backquote inside it: a`b becomes `a``b`.
 */
#include "database/sql_identifier.h"

std::wstring backquoted(const std::wstring& name) {
    std::wstring quoted = L"`";
    for (wchar_t c : name) {
        quoted += c;
        if (c == L'`')
            quoted += L'`';
    }
    return quoted + L"`";
}

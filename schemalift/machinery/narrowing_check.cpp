#include "schemalift/machinery/narrowing_check.h"

#include "database/sql_identifier.h"
#include "runtime/vexception.h"

#include <cwctype>
#include <optional>

namespace {

std::wstring lowered(const std::wstring& text) {
    std::wstring lower = text;
    for (auto& c : lower)
        c = static_cast<wchar_t>(std::towlower(c));
    return lower;
}

// The condition that picks the rows whose value of `column` does not fit the definition, or
// nothing for a definition that cannot narrow what the column holds.
std::optional<std::wstring> misfitCondition(const std::wstring& column,
                                            const std::wstring& definition) {
    const std::wstring lower = lowered(definition);
    size_t start = lower.find_first_not_of(L" \t");
    if (start == std::wstring::npos)
        return std::nullopt;
    const std::wstring name = backquoted(column);
    for (const wchar_t* type : {L"varchar(", L"char("}) {
        if (lower.compare(start, wcslen(type), type) != 0)
            continue;
        size_t digits = start + wcslen(type);
        size_t end = lower.find_first_not_of(L"0123456789", digits);
        if (end == digits || end == std::wstring::npos || lower[end] != L')')
            return std::nullopt;
        return L"CHAR_LENGTH(" + name + L") > " + lower.substr(digits, end - digits);
    }
    if (lower.compare(start, 5, L"enum(") != 0)
        return std::nullopt;
    // The list as the step wrote it, up to the parenthesis outside every quoted value.
    const size_t listStart = start + 5;
    wchar_t quote = 0;
    for (size_t i = listStart; i < definition.size(); ++i) {
        const wchar_t c = definition[i];
        if (quote) {
            if (c == L'\\')
                ++i;
            else if (c == quote)
                quote = 0;
        } else if (c == L'\'' || c == L'"') {
            quote = c;
        } else if (c == L')') {
            return name + L" IS NOT NULL AND " + name + L" NOT IN (" +
                   definition.substr(listStart, i - listStart) + L")";
        }
    }
    return std::nullopt;
}

} // namespace

void checkValuesFit(KDXDatabase& db, const std::wstring& table, const ColumnPairList& columns) {
    std::wstring misfits;
    for (const auto& [column, definition] : columns) {
        const auto condition = misfitCondition(column, definition);
        if (!condition)
            continue;
        std::wstring count;
        try {
            VRecordSet rows(db.provider()->query(L"SELECT COUNT(*) FROM " + backquoted(table) +
                                                 L" WHERE " + *condition));
            if (rows.next())
                count = rows.get(0);
        } catch (const vexception&) {
            continue; // the redefinition reports what the server has against it
        }
        if (!count.empty() && count != L"0")
            misfits += (misfits.empty() ? L"" : L", ") + backquoted(column) + L" (" + count +
                       (count == L"1" ? L" row" : L" rows") + L" not fitting " + definition + L")";
    }
    if (!misfits.empty())
        throw vexception(L"Table " + backquoted(table) +
                             L" keeps its columns: values would be cut or lost by the new "
                             L"definition of " +
                             misfits +
                             L". Shorten or correct these values, then run the "
                             L"upgrade again",
                         VPLACE(L"", "checkValuesFit"));
}

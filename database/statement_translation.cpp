/*
 * Rewrites the quoting of a MySQL-style statement for SQL Server or Jet. It makes one pass of
 * translateStatement under a rule table, then turns each doubled double quote in the result into
 * one.
 */
#include "database/statement_translation.h"

#include "database/ado_text.h"

namespace {

// The dot separator splits a backquoted name at each '.', so `db.t` becomes [db].[t]; texts in
// either quote become N'...'.
const std::vector<QuoteRule> kSqlServerRules = {
    {L'\'', L"N'", L'\'', L"'", true, 0},
    {L'"', L"N'", L'"', L"'", true, 0},
    {L'`', L"[", L'`', L"]", false, L'.'},
};

const std::vector<QuoteRule> kJetRules = {
    {L'\'', L"'", L'\'', L"'", true, 0},
    {L'"', L"'", L'"', L"'", true, 0},
    {L'`', L"[", L'`', L"]", false, 0},
};

} // namespace

std::wstring translateStatement(const std::wstring& statement,
                                const std::vector<QuoteRule>& rules) {
    std::wstring out;
    out.reserve(statement.size() + 16);
    // The rule of the run now open, or nullptr outside any run; it points into rules.
    const QuoteRule* active = nullptr;
    for (size_t i = 0; i < statement.size(); ++i) {
        const wchar_t unit = statement[i];
        if (!active) {
            // Outside a run, the first rule in order whose opening character matches starts the
            // run.
            for (const auto& rule : rules)
                if (rule.open == unit) {
                    active = &rule;
                    break;
                }
            if (active)
                out += active->openText;
            else
                out += unit;
            continue;
        }
        // Inside a run, only the active rule's separator and closing character are special; the
        // openers of other rules are copied as they are.
        if (active->separator != 0 && unit == active->separator) {
            out += active->closeText;
            out += unit;
            out += active->openText;
        } else if (unit == active->close) {
            // A doubled close such as '' inside '...' is copied both times and the run goes on;
            // without keepDoubledClose, the first close ends the run.
            if (active->keepDoubledClose && i + 1 < statement.size() &&
                statement[i + 1] == active->close) {
                out += unit;
                out += statement[++i];
            } else {
                out += active->closeText;
                active = nullptr;
            }
        } else {
            out += unit;
        }
    }
    return out;
}

std::wstring translateForMsSql(const std::wstring& statement) {
    return replaceAll(translateStatement(statement, kSqlServerRules), L"\"\"", L"\"");
}

std::wstring translateForJet(const std::wstring& statement) {
    return replaceAll(translateStatement(statement, kJetRules), L"\"\"", L"\"");
}

// The quoting of MySQL-style statements rewritten for SQL Server and Jet: texts in single or
// double quotes, identifiers in backquotes.
#pragma once

#include <string>
#include <vector>

// One kind of quoted run: the character that opens it and the text written instead, the same
// for the closing character; whether the closing character written twice stays inside the run;
// and a separator (0 for none) written inside the run as close text + separator + open text.
struct QuoteRule {
    wchar_t open;
    std::wstring openText;
    wchar_t close;
    std::wstring closeText;
    bool keepDoubledClose;
    wchar_t separator;
};

// One pass over the statement; the first rule whose opening character comes up starts a run.
// A run left open stays open.
std::wstring translateStatement(const std::wstring& statement, const std::vector<QuoteRule>& rules);
// Texts become N'...' and identifiers [...] (a "." inside one separates [db].[table]); then
// every doubled double quote becomes one.
std::wstring translateForMsSql(const std::wstring& statement);
// Texts become '...' and identifiers [...]; then every doubled double quote becomes one.
std::wstring translateForJet(const std::wstring& statement);

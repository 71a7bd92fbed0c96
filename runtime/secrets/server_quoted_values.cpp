#include "runtime/secrets/server_quoted_values.h"

#include "platform/text.h"
#include "runtime/secrets/logged_statement.h"
#include "runtime/secrets/sql_tokens.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <vector>

namespace secrets {
namespace {

// The words before a quoted name in the server's error texts: "for key 'name'", "for column
// 'c' at row 1", "Column 'c' cannot be null", "Field 'f' doesn't have a default value",
// "Table 't' doesn't exist", "for table 't', record '...'".
constexpr std::wstring_view kNameLeads[] = {L"key ",   L"column ", L"Column ",
                                            L"Field ", L"table ",  L"Table "};

// A value the server's error texts quote: the words before its opening quote and the text
// that starts at its closing quote. Where the server leaves that text out in some of its
// messages ("Truncated incorrect DOUBLE value: '...'" beside "Incorrect integer value: '...'
// for column `d`.`t`.`c` at row 1"), it counts only in a message that ends "at row <number>".
struct QuotedValue {
    std::wstring_view lead;
    std::wstring_view follower;
    bool endsAtRow;
};
constexpr QuotedValue kQuotedValues[] = {
    {L"Duplicate entry ", L"' for key ", false},
    {L" value: ", L"' for column ", true},
    {L" near ", L"' at line ", false},
    {L" record ", L"' would lead to ", false},
    // Names masked as values.
    {L"Unknown column ", L"' in '", false},
    {L"Unknown table ", L"' in ", false},
    {L"Column ", L"' in ", false},
    {L"Table ", L"' doesn't exist", false},
};

// The texts after a quoted name that make it one of the schema's, never a value of the statement:
// "for column 'c' at row 1", "Column 'c' cannot be null", "Field 'f' doesn't have a default
// value", "for table 't', record '...' would lead to a duplicate entry in table 'u', key 'k'".
constexpr std::wstring_view kSchemaNameFollowers[] = {L"' at row ", L"' cannot be null",
                                                      L"' doesn't have a default value",
                                                      L"', record '", L"', key '"};

// The server's words for the clause where it met a name: "Unknown column 'x' in 'where clause'".
// "Unknown column 'x' in 'WHERE'" in newer versions.
constexpr std::wstring_view kClauseWords[] = {L"where clause",
                                              L"field list",
                                              L"on clause",
                                              L"order clause",
                                              L"group statement",
                                              L"having clause",
                                              L"from clause",
                                              L"IN/ALL/ANY subquery",
                                              L"SELECT",
                                              L"UPDATE",
                                              L"DELETE",
                                              L"WHERE",
                                              L"ON",
                                              L"HAVING",
                                              L"ORDER BY",
                                              L"GROUP BY",
                                              L"SET",
                                              L"RETURNING"};

bool endsAtRow(std::wstring_view message) {
    const std::size_t digits = message.find_last_not_of(L"0123456789");
    return digits != std::wstring_view::npos && digits + 1 < message.size() &&
           message.substr(0, digits + 1).ends_with(L" at row ");
}

// A quote right after a letter or digit is an apostrophe ("doesn't"): the server opens a quote
// after a space.
bool inWord(std::wstring_view message, std::size_t quote) {
    if (quote == 0)
        return false;
    const wchar_t before = message[quote - 1];
    return (before >= L'a' && before <= L'z') || (before >= L'A' && before <= L'Z') ||
           (before >= L'0' && before <= L'9');
}

bool quotesName(std::wstring_view before) {
    return std::any_of(std::begin(kNameLeads), std::end(kNameLeads),
                       [before](std::wstring_view lead) { return before.ends_with(lead); });
}

// Where the value quoted at open ends: at the last place its known follower starts (a quote
// inside the value may be followed by the same words), else at the message's last quote, else
// at the message's end.
std::size_t valueEnd(std::wstring_view message, std::size_t open) {
    const std::wstring_view before = message.substr(0, open);
    for (const QuotedValue& value : kQuotedValues) {
        if (!before.ends_with(value.lead))
            continue;
        const std::size_t at = message.rfind(value.follower);
        if (at != std::wstring_view::npos && at > open && (!value.endsAtRow || endsAtRow(message)))
            return at;
    }
    const std::size_t lastQuote = message.rfind(L'\'');
    return lastQuote > open ? lastQuote : message.size();
}

// Where the last lead of either kind starts; npos when the text has none.
std::size_t lastErrorLeadAt(std::wstring_view text) {
    std::size_t last = std::wstring_view::npos;
    for (const std::wstring_view lead : {kServerErrorLead, kQueryErrorLead}) {
        const std::size_t at = text.rfind(lead);
        if (at != std::wstring_view::npos && (last == std::wstring_view::npos || at > last))
            last = at;
    }
    return last;
}

// The names of a shown statement: its words and quoted names, in UTF-8, read once asked for.
class StatementNames {
public:
    explicit StatementNames(std::wstring_view statement) : statement_(statement) {}
    bool has(std::wstring_view name) {
        if (!read_) {
            read_ = true;
            const std::string text = platform::wideToUtf8(statement_);
            SqlTokens tokens(text);
            for (SqlToken next = tokens.next(); !next.end; next = tokens.next())
                if (next.word || next.quote == '`' || next.quote == '"')
                    names_.push_back(std::move(next.text));
        }
        const std::string wanted = platform::wideToUtf8(name);
        return std::find(names_.begin(), names_.end(), wanted) != names_.end();
    }

private:
    std::wstring statement_;
    bool read_ = false;
    std::vector<std::string> names_;
};

// Whether the name quoted from open to close stays (see maskQuotedValues).
bool keepsName(std::wstring_view message, std::size_t open, std::size_t close,
               StatementNames& names) {
    if (message.substr(0, open).ends_with(L"key "))
        return true;
    const std::wstring_view after = message.substr(close);
    if (std::any_of(std::begin(kSchemaNameFollowers), std::end(kSchemaNameFollowers),
                    [after](std::wstring_view follower) { return after.starts_with(follower); }))
        return true;
    std::wstring_view name = message.substr(open + 1, close - open - 1);
    if (const std::size_t dot = name.rfind(L'.'); dot != std::wstring_view::npos)
        name.remove_prefix(dot + 1);
    return !name.empty() && names.has(name);
}

// The length of the server's words for a clause quoted at open after " in ", or 0.
std::size_t clauseWordsAt(std::wstring_view message, std::size_t open) {
    if (!message.substr(0, open).ends_with(L" in "))
        return 0;
    for (const std::wstring_view words : kClauseWords)
        if (message.substr(open + 1).starts_with(words) &&
            message.substr(open + 1 + words.size()).starts_with(L"'"))
            return words.size();
    return 0;
}

} // namespace

void maskQuotedValues(std::wstring& message, std::size_t serverText, std::wstring_view statement) {
    StatementNames names(statement);
    for (std::size_t open = message.find(L'\'', serverText); open != std::wstring::npos;
         open = message.find(L'\'', serverText)) {
        if (inWord(message, open)) {
            serverText = open + 1;
            continue;
        }
        if (quotesName(std::wstring_view(message).substr(0, open))) {
            const std::size_t close = message.find(L'\'', open + 1);
            if (close == std::wstring::npos)
                return;
            if (keepsName(message, open, close, names)) {
                serverText = close + 1;
                continue;
            }
        } else if (const std::size_t words = clauseWordsAt(message, open); words > 0) {
            serverText = open + words + 2;
            continue;
        }
        const std::size_t end = valueEnd(message, open);
        message.replace(open + 1, end - open - 1, L"*");
        serverText = open + 3; // past "'*'"
    }
}

void maskQuotedValues(std::wstring& message, std::size_t serverText) {
    const std::wstring_view before = std::wstring_view(message).substr(0, serverText);
    const std::size_t start = loggedStatementStart(before);
    const std::size_t end = lastErrorLeadAt(before);
    // Without either, no name of the statement is known.
    const std::wstring statement =
        start == std::wstring_view::npos || end == std::wstring_view::npos || end < start
            ? std::wstring()
            : std::wstring(before.substr(start, end - start));
    maskQuotedValues(message, serverText, statement);
}

std::size_t serverErrorLeadAt(std::string_view text) {
    static const std::string kLeads[] = {platform::wideToUtf8(kServerErrorLead),
                                         platform::wideToUtf8(kQueryErrorLead)};
    OpenQuote quote;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (quote.quote != 0) {
            quote.step(c);
            continue;
        }
        if (isSqlQuote(c)) {
            quote.quote = c;
            continue;
        }
        if (c == ':' &&
            std::any_of(std::begin(kLeads), std::end(kLeads), [text, at](const std::string& lead) {
                return text.substr(at).starts_with(lead);
            }))
            return at;
    }
    return std::string_view::npos;
}

std::string withServerQuotedValuesMasked(std::string_view line, std::size_t statementEnd) {
    const std::wstring statement = platform::utf8ToWide(line.substr(0, statementEnd));
    std::wstring text = statement + platform::utf8ToWide(line.substr(statementEnd));
    const std::wstring_view after = std::wstring_view(text).substr(statement.size());
    const std::size_t lead =
        after.starts_with(kServerErrorLead)
            ? kServerErrorLead.size()
            : (after.starts_with(kQueryErrorLead) ? kQueryErrorLead.size() : 0);
    const std::size_t colon = lead == 0 ? std::wstring::npos : after.find(L':', lead);
    if (colon == std::wstring::npos)
        return std::string(line);
    maskQuotedValues(text, statement.size() + colon + 1, statement);
    return platform::wideToUtf8(text);
}

} // namespace secrets

#include "runtime/secrets/server_quoted_values.h"

#include "platform/text.h"

#include <algorithm>
#include <iterator>
#include <string_view>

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
};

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

// Where the server's error number starts after the last lead of either kind; npos when the text
// has none.
std::size_t afterLastErrorLead(std::wstring_view text) {
    std::size_t after = std::wstring_view::npos;
    for (const std::wstring_view lead : {kServerErrorLead, kQueryErrorLead}) {
        const std::size_t at = text.rfind(lead);
        if (at != std::wstring_view::npos &&
            (after == std::wstring_view::npos || at + lead.size() > after))
            after = at + lead.size();
    }
    return after;
}

} // namespace

void maskQuotedValues(std::wstring& message, std::size_t serverText) {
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
            serverText = close + 1;
            continue;
        }
        const std::size_t end = valueEnd(message, open);
        message.replace(open + 1, end - open - 1, L"*");
        serverText = open + 3; // past "'*'"
    }
}

std::string withServerQuotedValuesMasked(std::string_view line) {
    // The leads are ASCII: most lines, which hold neither, are not converted.
    static const std::string kLeads[] = {platform::wideToUtf8(kServerErrorLead),
                                         platform::wideToUtf8(kQueryErrorLead)};
    if (std::none_of(std::begin(kLeads), std::end(kLeads), [line](const std::string& lead) {
            return line.find(lead) != std::string_view::npos;
        }))
        return std::string(line);
    std::wstring text = platform::utf8ToWide(line);
    const std::size_t number = afterLastErrorLead(text);
    if (number == std::wstring::npos)
        return std::string(line);
    const std::size_t colon = text.find(L':', number);
    if (colon == std::wstring::npos)
        return std::string(line);
    maskQuotedValues(text, colon + 1);
    return platform::wideToUtf8(text);
}

} // namespace secrets

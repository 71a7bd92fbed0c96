#include "database/server_error_secrets.h"

#include "database/binary_text.h"
#include "platform/text.h"

#include <algorithm>
#include <cwchar>
#include <string_view>

namespace dbtext {
namespace {

// The characters the server shows as they are in a text it quotes.
bool printable(wchar_t c) {
    return c >= 0x20 && c != 0x7F;
}

// The bytes as the server quotes bytes: printable ASCII as it is, anything else "\xNN".
std::wstring escapedBytes(std::string_view bytes) {
    static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<wchar_t>(byte);
        } else {
            text += L"\\x";
            text += kDigits[byte >> 4];
            text += kDigits[byte & 0xF];
        }
    }
    return text;
}

void addForm(std::wstring form, std::vector<std::wstring>& forms) {
    if (!form.empty() && std::find(forms.begin(), forms.end(), form) == forms.end())
        forms.push_back(std::move(form));
}

// The text with its control characters as the server quotes them: "\001F".
std::wstring withControlsShown(const std::wstring& text) {
    std::wstring shown;
    for (const wchar_t c : text) {
        if (printable(c)) {
            shown += c;
        } else {
            wchar_t code[8];
            std::swprintf(code, 8, L"\\%04X", static_cast<unsigned>(c));
            shown += code;
        }
    }
    return shown;
}

// Cuts out every place the form starts: the form whole, or up to the quote that ends a
// shortened one. The search goes on after the "*" put in, so it ends whatever the form holds.
void cutFormOut(std::wstring& message, const std::wstring& form) {
    if (form.empty())
        return;
    const std::wstring start = form.substr(0, 16);
    for (std::size_t at = message.find(start); at != std::wstring::npos;
         at = message.find(start, at + 1)) {
        std::size_t end = at + form.size();
        if (message.compare(at, form.size(), form) != 0) {
            // The closing quote comes after the start: a form that begins with a quote would
            // otherwise end where it starts.
            end = message.find(L'\'', at + start.size());
            if (end == std::wstring::npos)
                end = message.size();
        }
        message.replace(at, end - at, L"*");
    }
}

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

void appendTextSecretForms(const std::wstring& value, std::vector<std::wstring>& forms) {
    addForm(value, forms);
    addForm(withControlsShown(value), forms);
    addForm(escapedBytes(platform::wideToUtf8(value)), forms);
}

void appendBytesSecretForms(const std::wstring& written, std::string_view bytes,
                            std::vector<std::wstring>& forms) {
    addForm(written, forms);
    if (isUtf8(bytes)) {
        const std::wstring text = platform::utf8ToWide(bytes);
        addForm(text, forms);
        addForm(withControlsShown(text), forms);
    }
    addForm(escapedBytes(bytes), forms);
    const std::wstring literal = hexLiteral(bytes); // X'...'
    if (literal.size() > 3)
        addForm(literal.substr(2, literal.size() - 3), forms);
}

void cutSecretsOut(std::wstring& message, const std::wstring* firstForm,
                   const std::wstring* endForm) {
    for (const std::wstring* form = firstForm; form != endForm; ++form)
        cutFormOut(message, *form);
    // A key of several columns shortened a few characters into the secret: "'anna-S3c...'".
    for (std::size_t cut = message.find(L"...'"); cut != std::wstring::npos;
         cut = message.find(L"...'", cut + 1)) {
        for (const std::wstring* form = firstForm; form != endForm; ++form) {
            std::size_t shown = std::min(form->size(), cut);
            while (shown > 0 && message.compare(cut - shown, shown, *form, 0, shown) != 0)
                --shown;
            if (shown > 0) {
                message.replace(cut - shown, shown, L"*");
                cut -= shown - 1;
            }
        }
    }
    // A refused string quoted from its first bad byte: "'\xF0\x9F\x98\x80wo...'".
    for (std::size_t open = message.find(L"'\\x"); open != std::wstring::npos;
         open = message.find(L"'\\x", open + 1)) {
        std::size_t close = message.find(L'\'', open + 1);
        if (close == std::wstring::npos)
            close = message.size();
        std::wstring piece = message.substr(open + 1, close - open - 1);
        if (piece.size() >= 3 && piece.compare(piece.size() - 3, 3, L"...") == 0)
            piece.resize(piece.size() - 3);
        // DEL is shown as it is there, as "\x7F" in the forms.
        for (std::size_t del = piece.find(L'\x7F'); del != std::wstring::npos;
             del = piece.find(L'\x7F', del))
            piece.replace(del, 1, L"\\x7F");
        const bool secret = std::any_of(firstForm, endForm, [&piece](const std::wstring& form) {
            return form.find(piece) != std::wstring::npos;
        });
        if (secret)
            message.replace(open + 1, close - open - 1, L"*");
    }
}

} // namespace dbtext

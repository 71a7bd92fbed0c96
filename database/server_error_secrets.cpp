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

} // namespace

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

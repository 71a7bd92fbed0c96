/*
 * Judges from names whether a column, a setting name or a text may point at a secret.
 * isSecretColumn matches secret parts anywhere in a lowered name and short secret words only as
 * whole words; a fixed list of panel table columns is added for the two-argument form.
 * mayNameSecret is a quick scan of any text against marks built once from the same lists. The
 * setting helpers find a name/value column pair and accept short setting names whose last word is
 * a secret.
 */
#include "runtime/secrets/secret_names.h"

#include "platform/text.h"
#include "runtime/text_ops.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <type_traits>

namespace secrets {
namespace {

std::string lowerText(std::string_view text) {
    return toLowerCase(std::string(text));
}

bool isLetter(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

// Whether the lower-case name ends with the suffix after a separator or a capital ("limit_name",
// "paramName"); original is the name as written.
bool endsWithPart(std::string_view original, std::string_view lowered, std::string_view suffix) {
    // A name equal to the suffix is not a part of itself; the size check also keeps the index
    // before at valid.
    if (lowered.size() <= suffix.size() || lowered.substr(lowered.size() - suffix.size()) != suffix)
        return false;
    const std::size_t at = lowered.size() - suffix.size();
    // Example: in "paramName" with suffix "name", the letter before it is "m", but the original
    // "N" is upper case, so it matches; "username" fails both tests.
    return !isLetter(original[at - 1]) ||
           std::isupper(static_cast<unsigned char>(original[at])) != 0;
}

// What in a name marks a secret: a part anywhere in it, or a whole word of it.
constexpr std::array<std::string_view, 12> kSecretParts = {
    "password", "passwd", "pwd",     "passphrase",  "secret", "token",
    "hash",     "salt",   "privkey", "private_key", "apikey", "api_key"};
// In isSecretColumn these count only as whole words, so "keyboard" is not a secret column.
constexpr std::array<std::string_view, 4> kSecretWords = {"pass", "key", "pkey", "psk"};

// The columns of panel tables whose names do not tell that they hold secrets.
struct TableColumn {
    std::string_view table;
    std::string_view column;
};
constexpr std::array<TableColumn, 2> kSecretTableColumns = {{
    {"sessions", "sess_id"},
    {"sessions", "data"},
}};

} // namespace

bool isSecretColumn(std::string_view name) {
    // A column of names ("Key_name", "tokenName") holds what names a thing, not a secret.
    if (isSettingNameColumn(name))
        return false;
    const std::string lowered = lowerText(name);
    for (const auto part : kSecretParts)
        if (lowered.find(part) != std::string::npos)
            return true;
    // Words split at non-letters and where a lower-case letter meets a capital: "user_pass",
    // "sslKey".
    std::string word;
    // The loop runs one past the end so that the last word is checked too.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        const bool letter = i < name.size() && isLetter(name[i]);
        const bool capitalAfterLower = letter && i > 0 &&
                                       std::isupper(static_cast<unsigned char>(name[i])) &&
                                       std::islower(static_cast<unsigned char>(name[i - 1]));
        // A word ends at a non-letter or before a capital that follows a lower-case letter.
        // Example: "sslKey" gives "ssl" at the "K", then "key" at the end, which matches.
        if (!letter || capitalAfterLower) {
            if (std::find(kSecretWords.begin(), kSecretWords.end(), word) != kSecretWords.end())
                return true;
            word.clear();
        }
        if (letter)
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    }
    return false;
}

bool isSecretColumn(std::string_view table, std::string_view column) {
    if (isSecretColumn(column))
        return true;
    // The fixed pairs are compared in lower case, so "Sessions" with "DATA" matches as well.
    const std::string loweredTable = lowerText(table);
    const std::string loweredColumn = lowerText(column);
    return std::any_of(kSecretTableColumns.begin(), kSecretTableColumns.end(),
                       [&](const TableColumn& secret) {
                           return secret.table == loweredTable && secret.column == loweredColumn;
                       });
}

bool isSecretColumn(std::wstring_view table, std::wstring_view column) {
    // Wide names are judged by their UTF-8 form.
    return isSecretColumn(platform::wideToUtf8(table), platform::wideToUtf8(column));
}

namespace {

// What makes a secret's name, less what holds another of them ("password" holds "pass"), by
// first letter.
const std::array<std::vector<std::string_view>, 128>& secretMarks() {
    // Built once on first use; each list is indexed by its marks' first byte, which stays below
    // 128 for these ASCII marks.
    static const std::array<std::vector<std::string_view>, 128> kMarks = [] {
        std::vector<std::string_view> all(kSecretParts.begin(), kSecretParts.end());
        all.insert(all.end(), kSecretWords.begin(), kSecretWords.end());
        for (const auto& secret : kSecretTableColumns)
            all.push_back(secret.table);
        std::array<std::vector<std::string_view>, 128> marks;
        for (const auto mark : all) {
            auto& same = marks[static_cast<unsigned char>(mark[0])];
            // A mark that holds another is dropped, because the shorter one already matches
            // wherever it would: "password" goes for "pass", "apikey" for "key". The check on same
            // keeps out the second "sessions" from the table pairs.
            if (std::none_of(all.begin(), all.end(),
                             [mark](std::string_view other) {
                                 return other != mark && mark.find(other) != std::string_view::npos;
                             }) &&
                std::find(same.begin(), same.end(), mark) == same.end())
                same.push_back(mark);
        }
        return marks;
    }();
    return kMarks;
}

template <typename Char> bool holdsSecretMark(std::basic_string_view<Char> text) {
    const auto& marks = secretMarks();
    const auto lower = [](Char c) -> std::uint32_t {
        const auto unit = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Char>>(c));
        return unit >= 'A' && unit <= 'Z' ? unit - 'A' + 'a' : unit;
    };
    for (std::size_t at = 0; at < text.size(); ++at) {
        const std::uint32_t first = lower(text[at]);
        // A unit outside ASCII starts no mark and is skipped.
        if (first >= marks.size())
            continue;
        for (const auto mark : marks[first]) {
            if (text.size() - at < mark.size())
                continue;
            // The first unit already matched through the list's index, so the comparison starts at
            // the second.
            std::size_t i = 1;
            while (i < mark.size() && lower(text[at + i]) == static_cast<unsigned char>(mark[i]))
                ++i;
            if (i == mark.size())
                return true;
        }
    }
    return false;
}

} // namespace

bool mayNameSecret(std::string_view text) {
    return holdsSecretMark(text);
}

bool mayNameSecret(std::wstring_view text) {
    return holdsSecretMark(text);
}

bool isSecretSettingName(std::string_view text) {
    constexpr std::size_t kLongestName = 100;
    constexpr int kMostWords = 4;
    if (text.empty() || text.size() > kLongestName || text.front() == ' ' || text.back() == ' ')
        return false;
    // Words are counted by single spaces; any character other than a letter, digit, "_", "-" or
    // "." rejects the text.
    int words = 1;
    for (const char c : text) {
        if (c == ' ')
            ++words;
        else if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_' && c != '-' &&
                 c != '.')
            return false;
    }
    // With no space, rfind gives npos, and npos + 1 wraps to zero, so the whole text is judged.
    if (words > kMostWords)
        return false;
    // "System User Password", "SMTP password"; not "reset password page".
    return isSecretColumn(text.substr(text.rfind(' ') + 1));
}

// "Key_name" and "tokenName" qualify through the "name" part; "username" does not.
bool isSettingNameColumn(std::string_view column) {
    static constexpr std::array<std::string_view, 10> names = {
        "name",   "param",    "parameter", "element", "setting",
        "option", "property", "variable",  "var",     "attribute"};
    const std::string lowered = lowerText(column);
    return std::find(names.begin(), names.end(), lowered) != names.end() ||
           endsWithPart(column, lowered, "name");
}

bool isSettingValueColumn(std::string_view column) {
    const std::string lowered = lowerText(column);
    return lowered == "value" || lowered == "val" || endsWithPart(column, lowered, "value");
}

// Scans left to right: a name column seen before the first value column is kept (a later one
// replaces it), and the first value column ends the scan, counting only when a name came before
// it. Example: "id", "name", "value" gives name 1 and value 2.
SettingColumns findSettingColumns(const std::vector<std::string>& columns) {
    SettingColumns found;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (isSettingValueColumn(columns[i])) {
            if (found.name != kNoColumn)
                found.value = i;
            break;
        }
        if (isSettingNameColumn(columns[i]))
            found.name = i;
    }
    if (!found.found())
        found.name = kNoColumn;
    return found;
}

} // namespace secrets

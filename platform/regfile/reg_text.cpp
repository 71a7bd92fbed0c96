/*
 * Reads and writes the registry file's text form. parse splits the text into logical lines,
 * joining lines that end in a backslash, and then sends each one to applyKeyLine or
 * applyValueLine. The current key carries over from one line to the next, so a value line always
 * goes to the key of the last good [key] line. Data text is decoded by parseData into a type and
 * its stored bytes. serialize goes the other way: dataText picks the quoted form only when
 * parseData would give back the same bytes, and uses hex otherwise.
 */
#include "platform/regfile/reg_text.h"

#include "platform/text.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace regfile {
namespace {

// Also used as a prefix test on the first line, so text after it on that line is ignored.
constexpr const char* kHeader = "Windows Registry Editor Version 5.00";

// Leading spaces and tabs are dropped. Trailing ones are dropped too, along with a carriage
// return, which is what makes CRLF files read like LF ones. An all-blank line gives an empty
// string.
std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// Physical lines joined where a line ends with a backslash (hex data wrapped over lines); no
// other line of the syntax can end with one.
std::vector<std::pair<int, std::string>> logicalLines(std::string_view text) {
    std::vector<std::pair<int, std::string>> lines;
    bool continued = false;
    // Each logical line keeps the number of its first physical line. Error messages point there
    // even when the line was joined from several.
    int number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        // Lines are trimmed before joining, so the indent on a continued line disappears. For
        // example, "hex:de,ad,\" followed by "  be,ef" becomes "hex:de,ad,be,ef".
        std::string line = trim(text.substr(start, end - start));
        start = end + 1;
        ++number;
        if (continued)
            lines.back().second += line;
        else
            lines.emplace_back(number, line);
        std::string& joined = lines.back().second;
        continued = !joined.empty() && joined.back() == '\\';
        // The backslash is dropped, so the next physical line is appended directly after the
        // comma.
        if (continued)
            joined.pop_back();
    }
    return lines;
}

// A quoted text starting at pos ("\\" and "\"" escaped); pos ends after the closing quote.
bool parseQuoted(const std::string& line, std::size_t& pos, std::string& out) {
    if (pos >= line.size() || line[pos] != '"')
        return false;
    ++pos;
    out.clear();
    while (pos < line.size()) {
        const char c = line[pos++];
        if (c == '"')
            return true;
        if (c == '\\' && pos < line.size())
            out += line[pos++];
        else
            out += c;
    }
    return false;
}

std::string quote(const std::wstring& text) {
    std::string out = "\"";
    // Only backslash and quote need escaping. UTF-8 lead and continuation bytes are all 0x80 or
    // above, so they never match either one and pass through untouched.
    for (char c : platform::wideToUtf8(text)) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Up to maxDigits hex digits, at least one, and nothing else.
bool parseHexNumber(std::string_view digits, std::size_t maxDigits, std::uint32_t& number) {
    if (digits.empty() || digits.size() > maxDigits)
        return false;
    number = 0;
    for (char c : digits) {
        const int d = hexDigit(c);
        if (d < 0)
            return false;
        number = number * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
}

// Each byte is one or two hex digits, and commas separate them. Spaces and tabs are skipped
// anywhere. "de,ad" gives two bytes and "1" gives 0x01. "123" fails at its third digit, and an
// empty list between commas fails.
bool parseHexBytes(const std::string& text, std::vector<std::uint8_t>& out) {
    out.clear();
    int pending = -1;
    int digits = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t')
            continue;
        if (c == ',') {
            if (digits == 0)
                return false;
            out.push_back(static_cast<std::uint8_t>(pending));
            pending = -1;
            digits = 0;
            continue;
        }
        const int d = hexDigit(c);
        if (d < 0 || digits == 2)
            return false;
        pending = digits == 0 ? d : pending * 16 + d;
        ++digits;
    }
    if (digits > 0)
        out.push_back(static_cast<std::uint8_t>(pending));
    // Empty text gives no bytes and succeeds. That is how "hex:" stands for empty data. A trailing
    // comma, as in "01,", fails because bytes were read but no digit follows.
    return digits > 0 || out.empty();
}

// Appends the two-byte UTF-16 terminator, which the quoted text itself never contains.
std::vector<std::uint8_t> stringBytes(const std::wstring& text) {
    const std::string utf16 = platform::wideToUtf16leBytes(text);
    std::vector<std::uint8_t> bytes(utf16.begin(), utf16.end());
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

bool parseData(const std::string& text, Value& value) {
    // The closing quote must end the data. Anything after it makes the line malformed.
    if (!text.empty() && text.front() == '"') {
        std::size_t pos = 0;
        std::string s;
        if (!parseQuoted(text, pos, s) || pos != text.size())
            return false;
        value.type = kRegSz;
        value.data = stringBytes(platform::utf8ToWide(s));
        return true;
    }
    if (text.rfind("dword:", 0) == 0) {
        std::uint32_t number = 0;
        if (!parseHexNumber(std::string_view(text).substr(6), 8, number))
            return false;
        value.type = kRegDword;
        // Stored little-endian. For example, dword:0000002a gives 2a,00,00,00.
        value.data = {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
                      static_cast<std::uint8_t>(number >> 16),
                      static_cast<std::uint8_t>(number >> 24)};
        return true;
    }
    if (text.rfind("hex:", 0) == 0) {
        value.type = kRegBinary;
        return parseHexBytes(text.substr(4), value.data);
    }
    if (text.rfind("hex(", 0) == 0) {
        const auto close = text.find("):", 4);
        // The type goes straight into value.type, so hex(b) gives type 11. The bytes after "):"
        // are stored as given, without any check against the type. hex(4):01,00 therefore stays a
        // two-byte REG_DWORD.
        if (close == std::string::npos ||
            !parseHexNumber(std::string_view(text).substr(4, close - 4), 8, value.type))
            return false;
        return parseHexBytes(text.substr(close + 2), value.data);
    }
    return false;
}

// A REG_SZ value that reads back the same from a quoted text: whole UTF-16 units, one
// terminating null at the end and no other, no line breaks.
bool writableAsText(const Value& value, std::wstring& text) {
    const auto& d = value.data;
    // The data needs an even length and must end in two zero bytes.
    if (value.type != kRegSz || d.size() < 2 || d.size() % 2 != 0 || d[d.size() - 1] != 0 ||
        d[d.size() - 2] != 0)
        return false;
    const std::string utf16(d.begin(), d.end() - 2);
    text = platform::utf16leBytesToWide(utf16);
    // The explicit length of 3 keeps the null character in the search set; the literal alone would
    // end at it. A null, CR or LF inside the text could not be written inside a quoted line.
    if (text.find_first_of(std::wstring(L"\0\r\n", 3)) != std::wstring::npos)
        return false;
    // The round trip rejects any data whose conversion to wide text and back does not give the
    // same bytes.
    return stringBytes(text) == d;
}

std::string hexBytes(const std::vector<std::uint8_t>& data) {
    std::string out;
    char buffer[4];
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Four bytes hold ",xx" and its null. The output is lower case and never wrapped over
        // lines.
        std::snprintf(buffer, sizeof buffer, i == 0 ? "%02x" : ",%02x", data[i]);
        out += buffer;
    }
    return out;
}

// Forms are tried in order: quoted text, then dword for exactly four bytes, then hex: for
// REG_BINARY, and hex(type): for everything else. For example, a two-byte REG_DWORD of 01,02 is
// written as hex(4):01,02, and a REG_SZ with no terminator becomes hex(1):61,00.
std::string dataText(const Value& value) {
    std::wstring text;
    if (writableAsText(value, text))
        return quote(text);
    char buffer[32];
    if (value.type == kRegDword && value.data.size() == 4) {
        const std::uint32_t number = value.data[0] | value.data[1] << 8 | value.data[2] << 16 |
                                     static_cast<std::uint32_t>(value.data[3]) << 24;
        std::snprintf(buffer, sizeof buffer, "dword:%08x", number);
        return buffer;
    }
    if (value.type == kRegBinary)
        return "hex:" + hexBytes(value.data);
    // The type is written in lower-case hex without padding, so type 11 gives hex(b):.
    std::snprintf(buffer, sizeof buffer, "hex(%x):", value.type);
    return buffer + hexBytes(value.data);
}

bool validKeyPath(const std::wstring& path) {
    const auto parts = components(path);
    // The empty-parts test comes first, so path.back() is never reached on an empty path. Doubled
    // or trailing backslashes are rejected here, even though components would drop the empty parts
    // they make.
    return !parts.empty() && isRootKeyName(parts[0]) && path.find(L"\\\\") == std::wstring::npos &&
           path.back() != L'\\';
}

// One [key] or [-key] line: the key that value lines now go to (null after a removal), or
// false with what was expected.
bool applyKeyLine(const std::string& line, Hive& hive, Key*& current, std::string& expected) {
    // Cleared first so that, after a bad key line, the value lines that follow have no key and
    // fail.
    current = nullptr;
    if (line.back() != ']') {
        expected = "a key line ends with ']'";
        return false;
    }
    // A key line starts with '[', so line[1] exists whenever the size is above 1. The path lies
    // between "[-" or "[" and the final "]".
    const bool removal = line.size() > 1 && line[1] == '-';
    const std::wstring path =
        platform::utf8ToWide(line.substr(removal ? 2 : 1, line.size() - (removal ? 3 : 2)));
    if (!validKeyPath(path)) {
        expected = "a key path starts with a root key such as HKEY_LOCAL_MACHINE";
        return false;
    }
    if (removal) {
        // Removing a key that does not exist is not an error, so the result is ignored.
        hive.remove(path);
    } else {
        bool created;
        current = &hive.create(path, created);
    }
    return true;
}

// One "name"=data, @=data or "name"=- line of the current key, or false with what was
// expected.
bool applyValueLine(const std::string& line, Key* current, std::string& expected) {
    // The form is checked before the current key, so a line that is neither kind reports the form
    // and not the missing key.
    if (line[0] != '"' && line[0] != '@') {
        expected = "expected a [key] line or a \"value\"=data line";
        return false;
    }
    if (current == nullptr) {
        expected = "a value line follows a [key] line";
        return false;
    }
    std::size_t pos = 0;
    std::string name;
    if (line[0] == '@') {
        pos = 1;
    } else if (!parseQuoted(line, pos, name)) {
        expected = "a value name ends with '\"'";
        return false;
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
    if (pos >= line.size() || line[pos] != '=') {
        expected = "'=' follows the value name";
        return false;
    }
    // Data is trimmed, so spaces after '=' are allowed. A bare "-" means removal.
    const std::string data = trim(std::string_view(line).substr(pos + 1));
    const std::wstring wideName = platform::utf8ToWide(name);
    if (data == "-") {
        // Removing a value that is not there is accepted.
        current->removeValue(wideName);
        return true;
    }
    Value value;
    value.name = wideName;
    if (!parseData(data, value)) {
        expected = "data is \"text\", dword:, hex: or hex(type):";
        return false;
    }
    if (Value* existing = current->findValue(wideName))
        *existing = std::move(value);
    else
        current->values.push_back(std::move(value));
    return true;
}

} // namespace

bool parse(std::string_view text, Hive& hive, std::string* error) {
    // The UTF-8 byte-order mark is skipped before anything else, so the header test below sees the
    // header itself.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.remove_prefix(3);
    bool clean = true;
    Key* current = nullptr;
    bool first = true;
    for (const auto& [number, line] : logicalLines(text)) {
        if (line.empty() || line[0] == ';')
            continue;
        // The header is recognised only as the first line that is neither blank nor a comment.
        // Anywhere later, it fails as a malformed value line.
        const bool header = first && (line.rfind(kHeader, 0) == 0 || line == "REGEDIT4");
        first = false;
        if (header)
            continue;
        std::string expected;
        const bool applied = line[0] == '[' ? applyKeyLine(line, hive, current, expected)
                                            : applyValueLine(line, current, expected);
        // Only the first failure sets error, and parsing goes on. On success, error is left
        // unchanged.
        if (!applied && clean) {
            clean = false;
            if (error != nullptr)
                *error = "line " + std::to_string(number) + ": " + expected;
        }
    }
    return clean;
}

// Keys come in the map's case-folded order. A key with no values is still written as a bare [key]
// line, so it survives a round trip.
std::string serialize(const Hive& hive) {
    std::string text = std::string(kHeader) + "\n";
    for (const auto& [folded, key] : hive.keys()) {
        // A path with no backslash is a root key. Root keys always exist, so an empty one need not
        // be written.
        if (key.values.empty() && key.path.find(L'\\') == std::wstring::npos)
            continue; // a bare root key
        text += "\n[" + platform::wideToUtf8(key.path) + "]\n";
        for (const Value& value : key.values)
            text += (value.name.empty() ? std::string("@") : quote(value.name)) + "=" +
                    dataText(value) + "\n";
    }
    return text;
}

// An empty variable counts as unset. The variable is read on every call, so a change takes effect
// on the next call.
std::string filePath() {
    const char* path = std::getenv("TOVIX_REGISTRY");
    return path != nullptr && *path != 0 ? path : "/etc/tovix/registry.reg";
}

} // namespace regfile

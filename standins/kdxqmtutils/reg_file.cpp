/*
 * Scans .reg export text line by line for one key's section and collects its quoted string values.
 * Key paths are compared after lowercasing, expanding an HKLM root and dropping trailing
 * backslashes. Value names are compared case-insensitively through the map's ordering.
 */
#include "standins/kdxqmtutils/reg_file.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace kdxqmt {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "HKLM\..." and "HKEY_LOCAL_MACHINE\..." name the same key.
std::string canonicalKey(const std::string& path) {
    std::string key = lower(path);
    // For example, "HKLM\Software\X\" becomes "hkey_local_machine\software\x".
    const std::string shortRoot = "hklm\\";
    if (key.compare(0, shortRoot.size(), shortRoot) == 0)
        key = "hkey_local_machine\\" + key.substr(shortRoot.size());
    while (!key.empty() && key.back() == '\\') key.pop_back();
    return key;
}

// Reads a quoted .reg string starting at text[pos] == '"'; leaves pos after the closing quote.
std::optional<std::string> readQuoted(const std::string& text, size_t& pos) {
    if (pos >= text.size() || text[pos] != '"') return std::nullopt;
    std::string out;
    for (++pos; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c == '"') {
            ++pos;
            return out;
        }
        if (c == '\\' && pos + 1 < text.size()) c = text[++pos];
        out += c;
    }
    return std::nullopt;
}

}  // namespace

// Both names are lowercased on every comparison, so "PRODUCT_ROOT_D" and "product_root_d" are one
// map key.
bool NoCaseLess::operator()(const std::string& a, const std::string& b) const {
    return lower(a) < lower(b);
}

std::optional<StringValues> readKeyStrings(const std::string& content, const std::string& keyPath) {
    const std::string wanted = canonicalKey(keyPath);
    std::optional<StringValues> result;
    bool inKey = false;
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A UTF-8 byte order mark is removed from the start of any line, so it cannot hide a '['
        // or a quote.
        if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        if (!line.empty() && line.front() == '[') {
            const size_t close = line.rfind(']');
            // Without a closing bracket, the rest of the line is taken as the key name.
            const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            inKey = canonicalKey(name) == wanted;
            // The map is created at the first matching header, so a key with no string values
            // gives an empty map, not an empty optional. A key that appears in several sections
            // merges them, with later values replacing earlier ones.
            if (inKey && !result) result.emplace();
            continue;
        }
        if (!inKey) continue;
        size_t pos = 0;
        std::string valueName;
        // "@" names the key's default value, which is stored under the empty name.
        if (!line.empty() && line.front() == '@') {
            pos = 1;
        } else {
            auto name = readQuoted(line, pos);
            if (!name) continue;
            valueName = *name;
        }
        // Lines with no '=' after the name are skipped, such as continuation lines of hex data.
        if (pos >= line.size() || line[pos] != '=') continue;
        ++pos;
        auto value = readQuoted(line, pos);  // anything but a quoted string is another type
        // result is set here, because inKey only becomes true once the map has been created.
        if (value) (*result)[valueName] = *value;
    }
    return result;
}

}  // namespace kdxqmt

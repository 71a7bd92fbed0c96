#include "lm_lib/registry_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

std::string foldCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Reads a quoted text starting at text[pos] == '"'; `\\` and `\"` are escapes. On success
// pos is left after the closing quote.
std::optional<std::string> readQuoted(const std::string& text, std::size_t& pos) {
    if (pos >= text.size() || text[pos] != '"') return std::nullopt;
    std::string result;
    for (++pos; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '\\' && pos + 1 < text.size()) {
            result += text[++pos];
        } else if (c == '"') {
            ++pos;
            return result;
        } else {
            result += c;
        }
    }
    return std::nullopt;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// String types are stored as UTF-16LE in hex(2) and hex(7) data; the narrow reader sees
// them in the "ANSI code page", which is UTF-8 here.
std::vector<char> utf16leToUtf8(const std::vector<unsigned char>& bytes) {
    std::string out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::uint32_t unit = bytes[i] | (bytes[i + 1] << 8);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
            const std::uint32_t low = bytes[i + 2] | (bytes[i + 3] << 8);
            if (low >= 0xDC00 && low < 0xE000) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else {
                unit = 0xFFFD;
            }
        } else if (unit >= 0xD800 && unit < 0xE000) {
            unit = 0xFFFD;
        }
        appendUtf8(out, unit);
    }
    return {out.begin(), out.end()};
}

std::optional<std::vector<unsigned char>> parseHexBytes(const std::string& text) {
    std::vector<unsigned char> bytes;
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
        item = trim(item);
        if (item.empty()) continue;
        char* end = nullptr;
        const unsigned long value = std::strtoul(item.c_str(), &end, 16);
        if (*end != '\0' || value > 0xFF) return std::nullopt;
        bytes.push_back(static_cast<unsigned char>(value));
    }
    return bytes;
}

// The data part of a value line; nullopt for a deleted or unreadable value.
std::optional<std::vector<char>> parseData(const std::string& data) {
    if (!data.empty() && data[0] == '"') {
        std::size_t pos = 0;
        auto text = readQuoted(data, pos);
        if (!text) return std::nullopt;
        std::vector<char> bytes(text->begin(), text->end());
        bytes.push_back('\0');
        return bytes;
    }
    const std::string lower = foldCase(data);
    if (lower.rfind("dword:", 0) == 0) {
        char* end = nullptr;
        const std::string digits = trim(data.substr(6));
        const unsigned long value = std::strtoul(digits.c_str(), &end, 16);
        if (digits.empty() || *end != '\0') return std::nullopt;
        std::vector<char> bytes(4);
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        return bytes;
    }
    if (lower.rfind("hex", 0) == 0) {
        std::string kind;
        std::size_t colon = lower.find(':');
        if (colon == std::string::npos) return std::nullopt;
        if (lower[3] == '(') kind = lower.substr(4, lower.find(')') - 4);
        auto raw = parseHexBytes(data.substr(colon + 1));
        if (!raw) return std::nullopt;
        if (kind == "2" || kind == "7") return utf16leToUtf8(*raw);
        return std::vector<char>(raw->begin(), raw->end());
    }
    return std::nullopt;
}

std::string canonicalKey(std::string key) {
    key = foldCase(trim(key));
    static const std::string shortRoot = "hklm\\";
    if (key.rfind(shortRoot, 0) == 0) key = "hkey_local_machine\\" + key.substr(shortRoot.size());
    while (!key.empty() && key.back() == '\\') key.pop_back();
    return key;
}

}  // namespace

std::string registryFilePath() {
    const char* configured = std::getenv("TOVIX_REGISTRY");
    return configured != nullptr && *configured != '\0' ? configured : "/etc/tovix/registry.reg";
}

std::vector<char> readMachineRegistryValue(const std::string& subKey, const std::string& valueName) {
    std::ifstream file(registryFilePath(), std::ios::binary);
    if (!file) return {};
    const std::string wantedKey = canonicalKey("HKEY_LOCAL_MACHINE\\" + subKey);
    const std::string wantedName = foldCase(valueName);

    std::optional<std::vector<char>> found;
    bool inKey = false;
    std::string line;
    bool firstLine = true;
    while (std::getline(file, line)) {
        if (firstLine && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        firstLine = false;
        line = trim(line);
        // Hex data may continue over several lines, each but the last ending in '\'.
        while (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos) {
            std::string next;
            if (!std::getline(file, next)) break;
            line.pop_back();
            line += trim(next);
        }
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            const auto close = line.rfind(']');
            const std::string key = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            inKey = !key.empty() && key[0] != '-' && canonicalKey(key) == wantedKey;
            continue;
        }
        if (!inKey) continue;
        std::string name;
        std::size_t pos = 0;
        if (line[0] == '@') {
            pos = 1;
        } else {
            auto quoted = readQuoted(line, pos);
            if (!quoted) continue;
            name = *quoted;
        }
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
        if (pos >= line.size() || line[pos] != '=') continue;
        if (foldCase(name) != wantedName) continue;
        const std::string data = trim(line.substr(pos + 1));
        if (data == "-") {
            found.reset();
            continue;
        }
        if (auto bytes = parseData(data)) found = std::move(*bytes);
    }
    return found.value_or(std::vector<char>{});
}

#include "runtime/secrets/connection_string.h"

#include <array>

namespace secrets {
namespace {

template <typename Char> Char lowered(Char c) {
    return c >= Char('A') && c <= Char('Z') ? Char(c - Char('A') + Char('a')) : c;
}

// The length of the key ("pwd=", "password=") at position at, any case; 0 when none is.
template <typename Char> std::size_t keyAt(std::basic_string_view<Char> text, std::size_t at) {
    static constexpr std::array<std::string_view, 2> kKeys = {"pwd=", "password="};
    for (const std::string_view key : kKeys) {
        if (text.size() - at < key.size())
            continue;
        std::size_t i = 0;
        while (i < key.size() && lowered(text[at + i]) == Char(key[i]))
            ++i;
        if (i == key.size())
            return key.size();
    }
    return 0;
}

template <typename Char> bool opensPair(Char c) {
    return c == Char(';') || c == Char(' ') || c == Char('\t') || c == Char('\'') || c == Char('"');
}

template <typename Char>
std::size_t valueEnd(std::basic_string_view<Char> text, std::size_t start) {
    if (start < text.size() && text[start] == Char('{')) {
        const std::size_t close = text.find(Char('}'), start + 1);
        return close == std::basic_string_view<Char>::npos ? text.size() : close + 1;
    }
    std::size_t end = start;
    while (end < text.size() && text[end] != Char(';') &&
           !((text[end] == Char('\'') || text[end] == Char('"')) && text[end - 1] != Char('\\')))
        ++end;
    return end;
}

} // namespace

template <typename Char>
std::vector<std::pair<std::size_t, std::size_t>>
connectionStringPasswords(std::basic_string_view<Char> text) {
    std::vector<std::pair<std::size_t, std::size_t>> values;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const Char c = lowered(text[at]);
        if ((c != Char('p')) || (at > 0 && !opensPair(text[at - 1])))
            continue;
        const std::size_t key = keyAt(text, at);
        if (key == 0)
            continue;
        const std::size_t start = at + key;
        const std::size_t end = valueEnd(text, start);
        if (end > start)
            values.emplace_back(start, end);
        at = end > start ? end - 1 : start - 1;
    }
    return values;
}

template std::vector<std::pair<std::size_t, std::size_t>>
connectionStringPasswords<char>(std::string_view text);
template std::vector<std::pair<std::size_t, std::size_t>>
connectionStringPasswords<wchar_t>(std::wstring_view text);

} // namespace secrets

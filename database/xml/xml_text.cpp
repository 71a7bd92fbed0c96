#include "database/xml/xml_text.h"

#include "platform/text.h"

namespace dbxml {

std::wstring wideFromXml(const xmlChar* text) {
    return text == nullptr ? std::wstring()
                           : platform::utf8ToWide(reinterpret_cast<const char*>(text));
}

std::wstring wideFromXml(const xmlChar* text, int length) {
    return platform::utf8ToWide(
        std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(length)));
}

std::string xmlFromWide(std::wstring_view text) {
    return platform::wideToUtf8(text);
}

size_t findNonXmlCharacter(std::wstring_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<std::uint32_t>(text[i]);
        const bool allowed = (c >= 0x20 && c <= 0xD7FF) || c == 0x9 || c == 0xA || c == 0xD ||
                             (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
        if (!allowed)
            return i;
    }
    return std::wstring_view::npos;
}

} // namespace dbxml

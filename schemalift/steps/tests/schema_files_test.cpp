// The schema files, read in version order: a text column never goes back to a character set
// that holds fewer characters than an earlier file gave it. A panel that stored such a
// character after the earlier step could not pass the later one.
#include "database/xml/xml_dom.h"
#include "schemalift/machinery/narrowing_check.h"
#include "sysint/versions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// The version of a file named kdxdb_<version>.xml, with dots; none for other files.
std::optional<std::wstring> versionOfFile(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    const std::string prefix = "kdxdb_", suffix = ".xml";
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    std::string version = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    std::replace(version.begin(), version.end(), '_', '.');
    return std::wstring(version.begin(), version.end());
}

// How many bytes a character of the set may take: a set with fewer cannot hold every
// character of one with more. The tables' own default is the server's 3-byte utf8.
std::optional<int> widthOf(const std::wstring& charset) {
    static const std::map<std::wstring, int> widths = {
        {L"", 3}, {L"utf8", 3}, {L"utf8mb3", 3}, {L"utf8mb4", 4}, {L"latin1", 1}, {L"ascii", 1}};
    const auto found = widths.find(charset);
    if (found == widths.end())
        return std::nullopt;
    return found->second;
}

std::vector<XmlNode> childElements(XmlNode parent, const std::wstring& name) {
    std::vector<XmlNode> found;
    const XmlNodeList children = parent.childNodes();
    for (int i = 0; i < children.length(); ++i) {
        const XmlNode child = children.item(i);
        if (child.nodeType() == NODE_ELEMENT && child.nodeName() == name)
            found.push_back(child);
    }
    return found;
}

std::wstring lowered(std::wstring text) {
    for (auto& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

TEST(SchemaFiles, NoFileNarrowsTheCharacterSetAnEarlierOneGaveAColumn) {
    std::vector<std::pair<std::wstring, std::filesystem::path>> files;
    for (const auto& entry : std::filesystem::directory_iterator(PRODUCT_DB_DIR))
        if (const auto version = versionOfFile(entry.path()))
            files.emplace_back(*version, entry.path());
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return compareVersions(a.first, b.first) < 0; });
    ASSERT_GT(files.size(), 20u);

    struct Held {
        std::wstring charset;
        std::wstring file;
    };
    std::map<std::wstring, Held> held; // "table.column", lowered
    for (const auto& [version, path] : files) {
        XmlDocument document;
        ASSERT_TRUE(document.load(path.wstring())) << path;
        const std::wstring file = path.filename().wstring();
        for (const XmlNode table : childElements(document.documentElement(), L"table")) {
            const std::wstring tableName = table.getAttribute(L"name").value_or(L"");
            for (const XmlNode column : childElements(table, L"column")) {
                const std::wstring key =
                    lowered(tableName + L"." + column.getAttribute(L"name").value_or(L""));
                const std::wstring type = column.getAttribute(L"type").value_or(L"");
                if (!isTextDefinition(type)) {
                    held.erase(key);
                    continue;
                }
                const std::wstring charset = namedCharset(type);
                const auto width = widthOf(charset);
                ASSERT_TRUE(width) << file << " " << key << ": unknown character set " << charset;
                const auto before = held.find(key);
                if (before != held.end()) {
                    EXPECT_GE(*width, *widthOf(before->second.charset))
                        << key << " is " << (charset.empty() ? L"the table's utf8" : charset)
                        << " in " << file << " but " << before->second.charset << " in "
                        << before->second.file;
                }
                held[key] = Held{charset, file};
            }
        }
    }
}

} // namespace

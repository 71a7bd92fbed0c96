/*
 * Builds each panel table's column list from the schema files kdxdb_*.xml in the product's
 * admin\db folder. readSchemaColumns lists the files, orders them by the numbers in their names
 * with the newest first, and runs a SchemaReader over each into a table map of its own. The reader
 * gathers one table at a time and stores it at the table's end tag. Because both levels add with
 * emplace, the first definition met, which is the newest, is the one kept.
 */
#include "informer/schema_columns.h"

#include "database/xml/content_handler_wrapper.h"
#include "platform/com_error.h"
#include "platform/text.h"
#include "runtime/vexception.h"
#include "runtime/vfile_finder.h"
#include "runtime/vfilename.h"

#include <algorithm>
#include <cwctype>
#include <cxxabi.h>

namespace informer {
namespace {

using namespace std::string_view_literals;

// The numbers of "kdxdb_12_0_18.xml": {12, 0, 18}.
std::vector<unsigned long> versionOf(const std::wstring& fileName) {
    // Each run of digits becomes one number, so the vectors compare number by number: {12, 0, 18}
    // is greater than {12, 0, 9}, even though "9" sorts after "1" as text.
    std::vector<unsigned long> numbers;
    for (std::size_t at = 0; at < fileName.size();) {
        if (!std::iswdigit(fileName[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < fileName.size() && std::iswdigit(fileName[end]))
            ++end;
        numbers.push_back(std::wcstoul(fileName.substr(at, end - at).c_str(), nullptr, 10));
        at = end;
    }
    return numbers;
}

bool platformApplies(std::wstring_view platform) {
    // An element without a platform attribute applies everywhere.
    return platform.empty() || platform == L"WIN"sv;
}

std::string lowerUtf8(std::wstring_view text) {
    std::wstring lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), ::towlower);
    return platform::wideToUtf8(lowered);
}

class SchemaReader : public ContentHandlerWrapper {
public:
    explicit SchemaReader(TableColumns& tables) : tables_(tables) {}

    void startElement(const wchar_t*, int, const wchar_t* localName, int localLength,
                      const wchar_t*, int, ISAXAttributes* attributes) override {
        const std::wstring_view element(localName, static_cast<std::size_t>(localLength));
        const auto applies = [&] {
            return platformApplies(saxAttributeView(attributes, L"platform"sv));
        };
        // A table start resets the gathered names, so each table's lists hold only its own
        // elements.
        if (element == L"table"sv) {
            table_ = lowerUtf8(saxAttributeView(attributes, L"name"sv));
            tableApplies_ = applies();
            columns_.clear();
            fields_.clear();
        } else if (element == L"column"sv && tableApplies_ && applies()) {
            columns_.push_back(platform::wideToUtf8(saxAttributeView(attributes, L"name"sv)));
        } else if (element == L"field"sv && tableApplies_ && applies()) {
            const std::string name = platform::wideToUtf8(saxAttributeView(attributes, L"name"sv));
            // Fields repeat in every row that fills the table; each name is kept once, in the
            // order it was first met.
            if (std::find(fields_.begin(), fields_.end(), name) == fields_.end())
                fields_.push_back(name);
        }
    }

    void endElement(const wchar_t*, int, const wchar_t* localName, int localLength, const wchar_t*,
                    int) override {
        if (std::wstring_view(localName, static_cast<std::size_t>(localLength)) != L"table"sv ||
            !tableApplies_ || table_.empty())
            return;
        // A newer file read before this one keeps its definition.
        if (!columns_.empty())
            tables_.emplace(table_, columns_);
        else if (!fields_.empty())
            tables_.emplace(table_, fields_);
        // Clearing the name makes a stray closing tag, one without a new start, store nothing.
        table_.clear();
    }

private:
    TableColumns& tables_;
    std::string table_;
    bool tableApplies_ = false;
    std::vector<std::string> columns_;
    std::vector<std::string> fields_;
};

} // namespace

TableColumns readSchemaColumns(const std::wstring& productRoot, std::wstring& problems) {
    const std::wstring folder = VFileName::combine(productRoot, L"admin\\db");
    std::vector<std::wstring> files;
    try {
        VFileFinder finder;
        for (bool found = finder.first(VFileName::combine(folder, L"kdxdb_*.xml")); found;
             found = finder.next())
            if (!finder.isDirectory())
                files.push_back(finder.fileName());
    } catch (abi::__forced_unwind&) {
        // A forced unwind, used for thread cancellation, must pass through; only a vexception is
        // turned into a problem line.
        throw;
    } catch (const vexception& e) {
        problems += L"The schema files in " + folder + L" were not listed: " + e.message() + L"\n";
        return {};
    }
    // versionOf is recomputed for both names at each comparison.
    std::sort(files.begin(), files.end(), [](const std::wstring& a, const std::wstring& b) {
        return versionOf(a) > versionOf(b);
    });

    TableColumns tables;
    for (const auto& file : files) {
        const std::wstring path = VFileName::combine(folder, file);
        // The tables of a file take effect only when the whole file was read.
        TableColumns fromFile;
        SchemaReader reader(fromFile);
        try {
            reader.parseURL(path);
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (const vexception& e) {
            problems += L"The schema file " + path + L" was not read: " + e.message() + L"\n";
            continue;
        } catch (const _com_error& e) {
            problems += L"The schema file " + path + L" was not read: " +
                        std::wstring(e.ErrorMessage()) + L"\n";
            continue;
        }
        // emplace keeps any table already taken from a newer file.
        for (auto& [table, columns] : fromFile)
            tables.emplace(table, std::move(columns));
    }
    return tables;
}

} // namespace informer

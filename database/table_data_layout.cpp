#include "database/table_data_layout.h"

#include "database/xml/content_handler_wrapper.h"
#include "platform/com_error.h"
#include "platform/path_map.h"
#include "runtime/format.h"
#include "runtime/vexception.h"

namespace {

// The element each depth holds below the root (which may have any name).
constexpr std::wstring_view kLevels[] = {L"table", L"row", L"field"};
constexpr int kDeepest = 3;

} // namespace

void TableDataLayout::enter(std::wstring_view localName, int line) {
    const int depth = depth_++;
    if (depth == 0 || (depth <= kDeepest && localName == kLevels[depth - 1]))
        return;
    const bool known = localName == L"table" || localName == L"row" || localName == L"field";
    std::wstring problem;
    if (!known)
        problem = L"is not part of table data";
    else if (localName == L"row" && depth == 1)
        problem = L"stands outside a table";
    else if (localName == L"field" && depth < 3)
        problem = L"stands outside a row";
    else if (depth > kDeepest)
        problem = L"stands inside a field, which holds text only";
    else
        problem = format(L"stands inside a %s", std::wstring(kLevels[depth - 2]).c_str());
    const std::wstring where = line > 0 ? format(L" on line %d", line) : std::wstring();
    throw vexception(format(L"the element '%s'%s %s", std::wstring(localName).c_str(),
                            where.c_str(), problem.c_str()),
                     VPLACE(L"", "TableDataLayout::enter"));
}

void TableDataLayout::leave() {
    if (depth_ > 0)
        --depth_;
}

namespace {

// Reads a file to its end: with the layout of table data, or (for a schema) only well-formed.
class FileCheck : public ContentHandlerWrapper {
public:
    explicit FileCheck(bool dataLayout) : dataLayout_(dataLayout) {}

    void putDocumentLocator(ISAXLocator* locator) override { locator_ = locator; }
    void startElement(const wchar_t*, int, const wchar_t* localName, int localLength,
                      const wchar_t*, int, ISAXAttributes*) override {
        if (!dataLayout_)
            return;
        try {
            layout_.enter(std::wstring_view(localName, static_cast<size_t>(localLength)),
                          locator_ != nullptr ? locator_->lineNumber() : 0);
        } catch (const vexception& e) {
            problem_ = e.message();
            throw;
        }
    }
    void endElement(const wchar_t*, int, const wchar_t*, int, const wchar_t*, int) override {
        layout_.leave();
    }

    // What the layout refused, when it did.
    const std::wstring& problem() const { return problem_; }

private:
    bool dataLayout_;
    std::wstring problem_;
    ISAXLocator* locator_ = nullptr;
    TableDataLayout layout_;
};

void checkFile(const std::wstring& path, bool dataLayout, const wchar_t* kind) {
    std::wstring problem;
    FileCheck check(dataLayout);
    try {
        check.parseURL(path);
        return;
    } catch (const _com_error& e) {
        if (e.Error() != E_FAIL)
            throw; // the file cannot be read: the reader's error names it
        problem = e.Description();
    } catch (const vexception& e) {
        problem = check.problem().empty() ? e.message() : check.problem();
    }
    throw vexception(format(L"The %s file %S cannot be imported: %s; nothing was changed", kind,
                            platform::windowsToNativePath(path).c_str(), problem.c_str()),
                     VPLACE(L"", "checkTableDataFile"));
}

} // namespace

void checkTableDataFile(const std::wstring& path) {
    checkFile(path, true, L"data");
}

void checkSchemaFile(const std::wstring& path) {
    checkFile(path, false, L"schema");
}

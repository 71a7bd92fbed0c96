/*
 * Checks that a table data file has the layout the importer expects, or that a schema file is
 * well-formed, by reading the whole file through a SAX handler before an import changes anything.
 * FileCheck passes each element start to TableDataLayout::enter and each end to leave. enter keeps
 * a stack of open element kinds and throws when a kind cannot stand in the kind enclosing it.
 * checkFile turns a parse failure or a refused element into one vexception naming the file.
 */
#include "database/table_data_layout.h"

#include "database/xml/content_handler_wrapper.h"
#include "platform/com_error.h"
#include "platform/path_map.h"
#include "runtime/format.h"
#include "runtime/vexception.h"

namespace {

using Kind = TableDataLayout::Kind;

// Kinds are chosen by local name alone, in exact case; column and index share the Definition kind.
Kind kindOf(std::wstring_view name) {
    if (name == L"table")
        return Kind::Table;
    if (name == L"row")
        return Kind::Row;
    if (name == L"field")
        return Kind::Field;
    if (name == L"column" || name == L"index")
        return Kind::Definition;
    return Kind::Other;
}

// The kind each element may stand in: fields in rows; rows, and the columns and indexes of a
// table's definition, in tables; tables in the root.
Kind parentOf(Kind kind) {
    switch (kind) {
    case Kind::Field:
        return Kind::Row;
    case Kind::Row:
    case Kind::Definition:
        return Kind::Table;
    case Kind::Table:
        return Kind::Root;
    default:
        return Kind::Other;
    }
}

const wchar_t* nameOf(Kind kind) {
    switch (kind) {
    case Kind::Table:
        return L"table";
    case Kind::Row:
        return L"row";
    case Kind::Field:
        return L"field";
    case Kind::Definition:
        // These texts complete "stands inside a %s"; for example, a row inside a row gives "stands
        // inside a row".
        return L"column or index, which holds nothing";
    default:
        return L"element of no table data";
    }
}

} // namespace

void TableDataLayout::enter(std::wstring_view localName, int line) {
    // The first element opened is the root, whatever its name, and is never checked.
    if (open_.empty()) {
        open_.push_back(Kind::Root);
        return;
    }
    const Kind kind = kindOf(localName);
    const Kind parent = open_.back();
    // The kind goes on the stack before the check, so a refused element is still counted as open
    // for the matching leave().
    open_.push_back(kind);
    // For example, a field inside a row passes because parentOf(Field) is Row, while a field
    // directly inside a table fails with "stands outside a row".
    if (kind != Kind::Other && parentOf(kind) == parent)
        return;
    // The first matching case names the problem: an unknown element, then anything inside a field,
    // then a misplaced field, then anything outside a table.
    std::wstring problem;
    if (kind == Kind::Other)
        problem = L"is not part of table data";
    else if (parent == Kind::Field)
        problem = L"stands inside a field, which holds text only";
    else if (kind == Kind::Field)
        problem = L"stands outside a row";
    else if (parent == Kind::Root)
        problem = L"stands outside a table";
    else
        problem = format(L"stands inside a %s", nameOf(parent));
    // A line of 0 or less, as when no locator was set, leaves the line out of the message.
    const std::wstring where = line > 0 ? format(L" on line %d", line) : std::wstring();
    throw vexception(format(L"the element '%s'%s %s", std::wstring(localName).c_str(),
                            where.c_str(), problem.c_str()),
                     VPLACE(L"", "TableDataLayout::enter"));
}

void TableDataLayout::leave() {
    // Leaving with an empty stack does nothing.
    if (!open_.empty())
        open_.pop_back();
}

namespace {

// Reads a file to its end: with the layout of table data, or (for a schema) only well-formed.
class FileCheck : public ContentHandlerWrapper {
public:
    explicit FileCheck(bool dataLayout) : dataLayout_(dataLayout) {}

    void putDocumentLocator(ISAXLocator* locator) override { locator_ = locator; }
    void startElement(const wchar_t*, int, const wchar_t* localName, int localLength,
                      const wchar_t*, int, ISAXAttributes*) override {
        // For a schema, elements are not tracked; endElement still calls leave, which then meets
        // an empty stack and does nothing.
        if (!dataLayout_)
            return;
        try {
            // Without a locator the line is 0, which the message omits.
            layout_.enter(std::wstring_view(localName, static_cast<size_t>(localLength)),
                          locator_ != nullptr ? locator_->lineNumber() : 0);
        } catch (const vexception& e) {
            // The message is kept so that checkFile can report it in preference to that of the
            // exception that reaches it.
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
        // parseURL reads the file to its end; returning normally means every element passed.
        check.parseURL(path);
        return;
    } catch (const _com_error& e) {
        // E_FAIL is taken as a parse failure, and its description becomes the problem; any other
        // COM error goes on unchanged.
        if (e.Error() != E_FAIL)
            throw; // the file cannot be read: the reader's error names it
        problem = e.Description();
    } catch (const vexception& e) {
        problem = check.problem().empty() ? e.message() : check.problem();
    }
    // One message names the kind, the native path and the problem, and adds that nothing was
    // changed, since only reading took place.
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

// Stand-in of the registry tool: "reg query KEY /v NAME" and "reg export KEY FILE [/y]" over
// the registry file, as a 32-bit program sees it (HKLM\SOFTWARE is HKLM\SOFTWARE\WOW6432Node).
// Exports are written as the original writes them: UTF-16LE with a byte-order mark, CR LF.
#include "platform/errors.h"
#include "platform/regfile/reg_text.h"
#include "platform/registry.h"
#include "platform/registry_store.h"
#include "platform/text.h"
#include "standins/wintools/tool_support.h"

#include <cstdio>
#include <cwchar>
#include <fcntl.h>
#include <unistd.h>

namespace {

namespace store = platform::registry_store;
using wintools::fail;
using wintools::sameOption;

constexpr const wchar_t* kNotFound =
    L"ERROR: The system was unable to find the specified registry key or value.";

// The key's full path in the file: root names spelled out, the 32-bit view applied.
std::wstring storedPath(const std::wstring& key) {
    std::wstring path = key;
    const std::pair<const wchar_t*, const wchar_t*> roots[] = {{L"HKLM\\", L"HKEY_LOCAL_MACHINE\\"},
                                                               {L"HKCU\\", L"HKEY_CURRENT_USER\\"},
                                                               {L"HKCR\\", L"HKEY_CLASSES_ROOT\\"},
                                                               {L"HKU\\", L"HKEY_USERS\\"}};
    // Short roots are matched ignoring case and replaced by their long names. For example,
    // "hklm\Software\X" becomes "HKEY_LOCAL_MACHINE\Software\X" before view32 maps it into the
    // 32-bit view. A long root is left as it is.
    for (const auto& [shortName, longName] : roots)
        if (sameOption(path.substr(0, std::wcslen(shortName)), shortName))
            path = longName + path.substr(std::wcslen(shortName));
    return regfile::view32(path);
}

// The shown path for a stored one: the requested key in place of its stored form.
std::wstring shownPath(const std::wstring& stored, const std::wstring& storedKey,
                       const std::wstring& requested) {
    // Only the part past storedKey is kept. With stored "R\A\B", storedKey "R\A" and requested
    // "Q\A", the result is "Q\A\B".
    return requested + stored.substr(storedKey.size());
}

std::wstring valueText(const store::Value& value) {
    // The data is read as UTF-16 code units of two bytes each; an odd last byte is dropped.
    const std::u16string units(reinterpret_cast<const char16_t*>(value.data.data()),
                               value.data.size() / 2);
    switch (value.type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        std::wstring text = platform::utf16ToWide(units);
        // Only the text before the first NUL is shown, dropping the stored terminator.
        return text.substr(0, text.find(L'\0'));
    }
    case REG_DWORD: {
        DWORD number = 0;
        // Up to four bytes are joined little-endian: bytes 01 02 00 00 give 0x201.
        for (std::size_t i = 0; i < 4 && i < value.data.size(); ++i)
            number |= static_cast<DWORD>(value.data[i]) << (8 * i);
        wchar_t text[16];
        std::swprintf(text, 16, L"0x%x", number);
        return text;
    }
    default: {
        // Every other type, QWORD and multi-string included, is shown as upper-case hex pairs:
        // bytes AB 01 give "AB01".
        std::wstring text;
        for (BYTE b : value.data) {
            wchar_t pair[3];
            std::swprintf(pair, 3, L"%02X", b);
            text += pair;
        }
        return text;
    }
    }
}

const wchar_t* typeName(DWORD type) {
    switch (type) {
    case REG_SZ:
        return L"REG_SZ";
    case REG_EXPAND_SZ:
        return L"REG_EXPAND_SZ";
    case REG_DWORD:
        return L"REG_DWORD";
    case REG_QWORD:
        return L"REG_QWORD";
    case REG_MULTI_SZ:
        return L"REG_MULTI_SZ";
    // Any type not named here is shown as REG_BINARY.
    default:
        return L"REG_BINARY";
    }
}

int query(const std::vector<std::wstring>& arguments, const store::Hive& hive) {
    // The arguments must be exactly query, KEY, /v and NAME; /v is matched ignoring case.
    if (arguments.size() != 4 || !sameOption(arguments[2], L"/v"))
        return fail(L"ERROR: Invalid syntax.\nType \"REG QUERY /?\" for usage.", 1);
    const store::Key* key = hive.find(storedPath(arguments[1]));
    const store::Value* value = key != nullptr ? key->findValue(arguments[3]) : nullptr;
    // A missing key and a missing value give the same message.
    if (value == nullptr)
        return fail(kNotFound, 1);
    // The key is echoed as it was typed, not in its stored form.
    wintools::print(L"\n" + arguments[1] + L"\n    " + value->name + L"    " +
                    typeName(value->type) + L"    " + valueText(*value) + L"\n\n");
    return 0;
}

int exportKey(const std::vector<std::wstring>& arguments, const store::Hive& hive) {
    if (arguments.size() < 3)
        return fail(L"ERROR: Invalid syntax.\nType \"REG EXPORT /?\" for usage.", 1);
    // Without /y the file is opened with O_EXCL, so an existing file makes the export fail.
    const bool overwrite = arguments.size() > 3 && sameOption(arguments[3], L"/y");
    const std::wstring storedKey = storedPath(arguments[1]);
    if (!hive.exists(storedKey))
        return fail(kNotFound, 1);
    // This is the path written to the file. Only HKLM is spelled out here, other short roots stay
    // as typed, and trailing backslashes are dropped.
    const std::wstring requested = [&] {
        std::wstring key = arguments[1];
        if (sameOption(key.substr(0, 5), L"HKLM\\"))
            key = L"HKEY_LOCAL_MACHINE\\" + key.substr(5);
        while (!key.empty() && key.back() == L'\\')
            key.pop_back();
        return key;
    }();
    store::Hive exported;
    const std::wstring folded = regfile::foldCase(storedKey);
    for (const auto& [foldedPath, key] : hive.keys()) {
        // A key is taken when its folded path is the key itself or starts with it and a backslash,
        // so a key "A" does not take its sibling "AB".
        if (foldedPath != folded && foldedPath.rfind(folded + L"\\", 0) != 0)
            continue;
        bool created = false;
        // create also makes every missing parent of the shown path, which the filter below removes
        // again.
        exported.create(shownPath(key.path, storedKey, requested), created).values = key.values;
    }
    // The file names every key it holds; the parents the hive made on the way are left out.
    const std::string serialized = regfile::serialize(exported);
    const std::wstring foldedRequested = regfile::foldCase(requested);
    // Everything before the first section is kept as the file's head. Each section runs from one
    // "\n[" to the next, and its path lies between the "[" and the "]" that ends its first line.
    std::string kept = serialized.substr(0, serialized.find("\n["));
    for (std::size_t at = serialized.find("\n["); at != std::string::npos;) {
        const std::size_t next = serialized.find("\n[", at + 1);
        const std::string section = serialized.substr(at, next - at);
        const std::wstring path =
            regfile::foldCase(platform::utf8ToWide(section.substr(2, section.find("]\n") - 2)));
        if (path == foldedRequested || path.rfind(foldedRequested + L"\\", 0) == 0)
            kept += section;
        at = next;
    }
    std::string text;
    for (char c : kept) {
        if (c == '\n')
            text += '\r';
        text += c;
    }
    const std::string bytes = "\xFF\xFE" + platform::wideToUtf16leBytes(platform::utf8ToWide(text));
    const int flags =
        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | (overwrite ? 0 : O_EXCL);
    const int fd = ::open(wintools::nativePath(arguments[2]).c_str(), flags, 0666);
    if (fd < 0)
        return fail(
            L"ERROR: Unable to write to the file. There may be a disk or file system error.", 1);
    // A short write counts as a failure; the data is written in one call.
    const bool written =
        ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (::close(fd) != 0 || !written)
        return fail(
            L"ERROR: Unable to write to the file. There may be a disk or file system error.", 1);
    wintools::print(L"The operation completed successfully.\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // arguments[0] is the subcommand and arguments[1] the key.
    const auto arguments = wintools::expandedArguments(argc, argv);
    if (arguments.size() < 2)
        return fail(L"ERROR: Invalid syntax.", 1);
    std::shared_ptr<const store::Hive> hive;
    // The hive is read once and shared by both subcommands.
    if (store::read(hive) != ERROR_SUCCESS)
        return fail(L"ERROR: The registry cannot be read.", 1);
    if (sameOption(arguments[0], L"query"))
        return query(arguments, *hive);
    if (sameOption(arguments[0], L"export"))
        return exportKey(arguments, *hive);
    return fail(L"ERROR: Invalid syntax.", 1);
}

#include "platform/registry_store.h"

#include "platform/errors.h"
#include "platform/text.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::registry_store {
namespace {

constexpr DWORD kRegSz = 1;
constexpr DWORD kRegBinary = 3;
constexpr DWORD kRegDword = 4;

constexpr std::array<const wchar_t*, 5> kRootNames = {
    L"HKEY_CLASSES_ROOT", L"HKEY_CURRENT_USER", L"HKEY_LOCAL_MACHINE", L"HKEY_USERS",
    L"HKEY_CURRENT_CONFIG"};

constexpr const char* kHeader = "Windows Registry Editor Version 5.00";

} // namespace

std::vector<std::wstring> components(const std::wstring& path) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos)
            end = path.size();
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

namespace {

// ---- .reg text ------------------------------------------------------------------------------

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Physical lines joined where a line ends with a backslash (hex data wrapped over lines); no
// other line of the syntax can end with one.
std::vector<std::pair<int, std::string>> logicalLines(const std::string& text) {
    std::vector<std::pair<int, std::string>> lines;
    bool continued = false;
    int number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = trim(text.substr(start, end - start));
        start = end + 1;
        ++number;
        if (continued)
            lines.back().second += line;
        else
            lines.emplace_back(number, line);
        std::string& joined = lines.back().second;
        continued = !joined.empty() && joined.back() == '\\';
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
    for (char c : wideToUtf8(text)) {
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

bool parseHexBytes(const std::string& text, std::vector<BYTE>& out) {
    out.clear();
    int pending = -1;
    int digits = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t')
            continue;
        if (c == ',') {
            if (digits == 0)
                return false;
            out.push_back(static_cast<BYTE>(pending));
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
        out.push_back(static_cast<BYTE>(pending));
    return digits > 0 || out.empty();
}

std::vector<BYTE> stringBytes(const std::wstring& text) {
    const std::string utf16 = wideToUtf16leBytes(text);
    std::vector<BYTE> bytes(utf16.begin(), utf16.end());
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

bool parseData(const std::string& text, Value& value) {
    if (!text.empty() && text.front() == '"') {
        std::size_t pos = 0;
        std::string s;
        if (!parseQuoted(text, pos, s) || pos != text.size())
            return false;
        value.type = kRegSz;
        value.data = stringBytes(utf8ToWide(s));
        return true;
    }
    if (text.rfind("dword:", 0) == 0) {
        const std::string digits = text.substr(6);
        if (digits.empty() || digits.size() > 8)
            return false;
        DWORD number = 0;
        for (char c : digits) {
            const int d = hexDigit(c);
            if (d < 0)
                return false;
            number = number * 16 + static_cast<DWORD>(d);
        }
        value.type = kRegDword;
        value.data = {static_cast<BYTE>(number), static_cast<BYTE>(number >> 8),
                      static_cast<BYTE>(number >> 16), static_cast<BYTE>(number >> 24)};
        return true;
    }
    if (text.rfind("hex:", 0) == 0) {
        value.type = kRegBinary;
        return parseHexBytes(text.substr(4), value.data);
    }
    if (text.rfind("hex(", 0) == 0) {
        const auto close = text.find("):", 4);
        if (close == std::string::npos || close == 4 || close > 12)
            return false;
        DWORD type = 0;
        for (std::size_t i = 4; i < close; ++i) {
            const int d = hexDigit(text[i]);
            if (d < 0)
                return false;
            type = type * 16 + static_cast<DWORD>(d);
        }
        value.type = type;
        return parseHexBytes(text.substr(close + 2), value.data);
    }
    return false;
}

// A REG_SZ value that reads back the same from a quoted text: whole UTF-16 units, one
// terminating null at the end and no other, no line breaks.
bool writableAsText(const Value& value, std::wstring& text) {
    const auto& d = value.data;
    if (value.type != kRegSz || d.size() < 2 || d.size() % 2 != 0 || d[d.size() - 1] != 0 ||
        d[d.size() - 2] != 0)
        return false;
    const std::string utf16(d.begin(), d.end() - 2);
    text = utf16leBytesToWide(utf16);
    if (text.find_first_of(std::wstring(L"\0\r\n", 3)) != std::wstring::npos)
        return false;
    return stringBytes(text) == d;
}

std::string hexBytes(const std::vector<BYTE>& data) {
    std::string out;
    char buffer[4];
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, i == 0 ? "%02x" : ",%02x", data[i]);
        out += buffer;
    }
    return out;
}

std::string dataText(const Value& value) {
    std::wstring text;
    if (writableAsText(value, text))
        return quote(text);
    char buffer[32];
    if (value.type == kRegDword && value.data.size() == 4) {
        const DWORD number = value.data[0] | value.data[1] << 8 | value.data[2] << 16 |
                             static_cast<DWORD>(value.data[3]) << 24;
        std::snprintf(buffer, sizeof buffer, "dword:%08x", number);
        return buffer;
    }
    if (value.type == kRegBinary)
        return "hex:" + hexBytes(value.data);
    std::snprintf(buffer, sizeof buffer, "hex(%x):", value.type);
    return buffer + hexBytes(value.data);
}

bool validKeyPath(const std::wstring& path) {
    const auto parts = components(path);
    return !parts.empty() && isRootKeyName(parts[0]) && path.find(L"\\\\") == std::wstring::npos &&
           path.back() != L'\\';
}

// ---- the file -------------------------------------------------------------------------------

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    bool operator==(const Identity& o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

struct Cache {
    std::mutex lock;
    std::string path;
    Identity identity;
    std::shared_ptr<const Hive> hive;
};

Cache& cache() {
    static Cache* instance = new Cache; // outlives every static destructor that may log
    return *instance;
}

bool readAll(int fd, std::string& out) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

DWORD replaceFile(const std::string& path, const std::string& text) {
    struct stat existing;
    const mode_t mode = ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644;
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return errorFromErrno(errno, temporary.c_str());
    DWORD code = ERROR_SUCCESS;
    if (::fchmod(fd, mode) != 0 || !writeAll(fd, text) || ::fsync(fd) != 0)
        code = errorFromErrno(errno);
    if (::close(fd) != 0 && code == ERROR_SUCCESS)
        code = errorFromErrno(errno);
    if (code == ERROR_SUCCESS && ::rename(temporary.c_str(), path.c_str()) != 0)
        code = errorFromErrno(errno, path.c_str());
    if (code != ERROR_SUCCESS)
        ::unlink(temporary.c_str());
    return code;
}

class WriterLock {
public:
    explicit WriterLock(const std::string& path) {
        const std::string lockPath = path + ".lock";
        fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            code_ = errorFromErrno(errno, lockPath.c_str());
            return;
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                code_ = errorFromErrno(errno);
                return;
            }
        }
    }
    ~WriterLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;
    DWORD code() const { return code_; }

private:
    int fd_ = -1;
    DWORD code_ = ERROR_SUCCESS;
};

} // namespace

const Value* Key::findValue(const std::wstring& name) const {
    const std::wstring folded = foldCase(name);
    for (const Value& v : values)
        if (foldCase(v.name) == folded)
            return &v;
    return nullptr;
}

Value* Key::findValue(const std::wstring& name) {
    return const_cast<Value*>(static_cast<const Key*>(this)->findValue(name));
}

std::wstring foldCase(const std::wstring& text) {
    std::wstring folded = text;
    for (auto& c : folded)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return folded;
}

bool isRootKeyName(const std::wstring& name) {
    const std::wstring folded = foldCase(name);
    for (const wchar_t* root : kRootNames)
        if (folded == foldCase(root))
            return true;
    return false;
}

bool Hive::exists(const std::wstring& path) const {
    if (path.find(L'\\') == std::wstring::npos && isRootKeyName(path))
        return true;
    return find(path) != nullptr;
}

const Key* Hive::find(const std::wstring& path) const {
    const auto it = keys_.find(foldCase(path));
    return it == keys_.end() ? nullptr : &it->second;
}

Key* Hive::find(const std::wstring& path) {
    const auto it = keys_.find(foldCase(path));
    return it == keys_.end() ? nullptr : &it->second;
}

Key& Hive::create(const std::wstring& path, bool& created) {
    std::wstring prefix;
    Key* key = nullptr;
    created = false;
    for (const std::wstring& part : components(path)) {
        prefix += prefix.empty() ? part : L"\\" + part;
        const auto [it, inserted] = keys_.try_emplace(foldCase(prefix), Key{prefix, {}});
        key = &it->second;
        created = inserted;
    }
    return *key;
}

bool Hive::remove(const std::wstring& path) {
    const std::wstring folded = foldCase(path);
    const auto it = keys_.find(folded);
    if (it == keys_.end())
        return false;
    const std::wstring below = folded + L"\\";
    auto end = keys_.lower_bound(below);
    while (end != keys_.end() && end->first.compare(0, below.size(), below) == 0)
        ++end;
    keys_.erase(it, end);
    return true;
}

std::vector<std::wstring> Hive::subKeyNames(const std::wstring& path) const {
    const std::wstring below = foldCase(path) + L"\\";
    std::vector<std::wstring> names;
    for (auto it = keys_.lower_bound(below);
         it != keys_.end() && it->first.compare(0, below.size(), below) == 0; ++it) {
        if (it->first.find(L'\\', below.size()) == std::wstring::npos)
            names.push_back(it->second.path.substr(below.size()));
    }
    return names;
}

bool parse(const std::string& rawText, Hive& hive, std::string* error) {
    std::string text = rawText;
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);
    const auto fail = [&](int line, const std::string& what) {
        if (error != nullptr)
            *error = "line " + std::to_string(line) + ": " + what;
        return false;
    };
    Key* current = nullptr;
    bool first = true;
    for (const auto& [number, line] : logicalLines(text)) {
        if (line.empty() || line[0] == ';')
            continue;
        if (first && (line.rfind(kHeader, 0) == 0 || line == "REGEDIT4")) {
            first = false;
            continue;
        }
        first = false;
        if (line[0] == '[') {
            if (line.back() != ']')
                return fail(number, "a key line ends with ']'");
            const bool removal = line.size() > 1 && line[1] == '-';
            const std::wstring path = utf8ToWide(line.substr(removal ? 2 : 1,
                                                             line.size() - (removal ? 3 : 2)));
            if (!validKeyPath(path))
                return fail(number, "a key path starts with a root key such as HKEY_LOCAL_MACHINE");
            if (removal) {
                hive.remove(path);
                current = nullptr;
            } else {
                bool created;
                current = &hive.create(path, created);
            }
            continue;
        }
        if (line[0] != '"' && line[0] != '@')
            return fail(number, "expected a [key] line or a \"value\"=data line");
        if (current == nullptr)
            return fail(number, "a value line follows a [key] line");
        std::size_t pos = 0;
        std::string name;
        if (line[0] == '@')
            pos = 1;
        else if (!parseQuoted(line, pos, name))
            return fail(number, "a value name ends with '\"'");
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
            ++pos;
        if (pos >= line.size() || line[pos] != '=')
            return fail(number, "'=' follows the value name");
        const std::string data = trim(line.substr(pos + 1));
        const std::wstring wideName = utf8ToWide(name);
        if (data == "-") {
            std::erase_if(current->values, [&](const Value& v) {
                return foldCase(v.name) == foldCase(wideName);
            });
            continue;
        }
        Value value;
        value.name = wideName;
        if (!parseData(data, value))
            return fail(number, "data is \"text\", dword:, hex: or hex(type):");
        if (Value* existing = current->findValue(wideName))
            *existing = std::move(value);
        else
            current->values.push_back(std::move(value));
    }
    return true;
}

std::string serialize(const Hive& hive) {
    std::string text = std::string(kHeader) + "\n";
    for (const auto& [folded, key] : hive.keys()) {
        if (key.values.empty() && key.path.find(L'\\') == std::wstring::npos)
            continue; // a bare root key
        text += "\n[" + wideToUtf8(key.path) + "]\n";
        for (const Value& value : key.values)
            text += (value.name.empty() ? std::string("@") : quote(value.name)) + "=" +
                    dataText(value) + "\n";
    }
    return text;
}

std::string filePath() {
    const char* path = std::getenv("TOVIX_REGISTRY");
    return path != nullptr && *path != 0 ? path : "/etc/tovix/registry.reg";
}

DWORD read(std::shared_ptr<const Hive>& hive) {
    const std::string path = filePath();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            hive = std::make_shared<const Hive>();
            return ERROR_SUCCESS;
        }
        return errorFromErrno(errno, path.c_str());
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const DWORD code = errorFromErrno(errno);
        ::close(fd);
        return code;
    }
    const Identity identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    Cache& c = cache();
    {
        std::lock_guard guard(c.lock);
        if (c.hive && c.path == path && c.identity == identity) {
            hive = c.hive;
            ::close(fd);
            return ERROR_SUCCESS;
        }
    }
    std::string text;
    const bool complete = readAll(fd, text);
    const DWORD readCode = complete ? ERROR_SUCCESS : errorFromErrno(errno);
    ::close(fd);
    if (!complete)
        return readCode;
    auto parsed = std::make_shared<Hive>();
    if (!parse(text, *parsed, nullptr))
        return ERROR_BADDB;
    std::lock_guard guard(c.lock);
    c.path = path;
    c.identity = identity;
    c.hive = parsed;
    hive = std::move(parsed);
    return ERROR_SUCCESS;
}

DWORD update(const std::function<DWORD(Hive&, bool&)>& edit) {
    const std::string path = filePath();
    WriterLock lock(path);
    if (lock.code() != ERROR_SUCCESS)
        return lock.code();
    std::shared_ptr<const Hive> current;
    if (const DWORD code = read(current); code != ERROR_SUCCESS)
        return code;
    Hive copy = *current;
    bool changed = false;
    if (const DWORD code = edit(copy, changed); code != ERROR_SUCCESS || !changed)
        return code;
    return replaceFile(path, serialize(copy));
}

} // namespace platform::registry_store

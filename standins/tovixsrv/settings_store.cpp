#include "standins/tovixsrv/settings_store.h"

#include "platform/text.h"
#include "runtime/format.h"
#include "runtime/vexception.h"

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace tovixsrv {

namespace {

const char* const kSectionNames[] = {"settings", "passwords", "components"};

[[noreturn]] void fileError(const std::string& path, const wchar_t* what) {
    throw vexception(format(L"%s %S: %S", what, path.c_str(), std::strerror(errno)),
                     VPLACE(L"", "tovixsrv::SettingsStore"));
}

std::string render(const SettingsStore::Values* sections) {
    std::ostringstream out;
    for (int i = 0; i < 3; ++i) {
        out << '[' << kSectionNames[i] << "]\n";
        for (const auto& [name, value] : sections[i])
            out << platform::wideToUtf8(name) << '=' << platform::wideToUtf8(value) << '\n';
    }
    return out.str();
}

// Replaces the file by a new one of mode 0600.
void replaceFile(const std::string& path, const std::string& content) {
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        fileError(temporary, L"Unable to create");
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0) {
            ::close(fd);
            fileError(temporary, L"Unable to write");
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0)
        fileError(path, L"Unable to replace");
}

} // namespace

bool NoCaseLess::operator()(const std::wstring& a, const std::wstring& b) const {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = std::towlower(a[i]);
        const auto y = std::towlower(b[i]);
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

SettingsStore::SettingsStore(std::string path) : path_(std::move(path)) {
    std::ifstream in(path_);
    if (!in)
        fileError(path_, L"Unable to open the settings file");
    std::string line;
    int section = -1;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            section = -1;
            for (int i = 0; i < 3; ++i)
                if (line == std::string("[") + kSectionNames[i] + "]")
                    section = i;
            if (section < 0)
                throw vexception(format(L"%S line %d: unknown section %S; use [settings], "
                                        L"[passwords] or [components]",
                                        path_.c_str(), number, line.c_str()));
            continue;
        }
        const auto equals = line.find('=');
        if (section < 0 || equals == std::string::npos || equals == 0)
            throw vexception(format(L"%S line %d: expected name=value inside a section",
                                    path_.c_str(), number));
        sections_[section][platform::utf8ToWide(line.substr(0, equals))] =
            platform::utf8ToWide(line.substr(equals + 1));
    }
}

std::optional<std::wstring> SettingsStore::get(Section section, const std::wstring& name) const {
    std::lock_guard guard(lock_);
    const auto& values = sections_[static_cast<int>(section)];
    const auto it = values.find(name);
    if (it == values.end())
        return std::nullopt;
    return it->second;
}

void SettingsStore::set(Section section, const std::wstring& name, const std::wstring& value) {
    std::lock_guard guard(lock_);
    sections_[static_cast<int>(section)][name] = value;
    save();
}

void SettingsStore::save() const {
    replaceFile(path_, render(sections_));
}

void SettingsStore::write(const std::string& path, const Values& settings,
                          const Values& passwords, const Values& components) {
    const Values sections[3] = {settings, passwords, components};
    replaceFile(path, render(sections));
}

} // namespace tovixsrv

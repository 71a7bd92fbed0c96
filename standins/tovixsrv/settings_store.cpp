/*
 * Loads the settings file into sections_, one map of names to values per section, and into lines_,
 * which records every line in order. A save reproduces comments, blank lines and headers from
 * lines_ and renders each entry from its current value. set() changes a value under lock_, saves
 * the whole file through replaceFile, and restores the in-memory state if saving throws. write()
 * builds a fresh file of all three sections from the maps it is given.
 */
#include "standins/tovixsrv/settings_store.h"

#include "standins/tovixsrv/settings_line.h"

#include "runtime/format.h"
#include "runtime/vexception.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <unistd.h>

namespace tovixsrv {

namespace {

// The index into this array, Line::section and the index into sections_ follow one order: that of
// Section's cast values.
const char* const kSectionNames[] = {"settings", "passwords", "components"};

std::string header(int section) {
    return std::string("[") + kSectionNames[section] + "]";
}

[[noreturn]] void fileError(const std::string& path, const wchar_t* what) {
    throw vexception(format(L"%s %S: %S", what, path.c_str(), std::strerror(errno)),
                     VPLACE(L"", "tovixsrv::SettingsStore"));
}

// Replaces the file by a new one of mode 0600, written beside it under a name of its own.
void replaceFile(const std::string& path, const std::string& content) {
    std::string temporary = path + ".XXXXXX";
    // mkostemp creates the file with mode 0600 under a unique name in the same folder, so the
    // rename below replaces the file in one step.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        fileError(temporary, L"Unable to create");
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0) {
            // errno is saved around close and unlink so that the message reports the failed write.
            const int saved = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            errno = saved;
            fileError(temporary, L"Unable to write");
        }
        done += static_cast<std::size_t>(n);
    }
    // fsync comes before rename so the new name never points at unwritten content; on any failure
    // the temporary file is removed.
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        fileError(path, L"Unable to replace");
    }
}

} // namespace

bool NoCaseLess::operator()(const std::wstring& a, const std::wstring& b) const {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    // Names are compared letter by letter after towlower, then by length: Abc sorts before abcd,
    // and ABC and abc are equivalent.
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
    std::string text;
    int section = -1;
    for (int number = 1; std::getline(in, text); ++number) {
        // A trailing CR is dropped so CRLF files load; a save writes LF only.
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        if (text.empty() || text[0] == '#' || text[0] == ';') {
            // Comments and blank lines are kept verbatim with the current section, which is -1
            // before any header.
            lines_.push_back({text, section, std::nullopt});
            continue;
        }
        if (text[0] == '[') {
            section = -1;
            for (int i = 0; i < 3; ++i)
                if (text == header(i))
                    section = i;
            // Any bracketed line other than exactly [settings], [passwords] or [components] stops
            // the load.
            if (section < 0)
                throw vexception(format(L"%S line %d: unknown section %S; use [settings], "
                                        L"[passwords] or [components]",
                                        path_.c_str(), number, text.c_str()));
            lines_.push_back({text, section, std::nullopt});
            continue;
        }
        std::string problem;
        const auto entry = parseEntry(text, problem);
        if (section < 0 && entry)
            problem = "an entry outside a section";
        if (section < 0 || !entry)
            throw vexception(format(L"%S line %d: %S; expected name=value inside a section",
                                    path_.c_str(), number, problem.c_str()));
        // A duplicate name overwrites the earlier value while both lines stay in lines_. Entries
        // keep no text, because a save renders them afresh.
        sections_[section][entry->name] = entry->value;
        lines_.push_back({{}, section, entry->name});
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
    // A value the file does not take is not served either.
    const Values sectionsBefore[] = {sections_[0], sections_[1], sections_[2]};
    // Full copies are taken before the change so that a throw from saving puts the maps and the
    // line list back exactly.
    const std::vector<Line> linesBefore = lines_;
    try {
        store(section, name, value);
    } catch (...) {
        std::copy(std::begin(sectionsBefore), std::end(sectionsBefore), sections_);
        lines_ = linesBefore;
        throw;
    }
}

void SettingsStore::store(Section section, const std::wstring& name, const std::wstring& value) {
    const int index = static_cast<int>(section);
    const bool added = sections_[index].find(name) == sections_[index].end();
    sections_[index][name] = value;
    if (added) {
        // After the last line of the section, or in a new section at the end.
        auto at = lines_.end();
        // The insertion point is just after the section's last entry or header, ahead of any
        // trailing comments. With [settings], a, b, a comment and [passwords], a new setting lands
        // between b and the comment.
        for (auto it = lines_.begin(); it != lines_.end(); ++it)
            if (it->section == index && (it->name || it->text == header(index)))
                at = it + 1;
        // When the section has no header, one is appended at the end and the new entry follows it.
        if (at == lines_.end() && std::none_of(lines_.begin(), lines_.end(), [&](const Line& line) {
                return line.text == header(index);
            }))
            at = lines_.insert(at, {header(index), index, std::nullopt}) + 1;
        lines_.insert(at, {{}, index, name});
    }
    save();
}

void SettingsStore::save() const {
    std::string content;
    // written compares names with NoCaseLess, so only the first line of a name is rendered, with
    // the value now held in sections_.
    std::set<std::wstring, NoCaseLess> written[3];
    for (const Line& line : lines_) {
        if (!line.name) {
            content += line.text + '\n';
            continue;
        }
        // A name written twice in the file is written once, with its current value.
        if (!written[line.section].insert(*line.name).second)
            continue;
        const auto& values = sections_[line.section];
        const auto it = values.find(*line.name);
        content += renderEntry(it->first, it->second) + '\n';
    }
    replaceFile(path_, content);
}

void SettingsStore::write(const std::string& path, const Values& settings, const Values& passwords,
                          const Values& components) {
    // Unlike save(), this keeps no earlier content or comments: the sections come out in order,
    // each header followed by its map's entries.
    const Values* sections[3] = {&settings, &passwords, &components};
    std::string content;
    for (int i = 0; i < 3; ++i) {
        content += header(i) + '\n';
        for (const auto& [name, value] : *sections[i])
            content += renderEntry(name, value) + '\n';
    }
    replaceFile(path, content);
}

} // namespace tovixsrv

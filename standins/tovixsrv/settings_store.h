// The settings, passwords and component versions the management service serves, kept in a
// UTF-8 text file (mode 0600, since it holds passwords):
//
//     # comment
//     [settings]
//     PRODUCT_ROOT_D=/opt/tovix
//     [passwords]
//     pwd=...
//     [components]
//     iis=10.0.17763
//
// Names ignore case; the line syntax (quoting, escapes) is in settings_line.h. Changes are
// written back at once by replacing the file; comments, blank lines and the order of the
// entries stay as they were, and a new entry goes to the end of its section.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovixsrv {

struct NoCaseLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
};

class SettingsStore {
public:
    enum class Section { Settings, Passwords, Components };

    // Reads the file; raises a vexception naming the file and line when it cannot.
    explicit SettingsStore(std::string path);

    std::optional<std::wstring> get(Section section, const std::wstring& name) const;
    // Stores the value and rewrites the file.
    void set(Section section, const std::wstring& name, const std::wstring& value);

    // Writes a settings file (for the demo and the tests).
    using Values = std::map<std::wstring, std::wstring, NoCaseLess>;
    static void write(const std::string& path, const Values& settings, const Values& passwords,
                      const Values& components);

private:
    // A line of the file as read: kept text (a comment, a blank line, a section header) or the
    // entry of a section.
    struct Line {
        std::string text;
        int section = -1;
        std::optional<std::wstring> name;
    };

    // Sets the value and writes the file (set undoes it when the write fails).
    void store(Section section, const std::wstring& name, const std::wstring& value);
    void save() const;

    std::string path_;
    mutable std::mutex lock_;
    std::vector<Line> lines_;
    Values sections_[3];
};

} // namespace tovixsrv

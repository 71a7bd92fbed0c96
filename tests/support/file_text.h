// Whole files as bytes and the names a folder holds, for tests that plant files and check what a
// program left in them.
// Header-only; include it as "tests/support/file_text.h".
#pragma once

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace tovix::test {

// The file's bytes; "" when it cannot be read.
inline std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the file's bytes (following a link, as a plain write does).
inline void writeFileText(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The names the folder holds.
inline std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        found.insert(entry.path().filename().string());
    return found;
}

} // namespace tovix::test

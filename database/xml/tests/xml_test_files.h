// Files for the XML tests: a private folder and the helpers to write and read its files.
#pragma once

#include "platform/text.h"
#include "tests/support/scoped_registry.h"

#include <fstream>
#include <iterator>
#include <string>

namespace tovix::test {

class XmlFiles {
public:
    // Writes the bytes into a file of the folder; returns its path.
    std::wstring write(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir_.file(name), std::ios::binary) << bytes;
        return path(name);
    }
    std::wstring path(const std::string& name) const {
        return platform::utf8ToWide(dir_.file(name));
    }
    std::string read(const std::string& name) const {
        std::ifstream in(dir_.file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    ScopedTempDir dir_;
};

} // namespace tovix::test

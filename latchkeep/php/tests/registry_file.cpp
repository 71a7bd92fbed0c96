/*
 * Gives each test its own temporary folder and a registry.reg inside it, reached through
 * TOVIX_REGISTRY. The variable's earlier value is put back, and the folder is removed, when the
 * object is destroyed.
 */
#include "registry_file.h"

#include <boost/filesystem.hpp>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

RegistryFile::RegistryFile() {
    std::string pattern =
        (boost::filesystem::temp_directory_path() / "latchkeep-php-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so pattern afterwards holds the path of the created
    // folder.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    // The earlier value is kept so that the destructor restores it rather than unsetting a
    // variable the environment already had.
    if (const char* previous = std::getenv("TOVIX_REGISTRY")) {
        previous_ = previous;
        hadPrevious_ = true;
    }
    ::setenv("TOVIX_REGISTRY", (root_ + "/registry.reg").c_str(), 1);
    // Writing the header with no values makes the file exist from the start, so readers see a key
    // with nothing set.
    writeConfigValues("");
}

RegistryFile::~RegistryFile() {
    if (hadPrevious_)
        ::setenv("TOVIX_REGISTRY", previous_.c_str(), 1);
    else
        ::unsetenv("TOVIX_REGISTRY");
    boost::system::error_code ignored;
    boost::filesystem::remove_all(root_, ignored);
}

void RegistryFile::writeConfigValues(const std::string& valueLines) {
    // The stream truncates the file, so values from an earlier call are gone unless they are
    // passed again.
    std::ofstream(root_ + "/registry.reg")
        << "Windows Registry Editor Version 5.00\n\n"
        << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tovix\\KDX Config\\Config]\n"
        << valueLines;
}

// Test fixtures for code that reads the system's configuration from the environment: a private
// temporary folder, an environment variable set for a scope, and a registry file of its own
// (TOVIX_REGISTRY) per test. Header-only; include it as "tests/support/scoped_registry.h".
//
//   tovix::test::ScopedRegistry registry(R"(
//   [HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Tovix\KDX Config\Config]
//   "PRODUCT_ROOT_D"="C:\\Tovix"
//   "Debug"=dword:00000001
//   )");
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace tovix::test {

// A new folder under the system's temporary folder, removed with its contents at the end.
class ScopedTempDir {
public:
    ScopedTempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tovix-test-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a temporary folder from " + pattern);
        path_ = pattern;
    }
    ~ScopedTempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets (or, with nullopt, removes) an environment variable and restores it at the end.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str()))
            previous_ = old;
        apply(value);
    }
    ~ScopedEnv() { apply(previous_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void apply(const std::optional<std::string>& value) {
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

    std::string name_;
    std::optional<std::string> previous_;
};

// A registry file of the test's own: TOVIX_REGISTRY points at it for the scope. The text is
// in the .reg export syntax; the header line is added when it is missing.
class ScopedRegistry {
public:
    explicit ScopedRegistry(const std::string& text = "")
        : path_(dir_.file("registry.reg")), env_("TOVIX_REGISTRY", path_) {
        if (!text.empty())
            write(text);
    }

    const std::string& path() const { return path_; }
    const ScopedTempDir& dir() const { return dir_; }

    // Replaces the file (by rename, as the registry's writers do).
    void write(const std::string& text) const {
        const std::string header = "Windows Registry Editor Version 5.00";
        const std::string temporary = path_ + ".new";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            if (text.find(header) == std::string::npos)
                out << header << "\n";
            out << text;
        }
        std::filesystem::rename(temporary, path_);
    }

    // The file as it is now ("" when no one wrote it yet).
    std::string read() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    ScopedTempDir dir_;
    std::string path_;
    ScopedEnv env_;
};

} // namespace tovix::test

// Helpers shared by the dumpseal tests: a private temporary folder, file contents, the key
// fixtures, and the command line of the openssl tool.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "dumpseal/commons/error_kinds.h"

namespace dumpseal_test {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline void appendFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

inline std::string fixture(const std::string& name) {
    return readFile(fs::path(DUMPSEAL_FIXTURES) / name);
}

// Standard output of a shell command line (test code only; paths are our own temp paths).
inline std::string runCommand(const std::string& command, int* status = nullptr) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    const int rc = ::pclose(pipe);
    if (status)
        *status = rc;
    return output;
}

// A fresh folder per test, removed afterwards.
class TempDirTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("dumpseal-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

// The what() text of the traceable exception `action` throws, or "<no exception>".
template <class Action> std::string failureText(Action&& action) {
    try {
        action();
    } catch (const tovix::ExTraceable& e) {
        return std::string(e.std::runtime_error::what()) + ": " + e.what();
    }
    return "<no exception>";
}

} // namespace dumpseal_test

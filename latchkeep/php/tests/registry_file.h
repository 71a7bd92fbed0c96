#pragma once
// A private registry file and product root for one test: the file is named by TOVIX_REGISTRY
// for the test's length and removed with the folder afterwards.

#include <string>

class RegistryFile {
public:
    RegistryFile();
    ~RegistryFile();
    RegistryFile(const RegistryFile&) = delete;
    RegistryFile& operator=(const RegistryFile&) = delete;

    // Rewrites the configuration key with these "name"="value" string values.
    void writeConfigValues(const std::string& valueLines);
    const std::string& root() const { return root_; }

private:
    std::string root_;
    std::string previous_;
    bool hadPrevious_ = false;
};

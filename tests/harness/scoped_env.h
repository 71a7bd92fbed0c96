// Environment variables set (or removed) for one scope and restored afterwards.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tovix::test {

class ScopedEnv {
public:
    ScopedEnv() = default;
    // Sets name to value for the lifetime of the object.
    ScopedEnv(const std::string& name, const std::string& value) { set(name, value); }
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);

    struct Saved {
        std::string name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved_;
};

} // namespace tovix::test

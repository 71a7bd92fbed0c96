/*
 * Records each variable's prior value, or its absence, before set or unset changes it; the
 * destructor replays these records newest first.
 */
#include "tests/harness/scoped_env.h"

#include <cstdlib>

namespace tovix::test {

ScopedEnv::~ScopedEnv() {
    // Newest first matters when a name changed twice: its oldest record is replayed last, so the
    // value from before the first change comes back.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->value)
            ::setenv(it->name.c_str(), it->value->c_str(), 1);
        else
            ::unsetenv(it->name.c_str());
    }
}

void ScopedEnv::remember(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
}

} // namespace tovix::test

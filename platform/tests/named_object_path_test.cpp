#include "platform/named_object_path.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(NamedObjectPath, NamesBecomeFilesInTheRunFolderThatCannotLeaveIt) {
    ::setenv("TOVIX_RUN_DIR", "/run/x", 1);
    const struct {
        const char* name;
        const char* file;
    } cases[] = {
        {"Global\\LatchKeepMutex", "/run/x/mutex/LatchKeepMutex"},
        {"Local\\{A1-b2}:v_1.0", "/run/x/mutex/{A1-b2}:v_1.0"},
        {"Global\\lm mutex/..", "/run/x/mutex/lm%20mutex%2F.."},
        {"Global\\Global\\x", "/run/x/mutex/Global%5Cx"},
        {"plain", "/run/x/mutex/plain"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         "/run/x/mutex/Gr%C3%BC%C3%9Fe"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::namedObjectPath(c.name), c.file) << c.name;
    ::unsetenv("TOVIX_RUN_DIR");
    // With TOVIX_RUN_DIR unset, the run folder falls back to /run/tovix.
    EXPECT_EQ(platform::namedObjectPath("Global\\m"), "/run/tovix/mutex/m");
}

} // namespace

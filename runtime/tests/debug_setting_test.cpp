#include "runtime/log_manager.h"
#include "tests/support/scoped_registry.h"

#include <gtest/gtest.h>

namespace {

constexpr const char* kConfig =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix\\KDX Config\\Config]\n";

// The setting is read on the 1st, 17th, 33rd... call: after the first call, each block of 16
// calls ends with the one that reads the registry, and that call's answer is returned.
bool settledDebugSetting() {
    bool answer = false;
    for (int i = 0; i < 16; ++i)
        answer = isDebugLogEnabled();
    return answer;
}

TEST(DebugSetting, FollowsTheConfigurationKeyAndKeepsItsLastValueWhenRemoved) {
    tovix::test::ScopedRegistry registry(std::string(kConfig) + "\"Debug\"=dword:00000001\n");
    EXPECT_TRUE(isDebugLogEnabled()) << "the first call reads the registry";
    registry.write(std::string(kConfig) + "\"Debug\"=dword:00000000\n");
    EXPECT_FALSE(settledDebugSetting());
    registry.write(std::string(kConfig) + "\"Debug\"=dword:00000005\n");
    EXPECT_TRUE(settledDebugSetting());
    registry.write(kConfig); // absent: the cached value stays
    EXPECT_TRUE(settledDebugSetting());
    registry.write(std::string(kConfig) + "\"Debug\"=\"1\"\n"); // wrong type: a failed read
    EXPECT_FALSE(settledDebugSetting());
}

} // namespace

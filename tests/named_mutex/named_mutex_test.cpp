#include "lm_lib/shm_define.h"
#include "platform/errors.h"
#include "platform/named_object_path.h"
#include "platform/sync_objects.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The name holds characters the lock file's name must escape, so both sides have to agree on
// more than the plain case.
constexpr const char* kMutexValue = "Lock Engine/Mutex 1";
constexpr const wchar_t* kMutexName = L"Global\\Lock Engine/Mutex 1";

class NamedMutexAcrossComponents : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "named-mutex-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        ::setenv("TOVIX_RUN_DIR", (root_ / "run").c_str(), 1);
        ::setenv("TOVIX_REGISTRY", (root_ / "registry.reg").c_str(), 1);
        std::ofstream(root_ / "registry.reg")
            << "Windows Registry Editor Version 5.00\n\n"
            << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tovix\\KDX Config\\Config]\n"
            << "\"lmmutex\"=\"" << kMutexValue << "\"\n";
    }
    void TearDown() override {
        ::unsetenv("TOVIX_RUN_DIR");
        ::unsetenv("TOVIX_REGISTRY");
        fs::remove_all(root_);
    }

private:
    fs::path root_;
};

TEST_F(NamedMutexAcrossComponents, EachSideWaitsForTheOther) {
    // The product creates the mutex; the engine only opens it.
    const HANDLE mutex = CreateMutexW(nullptr, TRUE, kMutexName);
    ASSERT_NE(mutex, nullptr) << GetLastError();
    ASSERT_TRUE(fs::exists(platform::namedObjectPath("Global\\" + std::string(kMutexValue))));

    ShmDefine::NamedObjectMutex engine;
    EXPECT_FALSE(engine.try_lock()) << "the engine took a mutex a platform program holds";
    ASSERT_TRUE(ReleaseMutex(mutex));
    ASSERT_TRUE(engine.try_lock());

    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT)
        << "a platform program took the mutex the engine holds";
    engine.unlock();
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

} // namespace

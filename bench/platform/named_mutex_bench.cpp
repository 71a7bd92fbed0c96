// Nanoseconds per uncontended hold (take and give back) of one named mutex:
//   platform  WaitForSingleObject + ReleaseMutex on a handle of CreateMutexW
//   engine    the lock engine's NamedObjectMutex lock + unlock, the same lock file
// Each side first takes the mutex once (the per-process set-up), then times `holds` holds.
// The mutex lives in a private run folder and registry, made under `folder` (the system's
// temporary folder by default; /run is a tmpfs on a real machine, so /dev/shm shows that case)
// and removed at the end.

#include "lm_lib/shm_define.h"
#include "platform/errors.h"
#include "platform/sync_objects.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr const char* kMutexValue = "NamedMutexBench";
constexpr const wchar_t* kMutexName = L"Global\\NamedMutexBench";

template <typename Hold> double nsPerHold(long holds, Hold&& hold) {
    hold();
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < holds; ++i)
        hold();
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / static_cast<double>(holds);
}

} // namespace

int main(int argc, char** argv) {
    const long holds = argc > 1 ? std::atol(argv[1]) : 1'000'000;
    const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    std::string pattern = (folder / "named-mutex-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root = pattern;
    ::setenv("TOVIX_RUN_DIR", (root / "run").c_str(), 1);
    ::setenv("TOVIX_REGISTRY", (root / "registry.reg").c_str(), 1);
    std::ofstream(root / "registry.reg")
        << "Windows Registry Editor Version 5.00\n\n"
        << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tovix\\KDX Config\\Config]\n"
        << "\"lmmutex\"=\"" << kMutexValue << "\"\n";

    const HANDLE mutex = CreateMutexW(nullptr, FALSE, kMutexName);
    if (mutex == nullptr) {
        std::fprintf(stderr, "CreateMutexW failed: %lu\n",
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    bool failed = false;
    const double platformNs = nsPerHold(holds, [&] {
        const DWORD result = WaitForSingleObject(mutex, INFINITE);
        failed |= result != WAIT_OBJECT_0 || !ReleaseMutex(mutex);
    });
    CloseHandle(mutex);

    ShmDefine::NamedObjectMutex engine;
    const double engineNs = nsPerHold(holds, [&] {
        engine.lock();
        engine.unlock();
    });

    fs::remove_all(root);
    if (failed) {
        std::fprintf(stderr, "a hold of the platform's mutex failed\n");
        return 1;
    }
    std::printf("named mutex in %s, %ld uncontended holds\n", folder.c_str(), holds);
    std::printf("  platform  %8.1f ns per hold\n", platformNs);
    std::printf("  engine    %8.1f ns per hold\n", engineNs);
    return 0;
}

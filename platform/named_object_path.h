// Where the machine's named objects live: the run folder (TOVIX_RUN_DIR, default /run/tovix)
// and the lock file of a named mutex in its "mutex" folder. Header-only and free of the rest of
// the platform, so that a component that does not link the platform (the lock engine) opens
// the very file a platform program's CreateMutexW makes for the same name.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace platform {

// TOVIX_RUN_DIR, read on every call; /run/tovix when it is unset or empty.
inline std::string runDirectory() {
    const char* run = std::getenv("TOVIX_RUN_DIR");
    return run != nullptr && *run != '\0' ? run : "/run/tovix";
}

// The folder of the named mutexes' lock files (created on first use, mode 1777).
inline std::string namedObjectDirectory() {
    return runDirectory() + "/mutex";
}

// The name without its "Global\" or "Local\" namespace.
inline std::string_view withoutObjectNamespace(std::string_view name) {
    for (std::string_view prefix : {"Global\\", "Local\\"})
        if (name.substr(0, prefix.size()) == prefix)
            return name.substr(prefix.size());
    return name;
}

// The lock file of the named mutex called name (UTF-8, with or without its namespace): in
// namedObjectDirectory(), letters, digits and "{}-_.:" kept and every other byte written as
// %XX, so no name can reach outside the folder.
inline std::string namedObjectPath(std::string_view name) {
    std::string path = namedObjectDirectory() + "/";
    for (const char byte : withoutObjectNamespace(name)) {
        const auto c = static_cast<unsigned char>(byte);
        const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                           (c >= 'a' && c <= 'z') ||
                           std::string_view("{}-_.:").find(byte) != std::string_view::npos;
        if (plain) {
            path += byte;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            path += escaped;
        }
    }
    return path;
}

} // namespace platform

/*
 * Reads the Windows version through a Source and keeps one OsVersion per process behind a mutex.
 * The constructor asks the source for the version and, for a non-workstation reporting 6.2, asks
 * it to confirm 6.3 before correcting the fields. instance() builds the object from SystemSource
 * on its first call; replaceInstance swaps it.
 */
#include "runtime/os_version.h"

#include "platform/errors.h"
#include "runtime/vexception.h"

#include <mutex>

namespace {

class SystemSource : public OsVersion::Source {
public:
    BOOL getVersion(OSVERSIONINFOEXW* info) override { return GetVersionExW(info); }
    BOOL verifyVersion(OSVERSIONINFOEXW* info, DWORD typeMask, DWORDLONG conditionMask) override {
        return VerifyVersionInfoW(info, typeMask, conditionMask);
    }
};

struct Instance {
    std::mutex lock;
    std::unique_ptr<OsVersion> version;
};

Instance& process() {
    // Never deleted, so instance() keeps working while other statics are destroyed.
    static Instance* instance = new Instance; // used until the very end of the process
    return *instance;
}

} // namespace

OsVersion::OsVersion(Source& source) {
    info_.dwOSVersionInfoSize = sizeof info_;
    if (!source.getVersion(&info_))
        throwOsError(L"Unable to obtain system version", GetLastError(),
                     VPLACE(L"", "OsVersion::OsVersion"));
    if (info_.dwMajorVersion == 6 && info_.dwMinorVersion == 2 &&
        info_.wProductType != VER_NT_WORKSTATION) {
        OSVERSIONINFOEXW wanted{};
        wanted.dwOSVersionInfoSize = sizeof wanted;
        wanted.dwMajorVersion = 6;
        wanted.dwMinorVersion = 3;
        DWORDLONG condition = VerSetConditionMask(0, VER_MAJORVERSION, VER_EQUAL);
        condition = VerSetConditionMask(condition, VER_MINORVERSION, VER_EQUAL);
        // A true answer rewrites only the minor version and build; the major version stays 6.
        if (source.verifyVersion(&wanted, VER_MAJORVERSION | VER_MINORVERSION, condition)) {
            info_.dwMinorVersion = 3;
            info_.dwBuildNumber = 9600;
        }
    }
}

const OsVersion& OsVersion::instance() {
    Instance& p = process();
    std::lock_guard guard(p.lock);
    if (!p.version) {
        SystemSource system;
        p.version = std::make_unique<OsVersion>(system);
    }
    // The reference stays valid only until replaceInstance destroys this object.
    return *p.version;
}

void OsVersion::replaceInstance(std::unique_ptr<OsVersion> replacement) {
    Instance& p = process();
    std::lock_guard guard(p.lock);
    p.version = std::move(replacement);
}

// 6.2 and later count: 6.1 gives false, 6.2 and 10.0 give true.
bool OsVersion::isWindows8OrLater() const {
    return info_.dwMajorVersion > 6 || (info_.dwMajorVersion == 6 && info_.dwMinorVersion > 1);
}

// The running Windows version, read once per process. A server that reports 6.2 but is 6.3 is
// corrected to 6.3 build 9600.
#pragma once

#include "platform/os_version.h"

#include <memory>

class OsVersion {
public:
    // Where the version comes from: the system, or a test's stand-in.
    class Source {
    public:
        virtual ~Source() = default;
        virtual BOOL getVersion(OSVERSIONINFOEXW* info) = 0;
        virtual BOOL verifyVersion(OSVERSIONINFOEXW* info, DWORD typeMask,
                                   DWORDLONG conditionMask) = 0;
    };

    // Reads and corrects the version; raises when the source cannot tell it.
    explicit OsVersion(Source& source);

    // The process's instance, built from the system on the first call.
    static const OsVersion& instance();
    // Puts another instance in place of the process's one (null: the system's again, read
    // afresh on the next call); for tests of the code that asks.
    static void replaceInstance(std::unique_ptr<OsVersion> replacement);

    bool isWindows8OrLater() const;
    const OSVERSIONINFOEXW& info() const { return info_; }

private:
    OSVERSIONINFOEXW info_{};
};

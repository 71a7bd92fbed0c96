// Changing the DACL of existing objects: full access to the interactive window station and
// desktop for the user of a new child process, and taking over a file so that it can be
// deleted. Failures raise through RunTime::throwError.
#pragma once

#include "platform/security_types.h"
#include "runtime/acl.h"

#include <string>

namespace RunTime {

// The window station a child process gets (opened with WRITE_DAC | READ_CONTROL) and its name,
// which the messages show.
struct WindowStationHolder {
    HWINSTA handle = nullptr;
    std::wstring name;
};

struct DesktopHolder {
    HDESK handle = nullptr;
};

// Give sid full access unless one of its allow ACEs already does. The window station's DACL
// read is tried six times, 200 ms apart.
void allowOnWindowStation(const WindowStationHolder& station, PSID sid);
void allowOnDesktop(const DesktopHolder& desktop, PSID sid);

// The DACL of a named object; a null DACL comes back as defaultEveryoneAcl().
Acl namedObjectDacl(const std::wstring& name, SE_OBJECT_TYPE type);
// Writes acl, without its unmapped SIDs, as the protected DACL of the object; a refused write
// is tried once more after taking ownership.
void setNamedObjectDacl(const std::wstring& name, SE_OBJECT_TYPE type, PACL acl);
// Makes the current token's owner SID the object's owner (with SeTakeOwnershipPrivilege enabled
// when the token holds it).
void takeOwnership(const std::wstring& name, SE_OBJECT_TYPE type);
// Takes ownership, then rewrites the DACL: normalised, without the deny ACEs of the current
// token, with allow ACEs of access for the owner and LocalSystem.
void takeOwnershipAndGrantAccess(const std::wstring& name, SE_OBJECT_TYPE type, ACCESS_MASK access);
// A copy without the deny ACEs of the current token's groups, user, owner and LocalSystem.
Acl removeTokenDenyAces(PACL acl);

// The pause between window-station attempts; tests replace it. The default is cancelableSleep,
// so a cancellation queued to the thread ends the wait.
using RetrySleep = void (*)(DWORD milliseconds);
RetrySleep setWindowStationRetrySleep(RetrySleep sleep);

} // namespace RunTime

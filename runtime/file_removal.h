// Deleting files with take-over of their security, an optional detour through the volume's
// recycler folder and bounded retries; the system temporary folder and the product's private
// temporary files.
#pragma once

#include "platform/held_folder.h"
#include "platform/win_types.h"
#include "runtime/object_access.h"

#include <string>

// Deletes path. With resetSecurity a refused delete takes the file over (owner, DACL allowing
// DELETE and FILE_WRITE_ATTRIBUTES, read-only cleared) and tries again; then up to retries more
// attempts follow, each after delayMs. With viaRecycler the file is first moved into the
// recycler folder under a new name and deleted there. A missing file counts as removed; a file
// that stays raises.
void removeFile(const std::wstring& path, bool resetSecurity, bool viaRecycler, int retries,
                DWORD delayMs);
// The pause before each retry of removeFile (Sleep); tests replace it. Returns the previous one.
RunTime::RetrySleep setFileRemovalRetrySleep(RunTime::RetrySleep sleep);

// "Recycler\{86066D57-9347-46a7-B4DB-971D9EF36D29}" in the root of path, created when missing.
std::wstring recyclerDirectory(const std::wstring& path);

// The system temporary folder (with its trailing backslash), created when missing: only for the
// current user, Administrators and LocalSystem.
std::wstring tempPath();

// The product's private temporary folder, PRODUCT_ROOT_D\PrivateTemp, made 0700 when missing
// after the product root's path is checked (see platform::HeldFolder; a refusal raises naming the
// folder and its owner): it must be the user's, and one that other users may write is refused,
// sticky or not. tempPath() itself, checked the same way (it may be root's, and sticky), only
// when no product root is configured, and an empty product root raises. Files in it are found
// again by name after a crash, unlike those of the system temporary folder.
std::wstring privateTempFolder();
// The same folder held by descriptor, for files made, renamed and removed inside it.
platform::HeldFolder heldPrivateTempFolder();

// A new empty file in privateTempFolder().
std::wstring privateTempFileName();

// The path as this machine names it (/srv/.../PrivateTemp/...), for messages that send the user
// to a file.
std::wstring nativePathText(const std::wstring& path);

// Removes the file named when the guard ends; never raises.
class TempFileGuard {
public:
    explicit TempFileGuard(std::wstring name) : name(std::move(name)) {}
    ~TempFileGuard() noexcept(false);
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;

    std::wstring name;
};

#include "runtime/file_removal.h"

#include "platform/errors.h"
#include "platform/file_removal.h"
#include "platform/files.h"
#include "platform/held_folder.h"
#include "platform/path_map.h"
#include "platform/text.h"
#include "platform/thread_object.h"
#include "runtime/file_helpers.h"
#include "runtime/object_access.h"
#include "runtime/product_root.h"
#include "runtime/registry.h"
#include "runtime/run_time_utils.h"
#include "runtime/security_attributes.h"
#include "runtime/sid.h"
#include "runtime/text.h"
#include "runtime/vexception.h"
#include "runtime/vfilename.h"

#include <atomic>
#include <cxxabi.h>
#include <functional>

namespace {

constexpr const wchar_t* kRecyclerInner = L"{86066D57-9347-46a7-B4DB-971D9EF36D29}";

void plainSleep(DWORD milliseconds) {
    Sleep(milliseconds);
}

std::atomic<RunTime::RetrySleep> g_retrySleep{plainSleep};

// Creates a folder that is missing. A failed creation counts only when the folder still does
// not exist afterwards (another process may have made it meanwhile).
void ensureDirectory(const std::wstring& path, SECURITY_ATTRIBUTES* attributes) {
    if (pathExists(path))
        return;
    try {
        VDirectory::createDirectory(path, attributes);
    } catch (const vexception&) {
        if (!pathExists(path))
            throw;
    }
}

// Tries one attempt, then (with resetSecurity) the take-over and one more, then the retries.
// Returns normally when the file is gone; raises text with the last error otherwise.
void attemptRemoval(const std::function<BOOL()>& attempt, const std::wstring& longPath,
                    const std::wstring& path, bool resetSecurity, int retries, DWORD delayMs,
                    const std::wstring& failure) {
    const auto done = [&attempt] { return attempt() || GetLastError() == ERROR_FILE_NOT_FOUND; };
    if (done())
        return;
    if (resetSecurity) {
        RunTime::takeOwnershipAndGrantAccess(longPath, SE_FILE_OBJECT,
                                             DELETE | FILE_WRITE_ATTRIBUTES);
        setFileAttributes(path, getFileAttributes(path) & ~FILE_ATTRIBUTE_READONLY);
        if (done())
            return;
    }
    for (; retries > 0; --retries) {
        g_retrySleep.load()(delayMs);
        if (done())
            return;
    }
    throwOsError(failure.c_str(), GetLastError(), VPLACE(L"", "removeFile"));
}

} // namespace

RunTime::RetrySleep setFileRemovalRetrySleep(RunTime::RetrySleep sleep) {
    return g_retrySleep.exchange(sleep != nullptr ? sleep : plainSleep);
}

std::wstring recyclerDirectory(const std::wstring& path) {
    const VSID admins = VSID::admins();
    const VSID system = VSID::system();
    const VSID everyone = VSID::everyone();
    const SecurityBuilder builder =
        SecurityBuilder::allow(admins.get(), GENERIC_ALL, SUB_CONTAINERS_AND_OBJECTS_INHERIT,
                               false) +
        SecurityBuilder::allow(system.get(), GENERIC_ALL, SUB_CONTAINERS_AND_OBJECTS_INHERIT,
                               false) +
        SecurityBuilder::allow(everyone.get(),
                               SYNCHRONIZE | READ_CONTROL | DELETE | FILE_READ_ATTRIBUTES |
                                   FILE_DELETE_CHILD | FILE_TRAVERSE | FILE_ADD_SUBDIRECTORY |
                                   FILE_ADD_FILE | FILE_LIST_DIRECTORY,
                               CONTAINER_INHERIT_ACE, false) +
        SecurityBuilder::allow(everyone.get(),
                               SYNCHRONIZE | READ_CONTROL | DELETE | FILE_READ_ATTRIBUTES,
                               OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE, false);
    SecurityDescriptor security(builder, false);
    const std::wstring base = VFileName::combine(VFileName::root(path), L"Recycler");
    ensureDirectory(base, security.attributes());
    const std::wstring folder = VFileName::combine(base, kRecyclerInner);
    ensureDirectory(folder, security.attributes());
    return folder;
}

void removeFile(const std::wstring& path, bool resetSecurity, bool viaRecycler, int retries,
                DWORD delayMs) {
    const std::wstring target =
        viaRecycler ? VFileName::combine(recyclerDirectory(path), RunTime::createGuid(false))
                    : path;
    const std::wstring longPath = VFileName::toLongPath(path);
    const std::wstring longTarget = VFileName::toLongPath(target);
    if (viaRecycler) {
        attemptRemoval([&] { return MoveFileExW(longPath.c_str(), longTarget.c_str(), 0); },
                       longPath, path, resetSecurity, retries, delayMs,
                       L"Move file '" + path + L"' to '" + longTarget + L"'");
        DeleteFileW(longTarget.c_str());
        return;
    }
    attemptRemoval([&] { return DeleteFileW(longPath.c_str()); }, longPath, longPath, resetSecurity,
                   retries, delayMs, L"DeleteFile '" + longPath + L"'");
}

namespace {

// Creates a missing folder only for the user who makes it, Administrators and LocalSystem, not
// for everyone: other users' programs must not be able to plant or read files in it.
void ensurePrivateDirectory(const std::wstring& path) {
    if (pathExists(path))
        return;
    const RunTime::Sid owner = RunTime::Sid::fromTokenOwner(GetCurrentProcess());
    const VSID admins = VSID::admins();
    const VSID system = VSID::system();
    SecurityDescriptor security(SecurityBuilder::allow(owner.get(), GENERIC_ALL, false) +
                                    SecurityBuilder::allow(admins.get(), GENERIC_ALL, true) +
                                    SecurityBuilder::allow(system.get(), GENERIC_ALL, false),
                                false);
    ensureDirectory(path, security.attributes());
}

} // namespace

std::wstring tempPath() {
    const DWORD size = GetTempPathW(0, nullptr);
    if (size == 0)
        throwOsError(L"GetTempPath", GetLastError(), VPLACE(L"", "tempPath"));
    std::wstring buffer(size + 1, L'\0');
    buffer.resize(GetTempPathW(size + 1, buffer.data()));
    ensurePrivateDirectory(buffer);
    return buffer;
}

namespace {

// Holds the private temporary folder and returns its path. PrivateTemp is made, when missing,
// inside the checked product root; it holds the files of its user alone, so one that other users
// may write, even with the sticky bit, is refused. The system temporary folder may be root's
// (/tmp) and shared.
std::wstring holdPrivateTempFolder(platform::HeldFolder& held) {
    const std::optional<std::wstring> root = configuredProductRoot();
    const std::wstring folder = root ? VFileName::combine(*root, L"PrivateTemp") : tempPath();
    const std::string refusal =
        root ? held.open(platform::windowsToNativePath(folder),
                         platform::HeldFolder::LastOwner::UserAlone, true, 0700)
             : held.open(platform::windowsToNativePath(folder),
                         platform::HeldFolder::LastOwner::UserOrRoot);
    if (!refusal.empty())
        throw vexception(platform::utf8ToWide(refusal), VPLACE(L"", "privateTempFolder"));
    return folder;
}

} // namespace

std::wstring privateTempFolder() {
    platform::HeldFolder held;
    return holdPrivateTempFolder(held);
}

platform::HeldFolder heldPrivateTempFolder() {
    platform::HeldFolder held;
    holdPrivateTempFolder(held);
    return held;
}

std::wstring privateTempFileName() {
    return tempFileName(VGUID().text, privateTempFolder());
}

std::wstring nativePathText(const std::wstring& path) {
    return wstr(platform::windowsToNativePath(path), CP_UTF8);
}

TempFileGuard::~TempFileGuard() noexcept(false) {
    try {
        removeFile(name, true, false, 0, 0);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}

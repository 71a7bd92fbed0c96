/*
 * Implements deleting, moving and the temporary-folder query over POSIX calls. Each call maps its
 * Windows-form path to a native one, checks the entry with lstat and DELETE access from the
 * security store, and reports failures as Windows codes through SetLastError. DeleteFileW and
 * RemoveDirectoryW share removeEntry and differ only in the type check and the removing call.
 * DeleteFileW and MoveFileExW first return any failure the security store has injected for their
 * call.
 */
#include "platform/file_removal.h"

#include "platform/errors.h"
#include "platform/path_map.h"
#include "platform/security_store.h"
#include "platform/text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::security::Call;

namespace {

BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

BOOL failFromErrno(int err, const std::string& path) {
    platform::setLastErrorFromErrno(err, path.c_str());
    return FALSE;
}

} // namespace

namespace {

// Removes the entry at path with remove() after the checks both delete calls make: whether
// the entry's type is right for the call (check gives 0 or the refusal code) and DELETE access;
// the security store forgets a removed entry.
template <typename Check, typename Remove>
BOOL removeEntry(const wchar_t* path, Check check, Remove remove) {
    if (path == nullptr || *path == 0)
        return fail(ERROR_PATH_NOT_FOUND);
    const std::string native = platform::windowsToNativePath(path);
    struct stat st {};
    // lstat judges a symbolic link as itself: DeleteFileW removes a link to a folder, and
    // RemoveDirectoryW refuses one.
    if (::lstat(native.c_str(), &st) != 0)
        return failFromErrno(errno, native);
    // The type check runs before the access check, so a wrong-type entry reports its refusal code
    // even when DELETE would be denied too.
    if (const DWORD refused = check(st); refused != ERROR_SUCCESS)
        return fail(refused);
    if (const DWORD access = platform::security::checkFileAccess(native, DELETE);
        access != ERROR_SUCCESS)
        return fail(access);
    // Read before removing, since the entry can no longer be looked up once it is gone; an entry
    // without an identity is removed all the same.
    const auto identity = platform::security::fileIdentity(native);
    if (const DWORD code = remove(native); code != ERROR_SUCCESS)
        return fail(code);
    if (identity)
        platform::security::forgetFile(*identity);
    return TRUE;
}

} // namespace

BOOL DeleteFileW(const wchar_t* path) {
    if (const auto code = platform::security::takeInjectedFailure(Call::DeleteFile))
        return fail(*code);
    return removeEntry(
        path,
        [](const struct stat& st) -> DWORD {
            if (S_ISDIR(st.st_mode))
                return ERROR_ACCESS_DENIED;
            // No write bit for anyone, e.g. mode 0444; a link is not S_ISREG under lstat, so a
            // link is never refused here.
            if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0)
                return ERROR_ACCESS_DENIED; // read-only
            return ERROR_SUCCESS;
        },
        [](const std::string& native) -> DWORD {
            return ::unlink(native.c_str()) == 0 ? ERROR_SUCCESS
                                                 : platform::errorFromErrno(errno, native.c_str());
        });
}

BOOL RemoveDirectoryW(const wchar_t* path) {
    return removeEntry(
        path,
        [](const struct stat& st) -> DWORD {
            return S_ISDIR(st.st_mode) ? ERROR_SUCCESS : ERROR_DIRECTORY;
        },
        [](const std::string& native) -> DWORD {
            if (::rmdir(native.c_str()) == 0)
                return ERROR_SUCCESS;
            // Both errno values rmdir may give for a non-empty folder become ERROR_DIR_NOT_EMPTY.
            return errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY
                                                         : platform::errorFromErrno(errno);
        });
}

BOOL MoveFileExW(const wchar_t* from, const wchar_t* to, DWORD flags) {
    if (const auto code = platform::security::takeInjectedFailure(Call::MoveFile))
        return fail(*code);
    if (from == nullptr || to == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    const std::string source = platform::windowsToNativePath(from);
    const std::string target = platform::windowsToNativePath(to);
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0)
        return failFromErrno(errno, source);
    if (const DWORD access = platform::security::checkFileAccess(source, DELETE);
        access != ERROR_SUCCESS)
        return fail(access);
    // RENAME_NOREPLACE makes the kernel refuse an existing target with EEXIST within the rename
    // itself, with no separate existence check.
    const unsigned int noReplace = (flags & MOVEFILE_REPLACE_EXISTING) ? 0 : RENAME_NOREPLACE;
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), noReplace) == 0)
        return TRUE;
    if (errno == EEXIST)
        return fail(ERROR_ALREADY_EXISTS);
    if (errno == EXDEV)
        return fail(ERROR_NOT_SAME_DEVICE);
    return failFromErrno(errno, target);
}

DWORD GetTempPathW(DWORD size, wchar_t* buffer) {
    std::wstring path;
    for (const char* name : {"TMP", "TEMP"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != 0) {
            // Mapped to native and back, so a setting in either form comes out in Windows form.
            path = platform::nativeToWindowsPath(
                platform::windowsToNativePath(platform::utf8ToWide(value)));
            break;
        }
    }
    if (path.empty())
        path = platform::nativeToWindowsPath("/tmp");
    if (path.back() != L'\\' && path.back() != L'/')
        path += path.front() == L'/' ? L'/' : L'\\';
    // size counts the terminator: a 5-character path needs size 6; with size 5 or a null buffer
    // nothing is written and 6 is returned.
    if (buffer == nullptr || size <= path.size())
        return static_cast<DWORD>(path.size() + 1);
    std::wmemcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

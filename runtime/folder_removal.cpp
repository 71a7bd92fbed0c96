/*
 * Removes a folder tree bottom-up, optionally moving each entry into a recycler folder and
 * deleting it there, and optionally taking over security when the system refuses. removeDirectory
 * checks the path and picks the recycler folder. removeDir lists one level, handles its files and
 * links, recurses into subfolders, then removes the folder itself. moveAside and deleteEntry share
 * reset for the take-over and throwRefused to name processes holding a file open. With a recycler
 * folder, an entry that cannot be deleted after its move is left there instead of raising.
 */
#include "runtime/folder_removal.h"

#include "platform/errors.h"
#include "platform/file_removal.h"
#include "platform/files.h"
#include "runtime/file_helpers.h"
#include "runtime/file_names.h"
#include "runtime/file_removal.h"
#include "runtime/format.h"
#include "runtime/object_access.h"
#include "runtime/open_handles.h"
#include "runtime/text_ops.h"
#include "runtime/vexception.h"
#include "runtime/vfile.h"
#include "runtime/vfilename.h"
#include "runtime/vsync_object.h"

#include <vector>

namespace {

constexpr const char* kFunction = "removeDir";

// Takes the entry over so that it can be moved and deleted, and clears read-only.
void reset(const std::wstring& path) {
    RunTime::takeOwnershipAndGrantAccess(VFileName::toLongPath(path), SE_FILE_OBJECT,
                                         DELETE | FILE_WRITE_ATTRIBUTES);
    setFileAttributes(path, getFileAttributes(path) & ~FILE_ATTRIBUTE_READONLY);
}

void clearReadOnly(const std::wstring& path) {
    setFileAttributes(path, getFileAttributes(path) & ~FILE_ATTRIBUTE_READONLY);
}

// Throws the last error for what failed on path; a sharing violation names the holders.
[[noreturn]] void throwRefused(DWORD code, const std::wstring& what, const std::wstring& path,
                               const std::wstring& plain) {
    // Holders are listed only for a sharing violation where some are found; an empty holder list
    // falls back to the plain text.
    if (code == ERROR_SHARING_VIOLATION) {
        const auto holders = RunTime::getProccessesByOpenedFiles(path);
        if (!holders.empty())
            throwOsError(
                format(L"%s. Processes: %s", what.c_str(), joinSet(holders, L"\n", -1).c_str())
                    .c_str(),
                ERROR_SHARING_VIOLATION, VPLACE(L"", kFunction));
    }
    throwOsError(plain.c_str(), code, VPLACE(L"", kFunction));
}

std::wstring uniqueTarget(const std::wstring& recyclerFolder) {
    // An empty subPath and prefix give names of the form recyclerFolder\{guid}, with up to 100
    // tries for a free one.
    return makeUniqueName(recyclerFolder, L"", L"", 100);
}

// Moves path into the recycler folder and returns where it went.
std::wstring moveAside(const std::wstring& path, bool resetSecurity,
                       const std::wstring& recyclerFolder, bool folder) {
    std::wstring target = uniqueTarget(recyclerFolder);
    if (MoveFileExW(VFileName::toLongPath(path).c_str(), VFileName::toLongPath(target).c_str(), 0))
        return target;
    // Without resetSecurity the first refused move is final; with it the entry is taken over and
    // moved under a fresh name.
    if (!resetSecurity) {
        const DWORD code = GetLastError();
        throwRefused(code, format(L"Move file '%s' to '%s'", path.c_str(), target.c_str()), path,
                     L"Move file '" + path + L"' to '" + target + L"'");
    }
    reset(path);
    if (!folder) {
        target = uniqueTarget(recyclerFolder);
        VFile::moveEx(path, target, 0);
        return target;
    }
    // A folder's move is retried under a new name on VAlreadyExistsException, pausing 10 ms
    // between attempts; the hundredth such failure raises.
    for (int attempt = 1;; ++attempt) {
        target = uniqueTarget(recyclerFolder);
        try {
            VFile::moveEx(path, target, 0);
            return target;
        } catch (const VAlreadyExistsException&) {
            if (attempt == 100)
                throw;
            cancelableSleep(10);
        }
    }
}

void deleteEntry(const std::wstring& target, bool resetSecurity, bool link,
                 const std::wstring& recyclerFolder) {
    const std::wstring longTarget = VFileName::toLongPath(target);
    if (DeleteFileW(longTarget.c_str()))
        return;
    // A link is never taken over; only ordinary files get reset and a second delete.
    if (resetSecurity && !link) {
        reset(target);
        if (DeleteFileW(longTarget.c_str()))
            return;
    }
    if (!recyclerFolder.empty())
        return; // it stays in the recycler folder
    throwRefused(GetLastError(), format(L"Delete file '%s'", target.c_str()), target,
                 L"Delete file '" + target + L"'");
}

} // namespace

void removeDirectory(const std::wstring& path, bool resetSecurity, bool viaRecycler) {
    if (path.empty() || !fileExist(path))
        return;
    removeDir(path, resetSecurity, viaRecycler ? recyclerDirectory(path) : std::wstring());
}

void removeDir(const std::wstring& path, bool resetSecurity, const std::wstring& recyclerFolder) {
    // A link where the folder was expected goes as a link; its target is left alone.
    WIN32_FIND_DATAW self{};
    // Searching for the path itself, not its contents, reads the entry's own attributes without
    // following a link.
    if (HANDLE search = FindFirstFileW(VFileName::toLongPath(path).c_str(), &self);
        search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        if ((self.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            deleteEntry(path, false, true, std::wstring());
            return;
        }
    }

    struct Entry {
        std::wstring path;
        bool link;
    };
    std::vector<Entry> files;
    std::vector<std::wstring> folders;
    const std::wstring pattern = VFileName::toLongPath(VFileName::combine(path, L"*.*"));
    WIN32_FIND_DATAW data{};
    HANDLE search = FindFirstFileW(pattern.c_str(), &data);
    // When listing fails and resetSecurity is set, the folder is taken over and listed again,
    // unless the error says it is merely empty.
    if (search == INVALID_HANDLE_VALUE && resetSecurity) {
        const DWORD code = GetLastError();
        if (code != ERROR_NO_DATA && code != ERROR_NO_MORE_FILES)
            reset(path);
        search = FindFirstFileW(pattern.c_str(), &data);
    }
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            // The . and .. entries are skipped so that the recursion never revisits the folder
            // itself or climbs to its parent.
            if (name == L"." || name == L".." || name.empty())
                continue;
            const std::wstring entry = VFileName::combine(path, name);
            const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            // A folder that is a reparse point goes to files with link set, so its target's
            // contents are never walked.
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link)
                folders.push_back(entry);
            else
                files.push_back({entry, link});
        } while (FindNextFileW(search, &data));
        FindClose(search);
    }

    // Files go first and subfolders after, so each folder is empty by the time its own
    // RemoveDirectoryW runs.
    for (const auto& file : files) {
        const std::wstring target =
            recyclerFolder.empty()
                ? file.path
                : moveAside(file.path, resetSecurity && !file.link, recyclerFolder, false);
        deleteEntry(target, resetSecurity, file.link, recyclerFolder);
    }
    for (const auto& folder : folders)
        removeDir(folder, resetSecurity, recyclerFolder);

    clearReadOnly(path);
    const std::wstring target =
        recyclerFolder.empty() ? path : moveAside(path, resetSecurity, recyclerFolder, true);
    const std::wstring longTarget = VFileName::toLongPath(target);
    if (RemoveDirectoryW(longTarget.c_str()))
        return;
    if (resetSecurity) {
        reset(target);
        if (RemoveDirectoryW(longTarget.c_str()))
            return;
    }
    // Without a recycler folder, a directory that remains raises; with one, the moved folder is
    // left there silently.
    if (recyclerFolder.empty())
        throwRefused(GetLastError(), format(L"Delete directory '%s'", target.c_str()), target,
                     L"Delete directory '" + target + L"'");
}

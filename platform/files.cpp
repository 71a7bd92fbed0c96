/*
 * Implements the Windows file calls over POSIX descriptors. CreateFileW turns a Windows-form name,
 * access and disposition into open() flags and wraps the descriptor in a FileObject handle, or
 * returns a console or named-pipe handle for those special names. ReadFile, WriteFile and
 * FlushFileBuffers dispatch on the handle's object: a StreamObject does the work itself, and any
 * other handle goes to the pipe calls. Size, pointer and time queries reach the descriptor through
 * descriptorOf. FindFirstFileW reads a whole folder at once into a sorted SearchObject, which
 * FindNextFileW then walks.
 */
#include "platform/files.h"
#include "platform/file_handle.h"

#include "platform/security_store.h"

#include "platform/errors.h"
#include "platform/named_pipe.h"
#include "platform/own_log_file.h"
#include "platform/path_map.h"
#include "platform/system_time.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cwctype>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// GetFileSize's failure value; it can also be the low word of a real size, which is why success
// clears the last error.
constexpr DWORD kInvalidFileSize = 0xFFFFFFFF;

// A stream handle over one descriptor. owns_ is false for console handles, so the standard
// descriptors outlive the handle. deleteOnClose_ unlinks the stored path when the object is
// destroyed, before the descriptor is closed.
class FileObject : public platform::StreamObject {
public:
    FileObject(int fd, std::string path, bool deleteOnClose, bool ownsDescriptor)
        : fd_(fd), path_(std::move(path)), deleteOnClose_(deleteOnClose), owns_(ownsDescriptor) {}
    ~FileObject() override {
        if (deleteOnClose_)
            ::unlink(path_.c_str());
        if (owns_)
            ::close(fd_);
    }

    // EINTR restarts the call, and a short count is returned as it is; the OVERLAPPED argument is
    // unused, so every call is synchronous.
    BOOL read(void* buffer, DWORD size, DWORD* done, OVERLAPPED*) override {
        ssize_t n;
        do
            n = ::read(fd_, buffer, size);
        while (n < 0 && errno == EINTR);
        return finish(n, done);
    }
    BOOL write(const void* data, DWORD size, DWORD* done, OVERLAPPED*) override {
        ssize_t n;
        do
            n = ::write(fd_, data, size);
        while (n < 0 && errno == EINTR);
        return finish(n, done);
    }
    BOOL flush() override {
        // fsync gives EINVAL for descriptors that cannot be synced, such as a pipe or terminal;
        // that counts as flushed.
        if (::fsync(fd_) != 0 && errno != EINVAL) {
            platform::setLastErrorFromErrno(errno);
            return FALSE;
        }
        return TRUE;
    }
    int descriptor() const override { return fd_; }

private:
    // done gets 0 both on failure and at end of file; FALSE comes back only when the call itself
    // failed, with errno mapped to the last error.
    static BOOL finish(ssize_t n, DWORD* done) {
        if (done != nullptr)
            *done = n > 0 ? static_cast<DWORD>(n) : 0;
        if (n < 0) {
            platform::setLastErrorFromErrno(errno);
            return FALSE;
        }
        return TRUE;
    }

    int fd_;
    std::string path_;
    bool deleteOnClose_;
    bool owns_;
};

struct FoundEntry {
    std::wstring name;
    WIN32_FIND_DATAW data;
};

// Results are fixed when FindFirstFileW runs, so later changes to the folder are not seen; next
// indexes the entry FindNextFileW returns.
class SearchObject : public platform::KernelObject {
public:
    std::vector<FoundEntry> entries;
    std::size_t next = 0;
};

std::string nativePath(const wchar_t* path) {
    return platform::windowsToNativePath(path);
}

// Non-folders get ARCHIVE, plus READONLY when no write bit is set (0444 does, 0644 does not); a
// folder never reads as read-only. A leading dot hides an entry such as .profile, but . and .. are
// not hidden.
DWORD attributesOf(const struct stat& st, const std::wstring& name) {
    DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (!S_ISDIR(st.st_mode) && (st.st_mode & 0222) == 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    if (!name.empty() && name[0] == L'.' && name != L"." && name != L"..")
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    return attributes;
}

WIN32_FIND_DATAW findData(const std::wstring& name, const struct stat& st) {
    WIN32_FIND_DATAW data{};
    data.dwFileAttributes = attributesOf(st, name);
    // Creation time comes from st_ctim, the status-change time, since stat keeps no creation time.
    data.ftCreationTime = platform::fileTimeFromTimespec(st.st_ctim);
    data.ftLastAccessTime = platform::fileTimeFromTimespec(st.st_atim);
    data.ftLastWriteTime = platform::fileTimeFromTimespec(st.st_mtim);
    // A folder reports size 0. The 64-bit size splits into two words, e.g. 0x100000005 gives high
    // 1, low 5.
    const auto size = static_cast<std::uint64_t>(S_ISDIR(st.st_mode) ? 0 : st.st_size);
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size);
    // At most 259 characters are copied, so the terminator still fits in cFileName's 260 places.
    const std::size_t length = std::min<std::size_t>(name.size(), 259);
    name.copy(data.cFileName, length);
    data.cFileName[length] = L'\0';
    return data;
}

wchar_t fold(wchar_t c) {
    return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
}

bool matchFrom(const std::wstring& name, std::size_t n, const std::wstring& mask, std::size_t m) {
    while (m < mask.size()) {
        const wchar_t c = mask[m];
        if (c == L'*') {
            for (std::size_t rest = n; rest <= name.size(); ++rest)
                if (matchFrom(name, rest, mask, m + 1))
                    return true;
            return false;
        }
        if (n == name.size())
            return c == L'?' &&
                   matchFrom(name, n, mask, m + 1); // "?" also matches nothing at the end
        if (c != L'?' && fold(c) != fold(name[n]))
            return false;
        ++n;
        ++m;
    }
    return n == name.size();
}

std::wstring lowered(const std::wstring& text) {
    std::wstring out = text;
    for (auto& c : out)
        c = fold(c);
    return out;
}

int openFlags(DWORD access, DWORD disposition, DWORD& error) {
    // GENERIC_ALL grants both directions; bit 0x1 counts as read, and 0x2 and 0x4 count as write.
    // Asking for neither falls back to O_RDONLY.
    const bool read = (access & (GENERIC_READ | GENERIC_ALL | 0x1)) != 0;
    const bool write = (access & (GENERIC_WRITE | GENERIC_ALL | 0x2 | 0x4)) != 0;
    int flags = O_CLOEXEC | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
    // Append data without write data: every write goes to the end, whoever else writes.
    if ((access & 0x4) != 0 && (access & (GENERIC_WRITE | GENERIC_ALL | 0x2)) == 0)
        flags |= O_APPEND;
    // TRUNCATE_EXISTING needs write access. Any unknown disposition gives -1, with
    // ERROR_INVALID_PARAMETER placed in error.
    switch (disposition) {
    case CREATE_NEW:
        return flags | O_CREAT | O_EXCL;
    case CREATE_ALWAYS:
        return flags | O_CREAT | O_TRUNC;
    case OPEN_EXISTING:
        return flags;
    case OPEN_ALWAYS:
        return flags | O_CREAT;
    case TRUNCATE_EXISTING:
        if (!write) {
            error = ERROR_INVALID_PARAMETER;
            return -1;
        }
        return flags | O_TRUNC;
    default:
        error = ERROR_INVALID_PARAMETER;
        return -1;
    }
}

bool isPipeName(const std::wstring& name) {
    return name.size() > 9 && lowered(name.substr(0, 9)) == L"\\\\.\\pipe\\";
}

HANDLE console(const std::wstring& name) {
    int fd = -1;
    // Only the bare names CONOUT$ and CONIN$, in any case, are matched; the handle shares standard
    // output or input without owning it, so closing it leaves the descriptor open.
    if (name.size() == 7 && lowered(name) == L"conout$")
        fd = STDOUT_FILENO;
    else if (name.size() == 6 && lowered(name) == L"conin$")
        fd = STDIN_FILENO;
    if (fd < 0)
        return nullptr;
    return platform::makeHandle(std::make_shared<FileObject>(fd, std::string(), false, false));
}

} // namespace

namespace platform {

bool matchesWildcard(const std::wstring& name, const std::wstring& mask) {
    // * and *.* match every name, dotless ones included. A mask ending in a dot matches only
    // dotless names, checked against the mask without that dot: a?. matches ab but not ab.c.
    if (mask == L"*.*" || mask == L"*")
        return true;
    if (!mask.empty() && mask.back() == L'.')
        return name.find(L'.') == std::wstring::npos &&
               matchFrom(name, 0, mask.substr(0, mask.size() - 1), 0);
    return matchFrom(name, 0, mask, 0);
}

} // namespace platform

HANDLE platform::fileHandleOf(int fd, const std::string& path) {
    // The handle takes ownership of fd and closes it when destroyed; it is never delete-on-close.
    return platform::makeHandle(std::make_shared<FileObject>(fd, path, false, true));
}

HANDLE CreateFileW(const wchar_t* name, DWORD desiredAccess, DWORD /*shareMode*/,
                   const SECURITY_ATTRIBUTES* /*security*/, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE /*templateFile*/) {
    if (name == nullptr || *name == L'\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (HANDLE handle = console(name))
        return handle;
    if (isPipeName(name))
        return platform::openNamedPipe(name, desiredAccess, flagsAndAttributes);
    DWORD error = ERROR_SUCCESS;
    const int flags = openFlags(desiredAccess, creationDisposition, error);
    if (flags < 0) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    const std::string path = nativePath(name);
    struct stat before;
    // Sampled before open, so that CREATE_ALWAYS and OPEN_ALWAYS can report ERROR_ALREADY_EXISTS
    // once open has created or truncated the file.
    const bool existed = ::stat(path.c_str(), &before) == 0;
    // Mode 0444, further narrowed by the umask, takes effect only when open creates the file.
    const mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    const int fd = ::open(path.c_str(), flags, mode);
    if (fd < 0) {
        SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS
                                     : platform::errorFromErrno(errno, path.c_str()));
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    // A folder can be opened, but it is refused with ERROR_ACCESS_DENIED unless
    // FILE_FLAG_BACKUP_SEMANTICS asks for a folder handle.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) &&
        (flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) == 0) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = platform::makeHandle(std::make_shared<FileObject>(
        fd, path, (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0, true));
    const bool reportsExisting =
        creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS;
    // Success always sets the last error: ERROR_ALREADY_EXISTS for an existing file under
    // CREATE_ALWAYS or OPEN_ALWAYS, otherwise ERROR_SUCCESS.
    SetLastError(reportsExisting && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* read, OVERLAPPED* overlapped) {
    const auto stream = platform::objectOf<platform::StreamObject>(file);
    if (!stream)
        return platform::readPipe(file, buffer, size, read, overlapped);
    return stream->read(buffer, size, read, overlapped);
}

BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written, OVERLAPPED* overlapped) {
    const auto stream = platform::objectOf<platform::StreamObject>(file);
    if (!stream)
        return platform::writePipe(file, data, size, written, overlapped);
    return stream->write(data, size, written, overlapped);
}

BOOL FlushFileBuffers(HANDLE file) {
    const auto stream = platform::objectOf<platform::StreamObject>(file);
    if (!stream)
        return platform::flushPipe(file);
    return stream->flush();
}

namespace {

// The descriptor of a file handle, or -1 with the last error set.
int descriptorOf(HANDLE file) {
    const auto stream = platform::objectOf<platform::StreamObject>(file);
    // Pipe handles, other non-stream objects and streams without a descriptor all give -1.
    const int fd = stream ? stream->descriptor() : -1;
    if (fd < 0)
        SetLastError(ERROR_INVALID_HANDLE);
    return fd;
}

} // namespace

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
    const int fd = descriptorOf(file);
    if (fd < 0)
        return INVALID_SET_FILE_POINTER;
    // With distanceHigh, the two LONGs form one signed 64-bit offset (high 1, low 0xFFFFFFFF gives
    // 0x1FFFFFFFF). Without it, distance is sign-extended, so -10 with FILE_END lands 10 bytes
    // before the end.
    const std::int64_t offset =
        distanceHigh != nullptr
            ? static_cast<std::int64_t>(static_cast<std::uint64_t>(*distanceHigh) << 32 |
                                        static_cast<DWORD>(distance))
            : distance;
    // Any move method other than FILE_CURRENT and FILE_END is treated as FILE_BEGIN.
    const int whence = moveMethod == FILE_CURRENT ? SEEK_CUR
                       : moveMethod == FILE_END   ? SEEK_END
                                                  : SEEK_SET;
    const off_t position = ::lseek(fd, offset, whence);
    if (position < 0) {
        // lseek gives EINVAL when the resulting position would be negative.
        SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : platform::errorFromErrno(errno));
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh != nullptr)
        *distanceHigh = static_cast<LONG>(static_cast<std::uint64_t>(position) >> 32);
    // Cleared because the low word returned can itself equal INVALID_SET_FILE_POINTER for a valid
    // position.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(position);
}

DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) {
    const int fd = descriptorOf(file);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0)
            platform::setLastErrorFromErrno(errno);
        return kInvalidFileSize;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (sizeHigh != nullptr)
        *sizeHigh = static_cast<DWORD>(size >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
    const int fd = descriptorOf(file);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0)
            platform::setLastErrorFromErrno(errno);
        return FALSE;
    }
    if (creation != nullptr)
        *creation = platform::fileTimeFromTimespec(st.st_ctim);
    if (lastAccess != nullptr)
        *lastAccess = platform::fileTimeFromTimespec(st.st_atim);
    if (lastWrite != nullptr)
        *lastWrite = platform::fileTimeFromTimespec(st.st_mtim);
    return TRUE;
}

DWORD GetFileAttributesW(const wchar_t* path) {
    const std::string native = nativePath(path);
    struct stat st;
    // stat follows links, so a link reports its target's attributes, unlike the REPARSE_POINT flag
    // FindFirstFileW adds.
    if (::stat(native.c_str(), &st) != 0) {
        platform::setLastErrorFromErrno(errno, native.c_str());
        return INVALID_FILE_ATTRIBUTES;
    }
    const std::wstring full = path;
    // Hidden is judged on the last path component; without a separator, npos + 1 wraps to 0 and
    // the whole path is used.
    return attributesOf(st, full.substr(full.find_last_of(L"\\/") + 1));
}

BOOL SetFileAttributesW(const wchar_t* path, DWORD attributes) {
    const std::string native = nativePath(path);
    // O_PATH with O_NOFOLLOW opens the entry itself, a link included, so the check and the change
    // below act on one file even if the path is swapped meanwhile.
    const int fd = ::open(native.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        platform::setLastErrorFromErrno(error, native.c_str());
        return FALSE;
    }
    mode_t mode = st.st_mode & 07777;
    // Only regular files change. READONLY clears every write bit (0644 becomes 0444); clearing it
    // adds just the owner's write bit, and only when no write bit was set. Other attributes are
    // not applied, and an unchanged mode succeeds without the ownership check.
    if (S_ISREG(st.st_mode)) {
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
            mode &= ~static_cast<mode_t>(0222);
        else if ((mode & 0222) == 0)
            mode |= S_IWUSR;
    }
    DWORD refused = ERROR_SUCCESS;
    if (mode != (st.st_mode & 07777)) {
        // An O_PATH descriptor takes no fchmod; its /proc name is the open file, not a path.
        const std::string opened = "/proc/self/fd/" + std::to_string(fd);
        // Changing the mode needs the caller's own plain file; anything else gives
        // ERROR_ACCESS_DENIED.
        if (!platform::own_files::isOwnPlainFile(st))
            refused = ERROR_ACCESS_DENIED;
        else if (::chmod(opened.c_str(), mode) != 0)
            refused = platform::errorFromErrno(errno, native.c_str());
    }
    ::close(fd);
    if (refused != ERROR_SUCCESS) {
        SetLastError(refused);
        return FALSE;
    }
    return TRUE;
}

BOOL CreateDirectoryW(const wchar_t* path, const SECURITY_ATTRIBUTES* security) {
    const std::string native = nativePath(path);
    // The mode 0777 is narrowed by the umask. A missing parent becomes ERROR_PATH_NOT_FOUND, and
    // an existing entry becomes ERROR_ALREADY_EXISTS.
    if (::mkdir(native.c_str(), 0777) != 0) {
        SetLastError(errno == EEXIST   ? ERROR_ALREADY_EXISTS
                     : errno == ENOENT ? ERROR_PATH_NOT_FOUND
                                       : platform::errorFromErrno(errno, native.c_str()));
        return FALSE;
    }
    // The folder's DACL goes to the security store; its permission bits follow the DACL.
    if (const DWORD code = platform::security::applyCreationSecurity(native, security);
        code != ERROR_SUCCESS) {
        SetLastError(code);
        return FALSE;
    }
    return TRUE;
}

HANDLE FindFirstFileW(const wchar_t* pattern, WIN32_FIND_DATAW* data) {
    const std::wstring full = pattern != nullptr ? pattern : L"";
    const auto slash = full.find_last_of(L"\\/");
    const std::wstring mask = slash == std::wstring::npos ? full : full.substr(slash + 1);
    const std::wstring folder = slash == std::wstring::npos ? L"." : full.substr(0, slash + 1);
    if (mask.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const std::string native = nativePath(folder.c_str());
    DIR* dir = ::opendir(native.c_str());
    if (dir == nullptr) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                         : platform::errorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    auto search = std::make_shared<SearchObject>();
    std::wstring windowsFolder = folder.rfind(L"\\\\?\\", 0) == 0 ? folder.substr(4) : folder;
    const bool atRoot = native == "/" || windowsFolder == L"\\" || windowsFolder == L"/" ||
                        (windowsFolder.size() == 3 && windowsFolder[1] == L':');
    while (dirent* entry = ::readdir(dir)) {
        const std::wstring name = platform::utf8ToWide(entry->d_name);
        if (atRoot && (name == L"." || name == L".."))
            continue;
        if (!platform::matchesWildcard(name, mask))
            continue;
        struct stat st;
        struct stat own;
        // The entry's own lstat decides whether it is a link. A link reports its target's data, or
        // its own when the target cannot be read, and gets REPARSE_POINT in either case.
        if (::fstatat(::dirfd(dir), entry->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // vanished meanwhile
        if (!S_ISLNK(own.st_mode) || ::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0)
            st = own;
        search->entries.push_back({name, findData(name, st)});
        if (S_ISLNK(own.st_mode))
            search->entries.back().data.dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
    ::closedir(dir);
    // . and .. come first, then the other names in case-insensitive order; the order readdir gave
    // is not kept.
    std::sort(search->entries.begin(), search->entries.end(),
              [](const FoundEntry& a, const FoundEntry& b) {
                  const bool aDots = a.name == L"." || a.name == L"..";
                  const bool bDots = b.name == L"." || b.name == L"..";
                  if (aDots != bDots)
                      return aDots;
                  return lowered(a.name) < lowered(b.name);
              });
    if (search->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *data = search->entries[0].data;
    search->next = 1;
    SetLastError(ERROR_SUCCESS);
    return platform::makeHandle(search);
}

BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data) {
    const auto search = platform::objectOf<SearchObject>(handle);
    if (!search) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (search->next >= search->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *data = search->entries[search->next++].data;
    return TRUE;
}

BOOL FindClose(HANDLE handle) {
    // Only search handles are closed here, so a file handle passed by mistake stays open.
    if (!platform::objectOf<SearchObject>(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(handle);
}

UINT GetTempFileNameW(const wchar_t* dir, const wchar_t* prefix, UINT unique, wchar_t* buffer) {
    if (dir == nullptr || buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring base = dir;
    // A separator is added unless the folder is empty or already ends in one; at most three prefix
    // characters are used.
    if (!base.empty() && base.back() != L'\\' && base.back() != L'/')
        base += L'\\';
    base += std::wstring(prefix != nullptr ? prefix : L"").substr(0, 3);
    // The number is written in uppercase hex without padding: folder C:\t, prefix abcd and number
    // 26 give C:\t\abc1A.TMP.
    const auto nameFor = [&](UINT number) {
        wchar_t hex[16];
        std::swprintf(hex, 16, L"%X", number);
        return base + hex + L".TMP";
    };
    const auto store = [&](const std::wstring& name) -> bool {
        if (name.size() >= 260) {
            SetLastError(ERROR_BUFFER_OVERFLOW);
            return false;
        }
        name.copy(buffer, name.size());
        buffer[name.size()] = L'\0';
        return true;
    };
    // A nonzero unique only forms the name; no file is created, and the number is returned as
    // given.
    if (unique != 0)
        return store(nameFor(unique)) ? unique : 0;
    static thread_local std::mt19937 random{std::random_device{}()};
    // Numbers run from a random start through 1 to 0xFFFF and wrap, so 0xFFFF is followed by 1 and
    // each of the 65535 is tried once. O_EXCL both reserves a free name and skips a taken one.
    UINT number = random() % 0xFFFF + 1;
    for (int attempt = 0; attempt < 0xFFFF; ++attempt, number = number % 0xFFFF + 1) {
        const std::wstring name = nameFor(number);
        const std::string native = nativePath(name.c_str());
        const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return store(name) ? number : 0;
        }
        // Any error other than a taken name ends the search at once.
        if (errno != EEXIST) {
            platform::setLastErrorFromErrno(errno, native.c_str());
            return 0;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

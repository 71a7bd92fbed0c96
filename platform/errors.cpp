/*
 * Keeps a per-thread Win32-style last error, turns errno values into Win32 codes and looks up
 * English text for those codes. A failing platform call usually goes through
 * setLastErrorFromErrno, which maps errno with errorFromErrno and stores the result with
 * SetLastError. Callers read the code back with GetLastError and may turn it into text with
 * systemMessage. The only shared state is the thread-local last error, so each thread sees only
 * the codes its own calls set. errorFromErrno touches the file system in just one case, ENOENT,
 * where it stats the parent folder of the path.
 */
#include "platform/errors.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

// Each thread has its own copy, which starts at ERROR_SUCCESS until that thread sets something. A
// code set on one thread is never seen by GetLastError on another.
thread_local DWORD t_lastError = ERROR_SUCCESS;

// One row of the message table: a code and the text systemMessage returns for it. The search is
// linear, so the first row with a given code wins. The HRESULT rows are matched by their raw
// 32-bit value, like any other DWORD.
struct Message {
    DWORD code;
    const wchar_t* text;
};

// The English texts of the codes the system uses (the system's own wording).
constexpr Message kMessages[] = {
    {ERROR_SUCCESS, L"The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, L"Incorrect function."},
    {ERROR_FILE_NOT_FOUND, L"The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, L"The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, L"The system cannot open the file."},
    {ERROR_ACCESS_DENIED, L"Access is denied."},
    {ERROR_INVALID_HANDLE, L"The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY,
     L"Not enough memory resources are available to process this command."},
    {ERROR_INVALID_DATA, L"The data is invalid."},
    {ERROR_OUTOFMEMORY, L"Not enough memory resources are available to complete this operation."},
    {ERROR_INVALID_DRIVE, L"The system cannot find the drive specified."},
    {ERROR_NOT_SAME_DEVICE, L"The system cannot move the file to a different disk drive."},
    {ERROR_NO_MORE_FILES, L"There are no more files."},
    {ERROR_WRITE_PROTECT, L"The media is write protected."},
    {ERROR_NOT_READY, L"The device is not ready."},
    {ERROR_NOT_DOS_DISK, L"The specified disk or diskette cannot be accessed."},
    {ERROR_GEN_FAILURE, L"A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION,
     L"The process cannot access the file because it is being used by another process."},
    {ERROR_LOCK_VIOLATION,
     L"The process cannot access the file because another process has locked a portion of the "
     L"file."},
    {ERROR_WRONG_DISK, L"The wrong diskette is in the drive."},
    {ERROR_SHARING_BUFFER_EXCEEDED, L"Too many files opened for sharing."},
    {ERROR_HANDLE_EOF, L"Reached the end of the file."},
    {ERROR_HANDLE_DISK_FULL, L"The disk is full."},
    {ERROR_NOT_SUPPORTED, L"The request is not supported."},
    {ERROR_BAD_NETPATH, L"The network path was not found."},
    {ERROR_FILE_EXISTS, L"The file exists."},
    {ERROR_INVALID_PARAMETER, L"The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, L"The pipe has been ended."},
    {ERROR_OPEN_FAILED, L"The system cannot open the device or file specified."},
    {ERROR_BUFFER_OVERFLOW, L"The file name is too long."},
    {ERROR_DISK_FULL, L"There is not enough space on the disk."},
    {ERROR_CALL_NOT_IMPLEMENTED, L"This function is not supported on this system."},
    {ERROR_INSUFFICIENT_BUFFER, L"The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, L"The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_MOD_NOT_FOUND, L"The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, L"The specified procedure could not be found."},
    {ERROR_NEGATIVE_SEEK,
     L"An attempt was made to move the file pointer before the beginning of the file."},
    {ERROR_DIR_NOT_EMPTY, L"The directory is not empty."},
    {ERROR_BAD_PATHNAME, L"The specified path is invalid."},
    {ERROR_BUSY, L"The requested resource is in use."},
    {ERROR_ALREADY_EXISTS, L"Cannot create a file when that file already exists."},
    {ERROR_BAD_EXE_FORMAT, L"The file is not a valid application."},
    {ERROR_ENVVAR_NOT_FOUND, L"The system could not find the environment option that was entered."},
    {ERROR_FILENAME_EXCED_RANGE, L"The filename or extension is too long."},
    {ERROR_PIPE_BUSY, L"All pipe instances are busy."},
    {ERROR_NO_DATA, L"The pipe is being closed."},
    {ERROR_PIPE_NOT_CONNECTED, L"No process is on the other end of the pipe."},
    {ERROR_MORE_DATA, L"More data is available."},
    {WAIT_TIMEOUT, L"The wait operation timed out."},
    {ERROR_NO_MORE_ITEMS, L"No more data is available."},
    {ERROR_DIRECTORY, L"The directory name is invalid."},
    {ERROR_NOT_OWNER, L"Attempt to release mutex not owned by caller."},
    {ERROR_PARTIAL_COPY, L"Only part of a ReadProcessMemory or WriteProcessMemory request was "
                         L"completed."},
    {ERROR_INVALID_ADDRESS, L"Attempt to access invalid address."},
    {ERROR_PIPE_CONNECTED, L"There is a process on other end of the pipe."},
    {ERROR_PIPE_LISTENING, L"Waiting for a process to open the other end of the pipe."},
    {ERROR_OPERATION_ABORTED,
     L"The I/O operation has been aborted because of either a thread exit or an application "
     L"request."},
    {ERROR_IO_INCOMPLETE, L"Overlapped I/O event is not in a signaled state."},
    {ERROR_IO_PENDING, L"Overlapped I/O operation is in progress."},
    {ERROR_NOACCESS, L"Invalid access to memory location."},
    {ERROR_NO_TOKEN, L"An attempt was made to reference a token that does not exist."},
    {ERROR_BADDB, L"The configuration registry database is corrupt."},
    {ERROR_BADKEY, L"The configuration registry key is invalid."},
    {ERROR_KEY_DELETED,
     L"Illegal operation attempted on a registry key that has been marked for deletion."},
    {ERROR_DEPENDENT_SERVICES_RUNNING,
     L"A stop control has been sent to a service that other running services are dependent on."},
    {ERROR_INVALID_SERVICE_CONTROL, L"The requested control is not valid for this service."},
    {ERROR_SERVICE_REQUEST_TIMEOUT,
     L"The service did not respond to the start or control request in a timely fashion."},
    {ERROR_SERVICE_ALREADY_RUNNING, L"An instance of the service is already running."},
    {ERROR_SERVICE_DISABLED,
     L"The service cannot be started, either because it is disabled or because it has no enabled "
     L"devices associated with it."},
    {ERROR_SERVICE_DOES_NOT_EXIST,
     L"The specified service does not exist as an installed service."},
    {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, L"The service cannot accept control messages at this time."},
    {ERROR_SERVICE_NOT_ACTIVE, L"The service has not been started."},
    {ERROR_SERVICE_DEPENDENCY_FAIL, L"The dependency service or group failed to start."},
    {ERROR_SERVICE_MARKED_FOR_DELETE, L"The specified service has been marked for deletion."},
    {ERROR_SERVICE_EXISTS, L"The specified service already exists."},
    {ERROR_IO_DEVICE, L"The request could not be performed because of an I/O device error."},
    {ERROR_NOT_FOUND, L"Element not found."},
    {ERROR_CANCELLED, L"The operation was canceled by the user."},
    {ERROR_CONNECTION_REFUSED, L"The remote computer refused the network connection."},
    {ERROR_NOT_ALL_ASSIGNED,
     L"Not all privileges or groups referenced are assigned to the caller."},
    {ERROR_INVALID_OWNER, L"This security ID may not be assigned as the owner of this object."},
    {ERROR_NO_SUCH_PRIVILEGE, L"A specified privilege does not exist."},
    {ERROR_PRIVILEGE_NOT_HELD, L"A required privilege is not held by the client."},
    {ERROR_NO_SUCH_USER, L"The specified account does not exist."},
    {ERROR_LOGON_FAILURE, L"The user name or password is incorrect."},
    {ERROR_NONE_MAPPED, L"No mapping between account names and security IDs was done."},
    {ERROR_INVALID_ACL, L"The access control list (ACL) structure is invalid."},
    {ERROR_INVALID_SID, L"The security ID structure is invalid."},
    {ERROR_INVALID_SECURITY_DESCR, L"The security descriptor structure is invalid."},
    {ERROR_ALLOTTED_SPACE_EXCEEDED,
     L"No more memory is available for security information updates."},
    {ERROR_TIMEOUT, L"This operation returned because the timeout period expired."},
    {ERROR_INVALID_DATATYPE, L"The specified datatype is invalid."},
    {RPC_S_UUID_LOCAL_ONLY, L"A UUID that is valid only on this computer has been allocated."},
    // HRESULTs of the COM base facility.
    {0x80004001, L"Not implemented"},
    {0x80004002, L"No such interface supported"},
    {0x80004003, L"Invalid pointer"},
    {0x80004004, L"Operation aborted"},
    {0x80004005, L"Unspecified error"},
    {0x8000FFFF, L"Catastrophic failure"},
    {NERR_PasswordTooShort,
     L"The password does not meet the password policy requirements. Check the minimum password "
     L"length, password complexity and password history requirements."},
    {WSAEMSGSIZE,
     L"A message sent on a datagram socket was larger than the internal message buffer or some "
     L"other network limit, or the buffer used to receive a datagram into was smaller than the "
     L"datagram itself."},
};

// Tells whether the folder that would hold path is absent or is not a folder, which is how
// errorFromErrno splits ENOENT into path-not-found and file-not-found. A null path gives false,
// and so does a bare relative name with no slash, since there is no parent to check.
bool parentFolderMissing(const char* path) {
    if (path == nullptr)
        return false;
    std::string parent(path);
    // Strips trailing slashes but keeps a lone "/", so "/a/b//" becomes "/a/b", whose parent is
    // then "/a".
    while (parent.size() > 1 && parent.back() == '/')
        parent.pop_back();
    const auto slash = parent.rfind('/');
    if (slash == std::string::npos)
        return false;
    // A slash at index 0 means the parent is the root, so "/x" gives "/" rather than the empty
    // string that resize(0) would leave.
    parent.resize(slash == 0 ? 1 : slash);
    struct stat st;
    // Any stat failure counts as missing, and so does an existing entry that is not a folder.
    return ::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

} // namespace

// Returns the value most recently stored on the calling thread, whether it came from SetLastError
// or from setLastErrorFromErrno.
DWORD GetLastError() {
    return t_lastError;
}

// Overwrites the calling thread's code unconditionally, including with ERROR_SUCCESS; no other
// call clears it.
void SetLastError(DWORD code) {
    t_lastError = code;
}

namespace platform {

// Errno values are grouped by meaning, so several can give one code: EACCES, EPERM and EISDIR all
// give access denied. The path matters only for ENOENT.
DWORD errorFromErrno(int err, const char* path) {
    switch (err) {
    // Zero is no error, so a caller that passes a cleared errno stores success.
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        // For "/no/such/file" with "/no/such" absent, the answer is ERROR_PATH_NOT_FOUND. For
        // "/tmp/none" with "/tmp" present it is ERROR_FILE_NOT_FOUND, and that is also the answer
        // when no path is given.
        return parentFolderMissing(path) ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    // A folder used where a file is expected is reported as access denied, not as a separate code.
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EBUSY:
        return ERROR_BUSY;
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    case ENOSPC:
        return ERROR_DISK_FULL;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case EPIPE:
    case ECONNRESET:
        // A reset connection is treated like a closed pipe, so readers see one broken-pipe code
        // whichever way the other end went away.
        return ERROR_BROKEN_PIPE;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case EIO:
        return ERROR_IO_DEVICE;
    case ETIMEDOUT:
        return ERROR_TIMEOUT;
    case ENOSYS:
        return ERROR_CALL_NOT_IMPLEMENTED;
    case EOPNOTSUPP:
        return ERROR_NOT_SUPPORTED;
    case ECONNREFUSED:
        return ERROR_CONNECTION_REFUSED;
    case ECANCELED:
        return ERROR_OPERATION_ABORTED;
    case EFAULT:
        return ERROR_NOACCESS;
    case ELOOP:
        return ERROR_BAD_PATHNAME;
    // Every errno not listed falls back to the generic device failure, so a nonzero errno never
    // maps to ERROR_SUCCESS.
    default:
        return ERROR_GEN_FAILURE;
    }
}

// Maps and stores in one step and returns the same code, so a caller can both set the last error
// and branch on it.
DWORD setLastErrorFromErrno(int err, const char* path) {
    // err is a copy, so the stat that ENOENT triggers inside errorFromErrno cannot change the
    // value being mapped.
    const DWORD code = errorFromErrno(err, path);
    SetLastError(code);
    return code;
}

// Returns the text of the first row with the code plus CR LF; for example, 5 gives "Access is
// denied.\r\n". A code with no row gives no value rather than a made-up text.
std::optional<std::wstring> systemMessage(DWORD code) {
    for (const auto& m : kMessages)
        if (m.code == code)
            return std::wstring(m.text) + L"\r\n";
    return std::nullopt;
}

} // namespace platform

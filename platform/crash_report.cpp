/*
 * Implements the minidump call by writing the text crash report to the stream behind the file
 * handle; process, dump type and the last two arguments are ignored.
 */
#include "platform/crash_report.h"

#include "platform/crash_report_writer.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"

#include <cerrno>

BOOL MiniDumpWriteDump(HANDLE /*process*/, DWORD /*processId*/, HANDLE file, DWORD /*dumpType*/,
                       const MINIDUMP_EXCEPTION_INFORMATION* exception, void* /*userStreams*/,
                       void* /*callback*/) {
    // A handle that is not a stream, or a stream without a descriptor, fails with
    // ERROR_INVALID_HANDLE before anything is written.
    const auto stream = platform::objectOf<platform::StreamObject>(file);
    const int fd = stream ? stream->descriptor() : -1;
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A null ExceptionPointers is treated like a missing exception: the report of the calling
    // thread without a fault.
    const EXCEPTION_POINTERS* pointers = exception ? exception->ExceptionPointers : nullptr;
    const bool written =
        pointers != nullptr
            ? platform::writeCrashReport(fd, "Crash report", pointers->Signal, pointers->SignalInfo,
                                         pointers->ContextRecord)
            : platform::writeCrashReport(fd, "Crash report", 0, nullptr, nullptr);
    if (!written) {
        // writeCrashReport leaves errno at the first failed write, which becomes the last error.
        platform::setLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

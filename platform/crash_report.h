// The crash report of a faulting process, written in place of a minidump: the text report of
// crash_report_writer.h, safe to write from a signal handler.
#pragma once

#include "platform/crash_report_writer.h"
#include "platform/fault_signals.h"
#include "platform/win_types.h"

constexpr DWORD MiniDumpNormal = 0x0;
constexpr DWORD MiniDumpWithDataSegs = 0x1;
constexpr DWORD MiniDumpWithFullMemory = 0x2;
constexpr DWORD MiniDumpWithHandleData = 0x4;

struct MINIDUMP_EXCEPTION_INFORMATION {
    DWORD ThreadId;
    EXCEPTION_POINTERS* ExceptionPointers;
    BOOL ClientPointers;
};

// Writes the report of the exception (none: the report of the calling thread without a fault)
// to file, a handle of a file opened for writing. The dump type and the two last arguments are
// accepted and not used: the report never holds the process's memory.
BOOL MiniDumpWriteDump(HANDLE process, DWORD processId, HANDLE file, DWORD dumpType,
                       const MINIDUMP_EXCEPTION_INFORMATION* exception, void* userStreams,
                       void* callback);

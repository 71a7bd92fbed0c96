#pragma once
// How a failure inside a method of the module reaches the PHP script. Each guarded method has
// a fixed chain of handlers: its own handlers for engine exceptions, in order, then a common
// tail (any standard exception, then anything else). The first handler whose type matches the
// thrown exception (its class or a base of it) names the PHP class; the message is the
// exception's text unchanged.

#include <string>

// The PHP exception classes of the module; Exception is PHP's default exception class.
enum class PhpExceptionClass {
    Exception,
    LatchKeepException,
    ConfigurationException,
    DeadlockException,
    NoSuchTokenException,
    ConnectionException,
    UnknownError,
    InvalidArgument,
    UnknownClientIdException,
};

// The methods of the module's classes, each with its handler chain. memoryClear has only the
// common tail (and no fault reports).
enum class ModuleMethod {
    ClientConstruct,
    ClientUnlockAll,
    ClientSetToken,
    ClientGetToken,
    ClientCreateToken,
    ClientGetLockQuery,
    ClientGetSizeUsedSharedMemory,
    ClientClientsDump,
    ClientLocksDump,
    QueryLock,
    QueryTryLock,
    QueryUnlock,
    QueryTypeToString,
    LockResultToString,
    ClientMemoryClear,
};

struct PhpError {
    PhpExceptionClass phpClass;
    std::string message;
};

// Names the PHP exception for the exception being handled; call it only inside a catch
// clause. Thread cancellation (abi::__forced_unwind) is rethrown, never described.
PhpError describeCurrentException(ModuleMethod method);

/*
 * Maps the exception being handled to a PHP exception class and message for one module method.
 * chainOf gives each method a fixed HandlerChain. describeCurrentException rethrows the current
 * exception and tries the chain's own handlers, in order, on engine exceptions. For standard
 * exceptions, and for engine exceptions no own handler matches, it falls back to the chain's tail
 * class.
 */
#include "exception_chain.h"

#include "lm_lib/exceptions.h"

#include <cxxabi.h>

#include <array>
#include <cstddef>

namespace {

// An own handler: the engine class it catches and the PHP class of the same name.
struct OwnHandler {
    bool (*matches)(const LatchKeepException*);
    PhpExceptionClass phpClass;
};

// dynamic_cast makes a handler match its class and every class derived from it, which is why the
// order within a chain matters.
template <class EngineClass> bool isA(const LatchKeepException* e) {
    return dynamic_cast<const EngineClass*>(e) != nullptr;
}

constexpr OwnHandler kConnection{isA<ConnectionException>, PhpExceptionClass::ConnectionException};
constexpr OwnHandler kConfiguration{isA<ConfigurationException>,
                                    PhpExceptionClass::ConfigurationException};
constexpr OwnHandler kNoSuchToken{isA<NoSuchTokenException>,
                                  PhpExceptionClass::NoSuchTokenException};
constexpr OwnHandler kDeadlock{isA<DeadlockException>, PhpExceptionClass::DeadlockException};
constexpr OwnHandler kUnknownClientId{isA<UnknownClientIdException>,
                                      PhpExceptionClass::UnknownClientIdException};
// This handler matches any engine exception, so each chain lists it last; placed earlier, it would
// hide the more specific handlers after it.
constexpr OwnHandler kLatchKeep{isA<LatchKeepException>, PhpExceptionClass::LatchKeepException};

struct HandlerChain {
    // Only the first ownCount entries are used. Four is the longest chain, the one for lock.
    std::array<OwnHandler, 4> own;
    std::size_t ownCount;
    PhpExceptionClass standardExceptionClass; // the tail's class for any standard exception
};

constexpr PhpExceptionClass kDefault = PhpExceptionClass::Exception;

const HandlerChain& chainOf(ModuleMethod method) {
    static const HandlerChain none{{}, 0, kDefault};
    static const HandlerChain construct{{kConnection, kConfiguration, kLatchKeep}, 3, kDefault};
    static const HandlerChain plain{{kConnection, kLatchKeep}, 2, kDefault};
    static const HandlerChain setToken{{kNoSuchToken, kConnection, kLatchKeep}, 3, kDefault};
    // Only lock and resultToString send standard exceptions to UnknownError; every other chain
    // uses Exception.
    static const HandlerChain lock{
        {kDeadlock, kConnection, kUnknownClientId, kLatchKeep}, 4, PhpExceptionClass::UnknownError};
    static const HandlerChain tryLock{{kDeadlock, kConnection, kLatchKeep}, 3, kDefault};
    static const HandlerChain resultToString{{}, 0, PhpExceptionClass::UnknownError};
    switch (method) {
    case ModuleMethod::ClientConstruct:
        return construct;
    case ModuleMethod::ClientUnlockAll:
    case ModuleMethod::ClientGetToken:
    case ModuleMethod::ClientCreateToken:
    case ModuleMethod::QueryUnlock:
        return plain;
    case ModuleMethod::ClientSetToken:
        return setToken;
    case ModuleMethod::QueryLock:
        return lock;
    case ModuleMethod::QueryTryLock:
        return tryLock;
    case ModuleMethod::LockResultToString:
        return resultToString;
    case ModuleMethod::ClientGetLockQuery:
    case ModuleMethod::ClientGetSizeUsedSharedMemory:
    case ModuleMethod::ClientClientsDump:
    case ModuleMethod::ClientLocksDump:
    case ModuleMethod::QueryTypeToString:
    case ModuleMethod::ClientMemoryClear:
        // These methods have no own handlers, so an engine exception from any of them becomes
        // PHP's Exception.
        return none;
    }
    // A value outside the enumeration gets the empty chain.
    return none;
}

} // namespace

PhpError describeCurrentException(ModuleMethod method) {
    const HandlerChain& chain = chainOf(method);
    try {
        // The bare throw rethrows the exception being handled. Outside a catch clause it would
        // call std::terminate.
        throw;
    } catch (abi::__forced_unwind&) {
        // Forced unwinding from thread cancellation must keep going; swallowing it would abort the
        // process.
        throw;
    } catch (const LatchKeepException& e) {
        for (std::size_t i = 0; i < chain.ownCount; ++i) {
            if (chain.own[i].matches(&e))
                return {chain.own[i].phpClass, e.what()};
        }
        // An engine exception that no own handler matches is treated like a standard one.
        return {chain.standardExceptionClass, e.what()};
    } catch (const std::exception& e) {
        return {chain.standardExceptionClass, e.what()};
    } catch (...) {
        // Anything not derived from std::exception has no text to pass on, so a fixed message is
        // used.
        return {PhpExceptionClass::UnknownError, "Unknown error"};
    }
}

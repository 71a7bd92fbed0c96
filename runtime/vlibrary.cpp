/*
 * Wraps module handles. VModule only reads a handle it is given. VLibrary loads a module by
 * normalised name in its constructor and keeps the handle and name. Its destructor frees whatever
 * detach has not already taken. load and unload are static, so they also work on raw handles.
 */
#include "runtime/vlibrary.h"

#include "platform/errors.h"
#include "runtime/catch_sites.h"
#include "runtime/format.h"
#include "runtime/log_manager.h"
#include "runtime/se_translator.h"
#include "runtime/text.h"
#include "runtime/thread_cancelation.h"
#include "runtime/vexception.h"
#include "runtime/vfilename.h"

#include <cxxabi.h>

std::wstring VModule::fileName() const {
    return moduleName(handle);
}

FARPROC VModule::getProcAddress(const std::wstring& procedureName) const {
    // GetProcAddress takes narrow names, so the name is converted through the ANSI code page
    // first.
    FARPROC address = GetProcAddress(handle, cstr(procedureName, CP_ACP).c_str());
    if (address == nullptr)
        throwOsError(format(L"GetProcAddress(%s)", procedureName.c_str()).c_str(), GetLastError(),
                     VPLACE(L"", "VModule::getProcAddress"));
    return address;
}

VLibrary::VLibrary(const std::wstring& libraryName) {
    handle = load(libraryName);
    name = libraryName;
}

// Runs the free inside a cancellation point, with a structured-exception translator in place. A
// forced unwind is rethrown so thread cancellation can finish. Any other failure is logged at
// Error and swallowed, and a failure of the logging itself is swallowed as well.
VLibrary::~VLibrary() noexcept(false) {
    SeTranslatorGuard translator;
    try {
        ThreadCancelation::CancelationPoint point(1);
        // detach empties handle and name before the free, so the object holds nothing even when
        // FreeLibrary fails.
        unload(detach());
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        try {
            LogManager::instance().write(
                LogLevel::Error, caughtAsVException(VPLACE(L"unload()", "VLibrary::~VLibrary")));
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
        }
    }
}

HMODULE VLibrary::load(const std::wstring& libraryName) {
    HMODULE module = LoadLibraryW(VFileName::normalize(libraryName).c_str());
    if (module == nullptr)
        throwOsError(format(L"LoadLibrary(%s)", libraryName.c_str()).c_str(), GetLastError(),
                     VPLACE(L"", "VLibrary::load"));
    return module;
}

// A null handle does nothing, so destroying a library after detach frees nothing.
void VLibrary::unload(HMODULE module) {
    if (module != nullptr && !FreeLibrary(module))
        throwOsError(L"FreeLibrary()", GetLastError(), VPLACE(L"", "VLibrary::unload"));
}

HMODULE VLibrary::detach() {
    HMODULE module = handle;
    handle = nullptr;
    name.clear();
    return module;
}

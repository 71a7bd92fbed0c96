// Owners of a module handle: VModule (does not free it) and VLibrary (loads a module by name
// and frees it when it goes out of scope, unless detached).
#pragma once

#include "platform/libraries.h"

#include <string>

class VModule {
public:
    explicit VModule(HMODULE module = nullptr) : handle(module) {}
    virtual ~VModule() noexcept(false) = default;
    VModule(const VModule&) = delete;
    VModule& operator=(const VModule&) = delete;

    // The module's full path.
    virtual std::wstring fileName() const;
    // The exported procedure; raises "GetProcAddress(<name>)" when there is none.
    FARPROC getProcAddress(const std::wstring& procedureName) const;

    HMODULE handle;
};

class VLibrary : public VModule {
public:
    // Loads the module; a failure leaves the constructor and nothing is held.
    explicit VLibrary(const std::wstring& libraryName);
    // Frees the module; a failure is logged at Error level, never thrown.
    ~VLibrary() noexcept(false) override;

    // Loads by the normalised name; raises "LoadLibrary(<name>)" on failure.
    static HMODULE load(const std::wstring& libraryName);
    static void unload(HMODULE module);
    // Hands the module over: it stays loaded for the rest of the process.
    HMODULE detach();

    std::wstring name;
};

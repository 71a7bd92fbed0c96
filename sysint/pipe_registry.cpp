/*
 * Defines the configuration key path; both lookups ignore their arguments, leave out untouched and
 * report ERROR_FILE_NOT_FOUND, so every value reads as missing.
 */
#include "sysint/pipe_registry.h"

#include "platform/errors.h"

namespace pipeRegistry {

const wchar_t* const configKey = L"SOFTWARE\\Tovix\\KDX Config\\Config";

DWORD lookupDword(const wchar_t* /*subKey*/, const wchar_t* /*valueName*/, DWORD* /*out*/) {
    return ERROR_FILE_NOT_FOUND;
}

DWORD lookupString(const wchar_t* /*subKey*/, const wchar_t* /*valueName*/,
                   std::wstring& /*out*/) {
    return ERROR_FILE_NOT_FOUND;
}

} // namespace pipeRegistry

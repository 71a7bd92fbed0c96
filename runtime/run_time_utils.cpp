/*
 * Case-insensitive string comparison and UUID creation as text, for the RunTime namespace.
 */
#include "runtime/run_time_utils.h"

#include "platform/errors.h"
#include "platform/uuid.h"
#include "runtime/run_time_errors.h"

#include <cwctype>

namespace RunTime {

bool equalNoCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size())
        return false;
    // Each code unit is lowered on its own by towlower, under the current C locale.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i])))
            return false;
    return true;
}

std::wstring createGuid(bool random) {
    UUID uuid{};
    const RPC_STATUS status = random ? UuidCreate(&uuid) : UuidCreateSequential(&uuid);
    // RPC_S_UUID_LOCAL_ONLY still fills a usable UUID, unique only to this machine, so it is
    // accepted; any other status throws.
    if (status != RPC_S_OK && status != static_cast<RPC_STATUS>(RPC_S_UUID_LOCAL_ONLY))
        throwError(L"Unable to create GUID", static_cast<DWORD>(status));
    return platform::uuidToString(uuid);
}

} // namespace RunTime

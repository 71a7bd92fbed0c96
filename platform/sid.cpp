/*
 * Works on SIDs through their binary layout: a revision byte, a sub-authority count byte, six
 * identifier-authority bytes, then four bytes per sub-authority. Validity rests only on the
 * revision and the count, and the length follows from the count; copying, comparing and string
 * conversion all use that length. AllocateAndInitializeSid allocates with calloc, so FreeSid
 * releases it, while ConvertSidToStringSidW returns its text from LocalAlloc.
 */
#include "platform/errors.h"
#include "platform/local_memory.h"
#include "platform/security.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

const SID* asSid(PSID sid) {
    return static_cast<const SID*>(sid);
}

// Eight header bytes plus four per sub-authority: a count of 2 gives 16.
DWORD sidLength(BYTE count) {
    return 8 + 4 * static_cast<DWORD>(count);
}

DWORD subAuthority(const SID* sid, DWORD index) {
    DWORD value;
    // memcpy reads the value without needing the buffer to be aligned for a DWORD.
    std::memcpy(&value, reinterpret_cast<const BYTE*>(sid) + 8 + 4 * index, 4);
    return value;
}

} // namespace

BOOL IsValidSid(PSID sid) {
    const SID* s = asSid(sid);
    if (s == nullptr || s->Revision != SID_REVISION ||
        s->SubAuthorityCount > SID_MAX_SUB_AUTHORITIES) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    return TRUE;
}

DWORD GetLengthSid(PSID sid) {
    // A null SID gives 0; any other gets a length from its count byte, validated or not.
    return asSid(sid) == nullptr ? 0 : sidLength(asSid(sid)->SubAuthorityCount);
}

BOOL CopySid(DWORD destinationLength, PSID destination, PSID source) {
    if (!IsValidSid(source))
        return FALSE;
    const DWORD length = GetLengthSid(source);
    if (destinationLength < length) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // memmove allows the source and destination to overlap.
    std::memmove(destination, source, length);
    return TRUE;
}

BOOL EqualSid(PSID a, PSID b) {
    if (!IsValidSid(a) || !IsValidSid(b))
        return FALSE;
    // FALSE means either an invalid SID (ERROR_INVALID_SID) or unequal SIDs (ERROR_SUCCESS), so
    // the last error tells them apart.
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetLengthSid(a);
    return length == GetLengthSid(b) && std::memcmp(a, b, length) == 0 ? TRUE : FALSE;
}

BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE count, DWORD s0,
                              DWORD s1, DWORD s2, DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7,
                              PSID* sid) {
    // Only eight sub-authority values are passed, so a larger count is refused.
    if (authority == nullptr || sid == nullptr || count > 8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* s = static_cast<BYTE*>(std::calloc(1, sidLength(count)));
    if (s == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    s[0] = SID_REVISION;
    s[1] = count;
    std::memcpy(s + 2, authority->Value, 6);
    const DWORD values[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
    // Only the first count values are stored; with a count of 1, s1 to s7 are ignored.
    std::memcpy(s + 8, values, 4 * static_cast<std::size_t>(count));
    *sid = s;
    return TRUE;
}

void* FreeSid(PSID sid) {
    std::free(sid);
    return nullptr;
}

DWORD* GetSidSubAuthority(PSID sid, DWORD index) {
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<DWORD*>(static_cast<BYTE*>(sid) + 8 + 4 * index);
}

BYTE* GetSidSubAuthorityCount(PSID sid) {
    SetLastError(ERROR_SUCCESS);
    return static_cast<BYTE*>(sid) + 1;
}

BOOL ConvertSidToStringSidW(PSID sid, wchar_t** text) {
    if (!IsValidSid(sid) || text == nullptr) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    const SID* s = asSid(sid);
    std::uint64_t authority = 0;
    for (BYTE byte : s->IdentifierAuthority.Value)
        authority = (authority << 8) | byte;
    wchar_t number[24];
    std::wstring result = L"S-1-";
    // Authorities of 2^32 or more print as 0x and twelve hex digits, smaller ones in decimal.
    if (authority >= (std::uint64_t{1} << 32))
        std::swprintf(number, 24, L"0x%012llX", static_cast<unsigned long long>(authority));
    else
        std::swprintf(number, 24, L"%llu", static_cast<unsigned long long>(authority));
    result += number;
    for (DWORD i = 0; i < s->SubAuthorityCount; ++i) {
        std::swprintf(number, 24, L"-%lu", static_cast<unsigned long>(subAuthority(s, i)));
        result += number;
    }
    auto* out =
        static_cast<wchar_t*>(LocalAlloc(LMEM_FIXED, (result.size() + 1) * sizeof(wchar_t)));
    // On allocation failure *text is left unchanged.
    if (out == nullptr)
        return FALSE;
    // The terminator is copied too; the caller frees the text with LocalFree.
    std::wmemcpy(out, result.c_str(), result.size() + 1);
    *text = out;
    return TRUE;
}

/*
 * Supplies GUID equality, the interface identifiers, and the per-thread error description that
 * failing objects set and com::raise consumes when it throws _com_error.
 */
#include "database/xml/com_object.h"

#include <cstring>
#include <utility>

bool operator==(const GUID& a, const GUID& b) {
    // Data4 is an array, so it is compared byte by byte with memcmp over its full size.
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_ISequentialStream = {
    0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
const IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace com {

namespace {
thread_local std::wstring t_errorDescription;
}

void setErrorDescription(std::wstring description) {
    t_errorDescription = std::move(description);
}

std::wstring takeErrorDescription() {
    // The exchange leaves the slot empty, so each description travels with only one raised
    // failure.
    return std::exchange(t_errorDescription, std::wstring());
}

void raise(HRESULT hr) {
    throw _com_error(hr, takeErrorDescription());
}

} // namespace com

// UUIDs: creation and the 36-character lower-case text without braces.
#pragma once

#include "platform/win_types.h"

#include <string>

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using UUID = GUID;
using RPC_STATUS = long;
constexpr RPC_STATUS RPC_S_OK = 0;

// A random (version 4) UUID.
RPC_STATUS UuidCreate(UUID* uuid);
// A time-ordered UUID: the same form, with the time in its leading bytes so that successive
// values sort in creation order.
RPC_STATUS UuidCreateSequential(UUID* uuid);

namespace platform {
std::wstring uuidToString(const UUID& uuid);
}

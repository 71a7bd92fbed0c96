// Services of the platform's service table for the tests of the commands that drive them.
#pragma once

#include "platform/errors.h"
#include "platform/services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovix::test {

// A service without a process of its own: its state changes at once on each request.
inline void createScriptedService(const std::wstring& name) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr) << GetLastError();
    SC_HANDLE handle =
        CreateServiceW(manager, name.c_str(), nullptr, SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                       nullptr, nullptr, nullptr, L"\0", nullptr, nullptr);
    ASSERT_NE(handle, nullptr) << GetLastError();
    CloseServiceHandle(handle);
    CloseServiceHandle(manager);
}

// The service's start type; 0 when it cannot be read.
inline DWORD serviceStartType(const std::wstring& name) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE handle = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_CONFIG);
    std::vector<unsigned char> buffer(8192);
    DWORD needed = 0;
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    const BOOL read =
        handle != nullptr &&
        QueryServiceConfigW(handle, config, static_cast<DWORD>(buffer.size()), &needed);
    if (handle != nullptr)
        CloseServiceHandle(handle);
    CloseServiceHandle(manager);
    return read ? config->dwStartType : 0;
}

} // namespace tovix::test

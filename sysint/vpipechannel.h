// The client end of a management-service channel: one overlapped client pipe in message read
// mode, named in the registry. A query sends the length of the body and the body (the method
// identifier and the arguments) as two messages and reads the reply the same way; whole queries
// of all threads are serialised, and a query that fails is sent once more on a new connection.
#pragma once

#include "sysint/con_overlapped_pipe.h"
#include "sysint/vserializer.h"

#include "platform/uuid.h"

#include <memory>
#include <mutex>
#include <string>

namespace vpipechannel {

// The largest reply accepted; a longer announced length is a protocol error.
constexpr std::uint32_t maxReplyLength = 64u * 1024 * 1024;
// The longest request body: one message of a local socket holds this much with the system's
// default buffer sizes. A longer request is refused before anything is sent.
constexpr std::uint32_t maxRequestLength = 192u * 1024;

class client {
public:
    // keyPath: the key under HKEY_LOCAL_MACHINE whose value valueName names the pipe.
    client(const std::wstring& keyPath, const std::wstring& valueName, bool connectNow);
    virtual ~client() noexcept(false);
    client(const client&) = delete;
    client& operator=(const client&) = delete;

    // "\\.\pipe\" + the registry value, or + valueName itself when the value is missing.
    std::wstring pipeName() const;
    // Opens the pipe unless one with a handle is held. The server must run as root or as this
    // program's user: anything else is refused before a byte is sent.
    void connect(int defaultTryCount);
    void close();
    void reconnect();

    std::unique_ptr<vserializer> query(const GUID& method, const vserializer& arguments);
    // The reply's first string item.
    std::wstring queryString(const GUID& method, const vserializer& arguments);

private:
    std::unique_ptr<vserializer> attempt(const GUID& method, const vserializer& arguments);
    void failIfFinished();

    std::unique_ptr<Con::OverlappedPipe> pipe_;
    std::wstring keyPath_;
    std::wstring valueName_;
    std::recursive_mutex lock_;
};

// The 16 bytes of a GUID as they travel: Data1, Data2, Data3 little-endian, then Data4.
void writeGuid(vserializer& target, const GUID& guid);

} // namespace vpipechannel

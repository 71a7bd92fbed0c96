/*
 * Client side of the management-service channel. attempt writes a 4-byte length and then the body
 * (the method identifier from writeGuid plus the caller's arguments) over the pipe. It reads the
 * reply the same way, into a vserializer that takes over the malloc'ed buffer. query refuses an
 * oversized request before anything is sent and holds the lock for the whole exchange. If the
 * first attempt throws, query logs it, reconnects and makes one more attempt, whose errors reach
 * the caller. connect takes the pipe name from the registry and refuses a server whose user is
 * neither root nor this process's effective user.
 */
#include "sysint/vpipechannel.h"

#include "platform/errors.h"
#include "platform/named_pipe.h"
#include "platform/security_types.h"
#include "runtime/format.h"
#include "runtime/log_manager.h"
#include "runtime/registry.h"

#include <cstdlib>
#include <cxxabi.h>
#include <unistd.h>

namespace vpipechannel {

namespace {

constexpr DWORD kDesiredAccess = GENERIC_READ | GENERIC_WRITE | FILE_READ_DATA | FILE_WRITE_DATA;
// The method identifier as it travels: its length and 16 bytes.
constexpr unsigned kMethodIdLength = 4 + 16;

// Passwords and settings go only to a server run by root or by this program's own user.
void checkServerUser(const Con::OverlappedPipe& pipe, const std::wstring& name) {
    // When the peer's user cannot be read, this throws rather than leaving uid at 0, which would
    // pass as root below.
    uid_t uid = 0;
    if (!platform::pipePeerCredentials(pipe.handle(), &uid, nullptr))
        throwOsError((L"Unable to identify the server of pipe " + name).c_str(), GetLastError(),
                     VPLACE(L"", "vpipechannel::client::connect"));
    // Compared with the effective user id, so a program running set-user-id accepts a server of
    // its effective user.
    if (uid != 0 && uid != ::geteuid())
        throwOsError(format(L"The server of pipe %s runs as user %u, which is neither root nor "
                            L"the user of this program; stop that program and start the "
                            L"management service",
                            name.c_str(), static_cast<unsigned>(uid))
                         .c_str(),
                     ERROR_ACCESS_DENIED, VPLACE(L"", "vpipechannel::client::connect"));
}

} // namespace

// Bytes are built by shifts, so the layout does not depend on host byte order: Data1 0x11223344
// gives 44 33 22 11. writeBlob puts the length 16 ahead of them.
void writeGuid(vserializer& target, const GUID& guid) {
    unsigned char bytes[16];
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(guid.Data1 >> (8 * i));
    bytes[4] = static_cast<unsigned char>(guid.Data2);
    bytes[5] = static_cast<unsigned char>(guid.Data2 >> 8);
    bytes[6] = static_cast<unsigned char>(guid.Data3);
    bytes[7] = static_cast<unsigned char>(guid.Data3 >> 8);
    for (int i = 0; i < 8; ++i)
        bytes[8 + i] = guid.Data4[i];
    target.writeBlob(16, bytes);
}

client::client(const std::wstring& keyPath, const std::wstring& valueName, bool connectNow)
    : keyPath_(keyPath), valueName_(valueName) {
    // Without connectNow the pipe stays closed until the first query's attempt opens it, with 5
    // tries.
    if (connectNow)
        connect(5);
}

// Every exception from close is swallowed except abi::__forced_unwind, which must go on so that a
// thread cancellation can finish unwinding; noexcept(false) lets that rethrow leave the
// destructor.
client::~client() noexcept(false) {
    try {
        close();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}

std::wstring client::pipeName() const {
    std::wstring name = valueName_;
    // name starts as valueName_, so it stays that way when the lookup finds nothing; the 32-bit
    // registry view is read. A value "mgmt" gives \\.\pipe\mgmt.
    registry::lookup(HKEY_LOCAL_MACHINE, keyPath_.c_str(), valueName_.c_str(), name, REG_SZ,
                     registry::view32);
    return L"\\\\.\\pipe\\" + name;
}

void client::connect(int defaultTryCount) {
    // A held pipe is reused without checking finished(); attempt calls failIfFinished right after
    // connect for that.
    if (pipe_ && pipe_->hasHandle())
        return;
    const std::wstring name = pipeName();
    // The pipe stays in a local until its server's user is checked, so a refused pipe is destroyed
    // on the throw and never becomes pipe_.
    auto pipe = std::make_unique<Con::ClientOverlappedPipe>(name, kDesiredAccess,
                                                            PIPE_READMODE_MESSAGE, defaultTryCount);
    checkServerUser(*pipe, name);
    pipe_ = std::move(pipe);
}

void client::close() {
    pipe_.reset();
}

void client::reconnect() {
    close();
    connect(5);
}

void client::failIfFinished() {
    // Needs pipe_ set, which attempt ensures by connecting first. The vexception raised here is
    // what makes query reconnect.
    if (!pipe_->finished())
        return;
    logMessage(LogLevel::Warning,
               L"Connection to Tovix Management Service is broken: Pipe is finished");
    throw vexception(L"Pipe is finished", VPLACE(L"", "vpipechannel::client::query"));
}

std::unique_ptr<vserializer> client::attempt(const GUID& method, const vserializer& arguments) {
    connect(5);
    failIfFinished();
    vserializer body;
    writeGuid(body, method);
    body.append(arguments);
    unsigned length = 0;
    const void* bytes = body.data(&length);
    const std::uint32_t announced = length;
    // The announced length is sent as its own message ahead of the body, and the reply mirrors
    // this: 4 bytes of length, then the data.
    pipe_->write(&announced, 4, true);
    pipe_->write(bytes, length, true);
    // A peer that went away during the query is a failed query, not an empty reply.
    failIfFinished();
    std::uint32_t replyLength = 0;
    pipe_->read(&replyLength, 4, true);
    failIfFinished();
    // An announced length of 0 yields an empty reply with nothing more read.
    if (replyLength == 0)
        return std::make_unique<vserializer>();
    // Checked before malloc, so a corrupt length cannot allocate up to 4 GiB.
    if (replyLength > maxReplyLength)
        throw vserializer::invalidprotocol(
            format(L"The management service announced a reply of %u bytes; at most %u are "
                   L"accepted.",
                   replyLength, maxReplyLength));
    void* reply = std::malloc(replyLength);
    if (reply == nullptr)
        throwOutOfMemory();
    // The buffer is owned by the vserializer before the read, so it is freed if the read or
    // failIfFinished throws.
    auto result = std::make_unique<vserializer>(reply, replyLength);
    pipe_->read(reply, replyLength, true);
    failIfFinished();
    return result;
}

std::unique_ptr<vserializer> client::query(const GUID& method, const vserializer& arguments) {
    unsigned argumentLength = 0;
    arguments.data(&argumentLength);
    // Summed in 64 bits so 20 plus a huge argument length cannot wrap. For example, 196,600
    // argument bytes give 196,620, above the 196,608 limit, and the request is refused.
    const std::uint64_t length = std::uint64_t{kMethodIdLength} + argumentLength;
    if (length > maxRequestLength)
        throw vexception(format(L"The request is %I64u bytes long; the management service takes "
                                L"requests of at most %u bytes",
                                length, maxRequestLength),
                         VPLACE(L"", "vpipechannel::client::query"));
    // Held across the attempt, the reconnect and the retry, so another thread's messages cannot
    // land between one query's length and body.
    std::lock_guard guard(lock_);
    try {
        return attempt(method, arguments);
    } catch (const vexception& e) {
        logMessage(LogLevel::Info,
                   L"Tovix Management service pipe communication error: %s. Trying to reconnect.",
                   e.toString().c_str());
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        logMessage(LogLevel::Info,
                   L"Tovix Management service pipe unknown communication error. Trying to "
                   L"reconnect.");
    }
    // A single retry on a fresh connection; note that a query the server already received is sent
    // again.
    reconnect();
    return attempt(method, arguments);
}

std::wstring client::queryString(const GUID& method, const vserializer& arguments) {
    // The reply must start with a string item; an error item raises a vexception carrying the
    // service's text.
    return query(method, arguments)->readString();
}

} // namespace vpipechannel

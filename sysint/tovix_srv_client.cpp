/*
 * Sends named requests to the management service over the pipe channel inherited from
 * vpipechannel::client and returns the answers as strings. One instance per process is created
 * lazily under a mutex. Each request method writes its arguments into a vserializer and sends them
 * under that request's identifier through queryString or query. Each one runs inside withPlace, so
 * any failure leaves as a vexception that names the call. The free functions at the end wrap
 * getString with fixed setting names, defaults, path normalisation or a cached product root.
 */
#include "sysint/tovix_srv_client.h"

#include "runtime/catch_sites.h"
#include "runtime/format.h"
#include "runtime/registry.h"
#include "runtime/se_translator.h"
#include "runtime/text.h"
#include "runtime/thread_cancelation.h"
#include "runtime/vfilename.h"

#include "platform/text.h"

#include <cxxabi.h>
#include <memory>
#include <mutex>

namespace {

// Each request kind has its own identifier, passed first to queryString or query: component info,
// password read, string read, password write and string write.
constexpr GUID kComponentInfo = {
    0x943B58AA, 0x49DE, 0x47A5, {0xAA, 0x59, 0x0E, 0x01, 0x0A, 0x48, 0xC3, 0x41}};
constexpr GUID kGetPassword = {
    0x50A1A607, 0x50B9, 0x4DB3, {0x92, 0xEC, 0xB9, 0x40, 0xEB, 0x87, 0xF8, 0xFF}};
constexpr GUID kGetString = {
    0xAD3EBC3C, 0xE6B9, 0x4FCF, {0xAB, 0xB9, 0xED, 0x1B, 0x3D, 0x52, 0x4F, 0x22}};
constexpr GUID kSetPassword = {
    0x34D9F754, 0x8BE8, 0x46FE, {0x9C, 0xF2, 0x3A, 0xFD, 0xBE, 0x4E, 0x8D, 0xD8}};
constexpr GUID kSetString = {
    0x2D234CD3, 0x1283, 0x4FD3, {0xBF, 0x47, 0x3E, 0xA7, 0x54, 0x4D, 0xF4, 0x85}};

// Runs one call under the fault translator inside a cancellation point; whatever it raises
// comes out as a vexception with the call's place.
template <typename Call>
auto withPlace(const std::wstring& text, const char* function, Call call) -> decltype(call()) {
    try {
        SeTranslatorGuard translator;
        ThreadCancelation::CancelationPoint point(1);
        return call();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        throw caughtAsVException(vexception::place(text, function, __LINE__));
    }
}

// Returns the same serializer, so the setters can chain a second writeString for the value right
// after the name.
vserializer& strings(vserializer& arguments, const std::wstring& first) {
    arguments.writeString(first);
    return arguments;
}

std::mutex instanceLock;
std::unique_ptr<TovixSrvClient> instance;

// Called inside withPlace, so the refusal also carries the call's place. Because it runs before
// the serializer is built, nothing is sent for a refused value.
void refuseLongValue(const std::wstring& name, const std::wstring& value) {
    const std::wstring problem = serviceValueProblem(name, value);
    if (!problem.empty())
        throw vexception(problem);
}

} // namespace

std::wstring serviceValueProblem(const std::wstring& name, const std::wstring& value) {
    // Counts UTF-16 units by halving the UTF-16LE byte count. A value of 65537 characters below
    // U+FFFF gives 131074 bytes, so a length of 65537, which exceeds the limit and yields the
    // message.
    const std::size_t length = platform::wideToUtf16leBytes(value).size() / 2;
    if (length <= maxServiceValueLength)
        return {};
    return format(L"The value of %s is %I64u characters long; the management service takes "
                  L"values of at most %I64u characters",
                  name.c_str(), static_cast<std::uint64_t>(length),
                  static_cast<std::uint64_t>(maxServiceValueLength));
}

// The pipe name is looked up as the value kdxpipe under the configuration key; the trailing true
// is passed through to the base constructor as is.
TovixSrvClient::TovixSrvClient() : vpipechannel::client(registry::configKey, L"kdxpipe", true) {}

TovixSrvClient& TovixSrvClient::getInstance() {
    return withPlace(L"get shared instance of TovixSrvClient", "TovixSrvClient::getInstance",
                     []() -> TovixSrvClient& {
                         // The lock is held across construction, so concurrent first callers
                         // create only one client. If the constructor throws, instance stays null
                         // and the next call tries again.
                         std::lock_guard guard(instanceLock);
                         if (!instance)
                             instance = std::make_unique<TovixSrvClient>();
                         return *instance;
                     });
}

std::wstring TovixSrvClient::componentInfo(const std::wstring& package, int flag) {
    return withPlace(format(L"componentInfo for package '%s'", package.c_str()),
                     "TovixSrvClient::componentInfo", [&] {
                         vserializer arguments;
                         arguments.writeString(package);
                         // The flag travels as four bytes, lowest byte first. A flag of 1 becomes
                         // {1, 0, 0, 0}, and 0x01020304 becomes {4, 3, 2, 1}.
                         const unsigned char bytes[4] = {static_cast<unsigned char>(flag),
                                                         static_cast<unsigned char>(flag >> 8),
                                                         static_cast<unsigned char>(flag >> 16),
                                                         static_cast<unsigned char>(flag >> 24)};
                         arguments.writeBlob(4, bytes);
                         return queryString(kComponentInfo, arguments);
                     });
}

std::wstring TovixSrvClient::getPassword(const std::wstring& name) {
    return withPlace(format(L"getPassword('%s')", name.c_str()), "TovixSrvClient::getPassword",
                     [&] {
                         vserializer arguments;
                         // The place text shows only the name; the password returned never enters
                         // a message.
                         return queryString(kGetPassword, strings(arguments, name));
                     });
}

std::wstring TovixSrvClient::getString(const std::wstring& name) {
    return withPlace(format(L"getString(%s)", name.c_str()), "TovixSrvClient::getString", [&] {
        vserializer arguments;
        return queryString(kGetString, strings(arguments, name));
    });
}

void TovixSrvClient::setPassword(const std::wstring& name, const std::wstring& value) {
    // The value never appears in a message.
    withPlace(format(L"setPassword('%s')", name.c_str()), "TovixSrvClient::setPassword", [&] {
        refuseLongValue(name, value);
        vserializer arguments;
        strings(arguments, name).writeString(value);
        query(kSetPassword, arguments);
    });
}

void TovixSrvClient::setString(const std::wstring& name, const std::wstring& value) {
    // Unlike setPassword, the place text includes the value itself, so any failure message for a
    // string setting shows what was being written.
    withPlace(format(L"setString(%s = %s)", name.c_str(), value.c_str()),
              "TovixSrvClient::setString", [&] {
                  refuseLongValue(name, value);
                  vserializer arguments;
                  strings(arguments, name).writeString(value);
                  query(kSetString, arguments);
              });
}

std::wstring getStringWithDefault(const std::wstring& name, const std::wstring& defaultValue) {
    // getInstance is called inside the try, so a failed connection also yields the default rather
    // than an exception.
    try {
        return TovixSrvClient::getInstance().getString(name);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return defaultValue;
    }
}

std::wstring getPathSetting(const std::wstring& name) {
    // No default here: a failed getString raises to the caller, and only a successful answer is
    // normalised and stripped of trailing separators.
    return VFileName::removeTrailingSlashes(
        VFileName::normalize(TovixSrvClient::getInstance().getString(name)));
}

std::wstring getMySqlDbHost() {
    return getStringWithDefault(L"MySQL_DB_HOST", L"localhost");
}
std::wstring getDatabaseLogin() {
    return getStringWithDefault(L"TOVIX_DATABASE_LOGIN", L"admin");
}
std::wstring getDatabaseName() {
    return getStringWithDefault(L"mySQLDBName", L"kdx");
}
std::wstring getMySqlDbPort() {
    return getStringWithDefault(L"MySQL_DB_PORT", L"8306");
}
std::wstring getMySqlPort() {
    return getStringWithDefault(L"MYSQL_PORT", L"8306");
}
std::wstring getDatabaseProviderName() {
    return getStringWithDefault(L"TOVIX_DATABASE_PROVIDER_NAME", L"MySQL");
}
std::wstring getDatabasePassword() {
    return TovixSrvClient::getInstance().getDatabasePassword();
}
std::wstring getPanelVersion() {
    return TovixSrvClient::getInstance().getString(L"PANEL_VERSION");
}

std::wstring getProductRoot() {
    // The mutex serialises first calls, so at most one of them fetches the setting at a time.
    static std::mutex lock;
    static std::wstring* root = nullptr; // kept until exit
    std::lock_guard guard(lock);
    // root is set only after getPathSetting succeeds. If it throws, root stays null and the next
    // call asks the service again. Each call returns a copy of the cached string.
    if (root == nullptr)
        root = new std::wstring(getPathSetting(L"PRODUCT_ROOT_D"));
    return *root;
}

std::wstring getAdminDir() {
    // Each admin folder is combined from the cached product root, so these calls reach the service
    // at most until the root has been read once.
    return VFileName::combine(getProductRoot(), L"admin");
}
std::wstring getAdminBinDir() {
    return VFileName::combine(getProductRoot(), L"admin\\bin");
}
std::wstring getAdminBin64Dir() {
    return VFileName::combine(getProductRoot(), L"admin\\bin64");
}
std::wstring getComponentInfo(const std::wstring& package) {
    // Always asks with flag 1.
    return TovixSrvClient::getInstance().componentInfo(package, 1);
}

/*
 * Turns one request body into one reply body. The body is read with vserializer: a 16-byte method
 * identifier blob, then the name as a string, then the method's own argument. The identifier is
 * matched against kMethods, the call goes to the SettingsStore, and the answer is a text item,
 * nothing, or an error item made of four 0xFF bytes and a text. Faults can replace getter answers
 * with an error or write texts in a narrow form. A vexception anywhere is logged and answered as
 * an error item.
 */
#include "standins/tovixsrv/request_handler.h"

#include "standins/tovixsrv/service_log.h"

#include "sysint/tovix_srv_client.h"
#include "sysint/vserializer.h"

#include "platform/text.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/vexception.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace tovixsrv {

namespace {

enum class Method { ComponentInfo, GetPassword, GetString, SetPassword, SetString, Unknown };

// Ties a method to its log name and to the 16 identifier bytes that are compared byte for byte
// with the request's first blob.
struct MethodEntry {
    Method method;
    const char* name;
    unsigned char id[16]; // wire layout
};

// clang-format off
const MethodEntry kMethods[] = {
    {Method::ComponentInfo, "componentInfo",
     {0xAA, 0x58, 0x3B, 0x94, 0xDE, 0x49, 0xA5, 0x47, 0xAA, 0x59, 0x0E, 0x01, 0x0A, 0x48, 0xC3, 0x41}},
    {Method::GetPassword, "getPassword",
     {0x07, 0xA6, 0xA1, 0x50, 0xB9, 0x50, 0xB3, 0x4D, 0x92, 0xEC, 0xB9, 0x40, 0xEB, 0x87, 0xF8, 0xFF}},
    {Method::GetString, "getString",
     {0x3C, 0xBC, 0x3E, 0xAD, 0xB9, 0xE6, 0xCF, 0x4F, 0xAB, 0xB9, 0xED, 0x1B, 0x3D, 0x52, 0x4F, 0x22}},
    {Method::SetPassword, "setPassword",
     {0x54, 0xF7, 0xD9, 0x34, 0xE8, 0x8B, 0xFE, 0x46, 0x9C, 0xF2, 0x3A, 0xFD, 0xBE, 0x4E, 0x8D, 0xD8}},
    {Method::SetString, "setString",
     {0xD3, 0x4C, 0x23, 0x2D, 0x83, 0x12, 0xD3, 0x4F, 0xBF, 0x47, 0x3E, 0xA7, 0x54, 0x4D, 0xF4, 0x85}},
};
// clang-format on

// One line per request; values are never written, so no secret is.
void logRequest(const char* method, const std::wstring& name) {
    logLine(std::string(method) + "(" + platform::wideToUtf8(name) + ")");
}

// The reply as raw bytes; when nothing was written, as after a successful set, this is the empty
// string.
std::string bytesOf(const vserializer& items) {
    unsigned size = 0;
    const void* data = items.data(&size);
    return size == 0 ? std::string() : std::string(static_cast<const char*>(data), size);
}

} // namespace

std::string answerRequest(SettingsStore& store, const Faults& faults, const std::string& body) {
    // The serializer is handed its own malloc'd buffer holding the body; an empty body gives a
    // null buffer of size 0.
    void* copy = body.empty() ? nullptr : std::malloc(body.size());
    if (copy != nullptr)
        std::memcpy(copy, body.data(), body.size());
    vserializer in(copy, static_cast<unsigned>(body.size()));
    vserializer out;
    auto writeText = [&](const std::wstring& text) {
        if (!faults.narrowStrings) {
            out.writeString(text);
            return;
        }
        const std::string narrow = cstr(text, CP_ACP);
        // The narrow form converts with CP_ACP and writes a 5-byte header: the narrow length plus
        // one, low byte first, then the byte 1. The text bytes follow without a terminator, so
        // L"ab" gives 03 00 00 00 01 followed by the two letters.
        const auto length = static_cast<std::uint32_t>(narrow.size() + 1);
        unsigned char header[5] = {0, 0, 0, 0, 1};
        for (int i = 0; i < 4; ++i)
            header[i] = static_cast<unsigned char>(length >> (8 * i));
        out.writeBlob(5, header, true);
        out.writeBlob(static_cast<unsigned>(narrow.size()), narrow.data(), true);
    };
    auto writeError = [&](const std::wstring& text) {
        // An error item is the four 0xFF bytes followed by the text, written like any other text,
        // so the narrow fault applies to error texts too.
        const unsigned char marker[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        out.writeBlob(4, marker, true);
        writeText(text);
    };
    try {
        unsigned idLength = 0;
        // The identifier blob is released with free when the scope ends, on every path including
        // exceptions.
        std::unique_ptr<void, decltype(&std::free)> id(in.readBlob(&idLength), &std::free);
        const MethodEntry* entry = nullptr;
        // Only a blob of exactly 16 bytes can match. A shorter or longer blob, or one matching no
        // entry, answers Unknown method without reading the name.
        for (const auto& candidate : kMethods)
            if (idLength == 16 && std::memcmp(candidate.id, id.get(), 16) == 0)
                entry = &candidate;
        if (entry == nullptr) {
            writeError(L"Unknown method");
            return bytesOf(out);
        }
        const std::wstring name = in.readString();
        logRequest(entry->name, name);
        const bool getter = entry->method == Method::GetString ||
                            entry->method == Method::GetPassword ||
                            entry->method == Method::ComponentInfo;
        // The errorText fault replaces the answer of every getter before the store is consulted;
        // setters still store.
        if (getter && faults.errorText) {
            writeError(*faults.errorText);
            return bytesOf(out);
        }
        switch (entry->method) {
        case Method::GetString:
        case Method::GetPassword: {
            const auto section = entry->method == Method::GetString
                                     ? SettingsStore::Section::Settings
                                     : SettingsStore::Section::Passwords;
            // get answers nullopt for a name that is not there; for a missing password db the
            // error reads Password 'db' is not defined.
            const auto value = store.get(section, name);
            // A stored value for which serviceValueProblem gives a non-empty text is answered with
            // that text as an error, not with the value.
            if (value && !serviceValueProblem(name, *value).empty())
                writeError(serviceValueProblem(name, *value));
            else if (value)
                writeText(*value);
            else
                writeError(
                    format(L"%s '%s' is not defined",
                           section == SettingsStore::Section::Settings ? L"Setting" : L"Password",
                           name.c_str()));
            break;
        }
        case Method::ComponentInfo: {
            unsigned flagLength = 0;
            std::unique_ptr<void, decltype(&std::free)> flag(in.readBlob(&flagLength), &std::free);
            const auto* bytes = static_cast<const unsigned char*>(flag.get());
            // The flag must be a 4-byte blob holding 1, 0, 0, 0. The length test comes first, so a
            // null or short blob is never indexed.
            if (flagLength != 4 || bytes[0] != 1 || bytes[1] != 0 || bytes[2] != 0 ||
                bytes[3] != 0) {
                writeError(L"componentInfo supports only the flag 1 (the installed version)");
                break;
            }
            // A component that is not recorded answers an empty text, not an error.
            writeText(store.get(SettingsStore::Section::Components, name).value_or(L""));
            break;
        }
        case Method::SetString:
        case Method::SetPassword: {
            const std::wstring value = in.readString();
            // The value is checked before storing, so a rejected value leaves the store and the
            // file as they were; a successful set writes nothing to the reply.
            const std::wstring problem = serviceValueProblem(name, value);
            if (!problem.empty()) {
                writeError(problem);
                break;
            }
            store.set(entry->method == Method::SetString ? SettingsStore::Section::Settings
                                                         : SettingsStore::Section::Passwords,
                      name, value);
            break;
        }
        case Method::Unknown:
            break;
        }
    } catch (const vexception& e) {
        // Failing to read the body or to save the file ends up here; the log gets the message, and
        // the client gets the same text as an error item.
        logLine("request failed: " + platform::wideToUtf8(e.message()));
        writeError(e.message());
    }
    return bytesOf(out);
}

} // namespace tovixsrv

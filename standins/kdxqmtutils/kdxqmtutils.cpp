/*
 * Implements the C interface the backup programs load. A parameter comes from the environment
 * first, else from the string values of the configuration key in the registry file, which is
 * reread and parsed on every call. Results are malloc'd copies that the caller frees with
 * KDX_FreeString. Failures return null or -1 and leave a per-thread text, which every call clears
 * at its start.
 */
#include "standins/kdxqmtutils/kdxqmtutils.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/regfile/reg_text.h"
#include "platform/text.h"

namespace {

// The panel keeps its configuration in the 32-bit view; the native key is the fallback.
const char* const kConfigKeys[] = {
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Tovix\\KDX Config\\Config",
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tovix\\KDX Config\\Config",
};

// Kept per thread, so one thread's failure never shows in another thread's KDX_GetLastKdxQmtError;
// the returned text stays valid until that thread's next failure replaces it.
thread_local std::string lastError;
thread_local bool hasError = false;

void setError(std::string text) {
    lastError = std::move(text);
    hasError = true;
}

// The string (REG_SZ) value of that name in the key; values of other types do not count.
std::optional<std::string> stringValue(const regfile::Hive& hive, const char* key,
                                       const char* name) {
    // Key and value names are widened from UTF-8 because the hive is searched by wide names.
    const regfile::Key* found = hive.find(platform::utf8ToWide(key));
    const regfile::Value* value = found ? found->findValue(platform::utf8ToWide(name)) : nullptr;
    if (!value || value->type != regfile::kRegSz)
        return std::nullopt;
    std::vector<std::uint8_t> text = regfile::narrowData(*value);
    // A terminating zero byte, when there is one, is dropped so the returned string holds only the
    // text.
    if (!text.empty() && text.back() == 0)
        text.pop_back();
    return std::string(text.begin(), text.end());
}

char* copyOut(const std::string& value) {
    // The size plus one copies the terminating zero too; the block is released with free through
    // KDX_FreeString.
    char* out = static_cast<char*>(std::malloc(value.size() + 1));
    if (!out) {
        setError("Out of memory");
        return nullptr;
    }
    std::memcpy(out, value.c_str(), value.size() + 1);
    return out;
}

} // namespace

extern "C" char* KDX_GetParam(const char* name) {
    // This is cleared first so that a success after a failure reports no error.
    hasError = false;
    if (!name || !*name) {
        setError("Parameter name is empty");
        return nullptr;
    }
    // A variable set to the empty string still wins and yields "", never a registry lookup.
    if (const char* fromEnv = std::getenv(name))
        return copyOut(fromEnv);

    const std::string path = regfile::filePath();
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        setError("Cannot open the registry file " + path + ": " + std::strerror(errno) +
                 ". Set TOVIX_REGISTRY to the registry file or set " + name +
                 " in the environment");
        return nullptr;
    }
    std::ostringstream content;
    content << file.rdbuf();
    regfile::Hive hive;
    regfile::parse(content.str(), hive, nullptr); // readable lines count even in a damaged file
    // The 32-bit view is tried before the native key, whichever of the two comes first in the
    // file.
    for (const char* key : kConfigKeys)
        if (auto value = stringValue(hive, key, name))
            return copyOut(*value);
    setError(std::string("The parameter ") + name + " is not set in the key " + kConfigKeys[0] +
             " of the registry file " + path);
    return nullptr;
}

extern "C" const char* KDX_GetLastKdxQmtError(void) {
    return hasError ? lastError.c_str() : nullptr;
}

extern "C" int KDX_FreeString(char* value) {
    std::free(value);
    return 0;
}

extern "C" int KDX_createDirectory(const char* path) {
    hasError = false;
    if (!path || !*path) {
        setError("Directory path is empty");
        return -1;
    }
    // Only the last component is made, and the process umask can take bits away from 0750.
    if (::mkdir(path, 0750) != 0) {
        setError(std::string("Cannot create directory ") + path + ": " + std::strerror(errno));
        return -1;
    }
    return 0;
}

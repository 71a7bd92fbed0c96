#include "runtime/format.h"

#include "platform/printf_template.h"
#include "runtime/va_list_guard.h"
#include "runtime/vexception.h"

#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <locale.h>
#include <new>
#include <vector>

namespace {

// Attempts use 100, 200, ... 6,553,600 characters; the limit is counted in UTF-16 bytes, so the
// longest text is 6,553,599 characters whatever the size of wchar_t.
constexpr std::size_t kFirstCapacity = 100;
constexpr std::size_t kLargestBufferBytes = 0x9FFFFF;
constexpr std::size_t kUtf16UnitBytes = 2;

// Narrow arguments ("%S") are UTF-8 whatever the process locale is: the formatting runs under
// a C.UTF-8 locale of its own, which leaves the process's locale alone.
class Utf8FormattingLocale {
public:
    Utf8FormattingLocale() : previous_(nullptr) {
        static const locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
        if (utf8 != nullptr)
            previous_ = uselocale(utf8);
    }
    ~Utf8FormattingLocale() {
        if (previous_ != nullptr)
            uselocale(previous_);
    }
    Utf8FormattingLocale(const Utf8FormattingLocale&) = delete;
    Utf8FormattingLocale& operator=(const Utf8FormattingLocale&) = delete;

private:
    locale_t previous_;
};

// The largest buffer a thread keeps between calls, in characters.
constexpr std::size_t kKeptCapacity = kFirstCapacity << 12;

// The glibc form of a template; the last one of the thread is kept, since a caller that formats
// many texts mostly repeats one template.
const std::wstring& glibcTemplateOf(const wchar_t* formatText) {
    thread_local std::wstring original;
    thread_local std::wstring translated;
    if (original.empty() || original != formatText) {
        translated = platform::translateWidePrintfTemplate(formatText);
        original = formatText;
    }
    return translated;
}

} // namespace

std::wstring vaformat(const wchar_t* formatText, va_list arguments) {
    const std::wstring& glibcTemplate = glibcTemplateOf(formatText);
    Utf8FormattingLocale utf8;
    // The thread's buffer keeps the size the last long text needed (up to kKeptCapacity), so
    // a run of long texts is formatted at the first attempt.
    thread_local std::vector<wchar_t> buffer(kFirstCapacity);
    struct KeepSmall {
        ~KeepSmall() {
            if (buffer.size() > kKeptCapacity)
                std::vector<wchar_t>(kFirstCapacity).swap(buffer);
        }
    } keepSmall;
    for (std::size_t capacity = buffer.size();; capacity *= 2) {
        if (buffer.size() < capacity) {
            try {
                buffer.resize(capacity);
            } catch (const std::bad_alloc&) {
                throwOutOfMemory();
            }
        }
        // Each attempt consumes its own copy of the arguments.
        va_list attempt;
        va_copy(attempt, arguments);
        const int n = std::vswprintf(buffer.data(), capacity, glibcTemplate.c_str(), attempt);
        va_end(attempt);
        if (n >= 0 && static_cast<std::size_t>(n) < capacity)
            return std::wstring(buffer.data(), static_cast<std::size_t>(n));
        if (capacity * kUtf16UnitBytes > kLargestBufferBytes)
            return L"Error on try call vaformat";
    }
}

std::wstring format(const wchar_t* formatText, ...) {
    va_list arguments;
    va_start(arguments, formatText);
    VaListGuard end(arguments);
    return vaformat(formatText, arguments);
}

int compareStrings(const std::wstring& a, const wchar_t* b, bool ignoreCase) {
    if (ignoreCase)
        return wcscasecmp(a.c_str(), b);
    const int c = std::wcscmp(a.c_str(), b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

/*
 * Opens the working folder and builds the names by which this process and the tools it starts
 * reach that folder through its /proc descriptor entry. It also turns such names in tool output
 * back into the folder's own path. reached and shown depend on the descriptor that hold opens, and
 * shown leaves text unchanged while none is open.
 */
#include "informer/working_folder.h"

#include "platform/path_map.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/vexception.h"
#include "runtime/vfilename.h"

#include <algorithm>
#include <cwctype>
#include <unistd.h>

namespace informer {
namespace {

// The text with each occurrence of prefix (not followed by a digit: fd 5 is not fd 50)
// replaced by replacement.
std::wstring replacePrefix(const std::wstring& text, const std::wstring& prefix,
                           const std::wstring& replacement) {
    std::wstring result;
    std::size_t from = 0;
    // The search resumes past a skipped match as well. With prefix "/proc/1/fd/5", a match
    // followed by "0" is left as it is and the next one is looked for.
    for (std::size_t at = text.find(prefix); at != std::wstring::npos;
         at = text.find(prefix, at + prefix.size())) {
        const std::size_t end = at + prefix.size();
        if (end < text.size() && std::iswdigit(text[end]))
            continue;
        result.append(text, from, at - from).append(replacement);
        from = end;
    }
    return result.append(text, from, std::wstring::npos);
}

} // namespace

std::wstring descriptorPath(int fd) {
    return format(L"/proc/%d/fd/%d", static_cast<int>(::getpid()), fd);
}

std::wstring shownThrough(const std::wstring& text, int fd, const std::wstring& windows,
                          const std::wstring& native) {
    const std::wstring reached = descriptorPath(fd);
    std::wstring backslashed = reached;
    // The backslashed form is the same name written as a Windows-form path: /proc/1/fd/5 becomes
    // \proc\1\fd\5.
    std::replace(backslashed.begin(), backslashed.end(), L'/', L'\\');
    // The "C:" form is replaced first. Replacing the bare backslashed form first would leave its
    // "C:" in front of the replacement.
    return replacePrefix(
        replacePrefix(replacePrefix(text, L"C:" + backslashed, windows), backslashed, windows),
        reached, native);
}

std::wstring reachedThrough(const platform::HeldFolder& folder, const std::wstring& relative) {
    return VFileName::combine(descriptorPath(folder.descriptor()), relative);
}

void WorkingFolder::hold(const std::wstring& appData) {
    // path_ is set before the checks, so it holds the path even when hold raises.
    path_ = VFileName::combine(appData, L"Sorbentix");
    platform::HeldFolder parent;
    std::string refusal =
        parent.openMaking(platform::windowsToNativePath(VFileName::removeTrailingSlashes(appData)),
                          platform::HeldFolder::LastOwner::UserOrRoot);
    // The working folder is opened only within an accepted parent. The first refusal, a UTF-8
    // text, becomes the exception's message.
    if (refusal.empty())
        refusal = folder_.openOwnWithin(parent, "Sorbentix");
    if (!refusal.empty())
        throw vexception(wstr(refusal, CP_UTF8), VPLACE(L"", "WorkingFolder::hold"));
}

std::wstring WorkingFolder::reached(const std::wstring& relative) const {
    return reachedThrough(folder_, relative);
}

std::wstring WorkingFolder::shown(const std::wstring& text) const {
    // Before a successful hold there is no descriptor to look for, so the text comes back
    // unchanged.
    if (!folder_.isOpen())
        return text;
    return shownThrough(text, folder_.descriptor(), path_,
                        wstr(platform::windowsToNativePath(path_), CP_UTF8));
}

} // namespace informer

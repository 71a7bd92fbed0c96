#include "runtime/own_folder.h"

#include "platform/held_folder.h"
#include "platform/path_map.h"
#include "platform/text.h"
#include "runtime/vexception.h"
#include "runtime/vfilename.h"

#include <cerrno>

void refuseForeignFolder(const std::wstring& folder) {
    const std::string native = platform::windowsToNativePath(folder.empty() ? L"." : folder);
    platform::HeldFolder held;
    const std::string refusal = held.open(native);
    // A folder that is missing (every folder before it was checked) is left to the write, which
    // reports it as before.
    if (!refusal.empty() && errno != ENOENT)
        throw vexception(platform::utf8ToWide(refusal), VPLACE(L"", "refuseForeignFolder"));
}

void refuseForeignFolderOf(const std::wstring& file) {
    refuseForeignFolder(VFileName::removeFileSpec(file));
}

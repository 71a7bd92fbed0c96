#include "runtime/own_folder.h"

#include "platform/own_files.h"
#include "platform/path_map.h"
#include "platform/text.h"
#include "runtime/vexception.h"
#include "runtime/vfilename.h"

#include <sys/stat.h>

void refuseForeignFolder(const std::wstring& folder) {
    const std::string native = platform::windowsToNativePath(folder.empty() ? L"." : folder);
    struct stat status;
    if (::stat(native.c_str(), &status) != 0)
        return;
    const std::string refusal = platform::own_files::folderRefusal(native);
    if (!refusal.empty())
        throw vexception(platform::utf8ToWide(refusal), VPLACE(L"", "refuseForeignFolder"));
}

void refuseForeignFolderOf(const std::wstring& file) {
    refuseForeignFolder(VFileName::removeFileSpec(file));
}

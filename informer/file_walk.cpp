#include "informer/file_walk.h"

#include "runtime/vfile_finder.h"
#include "runtime/vfilename.h"

namespace informer {

void listFilesBelow(const std::wstring& folder, std::vector<std::wstring>& out) {
    VFileFinder finder;
    std::vector<std::wstring> folders;
    for (bool found = finder.first(VFileName::combine(folder, L"*.*")); found;
         found = finder.next()) {
        if (finder.isDots() || (finder.data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            continue;
        const std::wstring path = VFileName::combine(folder, finder.fileName());
        if (finder.isDirectory())
            folders.push_back(path);
        else
            out.push_back(path);
    }
    for (const auto& sub : folders)
        listFilesBelow(sub, out);
}

} // namespace informer

// informer's working folder, Sorbentix in the user's local application data: the collection
// (Informer) and the archive are made there. It is held by descriptor from its check on, and the
// tools that write into it are given names reached through this process's descriptor of it
// (/proc/<pid>/fd/<n>/...), so that whatever another user does to its path, nothing is written,
// read back or removed anywhere else.
#pragma once

#include "platform/held_folder.h"

#include <string>

namespace informer {

// The name inside the held folder as this process and the programs it starts reach it:
// "/proc/<pid>/fd/<n>/<relative>".
std::wstring reachedThrough(const platform::HeldFolder& folder, const std::wstring& relative);
// The folder open as fd as the programs this process starts reach it: "/proc/<pid>/fd/<n>".
std::wstring descriptorPath(int fd);
// The text with every name reached through the descriptor given back as the folder's path, in
// each form the tools print it: "C:\proc\..." and "\proc\..." as windows, "/proc/..." as
// native.
std::wstring shownThrough(const std::wstring& text, int fd, const std::wstring& windows,
                          const std::wstring& native);

class WorkingFolder {
public:
    // Holds <appData>/Sorbentix (appData in Windows form or native): appData's path checked from
    // "/" (root's or the user's, made with its missing parents), Sorbentix the user's own, closed
    // to other users and made 0700. Raises a vexception naming a refused folder and its owner.
    void hold(const std::wstring& appData);

    const platform::HeldFolder& folder() const { return folder_; }
    // Its path as given (Windows form), for the user.
    const std::wstring& path() const { return path_; }
    // The name inside it as the tools are given it (see reachedThrough).
    std::wstring reached(const std::wstring& relative) const;
    // The text with every name reached through the descriptor given back as the folder's path.
    std::wstring shown(const std::wstring& text) const;

private:
    platform::HeldFolder folder_;
    std::wstring path_;
};

} // namespace informer

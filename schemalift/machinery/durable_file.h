// Files that must come through a crash or a power loss whole or not at all: written under a
// passing name, flushed to disk, then given their own name in one step. Every file is made,
// renamed and removed inside its folder held by descriptor (platform::HeldFolder), so that no
// other user can send a write elsewhere by changing the folder's path meanwhile.
#pragma once

#include "platform/held_folder.h"

#include <string>

// Holds the folder (a path in Windows form) after every folder of its path from "/" is checked:
// root's or this user's, and not writable by other users unless sticky; the last may be root's.
// With make, each missing folder of the path is made (0755 under the umask) inside its checked
// parent. Raises an Error naming the folder and its owner when it is refused, or the system's
// reason when it cannot be opened, before anything is written.
platform::HeldFolder holdFolder(const std::wstring& folder, bool make);
// The same, raising nothing: "" when held, else why not (errno EPERM for a refusal, the system's
// for a failure such as a missing folder).
std::string tryHoldFolder(platform::HeldFolder& held, const std::wstring& folder, bool make);

// The folder of the file (a path in Windows form) and the file's name in it.
std::wstring folderOf(const std::wstring& file);
std::string nameIn(const std::wstring& file);

// Creates the file new and empty, readable and writable by its user alone: a file or link of
// that name is removed first, and the new one is made exclusively, never through a link.
void createPrivateFile(const platform::HeldFolder& folder, const std::string& name);

// Flushes what the file holds to disk.
void flushFile(const platform::HeldFolder& folder, const std::string& name);

// Flushes the file `from` to disk and renames it to `to` (replacing a file of that name), then
// flushes the folder, so that after a crash `to` is either the old file or all of the new one.
void publishFile(const platform::HeldFolder& folder, const std::string& from,
                 const std::string& to);

// Writes the bytes to a private file "<name>.new" beside it, then publishes it as name.
void writeFileDurably(const platform::HeldFolder& folder, const std::string& name,
                      const std::string& bytes);

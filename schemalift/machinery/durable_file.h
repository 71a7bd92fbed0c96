// Files that must come through a crash or a power loss whole or not at all: written under a
// passing name, flushed to disk, then given their own name in one step. Paths in Windows form.
#pragma once

#include <string>

// Creates the file new and empty, readable and writable by its user alone: a file or link of
// that name is removed first, and the new one is made exclusively, never through a link.
void createPrivateFile(const std::wstring& path);

// Flushes what the file holds to disk.
void flushFile(const std::wstring& path);

// Flushes the file `from` to disk and renames it to `to` (replacing a file of that name), then
// flushes the folder, so that after a crash `to` is either the old file or all of the new one.
void publishFile(const std::wstring& from, const std::wstring& to);

// Writes the bytes to a private file beside path, then publishes it as path.
void writeFileDurably(const std::wstring& path, const std::string& bytes);

// The shell's special folders by CSIDL number.
#pragma once

#include "platform/shell_folders.h"

#include <string>

// The folder; raises "SHGetSpecialFolderPath failed for index " + csidl.
std::wstring getWellKnownPath(int csidl, bool create);

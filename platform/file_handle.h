// A file handle over a descriptor opened by other means (files.cpp).
#pragma once

#include "platform/handles.h"

#include <string>

namespace platform {

// The handle owns the descriptor from then on; the path is the file's native name.
HANDLE fileHandleOf(int fd, const std::string& path);

} // namespace platform

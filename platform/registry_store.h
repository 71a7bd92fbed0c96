// The registry's storage: the registry file (regfile/reg_text.h) named by TOVIX_REGISTRY.
// Readers share a parsed copy that is reused while the file's identity (inode, size,
// modification time) stays the same; writers take an exclusive flock on "<file>.lock", apply
// their change to a fresh copy and replace the file by rename, so a reader in any process sees
// either the old or the new file, never half of one.
#pragma once

#include "platform/regfile/hive.h"
#include "platform/win_types.h"

#include <functional>
#include <memory>

namespace platform::registry_store {

using regfile::Hive;
using regfile::Key;
using regfile::Value;

// The current contents for reading; a missing file is an empty registry. ERROR_SUCCESS, or
// ERROR_ACCESS_DENIED / ERROR_BADDB / another code when the file cannot be read or parsed.
DWORD read(std::shared_ptr<const Hive>& hive);

// Runs edit on a fresh copy under the writers' lock; when edit returns ERROR_SUCCESS and sets
// changed, the file is replaced. Returns edit's code or the code of a failed write.
DWORD update(const std::function<DWORD(Hive& hive, bool& changed)>& edit);

} // namespace platform::registry_store

// Opening a lock file in the folder every user shares (see named_mutex_file.h): what lies at
// the name is used only when it is a plain file with one name that the mutex's access admits.
#pragma once

#include "platform/named_mutex_file.h"

#include <string>

namespace platform {

// The lock file at path opened for reading and writing, made with the access's mode when create
// is true and nothing is there; -1 with failure filled in when it cannot be opened or what lies
// at the name is not admitted (EACCES, the reason saying what it is and whose). With create, a
// root process moves what is not admitted aside and makes its own file.
int openLockFile(const std::string& path, bool create, NamedMutexAccess access,
                 NamedMutexFile::Failure& failure);

// Fills in the failure; the reason is the system's text for the error unless given.
void setFailure(NamedMutexFile::Failure& failure, int error, std::string reason = {});

} // namespace platform

/*
 * Narrows a regular file to mode 0600 with fchmod, skipping devices and files already at 0600.
 */
#include "database/xml/owner_only_file.h"

#include <sys/stat.h>

namespace dbxml {

bool restrictToOwner(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode) || (st.st_mode & 07777) == 0600)
        return true;
    return ::fchmod(fd, 0600) == 0;
}

} // namespace dbxml

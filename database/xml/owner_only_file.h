// Table XML files carry rows of the product database, its account passwords among them, so
// every file this layer writes is readable and writable by its owner only.
#pragma once

namespace dbxml {

// Narrows the mode of the regular file open at fd to 0600; a device (such as /dev/null) is
// left as it is. False with errno set when the mode cannot be changed.
bool restrictToOwner(int fd);

} // namespace dbxml

#include "lm_lib/lock_files.h"

#include "lm_lib/config_store.h"
#include "lm_lib/exceptions.h"
#include "lm_lib/file_lock.h"

#include <boost/filesystem.hpp>

#include <cerrno>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace {

// The file usually exists: one open decides; its folders are made only when missing.
bool createFileIfMissing(const std::string& path) {
    const int fd = openLockDescriptor(path, true);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::string describe(const std::string& resource) {
    std::string shown;
    for (char c : resource)
        shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    return "\"" + shown + "\"";
}

} // namespace

std::string lockDirectory() {
    return getConfigString("shm.flock_dir", kDefaultLockFolder);
}

void createLockFolders(const std::string& path) {
    // The deepest folder first: usually only it (or nothing) is missing.
    if (::mkdir(path.c_str(), 0770) == 0) {
        ::chmod(path.c_str(), 0770); // the umask must not take the group's rights
        return;
    }
    int error = errno;
    if (error == ENOENT) {
        const std::string parent = fs::path(path).parent_path().string();
        if (!parent.empty() && parent != path) {
            createLockFolders(parent);
            if (::mkdir(path.c_str(), 0770) == 0) {
                ::chmod(path.c_str(), 0770);
                return;
            }
            error = errno;
        }
    }
    if (error == EEXIST) {
        struct stat status;
        if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
            return;
        throw fs::filesystem_error(
            "Lock folder is not a folder", fs::path(path),
            boost::system::errc::make_error_code(boost::system::errc::not_a_directory));
    }
    throw fs::filesystem_error("Cannot create lock folder", fs::path(path),
                               boost::system::error_code(error, boost::system::system_category()));
}

std::string lockFilePath(const char* fileName) {
    const std::string folder = lockDirectory();
    const std::string path = (fs::path(folder) / fileName).string();
    if (createFileIfMissing(path))
        return path;
    createLockFolders(folder);
    createFileIfMissing(path);
    return path;
}

void checkResourceName(const std::string& resource) {
    const char* problem = nullptr;
    if (resource.find('\0') != std::string::npos) {
        problem = "the name holds a NUL character";
    } else if (!resource.empty() && resource.front() == '/') {
        problem = "the name begins with '/'";
    } else if (resource.size() > kMaxResourceNameBytes) {
        problem = "the name is longer than 4095 bytes";
    } else {
        std::size_t start = 0;
        while (problem == nullptr) {
            const std::size_t slash = resource.find('/', start);
            const std::size_t length =
                (slash == std::string::npos ? resource.size() : slash) - start;
            const std::string_view part(resource.data() + start, length);
            if (part == "." || part == "..")
                problem = "the name has a \".\" or \"..\" part";
            else if (length > kMaxResourceNamePartBytes)
                problem = "a part between '/' is longer than 255 bytes";
            if (slash == std::string::npos)
                break;
            start = slash + 1;
        }
    }
    if (problem != nullptr) {
        const std::string shown = resource.size() > 64 ? resource.substr(0, 64) + "..." : resource;
        throw LatchKeepException("Invalid resource name " + describe(shown) + ": " + problem);
    }
}

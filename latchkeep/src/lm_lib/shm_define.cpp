#include "lm_lib/shm_define.h"

#include "lm_lib/binding_services.h"
#include "lm_lib/file_lock.h"
#include "platform/named_object_path.h"

#include <boost/interprocess/exceptions.hpp>

#include <cerrno>
#include <mutex>
#include <vector>

namespace {

// The named-object mutex of this process: the threads take turns on the recursive mutex, and
// the one that holds it holds the word in the lock file for as long as depth is above zero.
// A forked child keeps the lock file's mapping, which is the same word in every process.
struct NamedObjectState {
    std::recursive_mutex threads;
    int depth = 0;
    platform::NamedMutexFile* file = nullptr;
    platform::NamedMutexWord* held = nullptr;
};

NamedObjectState& namedObjectState() {
    static NamedObjectState* const instance = new NamedObjectState;
    return *instance;
}

// Takes the word of the lock file for the calling thread, waiting or not; false when another
// process holds the mutex and the attempt does not wait.
bool takeWord(NamedObjectState& state, bool wait) {
    platform::NamedMutexFile* file = latchKeepMutexFile();
    while (file == nullptr && wait) // a program that takes the mutex with flock alone holds it
        file = latchKeepMutexFile();
    if (file == nullptr)
        return false;
    platform::NamedMutexWord& word = file->word();
    switch (wait ? word.lock() : word.tryLock()) {
    case platform::NamedMutexTake::Busy:
        return false;
    case platform::NamedMutexTake::Failed:
        throwSystemError("Cannot lock the LatchKeep mutex in", file->path(), errno);
    case platform::NamedMutexTake::Taken:
    case platform::NamedMutexTake::Abandoned: // a dead holder's lock counts as acquired
        break;
    }
    state.held = &word;
    return true;
}

} // namespace

namespace ShmDefine {

Segment::Segment(boost::interprocess::create_only_t, void* contents, size_type size) {
    if (!create_impl(contents, size))
        throw boost::interprocess::interprocess_exception("The shared segment is too small");
}

Segment::Segment(boost::interprocess::open_only_t, void* contents, size_type size) {
    if (!open_impl(contents, size))
        throw boost::interprocess::interprocess_exception("The shared segment is too small");
}

void NamedObjectMutex::lock() {
    NamedObjectState& state = namedObjectState();
    std::unique_lock<std::recursive_mutex> inProcess(state.threads);
    if (state.depth == 0)
        takeWord(state, true);
    ++state.depth;
    inProcess.release();
}

bool NamedObjectMutex::try_lock() {
    NamedObjectState& state = namedObjectState();
    std::unique_lock<std::recursive_mutex> inProcess(state.threads, std::try_to_lock);
    if (!inProcess.owns_lock())
        return false;
    if (state.depth == 0 && !takeWord(state, false))
        return false;
    ++state.depth;
    inProcess.release();
    return true;
}

void NamedObjectMutex::unlock() {
    NamedObjectState& state = namedObjectState();
    if (--state.depth == 0) {
        state.held->unlock();
        state.held = nullptr;
    }
    state.threads.unlock();
}

} // namespace ShmDefine

platform::NamedMutexFile* latchKeepMutexFile() {
    NamedObjectState& state = namedObjectState();
    if (state.file != nullptr)
        return state.file;
    std::vector<char> value;
    readRegistryValue(kProductConfigKey, "lmmutex", value);
    const std::string name(value.begin(), value.end());
    if (name.empty() || name.front() == '\0') {
        throw boost::interprocess::interprocess_exception(
            boost::interprocess::error_info(boost::interprocess::not_found_error),
            "Unable to find LatchKeep mutex name");
    }
    const std::string path = platform::namedObjectPath("Global\\" + name);
    platform::NamedMutexFile::Failure failure;
    state.file =
        platform::NamedMutexFile::open(path, false, platform::NamedMutexAccess::Everyone, failure);
    if (state.file == nullptr && failure.error != EWOULDBLOCK)
        throw boost::interprocess::interprocess_exception(
            ("Unable to open LatchKeep mutex object " + path + ": " + failure.reason).c_str());
    return state.file;
}

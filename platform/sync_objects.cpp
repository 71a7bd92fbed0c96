#include "platform/sync_objects.h"

#include "platform/errors.h"
#include "platform/fault_signals.h"
#include "platform/named_mutex_file.h"
#include "platform/security.h"
#include "platform/text.h"
#include "platform/thread_object.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <set>
#include <string>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// How long a wait on objects without a descriptor sleeps between two attempts.
constexpr DWORD kPollSliceMs = 5;

std::wstring withoutNamespace(const std::wstring& name) {
    for (const wchar_t* prefix : {L"Global\\", L"Local\\"})
        if (name.rfind(prefix, 0) == 0)
            return name.substr(std::wcslen(prefix));
    return name;
}

bool makeDirectory(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) == 0) {
        // Not narrowed by the umask; changed on the new folder, never through a link put at its
        // name since.
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            ::fchmod(fd, mode);
            ::close(fd);
        }
        return true;
    }
    return errno == EEXIST;
}

// Whether a group every user of the machine belongs to is named: Everyone (S-1-1-0),
// Authenticated Users (S-1-5-11) or Users (S-1-5-32-545).
bool namesEveryUser(PSID sid) {
    constexpr DWORD kAuthenticatedUsersRid = 11;
    const struct {
        SID_IDENTIFIER_AUTHORITY authority;
        BYTE count;
        DWORD first;
        DWORD second;
    } groups[] = {
        {SECURITY_WORLD_SID_AUTHORITY, 1, SECURITY_WORLD_RID, 0},
        {SECURITY_NT_AUTHORITY, 1, kAuthenticatedUsersRid, 0},
        {SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS},
    };
    for (const auto& group : groups) {
        PSID made = nullptr;
        if (!AllocateAndInitializeSid(&group.authority, group.count, group.first, group.second, 0,
                                      0, 0, 0, 0, 0, &made))
            continue;
        const bool same = EqualSid(made, sid) != FALSE;
        FreeSid(made);
        if (same)
            return true;
    }
    return false;
}

// Who may open a named mutex made with these attributes. With none, or a descriptor without a
// DACL, the creator's default security admits its user alone (and root); a null DACL, or one
// that allows every user to wait on the mutex, admits everyone.
platform::NamedMutexAccess accessOf(const SECURITY_ATTRIBUTES* security) {
    using platform::NamedMutexAccess;
    if (security == nullptr || security->lpSecurityDescriptor == nullptr)
        return NamedMutexAccess::CreatorOnly;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(security->lpSecurityDescriptor, &present, &dacl, &defaulted) ||
        !present)
        return NamedMutexAccess::CreatorOnly;
    if (dacl == nullptr)
        return NamedMutexAccess::Everyone;
    ACL_SIZE_INFORMATION size{};
    if (!GetAclInformation(dacl, &size, sizeof size, AclSizeInformation))
        return NamedMutexAccess::CreatorOnly;
    constexpr ACCESS_MASK kWaits = SYNCHRONIZE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED;
    for (DWORD i = 0; i < size.AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace) ||
            static_cast<const ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if ((allowed->Mask & kWaits) != 0 && namesEveryUser(&allowed->SidStart))
            return NamedMutexAccess::Everyone;
    }
    return NamedMutexAccess::CreatorOnly;
}

// The fault handlers of the platform are installed before the first lock file is mapped, so
// that the lock files' guard (named_mutex_file_guard.h), installed then, sees a fault in a
// mapping first on every thread, also on one that turns faults into exceptions.
void installFaultHandlersFirst() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        const auto none = [](unsigned int, EXCEPTION_POINTERS*) {};
        _set_se_translator(_set_se_translator(none));
    });
}

// The state of one mutex in this process: the owner thread and its recursion count and, for a
// named mutex, its lock file, set up at the first acquisition (see named_mutex_file.h). The
// owner thread also holds the word in the lock file while it owns the mutex, so taking and
// giving back a named mutex that no other process holds costs no system call.
class MutexState {
public:
    MutexState(std::string lockPath, platform::NamedMutexAccess access);
    ~MutexState();
    MutexState(const MutexState&) = delete;
    MutexState& operator=(const MutexState&) = delete;

    // Held across fork (see beforeFork), so that the child neither starts with the lock taken
    // by a thread it does not have nor sees the state half changed.
    void lockForFork() { lock_.lock(); }
    void unlockAfterFork() { lock_.unlock(); }

    // In a child made by fork, with the lock held: the parent's ownership is not the child's
    // (the word in the lock file stays held by the parent's thread).
    void forgetParentOwnership() {
        owner_ = 0;
        recursion_ = 0;
        held_ = nullptr;
    }

    DWORD tryAcquire() {
        std::lock_guard guard(lock_);
        const DWORD self = GetCurrentThreadId();
        if (owner_ == self) {
            ++recursion_;
            return WAIT_OBJECT_0;
        }
        if (owner_ != 0)
            return takeFromEndedOwner();
        DWORD result = WAIT_OBJECT_0;
        if (!lockPath_.empty()) {
            if (file_ == nullptr) {
                const DWORD refused = setUpLockFile();
                if (refused != WAIT_OBJECT_0)
                    return refused;
            }
            platform::NamedMutexWord& word = file_->word();
            switch (word.tryLock()) {
            case platform::NamedMutexTake::Busy:
                return WAIT_TIMEOUT;
            case platform::NamedMutexTake::Failed:
                if (errno != ENOTRECOVERABLE) {
                    reportOnce("cannot be taken: the thread's start time, which its holder "
                               "records, cannot be read from /proc; mount /proc");
                    SetLastError(ERROR_NOT_SUPPORTED);
                    return WAIT_FAILED;
                }
                reportOnce("was overwritten or cut short by another program; the mutex cannot be "
                           "used until every process that uses it has ended");
                SetLastError(ERROR_INVALID_DATA);
                return WAIT_FAILED;
            case platform::NamedMutexTake::Abandoned:
                result = WAIT_ABANDONED;
                break;
            case platform::NamedMutexTake::Taken:
                break;
            }
            held_ = &word;
        }
        owner_ = self;
        recursion_ = 1;
        return result;
    }

    bool release() {
        std::lock_guard guard(lock_);
        if (owner_ != GetCurrentThreadId() || recursion_ == 0)
            return false;
        if (--recursion_ == 0) {
            owner_ = 0;
            if (held_ != nullptr)
                held_->unlock();
            held_ = nullptr;
        }
        return true;
    }

    // Sleeps until the mutex may have been given back, at most ms; false for a mutex that has
    // no word to sleep on (unnamed, or not set up yet).
    bool sleepWhileHeld(DWORD ms) {
        platform::NamedMutexWord* word = nullptr;
        {
            std::lock_guard guard(lock_);
            if (file_ != nullptr)
                word = &file_->word();
        }
        if (word == nullptr)
            return false;
        word->waitWhileHeld(ms);
        return true;
    }

    // Closing the last handle of a held mutex abandons it. Only the owner thread can give the
    // word back; closed by another thread, the mutex is given back, abandoned, when its owner
    // thread ends.
    void abandonIfHeld() {
        if (held_ != nullptr && owner_ == GetCurrentThreadId())
            held_->unlockAbandoned();
    }

private:
    // With the lock held and another thread of this process the owner: a thread that ended
    // holding a named mutex leaves it abandoned (its word names the ended thread).
    DWORD takeFromEndedOwner() {
        if (held_ == nullptr)
            return WAIT_TIMEOUT;
        switch (held_->tryLock()) {
        case platform::NamedMutexTake::Abandoned:
            owner_ = GetCurrentThreadId();
            recursion_ = 1;
            return WAIT_ABANDONED;
        case platform::NamedMutexTake::Taken: // someone else freed the word under the owner
            held_->unlock();
            return WAIT_TIMEOUT;
        default:
            return WAIT_TIMEOUT;
        }
    }

    // Names the lock file and what is wrong with it on the standard error, once per file and
    // process: the last error alone does not say which file another user spoiled.
    void reportOnce(const std::string& problem) {
        static std::mutex lock;
        static auto* reported = new std::set<std::string>;
        {
            std::lock_guard guard(lock);
            if (!reported->insert(lockPath_).second)
                return;
        }
        std::fprintf(stderr, "The named mutex's lock file %s %s\n", lockPath_.c_str(),
                     problem.c_str());
    }

    // WAIT_OBJECT_0 once the lock file is set up; WAIT_TIMEOUT while a program that takes the
    // mutex with flock alone holds it; else WAIT_FAILED with the last error set.
    DWORD setUpLockFile() {
        installFaultHandlersFirst();
        platform::NamedMutexFile::Failure failure;
        file_ = platform::NamedMutexFile::open(lockPath_, true, access_, failure);
        if (file_ != nullptr)
            return WAIT_OBJECT_0;
        if (failure.error == EWOULDBLOCK)
            return WAIT_TIMEOUT;
        if (failure.error == EPROTO) {
            SetLastError(ERROR_INVALID_DATA); // a lock file of another version, in use
            return WAIT_FAILED;
        }
        if (failure.error == EACCES)
            reportOnce("cannot be used: " + failure.reason);
        platform::setLastErrorFromErrno(failure.error, lockPath_.c_str());
        return WAIT_FAILED;
    }

    std::mutex lock_;
    std::string lockPath_;
    platform::NamedMutexAccess access_;
    DWORD owner_ = 0;
    unsigned recursion_ = 0;
    platform::NamedMutexFile* file_ = nullptr; // the lock file, once set up
    platform::NamedMutexWord* held_ = nullptr; // the word the owner holds
};

// Every mutex state of the process, so that a child made by fork can drop its parent's
// ownership.
struct LiveMutexes {
    std::mutex lock;
    std::set<MutexState*> states;
};

LiveMutexes& liveMutexes();

MutexState::MutexState(std::string lockPath, platform::NamedMutexAccess access)
    : lockPath_(std::move(lockPath)), access_(access) {
    LiveMutexes& live = liveMutexes();
    std::lock_guard guard(live.lock);
    live.states.insert(this);
}

MutexState::~MutexState() {
    {
        LiveMutexes& live = liveMutexes();
        std::lock_guard guard(live.lock);
        live.states.erase(this);
    }
    abandonIfHeld();
}

class MutexObject : public platform::WaitableObject {
public:
    explicit MutexObject(std::shared_ptr<MutexState> state) : state_(std::move(state)) {}
    DWORD tryAcquire() override { return state_->tryAcquire(); }
    void undoAcquire() override { state_->release(); }
    bool sleepWhileUnavailable(DWORD ms) override { return state_->sleepWhileHeld(ms); }
    bool release() { return state_->release(); }

private:
    std::shared_ptr<MutexState> state_;
};

class EventState {
public:
    EventState(bool manualReset, bool signalled)
        : manualReset_(manualReset), fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        if (signalled)
            set();
    }
    ~EventState() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool valid() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }

    void set() {
        std::lock_guard guard(lock_);
        if (signalled_)
            return;
        signalled_ = true;
        const std::uint64_t one = 1;
        if (::write(fd_, &one, sizeof one) != sizeof one) {
            // The counter cannot overflow with one pending increment.
        }
    }
    void reset() {
        std::lock_guard guard(lock_);
        drain();
    }
    DWORD tryAcquire() {
        std::lock_guard guard(lock_);
        if (!signalled_)
            return WAIT_TIMEOUT;
        if (!manualReset_)
            drain();
        return WAIT_OBJECT_0;
    }

private:
    void drain() {
        signalled_ = false;
        std::uint64_t counter;
        while (::read(fd_, &counter, sizeof counter) == sizeof counter) {
        }
    }

    std::mutex lock_;
    bool manualReset_;
    bool signalled_ = false;
    int fd_;
};

class EventObject : public platform::WaitableObject {
public:
    explicit EventObject(std::shared_ptr<EventState> state) : state_(std::move(state)) {}
    DWORD tryAcquire() override { return state_->tryAcquire(); }
    void undoAcquire() override { state_->set(); }
    int waitDescriptor() const override { return state_->descriptor(); }
    EventState& state() { return *state_; }

private:
    std::shared_ptr<EventState> state_;
};

// Objects of one name in this process are one object while a handle to it is open.
template <typename State> struct NameTable {
    std::mutex lock;
    std::map<std::wstring, std::weak_ptr<State>> byName;
};

template <typename State> NameTable<State>& names() {
    static auto* table = new NameTable<State>;
    return *table;
}

// Fork takes every lock of the mutexes, in the order the rest of the code nests them (the name
// table, the list of states, each state), and gives them back in both processes.
void beforeFork() {
    names<MutexState>().lock.lock();
    liveMutexes().lock.lock();
    for (MutexState* state : liveMutexes().states)
        state->lockForFork();
}

void afterForkInParent() {
    for (MutexState* state : liveMutexes().states)
        state->unlockAfterFork();
    liveMutexes().lock.unlock();
    names<MutexState>().lock.unlock();
}

void afterForkInChild() {
    for (MutexState* state : liveMutexes().states)
        state->forgetParentOwnership();
    names<MutexState>().byName.clear(); // the child's names open mutexes of its own
    afterForkInParent();
}

LiveMutexes& liveMutexes() {
    static LiveMutexes* live = [] {
        auto* made = new LiveMutexes;
        ::pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);
        return made;
    }();
    return *live;
}

template <typename State, typename Make>
std::shared_ptr<State> findOrMake(const std::wstring& name, bool& existed, Make&& make) {
    auto& table = names<State>();
    std::lock_guard guard(table.lock);
    if (auto found = table.byName[name].lock()) {
        existed = true;
        return found;
    }
    auto made = make();
    if (made)
        table.byName[name] = made;
    return made;
}

ULONGLONG monotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<ULONGLONG>(ts.tv_sec) * 1000 + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000;
}

} // namespace

HANDLE CreateMutexW(const SECURITY_ATTRIBUTES* security, BOOL initialOwner, const wchar_t* name) {
    std::shared_ptr<MutexState> state;
    bool existed = false;
    if (name == nullptr || *name == L'\0') {
        state = std::make_shared<MutexState>(std::string(), platform::NamedMutexAccess::Everyone);
    } else {
        const std::string directory = platform::namedObjectDirectory();
        const std::string base = directory.substr(0, directory.rfind('/'));
        if (!makeDirectory(base, 0755) || !makeDirectory(directory, 01777)) {
            platform::setLastErrorFromErrno(errno, directory.c_str());
            return nullptr;
        }
        const std::string path = platform::namedObjectPath(platform::wideToUtf8(name));
        state = findOrMake<MutexState>(withoutNamespace(name), existed, [&] {
            struct stat st;
            existed = ::lstat(path.c_str(), &st) == 0;
            return std::make_shared<MutexState>(path, accessOf(security));
        });
    }
    auto object = std::make_shared<MutexObject>(state);
    if (initialOwner)
        object->tryAcquire(); // a mutex held elsewhere is simply not owned, as the system does
    HANDLE handle = platform::makeHandle(object);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL ReleaseMutex(HANDLE mutex) {
    const auto object = platform::objectOf<MutexObject>(mutex);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!object->release()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

HANDLE CreateEventW(const SECURITY_ATTRIBUTES* /*security*/, BOOL manualReset, BOOL initialState,
                    const wchar_t* name) {
    bool existed = false;
    const auto make = [&] {
        auto state = std::make_shared<EventState>(manualReset != FALSE, initialState != FALSE);
        return state->valid() ? state : nullptr;
    };
    auto state = name == nullptr || *name == L'\0'
                     ? make()
                     : findOrMake<EventState>(withoutNamespace(name), existed, make);
    if (!state) {
        platform::setLastErrorFromErrno(errno);
        return nullptr;
    }
    HANDLE handle = platform::makeHandle(std::make_shared<EventObject>(state));
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL SetEvent(HANDLE event) {
    const auto object = platform::objectOf<EventObject>(event);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->state().set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    const auto object = platform::objectOf<EventObject>(event);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->state().reset();
    return TRUE;
}

namespace {

DWORD tryAll(const std::vector<std::shared_ptr<platform::WaitableObject>>& objects) {
    DWORD abandoned = WAIT_TIMEOUT;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const DWORD result = objects[i]->tryAcquire();
        if (result == WAIT_TIMEOUT || result == WAIT_FAILED) {
            for (std::size_t j = i; j-- > 0;)
                objects[j]->undoAcquire();
            return result;
        }
        if (result == WAIT_ABANDONED && abandoned == WAIT_TIMEOUT)
            abandoned = WAIT_ABANDONED_0 + static_cast<DWORD>(i);
    }
    return abandoned != WAIT_TIMEOUT ? abandoned : WAIT_OBJECT_0;
}

DWORD tryAny(const std::vector<std::shared_ptr<platform::WaitableObject>>& objects) {
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const DWORD result = objects[i]->tryAcquire();
        if (result == WAIT_FAILED)
            return result;
        if (result != WAIT_TIMEOUT)
            return result + static_cast<DWORD>(i);
    }
    return WAIT_TIMEOUT;
}

} // namespace

DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs,
                               BOOL alertable) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<platform::WaitableObject>> objects;
    std::vector<int> descriptors;
    bool polls = false;
    for (DWORD i = 0; i < count; ++i) {
        auto object = platform::objectOf<platform::WaitableObject>(handles[i]);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        const int fd = object->waitDescriptor();
        if (fd >= 0)
            descriptors.push_back(fd);
        else
            polls = true;
        objects.push_back(std::move(object));
    }
    std::optional<ULONGLONG> start; // read after the first try: taking at once reads no clock
    for (;;) {
        const DWORD result = waitAll ? tryAll(objects) : tryAny(objects);
        if (result != WAIT_TIMEOUT)
            return result;
        if (!start)
            start = monotonicMs();
        DWORD left = INFINITE;
        if (timeoutMs != INFINITE) {
            const ULONGLONG elapsed = monotonicMs() - *start;
            if (elapsed >= timeoutMs)
                return WAIT_TIMEOUT;
            left = static_cast<DWORD>(timeoutMs - elapsed);
        }
        // With all of several objects wanted, a readable one may still leave the others
        // missing: such a wait polls as well.
        const bool slices = polls || (waitAll && objects.size() > 1);
        const DWORD slice = slices ? std::min(left, kPollSliceMs) : left;
        // One named mutex, no queued calls to run: the slice is slept on the mutex's word, and
        // a give-back ends it at once.
        if (objects.size() == 1 && alertable == FALSE && objects[0]->sleepWhileUnavailable(slice))
            continue;
        const DWORD waited = platform::waitForFds(
            descriptors.data(), static_cast<DWORD>(descriptors.size()), slice, alertable != FALSE);
        if (waited == WAIT_IO_COMPLETION || waited == WAIT_FAILED)
            return waited;
    }
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs) {
    return WaitForMultipleObjectsEx(count, handles, waitAll, timeoutMs, FALSE);
}

DWORD WaitForSingleObjectEx(HANDLE handle, DWORD timeoutMs, BOOL alertable) {
    return WaitForMultipleObjectsEx(1, &handle, FALSE, timeoutMs, alertable);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs) {
    return WaitForMultipleObjectsEx(1, &handle, FALSE, timeoutMs, FALSE);
}

ULONGLONG GetTickCount64() {
    return monotonicMs();
}

DWORD GetTickCount() {
    return static_cast<DWORD>(monotonicMs());
}

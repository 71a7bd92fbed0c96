/*
 * Carries Win32 named pipes over local sockets, with the other files' calls as thin wrappers over
 * pipeOf. CreateNamedPipeW checks the name with pipeSocketPath and gets the process's PipeListener
 * for that path through listenerFor. The listener holds an exclusive flock on "<path>.lock" and a
 * listening socket shared by all server instances, and its instance and waiting counters change
 * only under its mutex. Each handle is a PipeObject whose descriptor is the connected socket,
 * which a server instance gets from the listener in tryAccept. An overlapped read, write or
 * connect that cannot finish at once is stored on its object by begin and retried only when result
 * is called.
 */
#include "platform/named_pipe.h"

#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/named_object_path.h"
#include "platform/text.h"
#include "platform/thread_object.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// Marks an OVERLAPPED record whose operation is still pending: begin writes it into Internal, and
// result reports 996 while Internal still holds it.
constexpr ULONG_PTR kPending = 0x103;
// The prefix every pipe name must carry; pipeSocketPath drops it and keeps what follows as the
// socket's file name.
constexpr wchar_t kPipePrefix[] = L"\\\\.\\pipe\\";

// Keeps errno as it was, so a caller can close a descriptor and still report the errno of the call
// that failed. Returning -1 lets `fd = closeQuietly(fd)` close a descriptor and mark it closed in
// one step.
int closeQuietly(int fd) {
    if (fd >= 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return -1;
}

BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// Creates the run folder and its private pipe folder when they are missing.
DWORD preparePipeFolder() {
    // EEXIST counts as success, so each CreateNamedPipeW can call this again, as can other
    // processes.
    const std::string run = runDirectory();
    if (::mkdir(run.c_str(), 0755) != 0 && errno != EEXIST)
        return errorFromErrno(errno, run.c_str());
    // The pipe folder is made with mode 0700, less any umask bits; a folder that already exists is
    // kept as it is.
    const std::string pipes = run + "/pipe";
    if (::mkdir(pipes.c_str(), 0700) != 0 && errno != EEXIST)
        return errorFromErrno(errno, pipes.c_str());
    return ERROR_SUCCESS;
}

// Zero-fills the address first, so sun_path ends in NUL bytes. Returns false when the path and its
// NUL would not fit sun_path; on Linux sun_path has 108 bytes, so the path may hold at most 107.
bool fillAddress(const std::string& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.size() >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The server side of one pipe name in this process, shared by all its instances. A listening
// socket exists while at least one instance waits for a client, with a backlog that admits
// exactly as many clients as instances wait; when every instance is taken it is closed, so a
// client meets a refused connection while the lock file tells it that the server lives: busy.
struct PipeListener {
    // Guards every field below it; PipeObject methods of any instance take it before they touch
    // the counters or listenFd.
    std::mutex lock;
    std::string path;
    // SOCK_SEQPACKET for a message-type pipe, SOCK_STREAM for a byte-type one; listenerFor refuses
    // to add an instance of the other type.
    int socketType = SOCK_SEQPACKET;
    DWORD maxInstances = PIPE_UNLIMITED_INSTANCES;
    // -1 while no instance waits for a client; a client's connect is then refused.
    int listenFd = -1;
    // Holds the exclusive flock for as long as the listener serves the path; serverAlive in any
    // process tests for that lock.
    int lockFd = -1;
    // Counts the PipeObjects made on this listener; available counts those among them with no
    // client yet (fd_ < 0).
    unsigned instances = 0;
    unsigned available = 0;
    // Numbers the temporary socket names, so two sockets bound one after the other in one process
    // never share a name.
    unsigned generation = 0;

    // Brings the listening socket in line with the number of waiting instances.
    DWORD relisten() {
        // With no waiting instance the socket is closed, so openNamedPipe meets ECONNREFUSED,
        // finds the lock file held and reports busy.
        if (available == 0) {
            listenFd = closeQuietly(listenFd);
            return ERROR_SUCCESS;
        }
        // Per the rule above, the queue admits as many clients as instances wait: 3 waiting
        // instances give listen(fd, 2).
        const int backlog = static_cast<int>(available) - 1;
        // A socket that is already listening only has its backlog changed; its path is untouched.
        if (listenFd >= 0)
            return ::listen(listenFd, backlog) == 0 ? ERROR_SUCCESS : errorFromErrno(errno);
        // A fresh socket is bound under a private name and renamed over the pipe's path, so
        // clients never find the path missing while the server lives.
        const int fd = ::socket(AF_UNIX, socketType | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return errorFromErrno(errno);
        const std::string folder = path.substr(0, path.rfind('/'));
        const std::string temporary =
            folder + "/.listen." + std::to_string(::getpid()) + "." + std::to_string(++generation);
        sockaddr_un address;
        // Both paths are checked so that a pipe path too long for sun_path fails here, before
        // anything is bound; the address keeps the temporary name.
        if (!fillAddress(path, &address) || !fillAddress(temporary, &address)) {
            closeQuietly(fd);
            return ERROR_FILENAME_EXCED_RANGE;
        }
        ::unlink(temporary.c_str());
        // rename swaps the new socket in over any old file at the path in one step. On a failure
        // the temporary name is removed, so no stray socket file stays in the folder.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, backlog) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
            const DWORD code = errorFromErrno(errno);
            ::unlink(temporary.c_str());
            closeQuietly(fd);
            return code;
        }
        listenFd = fd;
        return ERROR_SUCCESS;
    }

    // Runs when the last instance goes: it closes the socket and removes the socket and lock
    // files. Closing lockFd last gives up the flock, after which serverAlive reports the server
    // gone.
    void shutDown() {
        listenFd = closeQuietly(listenFd);
        ::unlink(path.c_str());
        const std::string lockPath = path + ".lock";
        ::unlink(lockPath.c_str());
        lockFd = closeQuietly(lockFd);
    }
};

// Guards the listeners() table while listenerFor looks a path up or adds one.
std::mutex listenersLock;
// Maps a pipe path to this process's listener. The weak_ptr lets the listener die with its last
// PipeObject, and the table is never deleted, so it still exists for objects released during exit.
std::map<std::string, std::weak_ptr<PipeListener>>& listeners() {
    static auto* table = new std::map<std::string, std::weak_ptr<PipeListener>>;
    return *table;
}

// Whether a live server holds the lock file of a pipe path.
bool serverAlive(const std::string& path) {
    // A shared non-blocking flock fails with EWOULDBLOCK only while some open file holds the
    // exclusive lock, that is while a listener lives. A missing lock file or any other error
    // counts as no server.
    const std::string lockPath = path + ".lock";
    const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    closeQuietly(fd);
    return held;
}

enum class Operation { None, Read, Write, Connect };

enum class Step { Done, WouldBlock, Failed };

// One end of a pipe: a client, either end of a pair (no listener), or a server instance that takes
// its clients from a listener. fd_ is the connected socket, -1 while an instance waits.
class PipeObject : public KernelObject {
public:
    PipeObject(int fd, bool overlapped, bool server, bool messageType)
        : fd_(fd), overlapped_(overlapped), server_(server), messageType_(messageType) {}

    // A server instance of a named pipe, waiting for its first client.
    PipeObject(std::shared_ptr<PipeListener> listener, bool overlapped, bool messageType,
               bool messageRead)
        : overlapped_(overlapped), server_(true), messageType_(messageType),
          messageRead_(messageRead), listener_(std::move(listener)) {}

    // An instance still waiting (fd_ < 0) also gives up its waiting slot. The last instance shuts
    // the listener down; otherwise relisten shrinks the backlog or closes the socket.
    ~PipeObject() override {
        closeQuietly(fd_);
        if (!listener_)
            return;
        std::lock_guard guard(listener_->lock);
        --listener_->instances;
        if (fd_ < 0)
            --listener_->available;
        if (listener_->instances == 0)
            listener_->shutDown();
        else
            listener_->relisten();
    }

    // A pair's server end has no listener and always a descriptor, so it gets 535 here.
    BOOL connect(OVERLAPPED* overlapped) {
        if (!server_)
            return fail(ERROR_INVALID_FUNCTION);
        if (fd_ >= 0)
            return fail(ERROR_PIPE_CONNECTED);
        if (overlapped != nullptr && overlapped_) {
            const Step step = tryAccept();
            if (step == Step::WouldBlock)
                return begin(Operation::Connect, overlapped, nullptr, 0);
            return finish(overlapped, step == Step::Done ? ERROR_SUCCESS : GetLastError(), 0);
        }
        // Blocks by polling the listening socket for a pending client and retrying the accept.
        for (;;) {
            const Step step = tryAccept();
            if (step != Step::WouldBlock)
                return step == Step::Done ? TRUE : FALSE;
            if (!pollBlocking({listenDescriptor(), POLLIN, 0}))
                return FALSE;
        }
    }

    // Drops any pending operation and held message, so the instance's next client starts clean. A
    // server instance becomes a waiting slot again, and relisten reopens the socket or widens its
    // backlog.
    BOOL disconnect() {
        if (!server_)
            return fail(ERROR_INVALID_FUNCTION);
        pending_ = Operation::None;
        releaseLeftover();
        if (fd_ < 0)
            return TRUE;
        fd_ = closeQuietly(fd_);
        if (!listener_)
            return TRUE;
        std::lock_guard guard(listener_->lock);
        ++listener_->available;
        const DWORD code = listener_->relisten();
        return code == ERROR_SUCCESS ? TRUE : fail(code);
    }

    BOOL setReadMode(DWORD mode) {
        const bool message = (mode & PIPE_READMODE_MESSAGE) != 0;
        if (message && !messageType_)
            return fail(ERROR_INVALID_PARAMETER);
        messageRead_ = message;
        return TRUE;
    }

    // transferred is zeroed first, so it reads 0 on any early failure. With no socket a listener's
    // instance gives 536, a pair's server end 233, a client 6.
    BOOL transfer(Operation operation, void* buffer, DWORD size, DWORD* transferred,
                  OVERLAPPED* overlapped) {
        if (transferred != nullptr)
            *transferred = 0;
        if (fd_ < 0)
            return fail(server_ ? (listener_ ? ERROR_PIPE_LISTENING : ERROR_PIPE_NOT_CONNECTED)
                                : ERROR_INVALID_HANDLE);
        if (overlapped != nullptr && overlapped_) {
            // Only one overlapped operation may be pending on an object at a time.
            if (pending_ != Operation::None)
                return fail(ERROR_INVALID_PARAMETER);
            // tryWrite resumes a write from pendingDone_, so each new operation starts it from 0.
            pendingDone_ = 0;
            DWORD count = 0;
            const Step step = tryTransfer(operation, buffer, size, &count);
            if (step == Step::WouldBlock)
                return begin(operation, overlapped, buffer, size);
            const DWORD code = step == Step::Done ? ERROR_SUCCESS : GetLastError();
            if (transferred != nullptr)
                *transferred = count;
            return finish(overlapped, code, count);
        }
        pendingDone_ = 0;
        // Blocks by polling fd_ and retrying; a write goes on from pendingDone_, so bytes already
        // sent are not sent again.
        for (;;) {
            DWORD count = 0;
            const Step step = tryTransfer(operation, buffer, size, &count);
            if (transferred != nullptr)
                *transferred = count;
            if (step != Step::WouldBlock)
                return step == Step::Done ? TRUE : FALSE;
            if (!pollBlocking(
                    {fd_, static_cast<short>(operation == Operation::Read ? POLLIN : POLLOUT), 0}))
                return FALSE;
        }
    }

    // Retries the pending operation only when the record asked about is the one that is pending.
    // Any other record gives the result already stored in it: an operation that finished at once,
    // or 995 after cancel.
    BOOL result(OVERLAPPED* overlapped, DWORD* transferred, bool wait) {
        if (pending_ != Operation::None && overlapped == pendingRecord_) {
            for (;;) {
                DWORD count = 0;
                const Step step = pending_ == Operation::Connect
                                      ? tryAccept()
                                      : tryTransfer(pending_, pendingBuffer_, pendingSize_, &count);
                if (step != Step::WouldBlock) {
                    pending_ = Operation::None;
                    finish(overlapped, step == Step::Done ? ERROR_SUCCESS : GetLastError(), count);
                    break;
                }
                if (!wait)
                    return fail(ERROR_IO_INCOMPLETE);
                pollfd p;
                pendingPoll(&p);
                if (!pollBlocking(p))
                    return FALSE;
            }
        }
        if (transferred != nullptr)
            *transferred = static_cast<DWORD>(overlapped->InternalHigh);
        if (overlapped->Internal == kPending)
            return fail(ERROR_IO_INCOMPLETE);
        return overlapped->Internal == ERROR_SUCCESS
                   ? TRUE
                   : fail(static_cast<DWORD>(overlapped->Internal));
    }

    // Internal now holds 995, so result reports the record as aborted.
    BOOL cancel() {
        if (pending_ == Operation::None)
            return fail(ERROR_NOT_FOUND);
        pendingRecord_->Internal = ERROR_OPERATION_ABORTED;
        pending_ = Operation::None;
        return TRUE;
    }

    // For a pending connect the listening socket is polled for a client; for a read or write, the
    // connected socket for input or output space.
    BOOL pendingPoll(pollfd* poll) const {
        if (pending_ == Operation::None)
            return fail(ERROR_NOT_FOUND);
        if (pending_ == Operation::Connect)
            *poll = {listenDescriptor(), POLLIN, 0};
        else
            *poll = {fd_, static_cast<short>(pending_ == Operation::Read ? POLLIN : POLLOUT), 0};
        return TRUE;
    }

    int descriptor() const { return fd_; }

private:
    // Read under the listener's lock, because another instance's accept or close may replace
    // listenFd at any time.
    int listenDescriptor() const {
        std::lock_guard guard(listener_->lock);
        return listener_->listenFd;
    }

    // Returns FALSE with 997, as Win32 does; InternalHigh stays 0 until finish writes the count.
    BOOL begin(Operation operation, OVERLAPPED* overlapped, void* buffer, DWORD size) {
        pending_ = operation;
        pendingRecord_ = overlapped;
        pendingBuffer_ = buffer;
        pendingSize_ = size;
        overlapped->Internal = kPending;
        overlapped->InternalHigh = 0;
        return fail(ERROR_IO_PENDING);
    }

    BOOL finish(OVERLAPPED* overlapped, DWORD code, DWORD count) {
        overlapped->Internal = code;
        overlapped->InternalHigh = count;
        return code == ERROR_SUCCESS ? TRUE : fail(code);
    }

    // Waits with no time-out and retries after EINTR. A descriptor that reports POLLHUP or POLLERR
    // also ends the wait, and the next attempt then reports the error.
    static bool pollBlocking(pollfd p) {
        for (;;) {
            p.revents = 0;
            if (::poll(&p, 1, -1) >= 0)
                return true;
            if (errno != EINTR) {
                setLastErrorFromErrno(errno);
                return false;
            }
        }
    }

    // Accepts under the listener's lock, so the accept, the drop in available and relisten happen
    // as one step. EAGAIN, EINTR and ECONNABORTED mean no client is ready yet, so the caller waits
    // again.
    Step tryAccept() {
        if (!listener_) {
            SetLastError(ERROR_PIPE_CONNECTED);
            return Step::Failed;
        }
        std::lock_guard guard(listener_->lock);
        const int fd =
            ::accept4(listener_->listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED)
                return Step::WouldBlock;
            setLastErrorFromErrno(errno);
            return Step::Failed;
        }
        fd_ = fd;
        --listener_->available;
        // When this was the last waiting instance, the listening socket closes and later clients
        // are told the pipe is busy.
        listener_->relisten();
        return Step::Done;
    }

    Step failWith(DWORD code) {
        SetLastError(code);
        return Step::Failed;
    }

    Step tryTransfer(Operation operation, void* buffer, DWORD size, DWORD* count) {
        if (operation == Operation::Read)
            return tryRead(static_cast<char*>(buffer), size, count);
        return tryWrite(static_cast<const char*>(buffer), size, count);
    }

    // Gives the memory of a held message back: an instance waits for its next client holding
    // nothing.
    void releaseLeftover() {
        // Swapping with an empty vector gives up the capacity too, which clear() would keep.
        std::vector<char>().swap(leftover_);
        leftoverPos_ = 0;
    }

    // Serves the rest of a message that did not fit an earlier read.
    Step readLeftover(char* buffer, DWORD size, DWORD* count) {
        const std::size_t rest = leftover_.size() - leftoverPos_;
        const std::size_t n = rest < size ? rest : size;
        std::memcpy(buffer, leftover_.data() + leftoverPos_, n);
        leftoverPos_ += n;
        *count = static_cast<DWORD>(n);
        if (leftoverPos_ == leftover_.size())
            releaseLeftover();
        else if (messageRead_)
            return failWith(ERROR_MORE_DATA);
        return Step::Done;
    }

    Step tryRead(char* buffer, DWORD size, DWORD* count) {
        // What is left of an earlier message is served before anything new is received, so data
        // keeps its order.
        if (!leftover_.empty())
            return readLeftover(buffer, size, count);
        ssize_t length;
        if (messageType_) {
            // The whole length of the next message, without taking it.
            length = ::recv(fd_, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        } else {
            // A byte-type pipe reads straight into the caller's buffer, taking as much as is
            // there, up to size.
            length = ::recv(fd_, buffer, size, MSG_DONTWAIT);
        }
        if (length < 0) {
            if (errno == EAGAIN || errno == EINTR)
                return Step::WouldBlock;
            if (errno == ECONNRESET || errno == EPIPE || errno == ENOTCONN)
                return failWith(ERROR_BROKEN_PIPE);
            return failWith(errorFromErrno(errno));
        }
        // No bytes: the peer has closed its end.
        if (length == 0)
            return failWith(ERROR_BROKEN_PIPE);
        if (!messageType_) {
            *count = static_cast<DWORD>(length);
            return Step::Done;
        }
        // A message that fits is received whole, straight into the buffer.
        if (static_cast<std::size_t>(length) <= size) {
            const ssize_t n = ::recv(fd_, buffer, size, MSG_DONTWAIT);
            if (n < 0)
                return failWith(errorFromErrno(errno));
            *count = static_cast<DWORD>(n);
            return Step::Done;
        }
        // With the 256 KiB cap, a 300 KiB message read with a 4 KiB buffer is dropped, while a 100
        // KiB one is held.
        if (static_cast<std::size_t>(length) > kMaxHeldMessage) {
            // Taken and dropped without being stored: a receive of no bytes ends the message.
            ::recv(fd_, nullptr, 0, MSG_DONTWAIT);
            return failWith(WSAEMSGSIZE);
        }
        // The whole message is received into leftover_, which is then cut to what arrived, and its
        // first part is served at once.
        leftover_.resize(static_cast<std::size_t>(length));
        const ssize_t n = ::recv(fd_, leftover_.data(), leftover_.size(), MSG_DONTWAIT);
        if (n < 0) {
            releaseLeftover();
            return failWith(errorFromErrno(errno));
        }
        leftover_.resize(static_cast<std::size_t>(n));
        leftoverPos_ = 0;
        return readLeftover(buffer, size, count);
    }

    // On a failure, count tells how many bytes of the write already went out. A gone peer gives
    // 232, and MSG_NOSIGNAL keeps the send from raising SIGPIPE.
    Step tryWrite(const char* buffer, DWORD size, DWORD* count) {
        // A byte stream may take part of a write; the rest follows on the next attempts.
        while (pendingDone_ < size) {
            const ssize_t n = ::send(fd_, buffer + pendingDone_, size - pendingDone_,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR)
                    return Step::WouldBlock;
                *count = pendingDone_;
                if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN)
                    return failWith(ERROR_NO_DATA);
                return failWith(errorFromErrno(errno));
            }
            pendingDone_ += static_cast<DWORD>(n);
        }
        *count = pendingDone_;
        return Step::Done;
    }

    int fd_ = -1;
    bool overlapped_;
    bool server_;
    bool messageType_;
    bool messageRead_ = false;
    // Empty for a client and for either end of a pair; these never accept or change listener
    // counters.
    std::shared_ptr<PipeListener> listener_;
    // The unread rest of one received message, served from leftoverPos_ onward.
    std::vector<char> leftover_;
    std::size_t leftoverPos_ = 0;
    Operation pending_ = Operation::None;
    // The caller's record and buffer stay in use until the operation finishes or is cancelled.
    OVERLAPPED* pendingRecord_ = nullptr;
    void* pendingBuffer_ = nullptr;
    DWORD pendingSize_ = 0;
    // Bytes of the current write already sent, kept across WouldBlock returns.
    DWORD pendingDone_ = 0;
};

// Null with last error 6 for a handle that is not a pipe.
std::shared_ptr<PipeObject> pipeOf(HANDLE handle) {
    auto pipe = objectOf<PipeObject>(handle);
    if (!pipe)
        SetLastError(ERROR_INVALID_HANDLE);
    return pipe;
}

// The listener of a pipe path for a new instance, made (with its lock file) on the first one.
std::shared_ptr<PipeListener> listenerFor(const std::string& path, int socketType,
                                          DWORD maxInstances, DWORD* code) {
    std::lock_guard guard(listenersLock);
    auto& table = listeners();
    // A listener whose shutDown has run has lockFd -1 even while an object still holds it, so a
    // fresh one is made in its place.
    if (auto existing = table[path].lock(); existing && existing->lockFd >= 0) {
        if (existing->socketType != socketType) {
            *code = ERROR_ACCESS_DENIED;
            return nullptr;
        }
        return existing;
    }
    auto listener = std::make_shared<PipeListener>();
    listener->path = path;
    listener->socketType = socketType;
    listener->maxInstances = maxInstances;
    const std::string lockPath = path + ".lock";
    // The lock file is made with mode 0600, and its flock marks this process as the name's server.
    listener->lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (listener->lockFd < 0) {
        *code = errorFromErrno(errno, lockPath.c_str());
        return nullptr;
    }
    // Another process that holds the lock serves the name, so this one gets 5.
    if (::flock(listener->lockFd, LOCK_EX | LOCK_NB) != 0) {
        *code = errno == EWOULDBLOCK ? ERROR_ACCESS_DENIED : errorFromErrno(errno);
        listener->lockFd = closeQuietly(listener->lockFd);
        return nullptr;
    }
    table[path] = listener;
    return listener;
}

} // namespace

// Accepts the prefix and a name of at least one character with no '/' or '\', other than "." or
// "..". With the run folder left at its default, `\\.\pipe\svc` gives "/run/tovix/pipe/svc";
// `\\.\pipe\a\b` is refused with 123.
std::string pipeSocketPath(const wchar_t* name) {
    const std::wstring text = name != nullptr ? name : L"";
    const std::size_t prefix = std::wcslen(kPipePrefix);
    const bool plain = text.size() > prefix && text.compare(0, prefix, kPipePrefix) == 0 &&
                       text.find_first_of(L"/\\", prefix) == std::wstring::npos &&
                       text.compare(prefix, std::wstring::npos, L".") != 0 &&
                       text.compare(prefix, std::wstring::npos, L"..") != 0;
    if (!plain) {
        SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    return runDirectory() + "/pipe/" + wideToUtf8(text.substr(prefix));
}

HANDLE openNamedPipe(const wchar_t* name, DWORD /*desiredAccess*/, DWORD flags) {
    const std::string path = pipeSocketPath(name);
    if (path.empty())
        return INVALID_HANDLE_VALUE;
    sockaddr_un address;
    if (!fillAddress(path, &address)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    // Tries a message socket first: connecting it to a byte-type pipe's stream socket fails with
    // EPROTOTYPE, and a stream socket is tried next. Which type connected decides whether the
    // client is message-type.
    for (const int type : {SOCK_SEQPACKET, SOCK_STREAM}) {
        const int fd = ::socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            setLastErrorFromErrno(errno);
            return INVALID_HANDLE_VALUE;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            return makeHandle(std::make_shared<PipeObject>(fd, (flags & FILE_FLAG_OVERLAPPED) != 0,
                                                           false, type == SOCK_SEQPACKET));
        }
        const int err = errno;
        closeQuietly(fd);
        switch (err) {
        case EPROTOTYPE:
            continue; // a byte-type pipe
        case ENOENT:
        case ENOTDIR:
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        // A non-blocking connect that finds the listener's queue full fails with EAGAIN: every
        // waiting instance has a client queued already.
        case EAGAIN:
            SetLastError(ERROR_PIPE_BUSY);
            return INVALID_HANDLE_VALUE;
        case ECONNREFUSED:
            // Every instance is taken while the server lives; a socket left by a server
            // that has gone is as good as no pipe at all.
            SetLastError(serverAlive(path) ? ERROR_PIPE_BUSY : ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        default:
            setLastErrorFromErrno(err, path.c_str());
            return INVALID_HANDLE_VALUE;
        }
    }
    // Reached only when both socket types met EPROTOTYPE.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

// fds[0] becomes the server end; it has no listener, so disconnecting it just closes the socket.
BOOL createPipePair(HANDLE* server, HANDLE* client, bool overlapped) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
        setLastErrorFromErrno(errno);
        return FALSE;
    }
    *server = makeHandle(std::make_shared<PipeObject>(fds[0], overlapped, true, false));
    *client = makeHandle(std::make_shared<PipeObject>(fds[1], overlapped, false, false));
    return TRUE;
}

BOOL readPipe(HANDLE pipe, void* buffer, DWORD size, DWORD* transferred, OVERLAPPED* overlapped) {
    const auto object = pipeOf(pipe);
    return object ? object->transfer(Operation::Read, buffer, size, transferred, overlapped)
                  : FALSE;
}

BOOL writePipe(HANDLE pipe, const void* buffer, DWORD size, DWORD* transferred,
               OVERLAPPED* overlapped) {
    const auto object = pipeOf(pipe);
    return object ? object->transfer(Operation::Write, const_cast<void*>(buffer), size, transferred,
                                     overlapped)
                  : FALSE;
}

// Only checks the handle: a sent message is already in the peer's queue.
BOOL flushPipe(HANDLE pipe) {
    return pipeOf(pipe) ? TRUE : FALSE;
}

BOOL pipeOverlappedResult(HANDLE pipe, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait) {
    const auto object = pipeOf(pipe);
    return object ? object->result(overlapped, transferred, wait != FALSE) : FALSE;
}

BOOL cancelPipeIo(HANDLE pipe) {
    const auto object = pipeOf(pipe);
    return object ? object->cancel() : FALSE;
}

BOOL pipePendingPoll(HANDLE pipe, pollfd* poll) {
    const auto object = pipeOf(pipe);
    return object ? object->pendingPoll(poll) : FALSE;
}

int pipeDescriptor(HANDLE pipe) {
    const auto object = pipeOf(pipe);
    return object ? object->descriptor() : -1;
}

// For an accepted socket the kernel gives the credentials of the process that connected; a waiting
// instance has no socket (-1), so getsockopt fails.
BOOL pipePeerCredentials(HANDLE pipe, uid_t* uid, pid_t* pid) {
    const auto object = pipeOf(pipe);
    if (!object)
        return FALSE;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(object->descriptor(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        setLastErrorFromErrno(errno);
        return FALSE;
    }
    if (uid != nullptr)
        *uid = credentials.uid;
    if (pid != nullptr)
        *pid = credentials.pid;
    return TRUE;
}

} // namespace platform

HANDLE CreateNamedPipeW(const wchar_t* name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                        DWORD /*outBufferSize*/, DWORD /*inBufferSize*/, DWORD /*defaultTimeOut*/,
                        const SECURITY_ATTRIBUTES* /*attributes*/) {
    using namespace platform;
    const std::string path = pipeSocketPath(name);
    if (path.empty())
        return INVALID_HANDLE_VALUE;
    // maxInstances must lie from 1 up to 255 (PIPE_UNLIMITED_INSTANCES).
    if (maxInstances == 0 || maxInstances > PIPE_UNLIMITED_INSTANCES) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (const DWORD code = preparePipeFolder(); code != ERROR_SUCCESS) {
        SetLastError(code);
        return INVALID_HANDLE_VALUE;
    }
    const bool message = (pipeMode & PIPE_TYPE_MESSAGE) != 0;
    DWORD code = ERROR_SUCCESS;
    auto listener = listenerFor(path, message ? SOCK_SEQPACKET : SOCK_STREAM, maxInstances, &code);
    if (!listener) {
        SetLastError(code);
        return INVALID_HANDLE_VALUE;
    }
    {
        std::lock_guard guard(listener->lock);
        // The limit checked is the first instance's; with 255 there is no limit.
        if (listener->maxInstances != PIPE_UNLIMITED_INSTANCES &&
            listener->instances >= listener->maxInstances) {
            SetLastError(ERROR_PIPE_BUSY);
            return INVALID_HANDLE_VALUE;
        }
        // The counters rise before relisten so that the backlog counts this instance. On failure
        // they are undone, and an instance count back at 0 frees the socket and lock file.
        ++listener->instances;
        ++listener->available;
        code = listener->relisten();
        if (code != ERROR_SUCCESS) {
            --listener->instances;
            --listener->available;
            if (listener->instances == 0)
                listener->shutDown();
            SetLastError(code);
            return INVALID_HANDLE_VALUE;
        }
    }
    // Message read mode is set only on a message-type pipe, whatever pipeMode asks.
    return makeHandle(
        std::make_shared<PipeObject>(std::move(listener), (openMode & FILE_FLAG_OVERLAPPED) != 0,
                                     message, message && (pipeMode & PIPE_READMODE_MESSAGE) != 0));
}

BOOL ConnectNamedPipe(HANDLE pipe, OVERLAPPED* overlapped) {
    const auto object = platform::pipeOf(pipe);
    return object ? object->connect(overlapped) : FALSE;
}

BOOL DisconnectNamedPipe(HANDLE pipe) {
    const auto object = platform::pipeOf(pipe);
    return object ? object->disconnect() : FALSE;
}

// Does not learn whether an instance came free. It checks that the socket file exists and a server
// holds the lock, then sleeps and returns TRUE.
BOOL WaitNamedPipeW(const wchar_t* name, DWORD timeoutMs) {
    const std::string path = platform::pipeSocketPath(name);
    if (path.empty())
        return FALSE;
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !platform::serverAlive(path)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    const DWORD slice = 50;
    // A time-out of 20 sleeps 20 ms; 0 (NMPWAIT_USE_DEFAULT_WAIT) or 5000 sleep 50 ms.
    Sleep(timeoutMs == NMPWAIT_USE_DEFAULT_WAIT || timeoutMs > slice ? slice : timeoutMs);
    return TRUE;
}

BOOL SetNamedPipeHandleState(HANDLE pipe, const DWORD* mode, const DWORD* /*maxCollectionCount*/,
                             const DWORD* /*collectDataTimeout*/) {
    const auto object = platform::pipeOf(pipe);
    if (!object)
        return FALSE;
    // Only the read mode is used; a null mode leaves the handle as it was and succeeds.
    return mode != nullptr ? object->setReadMode(*mode) : TRUE;
}

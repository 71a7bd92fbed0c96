// The rotating file log: one named family of UTF-16LE files "tovixlog_" + name + date + ".log"
// in PRODUCT_ROOT_D\admin\logs. A new file begins when the current one's period of `rotation`
// days has ended; only the `history` newest older files are kept (the user's own plain files:
// what another user put under a name of the family is left alone and named in a Warning, and an
// old file goes by its name inside the held folder, its mode unchanged). The switches are read from
// the configuration key at most once a minute. Every process and thread writing one family is
// serialised by the named mutex of the log's name while it chooses, opens or cleans up the files
// (waited for a few seconds at most: any user may hold it);
// a line is appended with one write (the system keeps lines of several processes whole), and
// whether another process deleted the open file is looked at once every 64 lines. Lines handed
// over together are appended together, with one write.
#pragma once

#include "platform/held_folder.h"
#include "platform/win_types.h"
#include "runtime/log_time_stamp.h"

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class VFile;
class VMutex;

namespace tovix::logging {

// One line of the log: a label and a text, written one after the other.
struct LogLine {
    std::wstring_view label;
    std::wstring_view message;
};

class TovixLog {
public:
    // An empty name means the program's file name. Reads no setting and opens no file.
    TovixLog(const std::wstring& name, bool enabledByDefault);
    // Closes the mutex handle and the file without taking the mutex; writes nothing.
    ~TovixLog();
    TovixLog(const TovixLog&) = delete;
    TovixLog& operator=(const TovixLog&) = delete;

    // Appends one line: local time, process id, thread id, the message, CR LF.
    void write(std::wstring_view message) { write(std::wstring_view(), message); }
    // The same with the message in two parts (a label and a text), written one after the other.
    void write(std::wstring_view label, std::wstring_view message) {
        const LogLine one{label, message};
        write(std::span(&one, 1));
    }
    // Appends the lines, each as the one-line write would, in one write: all or none of them
    // reach the file, whole, with the time of this call.
    void write(std::span<const LogLine> lines);

    // The clock of the once-a-minute settings read, in milliseconds; tests replace it.
    using TickSource = DWORD (*)();
    static TickSource setTickSource(TickSource source);
    // How long a write waits for the named mutex before it goes on without it (5 s); tests
    // shorten it. Returns the previous one; the next wait that runs out is said on stderr again.
    static DWORD setMutexWait(DWORD milliseconds);

private:
    void readSettings(bool force);
    void rotate();
    void holdFolder();
    void open(const std::wstring& path);
    void openForDate(const std::wstring& date);
    void listOwnFiles(std::vector<std::wstring>& list);
    void removeOld(const std::vector<std::wstring>& list);
    void closeFile();
    bool currentFileWasRemoved() const;

    DWORD rotation = 1;
    DWORD history = 3;
    DWORD enabled;
    std::optional<DWORD> lastRead; // nothing until the first read
    std::wstring directory;
    std::wstring name;
    platform::HeldFolder logFolder; // the folder of `directory`, held while files are open
    // Why each file of the family that is not this user's own was left alone, for the clean-up's
    // Warnings.
    std::vector<std::string> othersFiles;
    std::unique_ptr<VFile> file;
    // The date ("YYYYMMDD") on which the open file's period ends; empty when it has to be
    // looked at again.
    std::wstring periodEnd;
    unsigned linesSinceCheck = 0; // lines written since the file was last looked at
    std::string bytes;            // the lines being written, kept to reuse its buffer
    LogTimeStamp stamp;
    // One line at a time; a clean-up failure logs from inside. A child made by fork while a
    // thread of its parent held it makes a new one (the holder does not exist in the child).
    std::unique_ptr<std::recursive_mutex> lock;
    unsigned lockForkGeneration = 0;
    std::unique_ptr<VMutex> mutex;
};

// "tovixlog_" + name.
std::wstring filePrefix(const std::wstring& name);
// Today as "%04d%02d%02d", and now as "%04d/%02d/%02d %02d:%02d:%02d:%03d" (local time).
std::wstring currentDate();
std::wstring currentTimestamp();
// The files of the family in directory, sorted by full path: exactly the prefix, an eight-digit
// date and ".log", so a family whose name extends another's stays apart.
void listLogFiles(const std::wstring& directory, const std::wstring& name,
                  std::vector<std::wstring>& out);
// The date ("%04d%02d%02d") on which the file's period ends, today at the earliest.
std::wstring getRotationDate(const std::wstring& fileName, const std::wstring& name,
                             DWORD rotationDays);

} // namespace tovix::logging

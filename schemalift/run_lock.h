// One run at a time on a panel database and on a product root. An upgrade, a switch, an export
// and an import each hold, for their whole run, two locks that a second run of any of them cannot
// take: an exclusive flock of admin\logs\schemalift-run.lock under the product root, beside the
// upgrade's progress record, and the server's advisory lock named after the panel database. The
// lock file names its holder: its process, when it started, what it does and to which database.
// Both locks go with the process however it ends (its file and its connection close), so an
// upgrade that was killed is resumed by the next run as before. A run that cannot reach the
// database with the panel's connection settings (none to read, or refused) holds the file lock
// alone: it cannot reach the database either, unless it mends those settings.
#pragma once

#include <memory>
#include <string>

class DatabaseAdvisoryLock;

class RunLock {
public:
    // Takes both locks for a run that is `doing` ("upgrading", "switching", "exporting",
    // "importing") the panel database. When another run holds either, raises an error that
    // names that run and what to do, having read and written nothing else: the lock file is
    // neither rewritten nor removed.
    explicit RunLock(const wchar_t* doing);
    ~RunLock();

    // Between the steps of a run: the server lock may have gone with its connection. Takes it
    // again (a Warning says so) when it is free; raises an error naming the run that holds it
    // now when it is not.
    void keep();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

private:
    int file_ = -1;
    std::wstring databaseName_;
    std::unique_ptr<DatabaseAdvisoryLock> database_;
};

// PRODUCT_ROOT_D\admin\logs\schemalift-run.lock.
std::wstring runLockPath();

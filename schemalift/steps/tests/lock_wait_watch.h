// A statement of the code under test that waits for a lock its own open transaction holds (a
// write kept open on one connection, a table change on another) waits as long as the server's
// lock_wait_timeout: a year. While a LockWaitWatch exists, a statement on the database that has
// waited for a lock longer than its patience is ended (KILL QUERY) and remembered, so that the
// test goes on to fail on what it checks instead of hanging to its time-out.
#pragma once

#include "tests/harness/mariadb.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovix::test {

class LockWaitWatch {
public:
    explicit LockWaitWatch(std::string database, int patienceSeconds = 10)
        : database_(std::move(database)), patience_(patienceSeconds), thread_([this] { watch(); }) {
    }
    ~LockWaitWatch() {
        stop_ = true;
        thread_.join();
    }
    LockWaitWatch(const LockWaitWatch&) = delete;
    LockWaitWatch& operator=(const LockWaitWatch&) = delete;

    // The statements ended for waiting too long.
    std::vector<std::string> ended() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return ended_;
    }

private:
    void watch() {
        AdminConnection server;
        while (!stop_) {
            for (const Row& waiting :
                 server.rows("select id, info from information_schema.processlist where db = '" +
                             database_ + "' and state like 'Waiting for%lock%' and time >= " +
                             std::to_string(patience_))) {
                server.execute("kill query " + waiting[0].value_or("0"));
                std::lock_guard<std::mutex> hold(mutex_);
                ended_.push_back(waiting[1].value_or(""));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    const std::string database_;
    const int patience_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> ended_;
    std::thread thread_; // last: it starts once the rest is in place
};

} // namespace tovix::test

#include "runtime/thread_cancelation.h"

#include "platform/thread_object.h"
#include "runtime/log_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cxxabi.h>
#include <future>
#include <thread>

using ThreadCancelation::CancelationPoint;

namespace {

class RecordingHandler : public ILogHandler {
public:
    void handle(LogLevel level, const std::wstring& text) override {
        if (level == LogLevel::Info)
            lines.push_back(text);
    }
    std::vector<std::wstring> lines;
};

struct SetOnDestruction {
    std::atomic<bool>& flag;
    ~SetOnDestruction() { flag = true; }
};

TEST(ThreadCancelation, NestedPointsRestoreTheCurrentOne) {
    EXPECT_EQ(CancelationPoint::current(), nullptr);
    {
        CancelationPoint outer(1);
        {
            CancelationPoint inner(0);
            EXPECT_EQ(CancelationPoint::current(), &inner);
            EXPECT_EQ(inner.previous(), &outer);
            EXPECT_EQ(inner.mode(), 0);
        }
        EXPECT_EQ(CancelationPoint::current(), &outer);
        outer.close();
        EXPECT_EQ(CancelationPoint::current(), nullptr);
        outer.close(); // a second close changes nothing
        EXPECT_EQ(CancelationPoint::current(), nullptr);
    }
    EXPECT_EQ(CancelationPoint::current(), nullptr);
}

// Cancelled from another thread while blocked in an alertable wait: the wait never returns, the
// thread's destructors run, catch-alls pass the unwind on, and the thread ends.
TEST(ThreadCancelation, CancelEndsAThreadInsideAnAlertableWait) {
    RecordingHandler log;
    std::atomic<bool> destructorRan{false};
    std::atomic<bool> waitReturned{false};
    std::atomic<bool> catchAllSawIt{false};
    std::atomic<DWORD> workerId{0};
    std::promise<CancelationPoint*> opened;
    std::promise<void> bothRequested; // the point must live until the second request is made

    std::thread worker([&] {
        SetOnDestruction guard{destructorRan};
        try {
            CancelationPoint point(0);
            workerId = GetCurrentThreadId();
            opened.set_value(&point);
            bothRequested.get_future().wait(); // not alertable: the requests stay queued
            SleepEx(INFINITE, TRUE);
            waitReturned = true;
        } catch (abi::__forced_unwind&) {
            catchAllSawIt = true;
            throw;
        } catch (...) {
            waitReturned = true; // must never swallow the cancellation
        }
        waitReturned = true;
    });
    CancelationPoint* point = opened.get_future().get();
    point->cancel();
    point->cancel(); // a second request is ignored
    bothRequested.set_value();
    worker.join();

    EXPECT_TRUE(destructorRan);
    EXPECT_TRUE(catchAllSawIt);
    EXPECT_FALSE(waitReturned);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0],
              L"Thread #" + std::to_wstring(workerId.load()) + L" has been canceling!");
}

// An ordinary point cancelled from outside ends its thread when it closes, not before.
TEST(ThreadCancelation, OrdinaryPointCancelsWhenItCloses) {
    std::atomic<bool> enclosingDestructorRan{false};
    std::atomic<bool> workAfterCancel{false};
    std::atomic<bool> afterScope{false};
    std::promise<CancelationPoint*> opened;
    std::promise<void> cancelled;

    std::thread worker([&] {
        SetOnDestruction guard{enclosingDestructorRan};
        {
            CancelationPoint point(1);
            opened.set_value(&point);
            cancelled.get_future().wait();
            workAfterCancel = true; // the request does not interrupt the work
        }
        afterScope = true;
    });
    opened.get_future().get()->cancel();
    cancelled.set_value();
    worker.join();

    EXPECT_TRUE(workAfterCancel);
    EXPECT_FALSE(afterScope);
    EXPECT_TRUE(enclosingDestructorRan);
}

// Inside a mode 2 point an asynchronous point is ordinary: a request only marks it and the
// wait goes on until the point closes.
TEST(ThreadCancelation, ImposedModeTurnsAsynchronousPointsOrdinary) {
    std::atomic<bool> waitTimedOut{false};
    std::atomic<bool> afterScope{false};
    std::promise<CancelationPoint*> opened;

    std::thread worker([&] {
        CancelationPoint imposing(2);
        {
            CancelationPoint point(0);
            EXPECT_EQ(point.mode(), 2);
            opened.set_value(&point);
            while (!point.cancelled())
                std::this_thread::yield();
            waitTimedOut = SleepEx(20, TRUE) == 0;
        }
        afterScope = true;
    });
    opened.get_future().get()->cancel();
    worker.join();

    EXPECT_TRUE(waitTimedOut);
    EXPECT_FALSE(afterScope);
}

// A cancelled point closed while an exception passes leaves the exception alone; the enclosing
// point ends the thread when it closes.
TEST(ThreadCancelation, CancellationWaitsForAPassingException) {
    std::atomic<bool> caught{false};
    std::atomic<bool> afterOuter{false};
    std::promise<CancelationPoint*> opened;
    std::promise<void> cancelled;

    std::thread worker([&] {
        {
            CancelationPoint outer(1);
            try {
                CancelationPoint inner(1);
                opened.set_value(&inner);
                cancelled.get_future().wait();
                throw std::runtime_error("failure in the work");
            } catch (const std::runtime_error&) {
                caught = true;
            }
        }
        afterOuter = true;
    });
    opened.get_future().get()->cancel();
    cancelled.set_value();
    worker.join();

    EXPECT_TRUE(caught);
    EXPECT_FALSE(afterOuter);
}

} // namespace

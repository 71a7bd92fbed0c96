#pragma once
// A change of the segment made by a process that dies right after its last write, before its
// transaction ends: the undo journal then holds every record the change wrote, and the next
// transaction of the segment has to undo all of it.

#include "lm_lib/segment_heap.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

// Runs `change` in a forked child inside a transaction of `heap` that never ends (the blocks the
// change gives back are not given back); the child then ends with SIGKILL. Fails unless it died
// so and left undo records in the journal.
inline ::testing::AssertionResult killedInsideTransaction(SegmentHeap& heap,
                                                          const std::function<void()>& change) {
    const pid_t child = ::fork();
    if (child == 0) {
        SegmentChange transaction(heap);
        try {
            change();
        } catch (...) {
        }
        ::raise(SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
        return ::testing::AssertionFailure() << "the changing process did not die of SIGKILL";
    if (heap.journal().used.load() == 0)
        return ::testing::AssertionFailure() << "the change wrote nothing to undo";
    return ::testing::AssertionSuccess();
}

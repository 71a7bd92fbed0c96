/*
 * Runs work so that any failure becomes one vexception carrying the block's place. runGuardedWork
 * raises it; runGuardedBlock logs it at Error and returns false.
 */
#include "schemalift/machinery/guarded_block.h"

#include "runtime/catch_sites.h"
#include "runtime/log_manager.h"
#include "runtime/se_translator.h"
#include "runtime/thread_cancelation.h"

#include <cxxabi.h>

void runGuardedWork(const BlockPlace& place, const std::function<void()>& work) {
    runGuardedWork([&] { return place; }, work);
}

void runGuardedWork(const std::function<BlockPlace()>& place, const std::function<void()>& work) {
    SeTranslatorGuard translator;
    try {
        ThreadCancelation::CancelationPoint point(1);
        work();
        point.close();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // The place is made only here, after a failure.
        const BlockPlace where = place();
        throw caughtAsVException(vexception::place(where.description, where.function, where.line));
    }
}

bool runGuardedBlock(const BlockPlace& place, const std::function<void()>& work) {
    try {
        runGuardedWork(place, work);
        return true;
    } catch (const vexception& failure) {
        LogManager::instance().write(LogLevel::Error, failure);
        return false;
    }
}

bool runGuardedBlock(const std::wstring& description, const char* function,
                     const std::function<void()>& work, std::source_location where) {
    return runGuardedBlock(BlockPlace{description, function, static_cast<int>(where.line())}, work);
}

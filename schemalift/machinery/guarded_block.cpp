#include "schemalift/machinery/guarded_block.h"

#include "runtime/catch_sites.h"
#include "runtime/log_manager.h"
#include "runtime/se_translator.h"
#include "runtime/thread_cancelation.h"

#include <cxxabi.h>

bool runGuardedBlock(const BlockPlace& place, const std::function<void()>& work) {
    SeTranslatorGuard translator;
    try {
        ThreadCancelation::CancelationPoint point(1);
        work();
        point.close();
        return true;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        LogManager::instance().write(
            LogLevel::Error,
            caughtAsVException(vexception::place(place.description, place.function, place.line)));
        return false;
    }
}

bool runGuardedBlock(const std::wstring& description, const char* function,
                     const std::function<void()>& work, std::source_location where) {
    return runGuardedBlock(BlockPlace{description, function, static_cast<int>(where.line())}, work);
}

// The entry point of the database upgrader.
#include "platform/modules.h"
#include "runtime/se_translator.h"
#include "runtime/thread_cancelation.h"
#include "schemalift/schemalift_app.h"
#include "schemalift/upgrade_log.h"

#include <cxxabi.h>

int main(int argc, char** argv) {
    SeTranslatorGuard translator;
    try {
        ThreadCancelation::CancelationPoint point(1);
        TovixLogSchemaLift upgradeLog;
        schemalift application;
        return application.run(argc, argv);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return reportEscapedError(GetCommandLineW());
    }
}

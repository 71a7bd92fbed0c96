// The entry point of the database upgrader.
#include "platform/modules.h"
#include "runtime/command_line_text.h"
#include "runtime/se_translator.h"
#include "runtime/thread_cancelation.h"
#include "schemalift/schemalift_app.h"
#include "schemalift/test_kill_switch.h"
#include "schemalift/upgrade_log.h"

#include <cxxabi.h>

int main(int argc, char** argv) {
    hidePasswordArguments(argc, argv); // --password and --admin-password leave the process list
    SeTranslatorGuard translator;
    try {
        ThreadCancelation::CancelationPoint point(1);
        TovixLogSchemaLift upgradeLog;
        const auto killSwitch = TestKillSwitch::fromEnvironment(); // after the log: it sees all
        schemalift application;
        return application.run(argc, argv);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return reportEscapedError(GetCommandLineW());
    }
}

/*
 * Runs one dumpseal invocation. runDumpseal wraps runCommands, which parses the options, answers
 * help, and sets up the session, log and start/stop logger when a session path is given. It then
 * stores a key pair when needed and dispatches the single command. An ExTraceable becomes exit
 * code 1 and a printed message inside runCommands. Any other exception goes up to runDumpseal,
 * which prints it and returns 1.
 */
#include "dumpseal/dumpseal/run.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/exception.hpp>

#include <cxxabi.h>
#include <memory>

#include "dumpseal/commons/error_kinds.h"
#include "dumpseal/commons/logging.h"
#include "dumpseal/commons/session.h"
#include "dumpseal/dumpseal/command_line.h"
#include "dumpseal/dumpseal/key_commands.h"
#include "dumpseal/dumpseal_lib/deprecated.h"

namespace po = boost::program_options;

namespace {

// The log level used for every error message of this run.
const int kErrorLevel = 3;

// The session, its log and the start and finish lines; all three exist only with a session path.
struct RunLifetime {
    std::shared_ptr<tovix::SessionLifetimeController> session;
    std::shared_ptr<tovix::DebugLogLifetimeController> logging;
    std::shared_ptr<tovix::StartStopLogger> startStop;

    // The explicit resets fix the teardown order, whatever the member order.
    ~RunLifetime() {
        // The finish line needs the log, the log needs the session.
        startStop.reset();
        logging.reset();
        session.reset();
    }
};

// The first command of the group that was given, walking in declaration order and skipping
// the ones listed; empty when none.
std::string firstGivenCommand(const po::options_description& commands,
                              const po::variables_map& values,
                              std::initializer_list<const char*> skipped) {
    // The options are walked in the order the group declares them, and the first one present in
    // the parsed values wins.
    for (const auto& option : commands.options()) {
        const std::string& name = option->long_name();
        bool skip = false;
        for (const char* s : skipped)
            skip = skip || name == s;
        if (!skip && values.count(name))
            return name;
    }
    return {};
}

// Runs the one command given; false when there is none.
bool dispatch(const po::variables_map& values, tovix::KeypairStore& store, std::ostream& out) {
    // When several commands are given, the first match in this chain runs and the rest are
    // ignored.
    if (values.count("generate")) {
        tovix::generateSign(store);
    } else if (values.count("get-certificate")) {
        out << getCertificateText(store) << std::endl;
    } else if (values.count("sign-dump")) {
        signDumpCommand(store, values["sign-dump"].as<std::vector<std::string>>());
    } else if (values.count("verify-dump")) {
        verifyDumpCommand(store, values["verify-dump"].as<std::vector<std::string>>());
    } else if (values.count("sign")) {
        // An empty output path sends the copy to standard output.
        tovix::copyFileOrStream(values["sign"].as<std::string>(), std::string());
    } else if (values.count("verify")) {
        verifyXmlDump(values["verify"].as<std::string>(), std::string());
    } else {
        return false;
    }
    return true;
}

int runCommands(int argc, const char* const* argv, tovix::KeypairStore& store, std::ostream& out) {
    const tovix::CommandLineOptions set;
    const po::variables_map values = tovix::parseCommandLine(set, argc, argv);

    // Help exits with 1 before any session or log exists.
    if (values.count("help")) {
        printUsage(set.usageSet, out);
        return 1;
    }

    RunLifetime run;
    const std::string sessionPath = values["session-path"].as<std::string>();
    if (!sessionPath.empty()) {
        // The session, then the log, then the start/stop logger are created, which is the reverse
        // of the order RunLifetime tears them down.
        run.session = std::make_shared<tovix::SessionLifetimeController>(sessionPath);
        run.logging = std::make_shared<tovix::DebugLogLifetimeController>(
            values.count("verbose") > 0, values.count("debug") > 0);
        run.startStop = std::make_shared<tovix::StartStopLogger>("dumpseal", argc, argv);
    }

    int exitCode = 0;
    try {
        // Every command except help and generate needs a stored pair, so one is made first.
        // Generate makes its own. With no command given, nothing is stored and the usage is
        // printed.
        if (!firstGivenCommand(set.commands, values, {"help", "generate"}).empty())
            ensureServerKeypair(store);
        if (!dispatch(values, store, out))
            printUsage(set.usageSet, out);
    } catch (const tovix::ExTraceable& e) {
        exitCode = 1;
        if (tovix::Logger* logger = tovix::Logger::Get())
            logger->LogMessage(kErrorLevel, e);
        out << e.what() << std::endl;
    } catch (const boost::exception& e) {
        logErrorMessage(boost::diagnostic_information(e));
        throw;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // The failure code is set before RunLifetime is destroyed, so the finish line reports 1.
        if (run.startStop)
            run.startStop->setExitCode(1);
        throw;
    }
    if (run.startStop)
        run.startStop->setExitCode(exitCode);
    return exitCode;
}

} // namespace

void logErrorMessage(const std::string& text) {
    if (tovix::Logger* logger = tovix::Logger::Get())
        logger->LogMessage(kErrorLevel, text);
}

// By the time an exception arrives here, RunLifetime is gone, so logErrorMessage logs only if a
// process logger still exists. The message always goes to out.
int runDumpseal(int argc, const char* const* argv, tovix::KeypairStore& store, std::ostream& out) {
    try {
        return runCommands(argc, argv, store, out);
    } catch (const std::exception& e) {
        logErrorMessage(e.what());
        out << "Error: " << e.what() << std::endl;
        return 1;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        logErrorMessage("Unknown error");
        out << "Unknown error" << std::endl;
        return 1;
    }
}

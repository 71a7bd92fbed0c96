// The other processes of the engine's multi-process tests. Started by HelperProcess with a
// command; reports on standard output, one line per event, and takes orders on standard input.
//   count <size>                   map the segment, count itself in "Counter", print size and count
//   hold <size>                    map the segment, print "ready", keep it until input ends
//   open                           map the segment, print "ok" or the error text
//   hold-named-mutex               take the named-object mutex, print "locked", wait for input's
//   end hold-robust-mutex              take the segment's robust mutex "HeldMutex", print "locked",
//                                  wait for input's end
//   lock <name> <token> <id> <type> [try]
//                                  lock a shared multi-lock, print the result, then obey
//                                  "unlock <type>" (prints result and woken ids) and "exit"
//   request <name> <token> <type>  a detector request; prints "ok" or the exception text
//   churn <rounds>                 allocate, free, construct and destroy named objects at
//                                  random, then print "done"
//   client                         a lock client; prints "clients=<registered> token=<token>", then
//   obeys
//                                  "lock|try <type> <name>..." (a new query; prints the result),
//                                  "unlock" (the last query), "settoken <token>", "exit"
//   stress <rounds>                random lock, try-lock and unlock of a few resources by a
//                                  client; checks against the witness table "StressWitness"
//                                  that no conflicting modes are ever held together; prints
//                                  "done violations=<n>"
//   stress-each <rounds>           on each line of input, what "stress <rounds>" does (with a
//                                  client of its own each time), then prints "gone" once that
//                                  client is gone; until input ends
//   hold-names <count> <prefix> [with-gaps]
//                                  a client that locks the names <prefix>0 .. <prefix><count - 1>,
//                                  one query each, prints "held <count>" (or how many it held and
//                                  the refusal or error), then keeps them until input ends; with
//                                  gaps it locks twice as many names of varied lengths and lets
//                                  every other one go, leaving free memory between those it holds

#include "engine_environment.h"
#include "stress_witness.h"

#include "lm_lib/binding_services.h"
#include "lm_lib/config_store.h"
#include "lm_lib/deadlock_detector/deadlock_detector.h"
#include "lm_lib/exceptions.h"
#include "lm_lib/interfaces.h"
#include "lm_lib/lock_files.h"
#include "lm_lib/non_blocking_lock/lock_rules.h"
#include "lm_lib/non_blocking_lock/shared/shared_multi_lock.h"
#include "lm_lib/robust_mutex.h"
#include "lm_lib/shared_segment.h"
#include "local/dead_client_sweep.h"
#include "local/sync_lock_query.h"

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string segmentName() {
    return getConfigString("shm.name", kDefaultSegmentName);
}

void waitForEndOfInput() {
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
}

int lockCommand(const std::vector<std::string>& args) {
    SharedSegment shared(segmentName(), kDefaultSegmentSize);
    auto& segment = shared.segment();
    const std::string& name = args.at(0);
    SharedMultiLock* record = segment.find_or_construct<SharedMultiLock>(name.c_str())(
        ShmDefine::VoidAllocator(segment.get_segment_manager()));
    const ClientInfo client{args.at(2), args.at(1), 0};
    const auto type = static_cast<MultiLockTypes>(std::stoi(args.at(3)));
    const bool tryOnly = args.size() > 4 && args[4] == "try";
    std::cout << resultName(record->lock(client, type, tryOnly)) << std::endl;
    std::string order;
    while (std::cin >> order) {
        if (order == "unlock") {
            int t = 0;
            std::cin >> t;
            NonBlockMultiLock::WakeList woken;
            const auto result = record->unlockByType(client, static_cast<MultiLockTypes>(t), woken);
            std::cout << resultName(result) << " woken=";
            for (const auto& id : woken)
                std::cout << id << ",";
            std::cout << std::endl;
        } else if (order == "exit") {
            break;
        }
    }
    return 0;
}

int churnCommand(const std::vector<std::string>& args) {
    SharedSegment shared(segmentName(), kDefaultSegmentSize);
    auto& segment = shared.segment();
    std::mt19937 random(static_cast<unsigned>(::getpid()));
    std::vector<void*> blocks;
    const int rounds = std::stoi(args.at(0));
    for (int round = 0; round < rounds; ++round) {
        if (blocks.size() < 16 && random() % 2 == 0) {
            blocks.push_back(segment.allocate(16 + random() % 4000));
        } else if (!blocks.empty()) {
            segment.deallocate(blocks.back());
            blocks.pop_back();
        }
        const std::string name = "churn-" + std::to_string(random() % 8);
        if (random() % 2 == 0) {
            segment.find_or_construct<char>(name.c_str())[64](0);
        } else {
            segment.destroy<char>(name.c_str());
        }
    }
    for (void* block : blocks)
        segment.deallocate(block);
    std::cout << "done" << std::endl;
    return 0;
}

LockRequestSet requestsFrom(std::istringstream& words) {
    int type = 0;
    words >> type;
    LockRequestSet requests;
    std::string name;
    while (words >> name)
        requests.emplace(name, static_cast<MultiLockTypes>(type));
    return requests;
}

int clientCommand() {
    LatchKeepClientPtr client = createLatchKeepClient();
    std::cout << "clients=" << client->clientsDump(true).size() << " token=" << client->getToken()
              << std::endl;
    LockQueryPtr query;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string order;
        words >> order;
        try {
            if (order == "lock" || order == "try") {
                query = client->getLockQuery(requestsFrom(words), 0);
                std::cout << resultName(order == "lock" ? query->lock("") : query->tryLock(""))
                          << std::endl;
            } else if (order == "unlock") {
                std::cout << resultName(query->unlock()) << std::endl;
            } else if (order == "settoken") {
                std::string token;
                words >> token;
                client->setToken(token);
                std::cout << "ok" << std::endl;
            } else if (order == "exit") {
                break;
            }
        } catch (const std::exception& e) {
            std::cout << "error: " << e.what() << std::endl;
        }
    }
    return 0;
}

// Per resource and type: how many clients hold it now.
int stressCommand(const std::vector<std::string>& args) {
    LatchKeepClientPtr client = createLatchKeepClient();
    SharedSegment shared(segmentName(), kDefaultSegmentSize);
    auto* witness = shared.segment().find<StressWitness>(StressWitness::kObjectName).first;
    if (witness == nullptr)
        return 3;
    std::mt19937 random(static_cast<unsigned>(::getpid()));
    int violations = 0;
    const int rounds = std::stoi(args.at(0));
    for (int round = 0; round < rounds; ++round) {
        // One mode per resource: two clients that both hold a resource and both ask for a
        // stronger mode of it would wait for each other for ever (an upgrade deadlock).
        std::map<std::string, MultiLockTypes> modes;
        const int count = 1 + static_cast<int>(random() % 2);
        for (int i = 0; i < count; ++i) {
            modes["stress/r" + std::to_string(random() % StressWitness::kResources)] =
                static_cast<MultiLockTypes>(random() % kMultiLockTypeCount);
        }
        const LockRequestSet requests(modes.begin(), modes.end());
        LockQueryPtr query = client->getLockQuery(requests, 0);
        const bool tryOnly = random() % 4 == 0;
        if ((tryOnly ? query->tryLock("") : query->lock("")) != LOCKED)
            continue;
        // Before our own counts go in, the witness shows only other clients' holdings.
        for (const auto& [name, type] : requests) {
            const int r = name.back() - '0';
            for (int held = 0; held < kMultiLockTypeCount; ++held) {
                if (witness->holders[r][held] > 0 &&
                    LockRules::conflicts(type, static_cast<MultiLockTypes>(held))) {
                    ++violations;
                }
            }
        }
        for (const auto& [name, type] : requests)
            ++witness->holders[name.back() - '0'][type];
        if (random() % 2 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
        for (const auto& [name, type] : requests)
            --witness->holders[name.back() - '0'][type];
        query->unlock();
    }
    std::cout << "done violations=" << violations << std::endl;
    return 0;
}

int holdNamesCommand(const std::vector<std::string>& args) {
    const int count = std::stoi(args.at(0));
    const std::string& prefix = args.at(1);
    const bool withGaps = args.size() > 2 && args[2] == "with-gaps";
    LatchKeepClientPtr client = createLatchKeepClient();
    std::vector<LockQueryPtr> queries;
    const int locked = withGaps ? 2 * count : count;
    for (int i = 0; i < locked; ++i) {
        try {
            const std::string name = withGaps
                                         ? prefix + std::to_string(i) +
                                               std::string(static_cast<std::size_t>(i % 7) * 8, '-')
                                         : prefix + std::to_string(i);
            queries.push_back(client->getLockQuery({{name, EXCLUSIVE}}, 0));
            const LatchKeepResult result = queries.back()->tryLock("");
            if (result != LOCKED) {
                std::cout << "held " << i << ", then " << resultName(result) << std::endl;
                return 1;
            }
        } catch (const std::exception& e) {
            std::cout << "held " << i << ", then error: " << e.what() << std::endl;
            return 1;
        }
    }
    for (int i = 1; withGaps && i < locked; i += 2)
        queries[static_cast<std::size_t>(i)]->unlock();
    std::cout << "held " << count << std::endl;
    waitForEndOfInput();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    EngineEnvironment::instance();
    // A test that must tell a wake-up from a time-out makes the helper's waits long.
    if (const char* slice = std::getenv("LATCHKEEP_TEST_WAIT_SLICE_MS")) {
        SyncLockQuery::setWaitSlice(std::chrono::milliseconds(std::stoll(slice)));
    }
    if (const char* interval = std::getenv("LATCHKEEP_TEST_SWEEP_INTERVAL_MS")) {
        DeadClientSweep::setInterval(std::chrono::milliseconds(std::stoll(interval)));
    }
    const std::vector<std::string> all(argv + 1, argv + argc);
    if (all.empty())
        return 2;
    const std::string command = all[0];
    const std::vector<std::string> args(all.begin() + 1, all.end());
    try {
        if (command == "count") {
            SharedSegment shared(segmentName(), std::stoul(args.at(0)));
            auto* counter = shared.segment().find_or_construct<std::atomic<long>>("Counter")(0);
            const long count = counter->fetch_add(1) + 1;
            std::cout << "size=" << shared.segment().get_size() << " count=" << count << std::endl;
        } else if (command == "hold") {
            SharedSegment shared(segmentName(), std::stoul(args.at(0)));
            std::cout << "ready" << std::endl;
            waitForEndOfInput();
        } else if (command == "open") {
            SharedSegment shared(segmentName(), kDefaultSegmentSize);
            std::cout << "ok" << std::endl;
        } else if (command == "hold-named-mutex") {
            ShmDefine::NamedObjectMutex mutex;
            mutex.lock();
            std::cout << "locked" << std::endl;
            waitForEndOfInput();
        } else if (command == "hold-robust-mutex") {
            SharedSegment shared(segmentName(), kDefaultSegmentSize);
            shared.segment().find_or_construct<RobustMutex>("HeldMutex")()->lock();
            std::cout << "locked" << std::endl;
            waitForEndOfInput();
        } else if (command == "lock") {
            return lockCommand(args);
        } else if (command == "client") {
            return clientCommand();
        } else if (command == "stress") {
            return stressCommand(args);
        } else if (command == "stress-each") {
            for (std::string line; std::getline(std::cin, line);) {
                if (const int result = stressCommand(args); result != 0)
                    return result;
                std::cout << "gone" << std::endl;
            }
        } else if (command == "hold-names") {
            return holdNamesCommand(args);
        } else if (command == "churn") {
            return churnCommand(args);
        } else if (command == "request") {
            SharedSegment shared(segmentName(), kDefaultSegmentSize);
            auto& segment = shared.segment();
            auto* detector = segment.find_or_construct<DeadlockDetector>("Detector")(
                ShmDefine::VoidAllocator(segment.get_segment_manager()));
            try {
                detector->request(args.at(0), args.at(1),
                                  static_cast<MultiLockTypes>(std::stoi(args.at(2))), "", false);
                std::cout << "ok" << std::endl;
            } catch (const DeadlockException& e) {
                std::cout << e.what() << std::endl;
            }
        } else {
            return 2;
        }
    } catch (const std::exception& e) {
        std::cout << "error: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}

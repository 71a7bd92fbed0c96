// The other processes of the engine's multi-process tests. Started by HelperProcess with a
// command; reports on standard output, one line per event, and takes orders on standard input.
//   count <size>                   map the segment, count itself in "Counter", print size and count
//   hold <size>                    map the segment, print "ready", keep it until input ends
//   open                           map the segment, print "ok" or the error text
//   hold-named-mutex               take the named-object mutex, print "locked", wait for input's end
//   lock <name> <token> <id> <type> [try]
//                                  lock a shared multi-lock, print the result, then obey
//                                  "unlock <type>" (prints result and woken ids) and "exit"
//   request <name> <token> <type>  a detector request; prints "ok" or the exception text
//   churn <rounds>                 allocate, free, construct and destroy named objects at
//                                  random, then print "done"

#include "engine_environment.h"

#include "lm_lib/binding_services.h"
#include "lm_lib/config_store.h"
#include "lm_lib/deadlock_detector/deadlock_detector.h"
#include "lm_lib/exceptions.h"
#include "lm_lib/lock_files.h"
#include "lm_lib/non_blocking_lock/shared/shared_multi_lock.h"
#include "lm_lib/shared_segment.h"

#include <atomic>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

std::string segmentName() { return getConfigString("shm.name", kDefaultSegmentName); }

void waitForEndOfInput() {
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
}

int lockCommand(const std::vector<std::string>& args) {
    SharedSegment shared(segmentName(), kDefaultSegmentSize);
    auto& segment = shared.segment();
    const std::string& name = args.at(0);
    SharedMultiLock* record =
        segment.find_or_construct<SharedMultiLock>(name.c_str())(ShmDefine::VoidAllocator(segment.get_segment_manager()));
    const ClientInfo client{args.at(2), args.at(1), 0};
    const auto type = static_cast<MultiLockTypes>(std::stoi(args.at(3)));
    const bool tryOnly = args.size() > 4 && args[4] == "try";
    std::cout << resultName(record->lock(client, resourceLockFilePath(name.c_str()), type, tryOnly)) << std::endl;
    std::string order;
    while (std::cin >> order) {
        if (order == "unlock") {
            int t = 0;
            std::cin >> t;
            NonBlockMultiLock::WakeList woken;
            const auto result = record->unlockByType(client, resourceLockFilePath(name.c_str()),
                                                     static_cast<MultiLockTypes>(t), woken);
            std::cout << resultName(result) << " woken=";
            for (const auto& id : woken) std::cout << id << ",";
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
    for (void* block : blocks) segment.deallocate(block);
    std::cout << "done" << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    EngineEnvironment::instance();
    const std::vector<std::string> all(argv + 1, argv + argc);
    if (all.empty()) return 2;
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
        } else if (command == "lock") {
            return lockCommand(args);
        } else if (command == "churn") {
            return churnCommand(args);
        } else if (command == "request") {
            SharedSegment shared(segmentName(), kDefaultSegmentSize);
            auto& segment = shared.segment();
            auto* detector = segment.find_or_construct<DeadlockDetector>("Detector")(
                ShmDefine::VoidAllocator(segment.get_segment_manager()));
            try {
                detector->request(args.at(0), args.at(1), static_cast<MultiLockTypes>(std::stoi(args.at(2))), "", false);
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

// The memory-clear accounting (local.memory_clear): a process keeps its shared hold on the
// accounting file while it has clients, whatever the other processes do.

#include "engine_environment.h"

#include "lm_lib/config_store.h"
#include "lm_lib/file_lock.h"
#include "local/sync_executor_client.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace fs = boost::filesystem;

namespace {

TEST(MemoryClearAccounting, AProcessKeepsItsHoldWhileOneOfItsClientsLives) {
    EngineEnvironment::instance();
    const std::string segment = EngineEnvironment::instance().freshSegmentName();
    const std::string lockFile = EngineEnvironment::instance().root() + "/accounting.lock";
    const std::string ini =
        EngineEnvironment::instance().productRoot() + "/admin/conf/latchkeep.ini";
    std::ofstream(ini) << "[local]\nmemory_clear=1\nlock_file=" << lockFile << "\n";
    ConfigStore::set("local.memory_clear", "1");
    ConfigStore::set("local.lock_file", lockFile);

    // This process counts two clients; another process has one of its own.
    AliveProcessInspector inspector;
    inspector.clientCreated();
    inspector.clientCreated();
    HelperProcess other({"client"});
    ASSERT_EQ(0u, other.readLine().find("clients=1"));

    // One of this process's clients ends while the other process still holds its share.
    inspector.clientDestroyed(segment);
    other.closeInput();
    ASSERT_EQ(0, other.wait());

    FileLock probe(lockFile);
    EXPECT_FALSE(probe.try_lock()) << "the process's remaining client lost its share";
    inspector.clientDestroyed(segment);
    EXPECT_TRUE(probe.try_lock());
    probe.unlock();

    ConfigStore::set("local.memory_clear", "0");
    fs::remove(ini);
}

} // namespace

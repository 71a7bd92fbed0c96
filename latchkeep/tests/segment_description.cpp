/*
 * Turns a shared segment into text that can be compared, and supports that comparison. describe
 * lists the resources and their holders from the client's dumps, then each registered client with
 * whether its token's spin word can still be taken, and optionally the waiters, sleepers and
 * wait-for graph. firstDifference reports where two such texts part. poisonFreeMemory overwrites
 * the free memory, so a stale table cannot pass as intact.
 */
#include "segment_description.h"

#include "wait_for_graph_text.h"

#include "lm_lib/authorizer/authorizer_shm.h"
#include "lm_lib/non_blocking_lock/shared/shared_multilock_container.h"
#include "local/sync_sleepers_storage.h"

#include <cstring>
#include <new>
#include <sstream>
#include <vector>

std::string describe(LatchKeepClientInterface& client, ShmDefine::Segment& segment,
                     bool withWaits) {
    std::ostringstream text;
    for (const auto& [name, record] : client.locksDump(true)) {
        text << name << ":";
        for (const auto& [token, counts] : record.owners) {
            text << " " << token;
            for (const auto& [type, count] : counts)
                text << " " << type << "=" << count;
        }
        for (const std::string& waiter : record.awaiting)
            text << (withWaits ? " waits " + waiter : std::string());
        text << "\n";
    }
    Authorizer registry(segment, "SharedAuthorizer");
    for (const auto& [id, token] : client.clientsDump(true)) {
        text << id << " " << token;
        // Taking the token's spin word shows it is still live; it is let go at once, so the
        // description leaves nothing held.
        if (registry.lockToken(token))
            registry.unlockToken(token);
        else
            text << " (its spin word is retired)";
        text << "\n";
    }
    if (withWaits) {
        text << "sleepers "
             << segment.find<SyncSleepersStorage>("SharedSleepers").first->sleeperCount() << "\n";
        text << waitForGraphText(
            segment.find<SharedMultiLockContainer>("SharedLockContainer").first->detector());
    }
    return text.str();
}

std::string firstDifference(const std::string& before, const std::string& after) {
    std::istringstream a(before);
    std::istringstream b(after);
    std::string lineA;
    std::string lineB;
    for (int line = 1;; ++line) {
        const bool moreA = static_cast<bool>(std::getline(a, lineA));
        const bool moreB = static_cast<bool>(std::getline(b, lineB));
        if (!moreA && !moreB)
            return "no difference";
        // A text that ends first counts as a difference, and its side is shown as an empty line.
        if (!moreA || !moreB || lineA != lineB) {
            return "line " + std::to_string(line) + " was \"" + (moreA ? lineA : "") + "\", is \"" +
                   (moreB ? lineB : "") + "\"";
        }
    }
}

void poisonFreeMemory(ShmDefine::Segment& segment) {
    std::vector<void*> blocks;
    // Asks for all the free memory first, keeps asking the same size while it succeeds, and halves
    // only on failure, until the size is under 16. For example, if 100 fails, 50 is tried until it
    // fails, then 25.
    for (std::size_t size = segment.get_free_memory(); size >= 16;) {
        if (void* block = segment.allocate(size, std::nothrow)) {
            std::memset(block, 0xA5, size);
            blocks.push_back(block);
        } else {
            size /= 2;
        }
    }
    // Blocks go back only after all are taken, so each allocation above had to come from memory
    // not yet poisoned.
    for (void* block : blocks)
        segment.deallocate(block);
}

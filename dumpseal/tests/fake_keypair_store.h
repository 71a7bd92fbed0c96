// A key pair store in memory that counts its calls, for tests of the commands and the
// command line without a database.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "dumpseal/commons/error_kinds.h"
#include "dumpseal/dumpseal/keypair_store.h"

namespace dumpseal_test {

class FakeKeypairStore : public tovix::KeypairStore {
public:
    tovix::Keypair getServerCertificate() override {
        ++reads;
        std::lock_guard<std::mutex> hold(mutex_);
        if (keys_.first.empty())
            TOVIX_THROW(CertificateNotFoundError) %
                "Backup sign certificate is not found in database";
        return keys_;
    }
    void StoreServerKeypair(const std::string& privateKeyPem,
                            const std::string& publicKeyPem) override {
        std::this_thread::sleep_for(storeDelay); // widens the window two racing runs would hit
        std::lock_guard<std::mutex> hold(mutex_);
        keys_ = {privateKeyPem, publicKeyPem};
        ++stores;
    }
    tovix::Keypair keys() {
        std::lock_guard<std::mutex> hold(mutex_);
        return keys_;
    }
    void setKeys(const tovix::Keypair& keys) {
        std::lock_guard<std::mutex> hold(mutex_);
        keys_ = keys;
    }

    std::atomic<int> reads{0};
    std::atomic<int> stores{0};
    std::chrono::milliseconds storeDelay{0};

private:
    std::mutex mutex_;
    tovix::Keypair keys_;
};

} // namespace dumpseal_test

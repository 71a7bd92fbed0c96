#include "lm_lib/config_store.h"

#include "lm_lib/binding_services.h"
#include "lm_lib/own_log_appenders.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include <cxxabi.h>

#include <stack>
#include <utility>
#include <vector>

// log4cplus exports this without declaring it in its installed headers.
namespace log4cplus {
LOG4CPLUS_EXPORT void shutdownThreadPool();
}

namespace {

using boost::property_tree::ptree;

struct Store {
    ptree tree;
    boost::shared_mutex mutex;
};

// Built on first use and never destroyed, so reads from static destructors stay valid.
Store& store() {
    static Store* const instance = new Store;
    return *instance;
}

template <typename T> T readValue(const char* key, const T& defaultValue) {
    Store& s = store();
    boost::shared_lock<boost::shared_mutex> lock(s.mutex);
    // The tree's own conversion: a number (or true/false for bool) with nothing but white
    // space after it, else the default.
    return s.tree.get<T>(key, defaultValue);
}

// Whether a dotted key has a part without text ("a.", ".a", "a..b"): no read can name it, and
// the property tree refuses a path of it (an assertion in checked builds).
bool hasEmptyPart(const std::string& key) {
    return key.empty() || key.front() == '.' || key.back() == '.' ||
           key.find("..") != std::string::npos;
}

// Keys already in the store win, at every level; new keys arrive with their whole subtree.
// A key with an empty part (a file's "a.=1") is left out with its subtree.
void mergeKeepingExisting(ptree& target, const ptree& source) {
    std::stack<std::pair<std::string, const ptree*>> pending;
    pending.emplace("", &source);
    while (!pending.empty()) {
        auto [prefix, subtree] = pending.top();
        pending.pop();
        for (const auto& [key, child] : *subtree) {
            const std::string fullKey = prefix.empty() ? key : prefix + "." + key;
            if (hasEmptyPart(key) || hasEmptyPart(fullKey))
                continue;
            if (target.get_child_optional(fullKey)) {
                pending.emplace(fullKey, &child);
            } else {
                target.put_child(fullKey, child);
            }
        }
    }
}

// A lock folder written between double quotes in the file is stored without them.
void unquoteLockFolder(ptree& tree) {
    auto value = tree.get_optional<std::string>("shm.flock_dir");
    if (value && value->size() >= 2 && value->front() == '"' && value->back() == '"') {
        tree.put("shm.flock_dir", value->substr(1, value->size() - 2));
    }
}

// log4cplus starts a pool of worker threads as soon as it is loaded; only asynchronous
// appending uses it, and without it appending happens on the caller's thread. The engine runs
// on the calling thread alone: a process forked while those threads exist waits for them
// forever when it exits, so they are stopped when the engine is loaded and after every
// logging configuration.
void stopLoggingThreads() {
    log4cplus::shutdownThreadPool();
}

[[maybe_unused]] const bool loggingThreadsStoppedAtLoad = (stopLoggingThreads(), true);

} // namespace

void ConfigStore::set(const std::string& key, const std::string& value) {
    Store& s = store();
    boost::unique_lock<boost::shared_mutex> lock(s.mutex);
    s.tree.put(key, value);
}

std::string ConfigStore::defaultConfigPath() {
    std::vector<char> value;
    readRegistryValue(kProductConfigKey, "PRODUCT_ROOT_D", value);
    const std::string productRoot(value.begin(), value.end());
    boost::filesystem::path path(productRoot);
    path /= "admin";
    path /= "conf";
    path /= "latchkeep.ini";
    return path.string();
}

void ConfigStore::load() {
    std::string path;
    {
        Store& s = store();
        boost::shared_lock<boost::shared_mutex> lock(s.mutex);
        path = s.tree.get<std::string>("arg.config_file", defaultConfigPath());
    }
    readFile(path);
}

void ConfigStore::readFile(const std::string& path) {
    if (!boost::filesystem::exists(path))
        return;
    ptree fromFile;
    boost::property_tree::ini_parser::read_ini(path, fromFile);
    Store& s = store();
    boost::unique_lock<boost::shared_mutex> lock(s.mutex);
    mergeKeepingExisting(s.tree, fromFile);
    unquoteLockFolder(s.tree);
}

void ConfigStore::clearForTests() {
    Store& s = store();
    boost::unique_lock<boost::shared_mutex> lock(s.mutex);
    s.tree.clear();
}

std::string getConfigString(const char* key, const std::string& defaultValue) {
    return readValue<std::string>(key, defaultValue);
}

bool getConfigBool(const char* key, bool defaultValue) {
    return readValue<bool>(key, defaultValue);
}

int getConfigInt(const char* key, int defaultValue) {
    return readValue<int>(key, defaultValue);
}

unsigned getConfigUnsigned(const char* key, unsigned defaultValue) {
    // The stream reads "-1" as the largest unsigned number; a sign is no unsigned number.
    const std::string text = readValue<std::string>(key, "");
    const auto first = text.find_first_not_of(" \t");
    if (first != std::string::npos && text[first] == '-')
        return defaultValue;
    return readValue<unsigned>(key, defaultValue);
}

void initLogging(const std::string& path) {
    log4cplus::initialize();
    try {
        // A missing file would make log4cplus complain on the standard error of every worker.
        boost::system::error_code ignored;
        if (boost::filesystem::exists(path, ignored)) {
            configureLogging(log4cplus::helpers::Properties(LOG4CPLUS_STRING_TO_TSTRING(path)));
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // A missing or malformed file leaves logging as it was.
    }
    stopLoggingThreads();
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    if (root.getAllAppenders().empty()) {
        root.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
        root.setLogLevel(log4cplus::OFF_LOG_LEVEL); // nothing is written: compose no line
    }
}

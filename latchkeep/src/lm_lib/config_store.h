#pragma once
// The process-wide configuration of the engine: php.ini entries (ConfigStore::set) and the
// INI file latchkeep.ini, merged so that the first value a key gets stays. Every read names
// its default at the point of use.

#include <string>

class ConfigStore {
public:
    // Stores `value` at the '.'-separated key path, overwriting what is there.
    static void set(const std::string& key, const std::string& value);
    // Merges the file named by arg.config_file (default: defaultConfigPath()).
    static void load();
    // Merges one INI file; keys already in the store keep their values. A missing file
    // changes nothing; a malformed one throws the INI reader's error.
    static void readFile(const std::string& path);
    // PRODUCT_ROOT_D/admin/conf/latchkeep.ini, or admin/conf/latchkeep.ini without it.
    static std::string defaultConfigPath();
    // Forgets every key (tests only: the store otherwise lives as long as the process).
    static void clearForTests();
};

// Typed reads: the default when the key is missing or its text does not convert.
// Trailing white space is allowed; anything else after the value makes the default apply.
std::string getConfigString(const char* key, const std::string& defaultValue);
bool getConfigBool(const char* key, bool defaultValue); // 0/1, then true/false
int getConfigInt(const char* key, int defaultValue);
unsigned getConfigUnsigned(const char* key, unsigned defaultValue);

// Configures log4cplus from the file; errors are ignored, and a root logger left without an
// appender gets a null appender.
void initLogging(const std::string& path);

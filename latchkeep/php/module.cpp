// The module entry of latchkeep.so: its hooks, its php.ini entries and the classes without
// methods of their own (the configurator and the exception classes).

#include "fault_report.h"
#include "php_classes.h"
#include "request_registry.h"

#include "lm_lib/config_store.h"
#include "lm_lib/own_log_appenders.h"

#include <php.h>
#include <php_ini.h>
#include <zend_exceptions.h>

#include <cxxabi.h>

#include <cstring>
#include <string>

namespace {

constexpr char kIniPrefix[] = "latchkeep.";

// The on-modify handler of every entry: a non-empty value (up to its first NUL) goes to the
// engine's configuration under the entry's name without "latchkeep."; an empty one changes
// nothing. The engine always accepts the new value.
ZEND_INI_MH(onIniEntryUpdate) {
    (void)mh_arg1;
    (void)mh_arg2;
    (void)mh_arg3;
    (void)stage;
    if (new_value == nullptr)
        return SUCCESS;
    const std::string value(ZSTR_VAL(new_value));
    if (value.empty())
        return SUCCESS;
    std::string key(ZSTR_VAL(entry->name), ZSTR_LEN(entry->name));
    if (key.rfind(kIniPrefix, 0) == 0)
        key.erase(0, sizeof(kIniPrefix) - 1);
    try {
        ConfigStore::set(key, value);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // The store reports no failure; nothing may leave towards the engine.
    }
    return SUCCESS;
}

PHP_INI_BEGIN()
PHP_INI_ENTRY("latchkeep.remote.client.hosts", "", PHP_INI_ALL, onIniEntryUpdate)
PHP_INI_ENTRY("latchkeep.remote.client.ping_request_timeout", "", PHP_INI_ALL, onIniEntryUpdate)
PHP_INI_ENTRY("latchkeep.remote.client.reconnect_try_count", "", PHP_INI_ALL, onIniEntryUpdate)
PHP_INI_ENTRY("latchkeep.local.memory_clear", "", PHP_INI_ALL, onIniEntryUpdate)
PHP_INI_ENTRY("latchkeep.local.lock_file", "", PHP_INI_ALL, onIniEntryUpdate)
PHP_INI_ENTRY("latchkeep.shm.name", "", PHP_INI_ALL, onIniEntryUpdate)
PHP_INI_ENTRY("latchkeep.shm.start_size", "", PHP_INI_ALL, onIniEntryUpdate)
PHP_INI_ENTRY("latchkeep.user.max_token_ttl", "", PHP_INI_ALL, onIniEntryUpdate)
PHP_INI_ENTRY("latchkeep.factory.client_type", "", PHP_INI_ALL, onIniEntryUpdate)
PHP_INI_END()

struct StringConstant {
    const char* name;
    const char* value;
};

constexpr StringConstant kConfiguratorConstants[] = {
    {"REMOTE_CLIENT_HOSTS", "latchkeep.remote.client.hosts"},
    {"REMOTE_CLIENT_RECONNECT", "latchkeep.remote.client.reconnect_try_count"},
    {"REMOTE_CLIENT_PING", "latchkeep.remote.client.ping_request_timeout"},
    {"LOCAL_MEM_CLEAR", "latchkeep.local.memory_clear"},
    {"LOCAL_LOCK_FILE", "latchkeep.local.lock_file"},
    {"SHM_NAME", "latchkeep.shm.name"},
    {"SHM_START_SIZE", "latchkeep.shm.start_size"},
    {"USER_MAX_TOKEN_TTL", "latchkeep.user.max_token_ttl"},
    {"LM_CLIENT_TYPE", "latchkeep.factory.client_type"},
    {"LM_CLIENT_TYPE_LOCAL", "local"},
    {"LM_CLIENT_TYPE_REMOTE", "remote"},
};

// The exception classes in registration order; LatchKeepException first, the parent of the rest.
struct ExceptionClass {
    PhpExceptionClass id;
    const char* name;
};

constexpr ExceptionClass kExceptionClasses[] = {
    {PhpExceptionClass::LatchKeepException, "LatchKeepException"},
    {PhpExceptionClass::ConfigurationException, "ConfigurationException"},
    {PhpExceptionClass::DeadlockException, "DeadlockException"},
    {PhpExceptionClass::NoSuchTokenException, "NoSuchTokenException"},
    {PhpExceptionClass::ConnectionException, "ConnectionException"},
    {PhpExceptionClass::UnknownError, "UnknownError"},
    {PhpExceptionClass::InvalidArgument, "InvalidArgument"},
    {PhpExceptionClass::UnknownClientIdException, "UnknownClientIdException"},
};

zend_class_entry* g_exceptionClassEntries[std::size(kExceptionClasses)] = {};

zend_result moduleStartup(int type, int moduleNumber) {
    (void)type;
    zend_register_ini_entries(ini_entries, moduleNumber);
    registerConfiguratorClass();
    registerExceptionClasses();
    registerLockClass();
    registerLatchKeepClientClass();
    registerLockQueryClass();
    return SUCCESS;
}

zend_result moduleShutdown(int type, int moduleNumber) {
    (void)type;
    zend_unregister_ini_entries(moduleNumber);
    disarmFaultReports(); // no handler may point into the module once it is unloaded
    stopLogging();        // nor any appender the logging library keeps
    return SUCCESS;
}

zend_result requestStartup(int type, int moduleNumber) {
    (void)type;
    (void)moduleNumber;
    try {
        RequestClientRegistry::beginRequest();
        armFaultReports(currentCrashDumpSettings());
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // Out of memory at request start: the request runs without fault reports.
    }
    return SUCCESS;
}

zend_result requestShutdown(int type, int moduleNumber) {
    (void)type;
    (void)moduleNumber;
    try {
        RequestClientRegistry::endRequest();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // A client that fails to close has nothing left to report to.
    }
    return SUCCESS;
}

} // namespace

zend_class_entry* g_configuratorClass = nullptr;

void registerConfiguratorClass() {
    zend_class_entry ce;
    INIT_CLASS_ENTRY(ce, "LatchKeepConfigurator", nullptr);
    g_configuratorClass = zend_register_internal_class(&ce);
    for (const auto& constant : kConfiguratorConstants)
        zend_declare_class_constant_string(g_configuratorClass, constant.name,
                                           std::strlen(constant.name), constant.value);
}

void registerExceptionClasses() {
    zend_class_entry* parent = zend_ce_exception;
    for (std::size_t i = 0; i < std::size(kExceptionClasses); ++i) {
        zend_class_entry ce;
        INIT_CLASS_ENTRY_EX(ce, kExceptionClasses[i].name, std::strlen(kExceptionClasses[i].name),
                            nullptr);
        g_exceptionClassEntries[i] = zend_register_internal_class_ex(&ce, parent);
        if (i == 0)
            parent = g_exceptionClassEntries[0];
    }
}

zend_class_entry* phpExceptionClassEntry(PhpExceptionClass phpClass) {
    for (std::size_t i = 0; i < std::size(kExceptionClasses); ++i) {
        if (kExceptionClasses[i].id == phpClass && g_exceptionClassEntries[i] != nullptr)
            return g_exceptionClassEntries[i];
    }
    return zend_ce_exception;
}

zend_module_entry latchkeep_module_entry = {
    STANDARD_MODULE_HEADER,
    "latchkeep",
    nullptr, // no functions: everything is a class
    moduleStartup,
    moduleShutdown,
    requestStartup,
    requestShutdown,
    nullptr, // no information function
    "0.1",
    STANDARD_MODULE_PROPERTIES,
};

extern "C" ZEND_DLEXPORT zend_module_entry* get_module() {
    return &latchkeep_module_entry;
}

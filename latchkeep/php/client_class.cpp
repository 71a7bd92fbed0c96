// LatchKeepClient: the PHP face of one lock client of the engine. The request's registry
// holds the client; the object holds a weak reference, so no client outlives its request.

#include "engine_client.h"
#include "guarded_method.h"
#include "lock_query_object.h"
#include "module_object.h"
#include "php_classes.h"
#include "request_registry.h"

#include <boost/weak_ptr.hpp>

#include <cstddef>
#include <string>

zend_class_entry* g_latchKeepClientClass = nullptr;

namespace {

struct LatchKeepClientObject {
    // Freeing the object: the registry lets the client go, which closes it unless a method
    // of this request still holds it.
    ~LatchKeepClientObject() {
        const LatchKeepClientPtr held = client.lock();
        if (RequestClientRegistry* registry = RequestClientRegistry::current();
            registry != nullptr && held)
            registry->remove(held);
    }
    boost::weak_ptr<LatchKeepClientInterface> client; // empty until __construct succeeds
    zend_object std;
};

// A strong reference to the object's client; empty when it has none or it is gone.
LatchKeepClientPtr lockClientOf(zend_object* object) {
    return moduleRecordOf<LatchKeepClientObject>(object)->client.lock();
}

// The object's client, or UnknownError when the object has none (its constructor did not run
// or failed).
LatchKeepClientPtr requireClient(zval* thisValue) {
    LatchKeepClientPtr client = lockClientOf(Z_OBJ_P(thisValue));
    if (!client)
        throw DirectPhpError(PhpExceptionClass::UnknownError,
                             "This LatchKeepClient object has no lock client: its constructor did "
                             "not run or failed");
    return client;
}

// The request array of getLockQuery: resource name => LockQuery::READ or LockQuery::WRITE.
// An integer key (PHP turns "123" into 123) names the resource by its decimal text.
LockRequestSet readLockRequests(HashTable* locks) {
    LockRequestSet requests;
    zend_ulong index;
    zend_string* key;
    zval* type;
    ZEND_HASH_FOREACH_KEY_VAL(locks, index, key, type) {
        ZVAL_DEREF(type);
        if (Z_TYPE_P(type) != IS_LONG ||
            (Z_LVAL_P(type) != PROTECTED_READ && Z_LVAL_P(type) != EXCLUSIVE))
            throw DirectPhpError(PhpExceptionClass::InvalidArgument, "Invalid type of user lock");
        std::string name =
            key != nullptr ? std::string(ZSTR_VAL(key), ZSTR_LEN(key)) : std::to_string(index);
        requests.emplace(std::move(name), static_cast<MultiLockTypes>(Z_LVAL_P(type)));
    }
    ZEND_HASH_FOREACH_END();
    return requests;
}

// Adds `value` under a text key the way a PHP script would (a decimal key becomes an integer).
void addKeyed(zval* array, const std::string& key, zval* value) {
    zend_symtable_str_update(Z_ARRVAL_P(array), key.data(), key.size(), value);
}

void makeCountArray(zval* array, const std::map<std::string, std::int32_t>& counts) {
    array_init(array);
    for (const auto& [name, count] : counts) {
        zval value;
        ZVAL_LONG(&value, count);
        addKeyed(array, name, &value);
    }
}

void makeResourceArray(zval* array, const ResourceDump& resource) {
    zval state, owners, awaiting;
    makeCountArray(&state, resource.state);
    array_init(&owners);
    for (const auto& [token, counts] : resource.owners) {
        zval ownerCounts;
        makeCountArray(&ownerCounts, counts);
        addKeyed(&owners, token, &ownerCounts);
    }
    array_init(&awaiting);
    for (const auto& waiter : resource.awaiting)
        add_next_index_stringl(&awaiting, waiter.data(), waiter.size());
    array_init(array);
    add_assoc_zval(array, "state", &state);
    add_assoc_zval(array, "owners", &owners);
    add_assoc_zval(array, "awaiting", &awaiting);
}

bool parseLockFlag(INTERNAL_FUNCTION_PARAMETERS, bool& lock) {
    (void)return_value;
    zend_bool flag = 1;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "|b", &flag) == FAILURE)
        return false;
    lock = flag != 0;
    return true;
}

} // namespace

PHP_METHOD(LatchKeepClient, __construct) {
    runGuarded(ModuleMethod::ClientConstruct, return_value, [&] {
        LatchKeepClientPtr client = makeEngineClient();
        moduleRecordOf<LatchKeepClientObject>(Z_OBJ_P(ZEND_THIS))->client = client;
        if (RequestClientRegistry* registry = RequestClientRegistry::current())
            registry->add(client);
    });
}

PHP_METHOD(LatchKeepClient, unlockAll) {
    runGuarded(ModuleMethod::ClientUnlockAll, return_value,
               [&] { requireClient(ZEND_THIS)->unlockAll(); });
}

PHP_METHOD(LatchKeepClient, setToken) {
    runGuarded(ModuleMethod::ClientSetToken, return_value, [&] {
        char* token = nullptr;
        size_t length = 0;
        if (zend_parse_parameters(ZEND_NUM_ARGS(), "s", &token, &length) == FAILURE)
            return;
        requireClient(ZEND_THIS)->setToken(std::string(token)); // up to the first NUL
    });
}

PHP_METHOD(LatchKeepClient, getToken) {
    runGuarded(ModuleMethod::ClientGetToken, return_value, [&] {
        const std::string token = requireClient(ZEND_THIS)->getToken();
        RETVAL_STRING(token.c_str());
    });
}

PHP_METHOD(LatchKeepClient, createToken) {
    runGuarded(ModuleMethod::ClientCreateToken, return_value, [&] {
        const std::string token = requireClient(ZEND_THIS)->createToken();
        RETVAL_STRING(token.c_str());
    });
}

PHP_METHOD(LatchKeepClient, getLockQuery) {
    runGuarded(ModuleMethod::ClientGetLockQuery, return_value, [&] {
        zval* locks = nullptr;
        zend_long options = HIERARCHY;
        if (zend_parse_parameters(ZEND_NUM_ARGS(), "a|l", &locks, &options) == FAILURE)
            return;
        const LockRequestSet requests = readLockRequests(Z_ARRVAL_P(locks));
        const LatchKeepClientPtr client = requireClient(ZEND_THIS);
        const LockQueryPtr query =
            client->getLockQuery(requests, static_cast<std::int32_t>(options));
        object_init_ex(return_value, g_lockQueryClass);
        storeLockQuery(Z_OBJ_P(return_value), query, client);
    });
}

PHP_METHOD(LatchKeepClient, getSizeUsedSharedMemory) {
    runGuarded(ModuleMethod::ClientGetSizeUsedSharedMemory, return_value,
               [&] { RETVAL_LONG(requireClient(ZEND_THIS)->getSizeUsedSharedMemory()); });
}

PHP_METHOD(LatchKeepClient, clientsDump) {
    runGuarded(ModuleMethod::ClientClientsDump, return_value, [&] {
        bool lock = true;
        if (!parseLockFlag(INTERNAL_FUNCTION_PARAM_PASSTHRU, lock))
            return;
        const ClientsDump clients = requireClient(ZEND_THIS)->clientsDump(lock);
        array_init(return_value);
        for (const auto& [id, token] : clients) {
            zval value;
            ZVAL_STRINGL(&value, token.data(), token.size());
            addKeyed(return_value, id, &value);
        }
    });
}

PHP_METHOD(LatchKeepClient, locksDump) {
    runGuarded(ModuleMethod::ClientLocksDump, return_value, [&] {
        bool lock = true;
        if (!parseLockFlag(INTERNAL_FUNCTION_PARAM_PASSTHRU, lock))
            return;
        const LocksDump locks = requireClient(ZEND_THIS)->locksDump(lock);
        array_init(return_value);
        for (const auto& [name, resource] : locks) {
            zval entry;
            makeResourceArray(&entry, resource);
            addKeyed(return_value, name, &entry);
        }
    });
}

// No fault reports here; the common tail only keeps C++ exceptions away from the engine.
PHP_METHOD(LatchKeepClient, memoryClear) {
    runHandled(ModuleMethod::ClientMemoryClear, return_value, [] { clearSharedMemory(); });
}

namespace {

ZEND_BEGIN_ARG_INFO_EX(arginfo_none, 0, 0, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_setToken, 0, 0, 1)
ZEND_ARG_TYPE_INFO(0, token, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_getLockQuery, 0, 0, 1)
ZEND_ARG_TYPE_INFO(0, locks, IS_ARRAY, 0)
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, options, IS_LONG, 0, "LatchKeepClient::HIERARCHY")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_dump, 0, 0, 0)
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, lock, _IS_BOOL, 0, "true")
ZEND_END_ARG_INFO()

// One method a line, as PHP extensions write their tables; the formatter would read the
// entries as one expression.
// clang-format off
const zend_function_entry kClientMethods[] = {
    PHP_ME(LatchKeepClient, __construct, arginfo_none, ZEND_ACC_PUBLIC | ZEND_ACC_CTOR)
    PHP_ME(LatchKeepClient, unlockAll, arginfo_none, ZEND_ACC_PUBLIC)
    PHP_ME(LatchKeepClient, setToken, arginfo_setToken, ZEND_ACC_PUBLIC)
    PHP_ME(LatchKeepClient, getToken, arginfo_none, ZEND_ACC_PUBLIC)
    PHP_ME(LatchKeepClient, createToken, arginfo_none, ZEND_ACC_PUBLIC)
    PHP_ME(LatchKeepClient, getLockQuery, arginfo_getLockQuery, ZEND_ACC_PUBLIC)
    PHP_ME(LatchKeepClient, getSizeUsedSharedMemory, arginfo_none, ZEND_ACC_PUBLIC)
    PHP_ME(LatchKeepClient, clientsDump, arginfo_dump, ZEND_ACC_PUBLIC)
    PHP_ME(LatchKeepClient, locksDump, arginfo_dump, ZEND_ACC_PUBLIC)
    PHP_ME(LatchKeepClient, memoryClear, arginfo_none, ZEND_ACC_PUBLIC | ZEND_ACC_STATIC)
    PHP_FE_END
};
// clang-format on

} // namespace

void registerLatchKeepClientClass() {
    zend_class_entry ce;
    INIT_CLASS_ENTRY(ce, "LatchKeepClient", kClientMethods);
    g_latchKeepClientClass = zend_register_internal_class(&ce);
    g_latchKeepClientClass->ce_flags |= ZEND_ACC_NOT_SERIALIZABLE;
    zend_declare_class_constant_long(g_latchKeepClientClass, "HIERARCHY", sizeof("HIERARCHY") - 1,
                                     HIERARCHY);
    zend_declare_class_constant_long(g_latchKeepClientClass, "MASK", sizeof("MASK") - 1, MASK);
    useModuleObjects<LatchKeepClientObject>(g_latchKeepClientClass);
}

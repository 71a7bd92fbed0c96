// LockQuery, the PHP face of one prepared lock request of the engine, and Lock, the result
// numbers and their texts.

#include "guarded_method.h"
#include "lock_query_object.h"
#include "module_object.h"
#include "php_classes.h"

#include "lm_lib/binding_services.h"
#include "lm_lib/exceptions.h"

#include <boost/weak_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

zend_class_entry* g_lockQueryClass = nullptr;
zend_class_entry* g_lockClass = nullptr;

namespace {

// Freeing the object releases no lock; the engine's query dies with its last reference.
struct LockQueryObject {
    LockQueryPtr query;                               // empty unless getLockQuery made the object
    boost::weak_ptr<LatchKeepClientInterface> client; // the client the query belongs to
    zend_object std;
};

// The query and its client, both held until the method returns. A query whose client has been
// destroyed is refused: the engine's query must not outlive its client.
struct RunnableQuery {
    LockQueryPtr query;
    LatchKeepClientPtr client;
};

RunnableQuery requireQuery(zval* thisValue) {
    const LockQueryObject* self = moduleRecordOf<LockQueryObject>(Z_OBJ_P(thisValue));
    if (!self->query)
        throw DirectPhpError(PhpExceptionClass::UnknownError,
                             "This LockQuery object holds no lock request: make it with "
                             "LatchKeepClient::getLockQuery");
    LatchKeepClientPtr client = self->client.lock();
    if (!client)
        throw LatchKeepException("The LatchKeepClient that made this lock query no longer exists; "
                                 "keep the client while its queries are in use");
    return {self->query, client};
}

// The optional comment of lock and tryLock, up to its first NUL; the engine does not use it.
bool parseComment(INTERNAL_FUNCTION_PARAMETERS, std::string& comment) {
    (void)return_value;
    char* text = nullptr;
    size_t length = 0;
    if (zend_parse_parameters(ZEND_NUM_ARGS(), "|s", &text, &length) == FAILURE)
        return false;
    comment = text != nullptr ? std::string(text) : std::string();
    return true;
}

const char* lockTypeText(zend_long type) {
    if (type == PROTECTED_READ)
        return "read";
    if (type == EXCLUSIVE)
        return "write";
    return "unknown";
}

} // namespace

void storeLockQuery(zend_object* object, const LockQueryPtr& query,
                    const LatchKeepClientPtr& client) {
    LockQueryObject* self = moduleRecordOf<LockQueryObject>(object);
    self->query = query;
    self->client = client;
}

PHP_METHOD(LockQuery, lock) {
    runGuarded(ModuleMethod::QueryLock, return_value, [&] {
        std::string comment;
        if (!parseComment(INTERNAL_FUNCTION_PARAM_PASSTHRU, comment))
            return;
        const RunnableQuery target = requireQuery(ZEND_THIS);
        RETVAL_LONG(target.query->lock(comment));
    });
}

PHP_METHOD(LockQuery, tryLock) {
    runGuarded(ModuleMethod::QueryTryLock, return_value, [&] {
        std::string comment;
        if (!parseComment(INTERNAL_FUNCTION_PARAM_PASSTHRU, comment))
            return;
        const RunnableQuery target = requireQuery(ZEND_THIS);
        RETVAL_LONG(target.query->tryLock(comment));
    });
}

PHP_METHOD(LockQuery, unlock) {
    runGuarded(ModuleMethod::QueryUnlock, return_value, [&] {
        const RunnableQuery target = requireQuery(ZEND_THIS);
        RETVAL_LONG(target.query->unlock());
    });
}

PHP_METHOD(LockQuery, typeToString) {
    runGuarded(ModuleMethod::QueryTypeToString, return_value, [&] {
        zend_long type = 0;
        if (zend_parse_parameters(ZEND_NUM_ARGS(), "l", &type) == FAILURE)
            return;
        RETVAL_STRING(lockTypeText(type));
    });
}

PHP_METHOD(Lock, resultToString) {
    runGuarded(ModuleMethod::LockResultToString, return_value, [&] {
        zend_long result = 0;
        if (zend_parse_parameters(ZEND_NUM_ARGS(), "l", &result) == FAILURE)
            return;
        const bool known = result >= 0 && result <= INT32_MAX; // no wrap-around into 0..9
        RETVAL_STRING(resultName(known ? static_cast<std::uint32_t>(result) : UINT32_MAX));
    });
}

namespace {

ZEND_BEGIN_ARG_INFO_EX(arginfo_none, 0, 0, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_comment, 0, 0, 0)
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, comment, IS_STRING, 0, "\"\"")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_type, 0, 0, 1)
ZEND_ARG_TYPE_INFO(0, type, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_result, 0, 0, 1)
ZEND_ARG_TYPE_INFO(0, result, IS_LONG, 0)
ZEND_END_ARG_INFO()

// One method a line, as PHP extensions write their tables; the formatter would read the
// entries as one expression.
// clang-format off
const zend_function_entry kQueryMethods[] = {
    PHP_ME(LockQuery, lock, arginfo_comment, ZEND_ACC_PUBLIC)
    PHP_ME(LockQuery, tryLock, arginfo_comment, ZEND_ACC_PUBLIC)
    PHP_ME(LockQuery, unlock, arginfo_none, ZEND_ACC_PUBLIC)
    PHP_ME(LockQuery, typeToString, arginfo_type, ZEND_ACC_PUBLIC | ZEND_ACC_STATIC)
    PHP_FE_END
};

const zend_function_entry kLockMethods[] = {
    PHP_ME(Lock, resultToString, arginfo_result, ZEND_ACC_PUBLIC | ZEND_ACC_STATIC)
    PHP_FE_END
};
// clang-format on

// Declared in this order (DEADLOCK before NOT_LOCKED); scripts see the values, never the order.
constexpr struct {
    const char* name;
    LatchKeepResult value;
} kResultConstants[] = {
    {"AVAILABLE", AVAILABLE},
    {"LOCKED_ON_READ", LOCKED_ON_READ},
    {"LOCKED_ON_WRITE", LOCKED_ON_WRITE},
    {"LOCKED", LOCKED},
    {"ALREADY_LOCKED", ALREADY_LOCKED},
    {"CANNOT_LOCK", CANNOT_LOCK},
    {"UNLOCKED", UNLOCKED},
    {"DEADLOCK", DEADLOCK},
    {"NOT_LOCKED", NOT_LOCKED},
    {"INVALID_QUERY", INVALID_QUERY},
};

} // namespace

void registerLockClass() {
    zend_class_entry ce;
    INIT_CLASS_ENTRY(ce, "Lock", kLockMethods);
    g_lockClass = zend_register_internal_class(&ce);
    for (const auto& constant : kResultConstants)
        zend_declare_class_constant_long(g_lockClass, constant.name, std::strlen(constant.name),
                                         constant.value);
}

void registerLockQueryClass() {
    zend_class_entry ce;
    INIT_CLASS_ENTRY(ce, "LockQuery", kQueryMethods);
    g_lockQueryClass = zend_register_internal_class(&ce);
    g_lockQueryClass->ce_flags |= ZEND_ACC_NOT_SERIALIZABLE;
    zend_declare_class_constant_long(g_lockQueryClass, "READ", sizeof("READ") - 1, PROTECTED_READ);
    zend_declare_class_constant_long(g_lockQueryClass, "WRITE", sizeof("WRITE") - 1, EXCLUSIVE);
    useModuleObjects<LockQueryObject>(g_lockQueryClass);
}

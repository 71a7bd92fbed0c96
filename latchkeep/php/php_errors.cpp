#include "guarded_method.h"
#include "php_classes.h"

#include <zend_exceptions.h>

void raisePhpError(const PhpError& error, zval* returnValue) {
    zval_ptr_dtor(returnValue); // a result the body had begun to build goes
    ZVAL_NULL(returnValue);
    zend_throw_exception(phpExceptionClassEntry(error.phpClass), error.message.c_str(), 0);
}

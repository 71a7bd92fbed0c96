#pragma once
// The module's PHP classes. Class entries are registered once per process at module start-up
// and never change afterwards.

#include "exception_chain.h"

#include <php.h>

extern zend_class_entry* g_latchKeepClientClass;
extern zend_class_entry* g_lockQueryClass;
extern zend_class_entry* g_lockClass;
extern zend_class_entry* g_configuratorClass;

// The registered class of a PHP exception of the module (PHP's Exception for Exception).
zend_class_entry* phpExceptionClassEntry(PhpExceptionClass phpClass);

void registerConfiguratorClass();
void registerExceptionClasses();
void registerLockClass();
void registerLatchKeepClientClass();
void registerLockQueryClass();

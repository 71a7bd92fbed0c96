#pragma once
// PHP objects of the module's classes: a C++ record with the engine's object part last.
// The record's members are built when the object is made and destroyed when it is freed;
// objects of these classes cannot be cloned.

#include <php.h>

#include <cstddef>
#include <cstring>
#include <new>

template <class Record> Record* moduleRecordOf(zend_object* object) {
    return reinterpret_cast<Record*>(reinterpret_cast<char*>(object) - offsetof(Record, std));
}

template <class Record> inline zend_object_handlers g_moduleObjectHandlers;

template <class Record> zend_object* createModuleObject(zend_class_entry* ce) {
    auto* self = new (zend_object_alloc(sizeof(Record), ce)) Record;
    zend_object_std_init(&self->std, ce);
    object_properties_init(&self->std, ce);
    self->std.handlers = &g_moduleObjectHandlers<Record>;
    return &self->std;
}

template <class Record> void freeModuleObject(zend_object* object) {
    Record* self = moduleRecordOf<Record>(object);
    zend_object_std_dtor(object);
    self->~Record(); // the engine frees the memory
}

// Makes the class's objects records of type Record.
template <class Record> void useModuleObjects(zend_class_entry* ce) {
    ce->create_object = createModuleObject<Record>;
    zend_object_handlers& handlers = g_moduleObjectHandlers<Record>;
    std::memcpy(&handlers, zend_get_std_object_handlers(), sizeof(handlers));
    handlers.offset = offsetof(Record, std);
    handlers.free_obj = freeModuleObject<Record>;
    handlers.clone_obj = nullptr; // the engine refuses to clone
}

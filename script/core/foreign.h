// Foreign functions: the records of library!, routine! and callback!
// values, and the dynamic loader wrappers. Making and calling them lives
// with the VM (script/vm/ffi.h); freeing them is here, beside the other
// free operations, so that the free dispatch can reach it.
#pragma once

#include <ffi.h>

#include <cstdint>

#include "script/core/value.h"

struct interpreter_state;
struct block_instance;

// An opened shared library.
struct library_record {
    instance_header header;
    void* handle;  // from open_library; null once closed
};

// Result classes of a routine (the C type of its result).
enum routine_result_class : uint16_t {
    RESULT_VOID = 1,
    RESULT_INTEGER = 3,
    RESULT_REAL = 4,
    RESULT_CHAR = 8,
    RESULT_POINTER = 14,
};

// One C function of a library: its address and the prepared call.
struct routine_record {
    instance_header header;
    void* function;
    ffi_cif* cif;
    void** values;         // per argument: the address of its value buffer
    ffi_type** types;      // per argument
    uint32_t* datatypes;   // per argument, declared datatypes; only when typechecked
    void* result;          // 8 bytes
    ffi_type* result_type;
    block_instance* spec;  // retained deep copy
    uint64_t* buffers;     // per argument: its 8-byte value buffer
    uint16_t result_class;
    uint16_t result_datatype;
    uint8_t count;
    uint8_t typecheck;
};

// What the closure handler of a callback needs.
struct callback_data {
    interpreter_state* Z;
    tvalue arguments;  // struct! of the C arguments, or none!
    tvalue function;   // the script function
};

// A script function handed to C as a plain function pointer.
struct callback_record {
    instance_header header;
    ffi_closure* closure;  // writable part
    void* code;            // the C entry point
    callback_data* data;
    ffi_cif* cif;
    ffi_type** types;  // per argument
    ffi_type* return_type;  // always void
    block_instance* spec;   // retained deep copy of the function spec
    uint8_t count;
};

inline library_record* library_of(const tvalue* v) { return reinterpret_cast<library_record*>(v->w0.header); }
inline routine_record* routine_of(const tvalue* v) { return reinterpret_cast<routine_record*>(v->w0.header); }
inline callback_record* callback_of(const tvalue* v) { return reinterpret_cast<callback_record*>(v->w0.header); }

template <class Record>
inline tvalue record_value(Record* r, uint16_t datatype)
{
    tvalue v{};
    v.w0.header = &r->header;
    v.datatype = datatype;
    return v;
}

// The dynamic loader: a library opened with lazy binding (null when it
// cannot be opened), its close (0 on success) and a symbol's address (null
// when missing).
void* open_library(const char* path);
int close_library(void* handle);
void* find_routine(void* handle, const char* name);

// Close the library when it is open and free the record; the close result,
// 0 when nothing was closed. Routines made from the library keep its
// function addresses: freeing a library while they are still called leaves
// them dangling.
int close_library_record(interpreter_state* Z, library_record* library);

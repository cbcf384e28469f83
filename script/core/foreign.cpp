/*
 * Wraps the dynamic loader and tears down the records behind libraries, routines and callbacks. A
 * teardown gives back what the record owns first and the record itself last, because the pointers
 * and the argument count are read from it. z_free_ takes the size of the block, so the array sizes
 * are worked out from that count.
 */
#include "script/core/foreign.h"

#include <dlfcn.h>

#include "script/core/block.h"
#include "script/core/free_ops.h"
#include "script/core/function.h"
#include "script/core/memory.h"
#include "script/core/struct.h"

void* open_library(const char* path) { return dlopen(path, RTLD_LAZY); }

int close_library(void* handle) { return dlclose(handle); }

void* find_routine(void* handle, const char* name) { return dlsym(handle, name); }

int close_library_record(interpreter_state* Z, library_record* library)
{
    const int r = library->handle ? close_library(library->handle) : 0;
    z_free_(Z, library, sizeof(library_record));
    return r;
}

void free_library(interpreter_state* Z, library_record* library) { close_library_record(Z, library); }

namespace {

// Wraps the bare block in a temporary value, since release_value works on values; a null spec is
// left alone.
void release_spec(interpreter_state* Z, block_instance* spec)
{
    if (!spec)
        return;
    const tvalue v = block_value(spec);
    release_value(Z, &v, HOLDER_WORDS);
}

}  // namespace

void free_routine(interpreter_state* Z, routine_record* routine)
{
    const uint64_t n = routine->count;
    z_free_(Z, routine->cif, sizeof(ffi_cif));
    z_free_(Z, routine->result, 8);
    if (routine->buffers)
        z_free_(Z, routine->buffers, n * sizeof(uint64_t));
    if (routine->values)
        z_free_(Z, routine->values, n * sizeof(void*));
    if (routine->types)
        z_free_(Z, routine->types, n * sizeof(ffi_type*));
    if (routine->datatypes)
        z_free_(Z, routine->datatypes, n * sizeof(uint32_t));
    release_spec(Z, routine->spec);
    z_free_(Z, routine, sizeof(routine_record));
}

void free_callback(interpreter_state* Z, callback_record* callback)
{
    if (callback_data* d = callback->data) {
        // The datatype is tested first because a field may hold nothing to release: arguments can
        // be none!.
        if (d->function.datatype == DT_FUNCTION)
            release_value(Z, &d->function, HOLDER_WORDS);
        if (d->arguments.datatype == DT_STRUCT)
            release_value(Z, &d->arguments, HOLDER_WORDS);
        z_free_(Z, d, sizeof(callback_data));
    }
    // libffi hands out closure memory itself, so it goes back through ffi_closure_free, and before
    // the cif and types that the prepared closure refers to.
    if (callback->closure)
        ffi_closure_free(callback->closure);
    if (callback->cif)
        z_free_(Z, callback->cif, sizeof(ffi_cif));
    if (callback->types)
        z_free_(Z, callback->types, uint64_t{callback->count} * sizeof(ffi_type*));
    release_spec(Z, callback->spec);
    z_free_(Z, callback, sizeof(callback_record));
}

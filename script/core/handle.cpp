#include "script/core/handle.h"

#include "script/core/free_ops.h"
#include "script/core/memory.h"

handle_record* make_handle(interpreter_state* Z)
{
    auto* h = static_cast<handle_record*>(z_calloc_(Z, sizeof(handle_record)));
    init_header(&h->header, DT_HANDLE, running_task_id(Z));
    h->address = &h->pointer;
    return h;
}

// The pointer is the host's: only the record goes.
void free_handle(interpreter_state* Z, handle_record* handle) { z_free_(Z, handle, sizeof(handle_record)); }

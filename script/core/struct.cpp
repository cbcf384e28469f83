// Structs: layout, building, views, byte swapping and freeing.
#include "script/core/struct.h"

#include "script/core/block.h"
#include "script/core/free_ops.h"
#include "script/core/memory.h"

void free_struct(interpreter_state* Z, struct_instance* s)
{
    if (s->size > 0)
        z_free_(Z, s->memory, static_cast<uint64_t>(s->size));
    if (s->spec) {
        const tvalue spec = block_value(s->spec);
        release_value(Z, &spec, HOLDER_WORDS);
    }
    if (s->fields && !context_being_freed(s->fields))
        free_context(Z, s->fields);
    z_free_(Z, s, sizeof(struct_instance));
}

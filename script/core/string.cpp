// String records: making and freeing.
#include "script/core/string.h"

#include <cstring>

#include "script/core/free_ops.h"
#include "script/core/memory.h"

string_instance* make_string(interpreter_state* Z, const char* bytes, int64_t n)
{
    if (n < 0)
        n = 0;
    const uint64_t size = static_cast<uint64_t>(n) + 1;
    auto* s = static_cast<string_instance*>(z_calloc_(Z, sizeof(string_instance)));
    try {
        s->bytes = static_cast<char*>(z_realloc_(Z, nullptr, 0, size));
    } catch (...) {
        z_free_(Z, s, sizeof(string_instance));
        throw;
    }
    init_header(&s->header, DT_STRING, running_task_id(Z));
    s->size = static_cast<int64_t>(size);
    s->head = 0;
    s->tail = bytes ? n : 0;
    if (bytes && n > 0)
        std::memcpy(s->bytes, bytes, static_cast<size_t>(n));
    s->bytes[s->tail] = 0;
    s->references = 1;
    s->comment_style = 0;
    return s;
}

void free_string(interpreter_state* Z, string_instance* string)
{
    if (--string->references <= 0)
        z_free_(Z, string->bytes, static_cast<uint64_t>(string->size));
    z_free_(Z, string, sizeof(string_instance));
}

void free_code(interpreter_state*, string_instance*) {}

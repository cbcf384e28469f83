// Stand-ins for back ends that are built with the value operations: mold.
// It serves the series, context and error code until the real one lands,
// and covers only the common datatypes.
// The change that builds each one deletes it here (signatures in
// script/core/backends.h).
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "script/core/backends.h"
#include "script/core/block.h"
#include "script/core/error.h"
#include "script/core/string.h"
#include "script/core/words.h"
#include "script/vm/state.h"

// LATER(mold): plain forms of the common datatypes, no digit grouping.
static void mold_into(interpreter_state* Z, string_instance* out, const tvalue* v)
{
    auto put = [&](const char* s) { append_string(Z, out, s, static_cast<int64_t>(std::strlen(s))); };
    char buffer[64];
    switch (v->datatype) {
    case DT_NONE:
        put("none");
        return;
    case DT_LOGIC:
        put(v->w0.half.low ? "true" : "false");
        return;
    case DT_INTEGER:
        std::snprintf(buffer, sizeof buffer, "%" PRId64, v->w0.integer);
        put(buffer);
        return;
    case DT_DATATYPE:
        put(dt_name(static_cast<unsigned>(v->w0.half.low)));
        return;
    default:
        break;
    }
    if (is_word_like(v->datatype)) {
        const char* prefix = v->datatype == DT_GET_WORD      ? ":"
                             : v->datatype == DT_LIT_WORD    ? "'"
                             : v->datatype == DT_REFINEMENT  ? "/"
                             : v->datatype == DT_ISSUE       ? "#"
                                                             : "";
        put(prefix);
        const std::string spelling(symbol_text(Z, word_spelling(v)), word_length(v));
        put(spelling.c_str());
        if (v->datatype == DT_SET_WORD)
            put(":");
        return;
    }
    if (v->datatype == DT_STRING) {
        put("\"");
        append_string(Z, out, string_at(v), string_length(v));
        put("\"");
        return;
    }
    if (is_block_series(v->datatype)) {
        const bool paren = v->datatype == DT_PAREN;
        put(paren ? "(" : "[");
        const int32_t n = block_length(v);
        for (int32_t i = 1; i <= n; i++) {
            if (i > 1)
                put(" ");
            mold_into(Z, out, pick_block(v, i));
        }
        put(paren ? ")" : "]");
        return;
    }
    std::snprintf(buffer, sizeof buffer, "?%s?", dt_name(v->datatype));
    put(buffer);
}

string_instance* mold(interpreter_state* Z, const tvalue* value)
{
    string_instance* out = make_string(Z, nullptr, 20);
    try {
        mold_into(Z, out, value);
    } catch (...) {
        free_string(Z, out);
        throw;
    }
    return out;
}

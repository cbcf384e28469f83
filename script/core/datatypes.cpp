// The datatype name table and the boot text that defines the datatype words.
#include <string>

#include "script/core/value.h"

// The position of a name is its datatype number, since dt_name and make_datatypes index the table
// directly, so the order must stay that of the DT_ constants. Too many names fail to compile, but
// too few compile and leave null pointers at the end.
const char* const dt_names[DATATYPE_COUNT] = {
    "none!",      "unset!",     "logic!",      "integer!",   "real!",      "percent!",
    "complex!",   "money!",     "char!",       "pair!",      "range!",     "time!",
    "coord!",     "date!",      "string!",     "lit-string!", "binary!",   "code!",
    "file!",      "email!",     "url!",        "tag!",       "issue!",     "bitset!",
    "tuple!",     "unicode!",   "vector!",     "image!",     "block!",     "set-block!",
    "get-block!", "list!",      "paren!",      "set-paren!", "get-paren!", "lit-paren!",
    "path!",      "set-path!",  "get-path!",   "lit-path!",  "map!",       "datatype!",
    "kwatz!",     "typeset!",   "word!",       "set-word!",  "get-word!",  "lit-word!",
    "refinement!", "operator!", "function!",   "routine!",   "jit!",       "callback!",
    "context!",   "error!",     "task!",       "task-id!",   "port!",      "handle!",
    "struct!",    "library!",   "node!",       "comment!",   "event!",
};

const char* dt_name(unsigned datatype)
{
    return datatype < DATATYPE_COUNT ? dt_names[datatype] : "unknown!";
}

bool datatype_has_word(unsigned datatype)
{
    // These datatypes still have a name for messages, but get no word in the boot text. The range
    // test in the default case makes an unknown number answer false.
    switch (datatype) {
    case DT_MONEY:
    case DT_COORD:
    case DT_UNICODE:
    case DT_SET_BLOCK:
    case DT_GET_BLOCK:
    case DT_SET_PAREN:
    case DT_GET_PAREN:
    case DT_LIT_PAREN:
    case DT_JIT:
    case DT_EVENT:
        return false;
    default:
        return datatype < DATATYPE_COUNT;
    }
}

const char* make_datatypes()
{
    // Built on the first call and kept for the life of the program, so the pointer from c_str()
    // stays valid after the return.
    static const std::string text = [] {
        std::string t;
        for (unsigned n = 0; n < DATATYPE_COUNT; n++) {
            // datatype! is defined directly when a state is opened.
            if (!datatype_has_word(n) || n == DT_DATATYPE)
                continue;
            t += n == DT_KWATZ ? "KWATZ!" : dt_names[n];
            t += ":\tmake datatype!\t";
            // With n = 3 the loop appends "integer!:", a tab, "make datatype!", a tab, then "3 ".
            t += std::to_string(n);
            t += ' ';
        }
        return t;
    }();
    return text.c_str();
}

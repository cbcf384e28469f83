// The error catalogue, raising errors and the error constructors.
#include "script/core/error.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "script/core/backends.h"
#include "script/core/block.h"
#include "script/core/context.h"
#include "script/core/free_ops.h"
#include "script/core/jump.h"
#include "script/core/memory.h"
#include "script/core/stack.h"
#include "script/core/string.h"
#include "script/core/words.h"
#include "script/vm/state.h"
#include "script/vm/tasks.h"

// --- the catalogue -----------------------------------------------------------------

const error_catalogue_entry error_catalogue[] = {
    {"throw", 0, "Throw error", "no-loop", "\"Nothing to break\""},
    {"throw", 0, "Throw error", "no-function", "\"return or exit not in function\""},
    {"syntax", 200, "Syntax error", "invalid", "[\"invalid\" :arg1 \"--\" :arg2]"},
    {"syntax", 200, "Syntax error", "missing", "[\"missing\" :arg1 \"at\" :arg2]"},
    {"script", 300, "Script error", "bad-func-def", "[\"invalid function definition:\" :arg1]"},
    {"script", 300, "Script error", "bad-make-arg", "[\"cannot make\" :arg1 \"from:\" :arg2]"},
    {"script", 300, "Script error", "bad-port", "[\"invalid port:\" :arg1]"},
    {"script", 300, "Script error", "bad-refine", "[\"incompatible refinement:\" :arg1]"},
    {"script", 300, "Script error", "bad-routine-def", "[\"invalid routine definition:\" :arg1]"},
    {"script", 300, "Script error", "bad-struct-def", "[\"invalid struct definition:\" :arg1]"},
    {"script", 300, "Script error", "bad-task-def", "[\"invalid task definition:\" :arg1]"},
    {"script", 300, "Script error", "bad-vector-def", "[\"invalid vector definition:\" :arg1]"},
    {"script", 300, "Script error", "cannot-change", "\"cannot change value outside of task\""},
    {"script", 300, "Script error", "cannot-disasm", "\"cannot disassemble a native function\""},
    {"script", 300, "Script error", "cannot-do", "[\"cannot do\" :arg1]"},
    {"script", 300, "Script error", "cannot-find", "[\"cannot find:\" :arg1]"},
    {"script", 300, "Script error", "cannot-use-path", "[\"cannot use path on\" :arg1 \"value\"]"},
    {"script", 300, "Script error", "compile-error-1", "\"attempt to compile a native function\""},
    {"script", 300, "Script error", "compile-error-2", "[\"attempt to compile a value of type\" :arg1]"},
    {"script", 300, "Script error", "dup-refine", "[:arg1 \"was given duplicate refinement called\" :arg2]"},
    {"script", 300, "Script error", "dup-vars", "[\"duplicate\" :arg1 \"value:\" :arg2]"},
    {"script", 300, "Script error", "in-protected-context", "[:arg1 \"is in protected context, cannot modify\"]"},
    {"script", 300, "Script error", "invalid-arg", "[\"invalid argument:\" :arg1]"},
    {"script", 300, "Script error", "invalid-path", "[\"invalid path value:\" :arg1]"},
    {"script", 300, "Script error", "invalid-type", "[:arg1 \"type is not allowed here\"]"},
    {"script", 300, "Script error", "missing-arg", "[:arg1 \"is missing one or more arguments\"]"},
    {"script", 300, "Script error", "need-value", "[:arg1 \"needs a value\"]"},
    {"script", 300, "Script error", "no-compilation", "[:arg1 \"is not compiled\"]"},
    {"script", 300, "Script error", "no-context", "[\"cannot find context:\" :arg1]"},
    {"script", 300, "Script error", "no-handle", "[\"handle is not set\"]"},
    {"script", 300, "Script error", "no-memory", "\"not enough memory\""},
    {"script", 300, "Script error", "no-refine", "[:arg1 \"has no refinement called\" :arg2]"},
    {"script", 300, "Script error", "no-value", "[:arg1 \"has no value\"]"},
    {"script", 300, "Script error", "not-bound", "[:arg1 \"-- word is not bound to a context\"]"},
    {"script", 300, "Script error", "out-of-range", "\"out of range\""},
    {"script", 300, "Script error", "outside-func", "\"variable used outside its function\""},
    {"script", 300, "Script error", "path-too-deep", "\"path too deep\""},
    {"math", 400, "Math error", "arith-error",
     "[\"attempt to perform arithmetic on values of type\" :arg1 \"and\" :arg2]"},
    {"math", 400, "Math error", "cannot-compute", "\"cannot compute\""},
    {"access", 500, "Access error", "already-open", "[\"port\" :arg1 \"already open\"]"},
    {"access", 500, "Access error", "cannot-open", "[\"cannot open\" :arg1]"},
    {"access", 500, "Access error", "network-error", "[\"network:\" :arg1]"},
    {"access", 500, "Access error", "no-connect", "[\"cannot connect to\" :arg1]"},
    {"access", 500, "Access error", "no-scheme", "[\"missing port scheme:\" :arg1]"},
    {"access", 500, "Access error", "socket-open", "[\"error opening socket\" :arg1]"},
    {"user", 800, "User error", "message", "[:arg1]"},
    {"internal", 900, "Internal error", "bad-path", "[\"bad path:\" :arg1]"},
    {"internal", 900, "Internal error", "stack-overflow", "\"stack overflow\""},
    {"internal", 900, "Internal error", "unknown-type", "[\"unknown type of\" :arg1]"},
};

// Counted from the array itself, so adding a row needs no second change.
const int error_catalogue_size = static_cast<int>(sizeof error_catalogue / sizeof error_catalogue[0]);

const char* error_catalogue_text()
{
    // Turns the flat table into script source for nested contexts, one inner context per class. A
    // row is compared with the class opened last and no earlier one, so the rows of a class must
    // stay adjacent: a class that came back later would be written as a second context under the
    // same word. The code and type come from the first row of a class.
    static const std::string text = [] {
        std::string t = "errors:\tmake context! [";
        const char* open_class = nullptr;
        for (const error_catalogue_entry& e : error_catalogue) {
            if (!open_class || std::strcmp(open_class, e.class_word) != 0) {
                // Closes the class before this one; at the first row there is none to close.
                if (open_class)
                    t.append("\t]");
                open_class = e.class_word;
                t.append("\t").append(e.class_word).append(":\tmake context! [\tcode:\t");
                t.append(std::to_string(e.code)).append("\ttype:\t\"").append(e.type).append("\"");
            }
            // The template is already script source, a quoted string or a block with :arg1 and
            // :arg2 in it, so it goes in without further quoting. The first row gives "no-loop:",
            // a tab and "Nothing to break" in its quotes.
            t.append("\t").append(e.id).append(":\t").append(e.template_text);
        }
        // The first bracket closes the last class, which the loop leaves open, and the second
        // closes the errors context.
        t += "\t]\t]";
        return t;
    }();
    return text.c_str();
}

const char* standard_error_text()
{
    // The fields are the nine that make_error writes by name through set_field. That function adds
    // a word it doesn't find, so a spelling changed in one place would give an extra field and no
    // message.
    return "standard:\tmake context! [\terror:\tmake context! [\tcode:\t0\ttype:\tnone\tid:\tnone\targ1:\tnone"
           "\targ2:\tnone\targ3:\tnone\tnear:\tnone\ttask-id:\t0\ttask-name:\tnone\t]\t]";
}

// --- raising ---------------------------------------------------------------------------

// A failure inside make_error: one line on the standard error stream, an
// unset! result, and the unwinding goes on.
[[noreturn]] static void broken_catalogue(interpreter_state* Z, const char* line, const char* spelling = nullptr)
{
    // Plain stdio is used because an ordinary error needs the very contexts that were just found
    // to be missing or malformed.
    std::fputs(line, stderr);
    if (spelling)
        std::fputs(spelling, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    // Slot 0 is where make_error leaves its error value. Overwriting it with unset! keeps whatever
    // was there before from being taken for the result.
    if (Z->base)
        Z->base[0] = make_unset();
    throw_error(Z, JUMP_ERROR);
}

static context_record* context_word(interpreter_state* Z, context_record* c, const char* name)
{
    // A null context gives null again, so lookups can be chained, as make_error does with system
    // and last-error, and checked once at the end. A word that is absent or holds something other
    // than a context gives null too.
    if (!c)
        return nullptr;
    uint32_t canonical = 0;
    secure_word(Z, name, &canonical);
    tvalue* v = find_minmap_tvalue(Z, &c->words, canonical);
    return v && v->datatype == DT_CONTEXT ? context_of(v) : nullptr;
}

// Set a field of system/last-error; the value it held is released.
static void set_field(interpreter_state* Z, context_record* last_error, const char* name, const tvalue* value)
{
    // secure_word returns the number of the spelling and stores the canonical one through the
    // pointer. The lookup goes by the canonical number; the spelling is needed just when the word
    // has to be inserted.
    uint32_t canonical = 0;
    const uint32_t spelling = secure_word(Z, name, &canonical);
    minmap_entry* e = find_minmap(Z, &last_error->words, canonical);
    if (!e)
        e = insert_word(Z, last_error, canonical, spelling);
    set_word_value(Z, e, value);
}

// Text from outside (a bad token, a source line) with its control bytes
// written as "^(XX)", so that an error report never sends them raw to the
// terminal. Tabs and line ends stay as they are.
static std::string printable(const char* text, size_t n)
{
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; i++) {
        // Without the cast, bytes from 0x80 up could be negative where char is signed and would
        // pass the test for c < 0x20. With it they are copied unchanged, so UTF-8 text survives.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
            char escape[8];
            // An escape byte 0x1B becomes "^(1B)", five characters and the closing null, which
            // fits the buffer of eight.
            std::snprintf(escape, sizeof escape, "^(%02X)", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A copy of a string! from its position, for a field of system/last-error.
static tvalue string_copy(interpreter_state* Z, const tvalue* s)
{
    // The field gets its own string, so a later change to the one the error was raised with
    // doesn't alter the report.
    string_instance* copy = copy_string(Z, s);
    return string_value(copy);
}

// The code near the error: up to 10 cells from the error position, molded
// without the outer brackets. The error may have been raised because the
// machine stack ran out (a deep value, a deep recursion): the text is made
// with a little more room, and when even that is not enough, or when an
// error is raised while the text of another is made, there is no near.
static int near_entries = 0;

static tvalue near_value(interpreter_state* Z)
{
    global_state* G = Z->G;
    // A source line takes precedence over a block position. It is read up to its null byte and
    // needs no mold, so this branch also works while another error's text is being made.
    if (G->line_start) {
        const std::string line = printable(G->line_start, std::strlen(G->line_start));
        string_instance* s = make_string(Z, line.data(), static_cast<int64_t>(line.size()));
        return string_value(s);
    }
    // mold below can raise an error, which comes back here through make_error. The counter makes
    // that inner call answer none! at once, where it would otherwise mold the same cells again and
    // could recurse without end.
    if (!G->error_block || near_entries > 0)
        return make_none();
    // The cells are shown as they are, with the top level's line breaks
    // taken out: a block of their own that no journal holds and that owns
    // none of them.
    block_instance* source = G->error_block;
    // error_index counts from the head of the block, and max keeps a negative one from reaching
    // before the head. With head 2, index 5 and tail 9, from is 7 and n is 2; with tail 20, n is
    // held at 10. A position at or past the tail gives n = 0.
    const int32_t from = std::max(source->head, source->head + G->error_index);
    const int32_t n = from >= source->tail ? 0 : std::min(10, source->tail - from);
    block_instance* cells = make_block(Z, n < 4 ? 4 : n);
    for (int32_t i = 0; i < n; i++) {
        cells->cells[i] = source->cells[from + i];
        cells->cells[i].flags = 0;
    }
    cells->tail = n;
    const tvalue cells_value = block_value(cells);
    string_instance* text = nullptr;
    // Raised just before the try and lowered on the three ways out: an interpreter jump, another
    // exception and the normal end. A path that missed the decrement would leave later errors with
    // no near taken from a block.
    near_entries++;
    try {
        // The extra room is tied to this object, whose scope is the try block, so it has ended
        // before a handler below runs.
        const c_stack_slack slack;
        text = mold(Z, &cells_value);
    } catch (const zarn_jump& jump) {
        near_entries--;
        free_block_instance(Z, cells);
        // An error from mold is absorbed here and costs the outer error its near. By then the
        // inner one has filled last-error, but make_error sets its fields after this call and
        // overwrites them. Other jumps, such as running out of memory, go on outward once the
        // temporary block is freed.
        if (jump.code == JUMP_ERROR)
            return make_none();
        throw;
    } catch (...) {
        near_entries--;
        free_block_instance(Z, cells);
        throw;
    }
    near_entries--;
    free_block_instance(Z, cells);
    // Drop the outer brackets.
    tvalue near = string_value(text, DT_STRING, 0);
    // For "[print x]" the tail goes from 9 to 8, the closing bracket becomes the null byte, and
    // the position 1 skips the opening bracket, which leaves "print x". The length test keeps a
    // text too short to hold both brackets as it is.
    if (text->tail - text->head >= 2) {
        text->tail--;
        text->bytes[text->tail] = 0;
        near.w1.half.low = 1;
    }
    return near;
}

// Takes a string!, which becomes a user error, or a block of a class word, an id word and up to
// three strings. It fills system/last-error, puts a copy of it in base[0] as an error! and leaves
// by throw_error, so it doesn't return to its caller.
void make_error(interpreter_state* Z, const tvalue* spec)
{
    // First, before any field is set: an error raised while it is made
    // fills the fields of its own.
    const tvalue near = near_value(Z);
    context_record* root = Z->G->root_C;
    context_record* system = context_word(Z, root, "system");
    context_record* last_error = context_word(Z, system, "last-error");
    if (!last_error)
        broken_catalogue(Z, "** Internal error: unknown system/last-error");
    // This may be null without harm: the string branch passes it through context_word, and the
    // block branch tests it before the class lookup.
    context_record* errors = context_word(Z, system, "errors");

    const tvalue none = make_none();
    if (spec->datatype == DT_STRING) {
        context_record* user = context_word(Z, errors, "user");
        if (!user)
            broken_catalogue(Z, "** Internal error: unknown system/errors/user");
        uint32_t canonical = 0;
        secure_word(Z, "code", &canonical);
        // The number is read from the live system/errors context, not from the C++ table. If the
        // class has no code word, the field becomes none!.
        const tvalue* code = find_minmap_tvalue(Z, &user->words, canonical);
        set_field(Z, last_error, "code", code ? code : &none);
        const tvalue type = make_word(Z, "user");
        set_field(Z, last_error, "type", &type);
        const tvalue id = make_word(Z, "message");
        set_field(Z, last_error, "id", &id);
        // The id message has the template [:arg1], so the string itself is the whole text of the
        // report.
        const tvalue arg1 = string_copy(Z, spec);
        set_field(Z, last_error, "arg1", &arg1);
        set_field(Z, last_error, "arg2", &none);
        set_field(Z, last_error, "arg3", &none);
    } else {
        const char* not_valid = "** Internal error: error object or fields were not valid";
        if (!is_block_series(spec->datatype))
            broken_catalogue(Z, not_valid);
        // Positions count from 1: the class is at 1, the id at 2 and the arguments at 3 to 5. A
        // block [access cannot-open "x"] therefore gives arg1 "x" and leaves arg2 and arg3 as
        // none!.
        const tvalue* class_word = pick_block(spec, 1);
        if (!class_word || class_word->datatype != DT_WORD)
            broken_catalogue(Z, not_valid);
        context_record* cls = nullptr;
        if (errors) {
            tvalue* v = find_minmap_tvalue(Z, &errors->words, word_canonical(class_word));
            if (v && v->datatype == DT_CONTEXT)
                cls = context_of(v);
        }
        // The class has to be a context in system/errors, because its code is read from there. The
        // id further down is only required to be a word! and isn't looked up.
        if (!cls) {
            const std::string spelling = symbol_text(Z, word_spelling(class_word));
            broken_catalogue(Z, "** Internal error: invalid argument: ", spelling.c_str());
        }
        uint32_t canonical = 0;
        secure_word(Z, "code", &canonical);
        const tvalue* code = find_minmap_tvalue(Z, &cls->words, canonical);
        set_field(Z, last_error, "code", code ? code : &none);
        tvalue type = *class_word;
        // The word was a cell of a block and may carry flags that matter only there, such as a
        // line break, so they are cleared before it becomes a field. The id gets the same
        // treatment.
        type.flags = 0;
        set_field(Z, last_error, "type", &type);
        const tvalue* id_word = pick_block(spec, 2);
        if (!id_word || id_word->datatype != DT_WORD)
            broken_catalogue(Z, not_valid);
        tvalue id = *id_word;
        id.flags = 0;
        set_field(Z, last_error, "id", &id);
        const char* const fields[] = {"arg1", "arg2", "arg3"};
        for (int i = 0; i < 3; i++) {
            const tvalue* arg = pick_block(spec, 3 + i);
            if (!arg) {
                // last-error is reused from one error to the next, so an argument not given must
                // be written as none!, or the one of an earlier error would show in this report.
                set_field(Z, last_error, fields[i], &none);
                continue;
            }
            // Values of other types have to be molded to text before they get here, as molded()
            // does for the constructors below.
            if (arg->datatype != DT_STRING)
                broken_catalogue(Z, not_valid);
            const tvalue copy = string_copy(Z, arg);
            set_field(Z, last_error, fields[i], &copy);
        }
    }

    set_field(Z, last_error, "near", &near);
    const int64_t task = running_task_id(Z);
    const tvalue task_id = make_integer(task);
    set_field(Z, last_error, "task-id", &task_id);
    // A task's name as a word!; a task without one gives its id as an issue!.
    const task_node* node = Z->task;
    const tvalue task_name = node && node->name != NO_TASK_NAME
                                 ? make_word(Z, symbol_text(Z, node->name), DT_WORD)
                                 : make_word(Z, std::to_string(task).c_str(), DT_ISSUE);
    set_field(Z, last_error, "task-name", &task_name);

    // The error! handed out is a separate context, since the next error overwrites last-error in
    // place. The copy is entered in the journal before copy_context runs, so it is already held
    // there if copying raises.
    context_record* copy = make_context(Z, 32, CONTEXT_ORDINARY, root);
    enter_new(Z, &copy->header);
    copy_context(Z, copy, last_error);
    // An error! is the same record as a context with another datatype in its header, and the
    // change is made after the fields are copied.
    copy->header.datatype = DT_ERROR;
    // Without a base there is no slot for the result, but the jump still happens and the details
    // remain in last-error.
    if (Z->base) {
        tvalue result = context_value(copy);
        result.flags = 0;
        Z->base[0] = result;
    }
    throw_error(Z, JUMP_ERROR);
}

// The two flags say what the untyped pointers are: true for a tvalue, false for a null-terminated
// C string. A wrong flag would read one as the other. A tvalue must already be a string!, because
// make_error accepts no other type as an argument.
void error(interpreter_state* Z, const char* class_word, const char* id, bool arg1_is_value, const void* arg1,
           bool arg2_is_value, const void* arg2)
{
    block_instance* spec = make_block(Z, 5);
    // The block is entered in the journal before anything else is created, since this function has
    // no normal end at which it could free the block.
    enter_new(Z, &spec->header);
    const tvalue cls = make_word(Z, class_word);
    append_block(Z, spec, &cls);
    const tvalue idw = make_word(Z, id);
    append_block(Z, spec, &idw);
    auto append_arg = [&](bool is_value, const void* arg) {
        if (is_value) {
            append_block(Z, spec, static_cast<const tvalue*>(arg));
            return;
        }
        const char* text = static_cast<const char*>(arg);
        string_instance* s = make_string(Z, text, static_cast<int64_t>(std::strlen(text)));
        enter_new(Z, &s->header);
        const tvalue v = string_value(s);
        append_block(Z, spec, &v);
    };
    // arg2 is looked at only when arg1 is present, because the arguments are told apart by
    // position: a lone second one would end up in arg1. At most two can be given, so errors raised
    // this way have arg3 as none!.
    if (arg1) {
        append_arg(arg1_is_value, arg1);
        if (arg2)
            append_arg(arg2_is_value, arg2);
    }
    const tvalue spec_value = block_value(spec);
    make_error(Z, &spec_value);
}

const char* error_type_name(unsigned datatype, bool kwatz_rule)
{
    // With the rule on, the name matches the upper-case word that make_datatypes defines; with it
    // off, it is the spelling of the name table. A number out of range gives "unknown!" either
    // way.
    if (kwatz_rule && datatype == DT_KWATZ)
        return "KWATZ!";
    return dt_name(datatype);
}

// --- constructors ------------------------------------------------------------------

[[noreturn]] static void raise0(interpreter_state* Z, const char* cls, const char* id)
{
    error(Z, cls, id, false, nullptr, false, nullptr);
}

[[noreturn]] static void raise1(interpreter_state* Z, const char* cls, const char* id, const char* text)
{
    // A null text stays null and so means no argument, while an empty one becomes an empty
    // string!. The escaped copy needs a name of its own: it has to live until error() throws, and
    // the pointer given to error() points into it.
    const std::string t = text ? printable(text, std::strlen(text)) : std::string();
    error(Z, cls, id, false, text ? t.c_str() : nullptr, false, nullptr);
}

[[noreturn]] static void raise2(interpreter_state* Z, const char* cls, const char* id, const char* t1, const char* t2)
{
    // A null t1 drops t2 as well, because error() ignores a second argument without a first.
    const std::string a = t1 ? printable(t1, std::strlen(t1)) : std::string();
    const std::string b = t2 ? printable(t2, std::strlen(t2)) : std::string();
    error(Z, cls, id, false, t1 ? a.c_str() : nullptr, false, t2 ? b.c_str() : nullptr);
}

// The molded value as a journalled string!.
static tvalue molded(interpreter_state* Z, const tvalue* value)
{
    string_instance* s = mold(Z, value);
    // string_value is given no datatype here, unlike in near_value, so the header is marked as
    // string! first. If mold itself raises, for instance on a very deep value, that error goes out
    // in place of the intended one.
    s->header.datatype = DT_STRING;
    enter_new(Z, &s->header);
    return string_value(s);
}

[[noreturn]] static void raise_molded(interpreter_state* Z, const char* cls, const char* id, const tvalue* value)
{
    const tvalue m = molded(Z, value);
    error(Z, cls, id, true, &m, false, nullptr);
}

void already_open(interpreter_state* Z, const char* text) { raise1(Z, "access", "already-open", text); }

void arith_error(interpreter_state* Z, unsigned datatype1, unsigned datatype2)
{
    // For integer! and string! the template reads: attempt to perform arithmetic on values of type
    // integer! and string!.
    raise2(Z, "math", "arith-error", error_type_name(datatype1, true), error_type_name(datatype2, true));
}

void bad_path(interpreter_state* Z, const char* text) { raise1(Z, "internal", "bad-path", text); }
void block_error(interpreter_state* Z) { raise2(Z, "syntax", "missing", "[", "end-of-block"); }
void cannot_compute(interpreter_state* Z) { raise0(Z, "math", "cannot-compute"); }
void cannot_connect(interpreter_state* Z, const char* text) { raise1(Z, "access", "no-connect", text); }
void cannot_disasm(interpreter_state* Z) { raise0(Z, "script", "cannot-disasm"); }
void cannot_do(interpreter_state* Z, const char* text) { raise1(Z, "script", "cannot-do", text); }
void cannot_find(interpreter_state* Z, const char* text) { raise1(Z, "script", "cannot-find", text); }
void cannot_find_context(interpreter_state* Z, const char* text) { raise1(Z, "script", "no-context", text); }

void cannot_make(interpreter_state* Z, unsigned datatype, const tvalue* value)
{
    // The value is molded before error() starts on its block. The flags then differ: the type name
    // goes in as C text and the molded value as a tvalue.
    const tvalue m = molded(Z, value);
    error(Z, "script", "bad-make-arg", false, error_type_name(datatype, true), true, &m);
}

void cannot_open(interpreter_state* Z, const char* text) { raise1(Z, "access", "cannot-open", text); }
void cannot_change(interpreter_state* Z) { raise0(Z, "script", "cannot-change"); }

void cannot_use_path(interpreter_state* Z, unsigned datatype)
{
    // The rule is off here and in invalid_type, so both show the spelling of the name table, while
    // arith_error, cannot_make and compile_error turn it on.
    raise1(Z, "script", "cannot-use-path", error_type_name(datatype, false));
}

void compile_error(interpreter_state* Z, const tvalue* value)
{
    // raise0 doesn't return, so a function! never reaches the second raise. That one names the
    // type of a value that isn't a function!.
    if (value->datatype == DT_FUNCTION)
        raise0(Z, "script", "compile-error-1");
    raise1(Z, "script", "compile-error-2", error_type_name(value->datatype, true));
}

// The template puts :arg1 before "was given duplicate refinement called", so t1 is the one that
// was called and t2 the refinement. no_refinement takes its texts in the same order.
void dup_refinement(interpreter_state* Z, const char* t1, const char* t2) { raise2(Z, "script", "dup-refine", t1, t2); }
void dup_vars(interpreter_state* Z, const char* t1, const char* t2) { raise2(Z, "script", "dup-vars", t1, t2); }
void error_opening_socket(interpreter_state* Z, const char* text) { raise1(Z, "access", "socket-open", text); }
void handle_not_set(interpreter_state* Z) { raise0(Z, "script", "no-handle"); }

void in_protected_context(interpreter_state* Z, const char* text)
{
    raise1(Z, "script", "in-protected-context", text);
}

void incompatible_refinement(interpreter_state* Z, const tvalue* value) { raise_molded(Z, "script", "bad-refine", value); }
// The name "integer" with the token "12x" reads: invalid integer -- 12x. raise2 escapes control
// bytes in the token, which may come straight from source text.
void invalid(interpreter_state* Z, const char* name, const char* token) { raise2(Z, "syntax", "invalid", name, token); }
void invalid_argument(interpreter_state* Z, const tvalue* value) { raise_molded(Z, "script", "invalid-arg", value); }

void invalid_function_definition(interpreter_state* Z, const tvalue* value)
{
    raise_molded(Z, "script", "bad-func-def", value);
}

void invalid_path_value(interpreter_state* Z, const tvalue* value) { raise_molded(Z, "script", "invalid-path", value); }
// Raises the same id as invalid_path_value, for callers that have text instead of a value. This
// text goes through printable.
void invalid_path_value_s(interpreter_state* Z, const char* text) { raise1(Z, "script", "invalid-path", text); }
void invalid_port(interpreter_state* Z, const tvalue* value) { raise_molded(Z, "script", "bad-port", value); }

void invalid_routine_definition(interpreter_state* Z, const tvalue* value)
{
    raise_molded(Z, "script", "bad-routine-def", value);
}

void invalid_struct_definition(interpreter_state* Z, const tvalue* value)
{
    raise_molded(Z, "script", "bad-struct-def", value);
}

void invalid_task_definition(interpreter_state* Z, const tvalue* value)
{
    raise_molded(Z, "script", "bad-task-def", value);
}

void invalid_type(interpreter_state* Z, unsigned datatype)
{
    raise1(Z, "script", "invalid-type", error_type_name(datatype, false));
}

void invalid_vector_definition(interpreter_state* Z, const tvalue* value)
{
    raise_molded(Z, "script", "bad-vector-def", value);
}

void missing_argument(interpreter_state* Z, const char* text) { raise1(Z, "script", "missing-arg", text); }
// A syntax error with code 200, whereas missing_argument above belongs to the script class with
// code 300.
void missing(interpreter_state* Z, const char* t1, const char* t2) { raise2(Z, "syntax", "missing", t1, t2); }
void needs_value(interpreter_state* Z, const char* text) { raise1(Z, "script", "need-value", text); }
void network_error(interpreter_state* Z, const char* text) { raise1(Z, "access", "network-error", text); }
void no_compilation(interpreter_state* Z, const char* text) { raise1(Z, "script", "no-compilation", text); }
void no_refinement(interpreter_state* Z, const char* t1, const char* t2) { raise2(Z, "script", "no-refine", t1, t2); }
void no_scheme(interpreter_state* Z, const char* text) { raise1(Z, "access", "no-scheme", text); }
void no_value(interpreter_state* Z, const char* text) { raise1(Z, "script", "no-value", text); }
void not_bound(interpreter_state* Z, const char* text) { raise1(Z, "script", "not-bound", text); }
// The throw class has code 0 in the catalogue, which sets this error and nothing_to_break apart
// from the numbered classes.
void not_in_function(interpreter_state* Z) { raise0(Z, "throw", "no-function"); }
void nothing_to_break(interpreter_state* Z) { raise0(Z, "throw", "no-loop"); }
void out_of_range(interpreter_state* Z) { raise0(Z, "script", "out-of-range"); }
void outside_function(interpreter_state* Z) { raise0(Z, "script", "outside-func"); }
void paren_error(interpreter_state* Z) { raise2(Z, "syntax", "missing", "(", "end-of-paren"); }
void path_too_deep(interpreter_state* Z) { raise0(Z, "script", "path-too-deep"); }
void stack_overflow(interpreter_state* Z) { raise0(Z, "internal", "stack-overflow"); }
void unknown_type(interpreter_state* Z, const char* text) { raise1(Z, "internal", "unknown-type", text); }

// --- the error position put aside ----------------------------------------------

// Unlink a taken slot from the list of the slots naming its block.
static void unlink_named(global_state* G, uint32_t slot)
{
    // Links hold the slot number plus one, so that 0 can mean none: slot 4 is stored as 5. The
    // slot must still have its block, because when it is first in the list the new first goes into
    // the block's named_positions.
    saved_error_position& p = G->saved_positions[slot];
    if (p.previous)
        G->saved_positions[p.previous - 1].next = p.next;
    else
        p.block->named_positions = static_cast<int32_t>(p.next);
    if (p.next)
        G->saved_positions[p.next - 1].previous = p.previous;
    p.next = 0;
    p.previous = 0;
}

// Takes a slot from the free list, copies the current error position into it and links it to the
// block, so that forget_error_block can find it. The object keeps the slot's number, not its
// address, because a later save may move the array.
error_position_save::error_position_save(interpreter_state* Z) : Z_(Z)
{
    global_state* G = Z->G;
    if (G->free_positions == 0) {
        // Bookkeeping of the state itself, outside the language's count.
        const uint32_t size = G->saved_positions_size;
        const uint32_t grown = static_cast<uint32_t>(grown_capacity(size));
        void* p = std::realloc(G->saved_positions, array_bytes(grown, sizeof(saved_error_position)));
        // The old array is still valid when realloc fails, as saved_positions is assigned only
        // after this test. No slot has been taken yet either, which matters because the destructor
        // doesn't run for a constructor that throws.
        if (!p)
            throw_error(Z, JUMP_NO_MEMORY);
        G->saved_positions = static_cast<saved_error_position*>(p);
        // Chains the new slots into a free list. Growing from 4 to 8 gives slots 4, 5, 6 and 7 the
        // links 6, 7, 8 and 0, and free_positions becomes 5, which means slot 4.
        for (uint32_t i = size; i < grown; i++)
            G->saved_positions[i] = saved_error_position{nullptr, 0, i + 1 < grown ? i + 2 : 0, 0};
        G->saved_positions_size = grown;
        G->free_positions = size + 1;
    }
    const uint32_t i = G->free_positions - 1;
    saved_error_position& p = G->saved_positions[i];
    // The next free slot has to be read before the following line overwrites the link.
    G->free_positions = p.next;
    p = saved_error_position{G->error_block, G->error_index, 0, 0};
    if (p.block) {
        // The slot goes to the front of the block's list. If named_positions was 3 and the slot is
        // number 5, its next becomes 3, slot 2 gets 6 as its previous, and named_positions becomes
        // 6.
        const uint32_t first = static_cast<uint32_t>(p.block->named_positions);
        p.next = first;
        if (first)
            G->saved_positions[first - 1].previous = i + 1;
        p.block->named_positions = static_cast<int32_t>(i + 1);
    }
    slot_ = i;
}

error_position_save::~error_position_save()
{
    global_state* G = Z_->G;
    // The block is null when there was no position to save or when forget_error_block has cleared
    // it; the slot is then in no list. It goes back to the front of the free list in both cases,
    // so saves may end in any order.
    if (G->saved_positions[slot_].block)
        unlink_named(G, slot_);
    G->saved_positions[slot_] = saved_error_position{nullptr, 0, G->free_positions, 0};
    G->free_positions = slot_ + 1;
}

void error_position_save::restore() const
{
    global_state* G = Z_->G;
    const saved_error_position& saved = G->saved_positions[slot_];
    G->error_block = saved.block;
    // forget_error_block clears the block of a slot but leaves its index, so the index counts only
    // together with a block. A forgotten position is restored as no position. The slot stays taken
    // until the destructor runs.
    G->error_index = saved.block ? saved.index : 0;
}

// Must run while the block is still readable, since its list of slots starts in the block itself.
// Afterwards neither the current error position nor a saved one refers to it.
void forget_error_block(global_state* G, block_instance* block)
{
    if (G->error_block == block) {
        G->error_block = nullptr;
        G->error_index = 0;
    }
    // Only the slots naming the block are visited.
    while (block->named_positions) {
        const uint32_t slot = static_cast<uint32_t>(block->named_positions) - 1;
        // The slot is the first in the list, so unlinking it moves named_positions on to the next
        // one, which is what ends the loop. The block pointer is cleared after that because
        // unlink_named needs it; left in place, it would make the destructor write to the block
        // later.
        unlink_named(G, slot);
        G->saved_positions[slot].block = nullptr;
    }
}

void free_error_positions(global_state* G)
{
    // Saves still alive would index the released array in their destructors, so they have to be
    // gone before this call. The zeroed fields describe an empty table, from which the next save
    // would grow a new one.
    std::free(G->saved_positions);
    G->saved_positions = nullptr;
    G->saved_positions_size = 0;
    G->free_positions = 0;
}

// FIND, SELECT, COPY, INSERT, APPEND, REMOVE and CLEAR over every series and
// container datatype.
#include "script/vm/series.h"

#include <unistd.h>

#include <string>

#include "script/core/backends.h"
#include "script/core/block.h"
#include "script/core/context.h"
#include "script/core/error.h"
#include "script/core/free_ops.h"
#include "script/core/jump.h"
#include "script/core/list.h"
#include "script/core/make.h"
#include "script/core/map.h"
#include "script/core/memory.h"
#include "script/core/string.h"
#include "script/core/vector.h"
#include "script/vm/code.h"
#include "script/vm/pick.h"
#include "script/vm/state.h"
#include "script/vm/tasks.h"

// Refuses a change to a series that belongs to another task. The owner's id stands in the header
// of the shared instance, so every value on that instance gets the same answer. The natives below
// that change a series call this before their first change, so a refusal leaves the series as it
// was.
void check_owner(interpreter_state* Z, const tvalue* value)
{
    // With no task running the id counts as 0, which matches instances whose header holds task id
    // 0.
    const int64_t running = Z->task ? Z->task->id : 0;  // running_task_id, without the call
    if (cell_header(value)->task_id != running) [[unlikely]]
        cannot_change(Z);
}

namespace {

// A refinement flag: none! when absent, logic! true when given.
bool given(const tvalue* flag)
{
    // A logic! false counts as absent too, so a flag passed on as true or false works like one
    // given or left out. A value of any other datatype counts as given.
    return flag->datatype != DT_NONE && !(flag->datatype == DT_LOGIC && flag->w0.half.low == 0);
}

// Brings a 64-bit count into the 32-bit range that the block and string calls take: 5000000000
// becomes 2147483647. The lower bound is -INT32_MAX, not INT32_MIN, so the result can be negated
// without overflow.
int32_t clamp32(int64_t n)
{
    return n > INT32_MAX ? INT32_MAX : n < -INT32_MAX ? -INT32_MAX : static_cast<int32_t>(n);
}

// Magnitude of a negative count, without overflowing at the 64-bit minimum.
int64_t magnitude(int64_t n) { return n == INT64_MIN ? INT64_MAX : (n < 0 ? -n : n); }

// --- bitsets ------------------------------------------------------------------------

void set_bit(const tvalue* bitset, int64_t n)
{
    // Bits count from the lowest of each byte: n = 10 sets bit 2 (mask 4) of byte 1. There is no
    // range check here, so the caller must have compared n with the bitset's bit count first.
    char* byte = &string_of(bitset)->bytes[n / 8];
    *byte = static_cast<char>(*byte | (1 << (n % 8)));
}

// FIND in a bitset: true when the value's bits are all members, else none!.
tvalue find_in_bitset(interpreter_state* Z, const tvalue* bitset, const tvalue* value)
{
    const unsigned dt = value->datatype;
    bool found = false;
    if (is_text_series(dt)) {
        // Bytes are read as unsigned, else a byte above 127 would give a negative bit number.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(string_at(value));
        const int64_t n = string_length(value);
        // Starts true and falls at the first byte that is no member, so an empty text is found in
        // any bitset.
        found = true;
        for (int64_t i = 0; i < n && found; i++)
            found = bitset_bit(bitset, p[i]);
    } else if (dt == DT_CHAR) {
        found = bitset_bit(bitset, static_cast<uint32_t>(value->w0.half.low));
    } else if (dt == DT_INTEGER) {
        // An integer! outside 0 to 255 is an error here, not a miss. A char! goes to the
        // membership test without this check.
        if (value->w0.integer < 0 || value->w0.integer > 255)
            invalid_argument(Z, value);
        found = bitset_bit(bitset, value->w0.integer);
    } else {
        invalid_argument(Z, value);
    }
    tvalue r{};
    if (found) {
        r.datatype = DT_LOGIC;
        r.w0.half.low = 1;
    }
    return r;
}

// FIND of a bitset in a string series: the series at the first byte whose
// bit is set, scanning as the direction says, or none!.
tvalue find_bitset_in_string(const tvalue* series, const tvalue* bitset, bool last, bool reverse)
{
    const string_instance* s = string_of(series);
    const int64_t length = s->tail - s->head;
    // Only the lower end is mended. A position beyond the tail needs no care: the forward and last
    // loops then run zero times, and the reverse loop starts at the last byte.
    int64_t p = cell_position(series);
    if (p < 0)
        p = 0;
    const auto member = [&](int64_t i) {
        return bitset_bit(bitset, static_cast<unsigned char>(s->bytes[s->head + i]));
    };
    int64_t hit = -1;
    if (reverse) {
        // The byte at the position itself is tested first. With 5 bytes, position 2 tests 2, 1, 0,
        // and position 5 (the tail) starts at 4.
        for (int64_t i = (p < length ? p : length - 1); i >= 0 && hit < 0; i--)
            if (member(i))
                hit = i;
    } else if (last) {
        // Runs from the end down to the position and no further, so a member that lies before the
        // position is not reported.
        for (int64_t i = length - 1; i >= p && hit < 0; i--)
            if (member(i))
                hit = i;
    } else {
        for (int64_t i = p; i < length && hit < 0; i++)
            if (member(i))
                hit = i;
    }
    if (hit < 0)
        return make_none();
    // The result is the same series on the same instance, with just its position moved to the hit.
    tvalue r = *series;
    r.w1.half.low = static_cast<int32_t>(hit);
    return r;
}

// The bits an INSERT into a bitset sets, checked before any is set.
void insert_bits(interpreter_state* Z, const tvalue* bitset, const tvalue* value)
{
    const int64_t count = bitset_bit_count(bitset);
    const unsigned dt = value->datatype;
    if (is_text_series(dt)) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(string_at(value));
        const int64_t n = string_length(value);
        // A first pass checks the whole text and a second sets the bits. In a single pass, a bad
        // byte late in the text would leave the bitset half changed.
        for (int64_t i = 0; i < n; i++)
            if (p[i] >= count)
                invalid_argument(Z, value);
        for (int64_t i = 0; i < n; i++)
            set_bit(bitset, p[i]);
        return;
    }
    // The char! goes through an unsigned type, so a large code cannot turn into a negative bit.
    // The range test below then serves both datatypes.
    int64_t bit = -1;
    if (dt == DT_CHAR)
        bit = static_cast<uint32_t>(value->w0.half.low);
    else if (dt == DT_INTEGER)
        bit = value->w0.integer;
    else
        invalid_argument(Z, value);
    if (bit < 0 || bit >= count)
        invalid_argument(Z, value);
    set_bit(bitset, bit);
}

// --- lists ---------------------------------------------------------------------------

bool list_empty(const list_instance* l) { return l->body->head->next == nullptr; }

// Nodes from a's current node to b's (negative when b's lies before).
int64_t list_distance(const list_instance* a, const list_instance* b)
{
    // Looks forward from a up to the null link, then starts again from a and looks back to the
    // head marker. With a on the second node and b on the fifth the result is 3; the other way
    // round it is -3. A node met in neither direction gives 0.
    int64_t n = 0;
    for (const list_link* link = a->current; link; link = link->next, n++)
        if (link == b->current)
            return n;
    n = 0;
    const list_link* head = head_marker(a->body);
    for (const list_link* link = a->current; link && link != head; link = link->prev, n--)
        if (link == b->current)
            return n;
    return 0;
}

// --- /part lengths -------------------------------------------------------------------

// The count a /part length gives from the series' position: an integer!, or
// a series of the same datatype on the same instance (a list on the same
// body). Anything else raises script/invalid-arg with the length.
int64_t part_count(interpreter_state* Z, const tvalue* series, const tvalue* length)
{
    // The integer goes back unchecked: it may be zero, negative or larger than the series, and
    // each caller must limit it.
    if (length->datatype == DT_INTEGER)
        return length->w0.integer;
    if (length->datatype == series->datatype) {
        // Two values of one list can be separate list instances, each with its own current node,
        // so the shared body is what shows that they belong together.
        if (series->datatype == DT_LIST) {
            if (list_of(length)->body == list_of(series)->body)
                return list_distance(list_of(series), list_of(length));
        } else if ((is_block_series(series->datatype) || is_text_series(series->datatype) ||
                    series->datatype == DT_BITSET) &&
                   cell_header(length) == cell_header(series)) {
            // Widened before the subtraction, so two 32-bit positions cannot overflow. A series at
            // 3 with a length series at 7 gives 4; swapped, they give -4.
            return int64_t{cell_position(length)} - cell_position(series);
        }
    }
    invalid_argument(Z, length);
}

// A copy of `c` bytes from the position of a byte series: c >= 0 takes up
// to c bytes, stopping at the tail; c < 0 the -c bytes before the position,
// or all from the head when fewer are there.
tvalue copy_bytes(interpreter_state* Z, const tvalue* value, int64_t c)
{
    string_instance* s = string_of(value);
    const int64_t length = s->tail - s->head;
    int64_t p = cell_position(value);
    // The position is held between head and tail, so that neither branch below can reach outside
    // the string.
    p = p < 0 ? 0 : p > length ? length : p;
    int64_t start, n;
    // With 10 bytes and position 4: c = 20 takes the 6 bytes up to the tail, c = -3 takes bytes 1
    // to 3, and c = -9 takes the 4 bytes from the head.
    if (c >= 0) {
        start = s->head + p;
        n = c < length - p ? c : length - p;
    } else {
        n = magnitude(c) < p ? magnitude(c) : p;
        start = s->head + p - n;
    }
    string_instance* copy = copy_string_range(Z, s, start, n);
    // The copy takes its source's datatype in the header as well as in the returned value, so the
    // copy of a binary! is a binary! again.
    copy->header.datatype = value->datatype;
    enter_new(Z, &copy->header);
    return string_value(copy, value->datatype);
}

// --- insertion -------------------------------------------------------------------------

// The count of INSERT and APPEND: 1, or the /dup count, which must be an
// integer!.
int64_t dup_count(interpreter_state* Z, tvalue* regs)
{
    // regs[3] is the /dup flag and regs[4] its count. A count below 1 is returned as it is; the
    // callers then insert nothing and raise no error.
    if (!given(&regs[3]))
        return 1;
    if (regs[4].datatype != DT_INTEGER)
        invalid_argument(Z, &regs[4]);
    return regs[4].w0.integer;
}

// What both INSERT and APPEND take as a target. DT_CODE is left out although is_text_series
// accepts it. A bitset! is not listed because only INSERT takes one, and op_insert admits it by
// its own test.
bool insertable(unsigned dt)
{
    return (is_text_series(dt) && dt != DT_CODE) || is_block_series(dt) || dt == DT_LIST || dt == DT_MAP;
}

// Lists, like blocks, take at most 2^31 - 1 values in one insertion: a
// larger count is refused before any node is made.
void check_list_count(interpreter_state* Z, const tvalue* value, bool only, int64_t count)
{
    // Dividing the limit avoids an overflowing product. For a block of 1000 values the limit is
    // 2147483, so a count of 2147484 is refused. With /only the block is one value, and an empty
    // block passes with any count.
    const int64_t run = !only && (value->datatype == DT_BLOCK || value->datatype == DT_PAREN) ? block_length(value) : 1;
    if (run > 0 && count > INT32_MAX / run)
        throw_error(Z, JUMP_TOO_BIG);
}

// INSERT and APPEND into a map both end here, since a map has no insertion place. The count is not
// passed on: a /dup count of 1 or more enters the block's contents once.
void append_to_map(interpreter_state* Z, const tvalue* series, const tvalue* value)
{
    if (value->datatype != DT_BLOCK)
        invalid_argument(Z, value);
    insert_map(Z, map_of(series), value);
}

}  // namespace

// Gives the text that find, select, insert and append work with when the series is a string. A
// text other than a tag! comes back as the same value on the same instance, so callers must not
// change what they get.
tvalue text_of_value(interpreter_state* Z, const tvalue* value)
{
    const unsigned dt = value->datatype;
    if (is_text_series(dt) && dt != DT_TAG)
        return *value;
    if (dt == DT_TAG || dt == DT_ISSUE) {
        // A tag keeps its brackets, an issue its #.
        string_instance* s = mold(Z, value);
        // The instance made by mold is marked string! before it is entered, so that header and
        // returned value agree.
        s->header.datatype = DT_STRING;
        enter_new(Z, &s->header);
        return string_value(s);
    }
    // These datatypes are converted as make string! does it; what is left after them goes through
    // zn_to_string.
    if (is_block_series(dt) || dt == DT_LIST || dt == DT_TYPESET || dt == DT_HANDLE) {
        tvalue text = make_none();
        zn_make(Z, &text, DT_STRING, value);
        return text;
    }
    return string_value(zn_to_string(Z, value));
}

// --- FIND ------------------------------------------------------------------------------

void op_find(interpreter_state* Z, tvalue* regs, tvalue* out)
{
    // A text in a text, forward (no /any, /last or /reverse), the commonest
    // find: the text is its own search text (text_of_value), searched as
    // below without the copies.
    if (is_text_series(regs[0].datatype) && is_text_series(regs[1].datatype) && regs[1].datatype != DT_TAG &&
        !given(&regs[4]) && !given(&regs[6]) && !given(&regs[7])) [[likely]] {
        // find_string moves the position of the cell it is given, so it works on a copy. On a miss
        // that copy is replaced by none!.
        tvalue found = regs[0];
        const bool hit = find_string(&found, &regs[1], given(&regs[3]), given(&regs[5]));
        found = hit ? found : make_none();
        // The copied cell brings its flags along from the register; a result leaves with none set.
        // The other natives here that compute a new result do the same.
        found.flags = 0;
        *out = found;
        return;
    }
    tvalue series = regs[0];
    const tvalue value = regs[1];
    // The registers after series and value hold the flags in this order. Where both last and
    // reverse are given, reverse wins in each branch below that looks at them.
    const bool only = given(&regs[2]), exact = given(&regs[3]), any = given(&regs[4]), match = given(&regs[5]),
               last = given(&regs[6]), reverse = given(&regs[7]);
    const unsigned dt = series.datatype;
    tvalue result = make_none();
    if (dt == DT_BITSET) {
        result = find_in_bitset(Z, &series, &value);
    } else if (is_text_series(dt)) {
        if (value.datatype == DT_BITSET) {
            result = find_bitset_in_string(&series, &value, last, reverse);
        } else {
            // Text searches compare with a text, so any other value is converted first: the
            // integer 12 is looked for as its text form.
            const tvalue text = text_of_value(Z, &value);
            bool found;
            if (reverse)
                found = any ? find_back_string_wild(&series, &text, exact) : find_back_string(&series, &text, exact);
            else if (last)
                found = any ? find_last_string_wild(&series, &text, exact) : find_last_string(&series, &text, exact);
            else
                found = any ? find_string_wild(&series, &text, exact, match)
                            : find_string(&series, &text, exact, match);
            if (found)
                result = series;
        }
    } else if (is_block_series(dt)) {
        // The block searches move the position inside `series` on a hit and report by their return
        // value. The list searches further down return the found value instead.
        bool found;
        if (reverse)
            found = find_back_block(Z, &series, &value, only, exact);
        else if (last)
            found = find_last_block(Z, &series, &value, only, exact);
        else
            found = find_block(Z, &series, &value, only, exact, match);
        if (found)
            result = series;
    } else if (dt == DT_LIST) {
        list_instance* l = list_of(&series);
        if (reverse)
            result = find_back_list(Z, l, &value, only, exact, false);
        else if (last)
            result = find_last_list(Z, l, &value, only, exact, false);
        else
            result = find_list(Z, l, &value, only, exact, false);
    } else if (dt == DT_TYPESET) {
        if (value.datatype != DT_DATATYPE)
            invalid_argument(Z, &value);
        // A typeset! answers with logic! true or false, so a missing datatype gives false and not
        // none!.
        result.datatype = DT_LOGIC;
        result.w0.half.low = (series.w0.bits & type_bit(static_cast<unsigned>(value.w0.half.low))) != 0;
    } else {
        invalid_argument(Z, &series);
    }
    result.flags = 0;
    *out = result;
}

// --- SELECT ----------------------------------------------------------------------------

void op_select(interpreter_state* Z, tvalue* regs, tvalue* out)
{
    // A map, looked up straight from the registers: what pick gives, as
    // below, without the copies and the second dispatch. An integer key is
    // its own map key.
    if (regs[0].datatype == DT_MAP) {
        // Points either at the register or at the local `converted`, which is therefore declared
        // outside the if and lives until the lookup is done.
        const tvalue* key = &regs[1];
        tvalue converted;
        if (key->datatype != DT_INTEGER) {
            converted = map_key(Z, key);
            key = &converted;
        }
        const map_slot* slot = find_map(Z, map_of(&regs[0]), key);
        // find_map returns a slot even on a miss, and the slot's none! key is what tells a miss.
        // The only, exact and last flags play no part for a map.
        tvalue result = slot->key.datatype == DT_NONE ? make_none() : slot->value;
        result.flags = 0;
        *out = result;
        return;
    }
    tvalue series = regs[0];
    const tvalue value = regs[1];
    const bool only = given(&regs[2]), exact = given(&regs[3]), last = given(&regs[4]);
    const unsigned dt = series.datatype;
    const unsigned vt = value.datatype;
    tvalue result = make_none();
    if (is_text_series(dt)) {
        const tvalue text = text_of_value(Z, &value);
        const int c = last ? select_last_string(&series, &text, exact) : select_string(&series, &text, exact);
        // A negative result means nothing was selected. Zero must count as a hit, because a NUL
        // byte is a valid character.
        if (c >= 0) {
            result.datatype = DT_CHAR;
            result.w0.half.low = c;
        }
    } else if (is_block_series(dt)) {
        // These calls overwrite the cell they are given with the selected value, so from here on
        // `series` no longer stands for the block.
        if (last)
            select_last_block(Z, &series, &value, only, exact);
        else
            select_block(Z, &series, &value, only, exact);
        result = series;
    } else if (dt == DT_LIST) {
        list_instance* l = list_of(&series);
        // The final argument asks for the place after the match, not the match itself. A match on
        // the last node leaves that place at the tail, and the result stays none!.
        const tvalue after = last ? find_last_list(Z, l, &value, only, exact, false, true)
                                  : find_list(Z, l, &value, only, exact, false, true);
        if (after.datatype == DT_LIST && !at_tail(list_of(&after)))
            result = node_of(list_of(&after)->current)->value;
    } else {
        // The remaining datatypes are picked from by key. First the key's datatype is checked: a
        // datatype missing from this table raises the error with the series, a key of the wrong
        // datatype raises it with the key.
        bool accepted;
        switch (dt) {
        case DT_BITSET:
            accepted = vt == DT_INTEGER || vt == DT_CHAR;
            break;
        case DT_MAP:
            accepted = true;
            break;
        case DT_CONTEXT:
        case DT_ERROR:
        case DT_PORT:
        case DT_COMPLEX:
        case DT_PAIR:
        case DT_TASK_ID:
        case DT_STRUCT:
            accepted = vt == DT_WORD;
            break;
        case DT_TIME:
        case DT_DATE:
            accepted = vt == DT_WORD || vt == DT_INTEGER || vt == DT_LOGIC;
            break;
        default:
            invalid_argument(Z, &series);
        }
        if (!accepted)
            invalid_argument(Z, &value);
        op_pick(Z, &series, &value, &result);
    }
    result.flags = 0;
    *out = result;
}

// --- COPY ------------------------------------------------------------------------------

// The next bytes of an open file port, up to `limit` of them, as a new
// binary!. A port that is not open, the end of the file or a failed read
// gives fewer (none at all).
static tvalue copy_file_port(interpreter_state* Z, const port_record* port, int64_t limit)
{
    // Gathered outside the VM's own strings, because the number of bytes is known only when
    // reading stops. One string is then made of the whole.
    std::string bytes;
    if (port->flags & PORT_OPEN) {
        char chunk[65536];
        // One read may return fewer bytes than asked for, so reading goes on until the limit is
        // reached. A limit of 100000 with full reads asks for 65536 and then 34464.
        while (static_cast<int64_t>(bytes.size()) < limit) {
            const int64_t want = limit - static_cast<int64_t>(bytes.size());
            const ssize_t got =
                read(port->descriptor, chunk, static_cast<size_t>(want < int64_t{sizeof chunk} ? want : sizeof chunk));
            // 0 is the end of the file and a negative value a failed read. Both end the loop, and
            // the bytes read before are still returned. Each read moves the descriptor on, so the
            // next COPY continues from there.
            if (got <= 0)
                break;
            bytes.append(chunk, static_cast<size_t>(got));
        }
    }
    string_instance* s = make_string(Z, bytes.data(), static_cast<int64_t>(bytes.size()));
    s->header.datatype = DT_BINARY;
    enter_new(Z, &s->header);
    return string_value(s, DT_BINARY);
}

// Registers: the value, the /part flag, its length, the shallow flag. A datatype with no branch
// below, such as integer!, comes back as the same value and not as an error.
void op_copy(interpreter_state* Z, tvalue* regs, tvalue* out)
{
    const tvalue value = regs[0];
    const bool part = given(&regs[1]);
    const tvalue length = regs[2];
    const bool shallow = given(&regs[3]);
    const unsigned dt = value.datatype;
    tvalue result = value;
    if ((is_text_series(dt) && dt != DT_CODE) || dt == DT_BITSET) {
        if (part) {
            result = copy_bytes(Z, &value, part_count(Z, &value, &length));
        } else {
            string_instance* copy = copy_string(Z, &value);
            copy->header.datatype = dt;
            enter_new(Z, &copy->header);
            result = string_value(copy, dt);
        }
    } else if (is_block_series(dt)) {
        // Without /part the count is the block's own length. A /part count may be any 64-bit
        // integer and is clamped, since copy_block takes 32 bits.
        const int64_t count = part ? part_count(Z, &value, &length) : block_length(&value);
        block_instance* copy = copy_block(Z, &value, clamp32(count), !shallow);
        copy->header.datatype = dt;
        result = block_value(copy, dt);
    } else if (dt == DT_LIST) {
        list_instance* l = list_of(&value);
        if (shallow) {
            list_instance* copy = make_list_instance(Z, l);
            enter_new(Z, &copy->header);
            result = list_value(copy);
        } else {
            const int64_t count = part ? part_count(Z, &value, &length) : list_length(l);
            result = list_value(copy_list(Z, l, count, true));
        }
    } else if (dt == DT_MAP) {
        result = map_value(copy_map(Z, map_of(&value), true));
    } else if (dt == DT_PORT && port_of(&value)->kind == PORT_FILE) {
        // Unlike /part of a series, a file port takes no negative or zero count and no second
        // series. Without /part one COPY reads at most 32767 bytes, so a longer file takes
        // several.
        if (part && (length.datatype != DT_INTEGER || length.w0.integer < 1))
            invalid_argument(Z, &length);
        result = copy_file_port(Z, port_of(&value), part ? length.w0.integer : 32767);
    }
    result.flags = 0;
    *out = result;
}

// --- INSERT and APPEND ----------------------------------------------------------------------

void op_insert(interpreter_state* Z, tvalue* regs, tvalue* out)
{
    const tvalue series = regs[0];
    const tvalue value = regs[1];
    const bool only = given(&regs[2]);
    const unsigned dt = series.datatype;
    // The order matters: datatype, owner and count are all checked before anything is changed, so
    // each of these errors leaves the series as it was.
    if (!insertable(dt) && dt != DT_BITSET)
        invalid_argument(Z, &series);
    check_owner(Z, &series);
    const int64_t count = dup_count(Z, regs);
    // With a count of 0 or less nothing is inserted and the value is not looked at, so even an
    // unsuitable value raises no error. The series is still returned.
    if (count >= 1) {
        if (is_text_series(dt)) {
            const tvalue text = text_of_value(Z, &value);
            insert_string(Z, &series, &text, count);
        } else if (dt == DT_BITSET) {
            insert_bits(Z, &series, &value);
        } else if (is_block_series(dt)) {
            block_instance* b = block_of(&series);
            const int32_t p = cell_position(&series);
            // Several values share one block, so a value can keep a position beyond the tail after
            // the block was shortened through another. Inserting there raises an error instead of
            // leaving a gap.
            if (p < 0 || p > b->tail - b->head)
                out_of_range(Z);
            insert_block(Z, b, p, &value, only, clamp32(count));
        } else if (dt == DT_LIST) {
            check_list_count(Z, &value, only, count);
            insert_list(Z, list_of(&series), &value, only, count);
        } else {
            append_to_map(Z, &series, &value);
        }
    }
    *out = series;
}

namespace {
void append_other(interpreter_state* Z, tvalue* regs, tvalue* out);
}

void op_append(interpreter_state* Z, tvalue* regs, tvalue* out)
{
    // One value without /dup to a block series, the commonest append, with
    // the checks of the general path in their order; the rest out of line,
    // so that this one saves no registers.
    if (is_block_series(regs[0].datatype) && !given(&regs[3])) [[likely]] {
        check_owner(Z, &regs[0]);
        block_instance* b = block_of(&regs[0]);
        // insert_block counts positions from the head, so tail - head is the tail, whatever
        // position the value has: head 2 and tail 7 give 5.
        insert_block(Z, b, b->tail - b->head, &regs[1], given(&regs[2]), 1);
        *out = regs[0];
        return;
    }
    append_other(Z, regs, out);
}

namespace {

// Must stay noinline: folded back into op_append, its many locals would bring back the cost that
// the split avoids. It handles texts, lists, maps and every append with /dup.
[[gnu::noinline]] void append_other(interpreter_state* Z, tvalue* regs, tvalue* out)
{
    // One value without /dup: a text to a text (its own text, text_of_value),
    // with the checks of the general path below in their order.
    const unsigned st = regs[0].datatype;
    // A DT_CODE target falls through to the general path, where `insertable` refuses it.
    if (!given(&regs[3]) && is_text_series(st) && st != DT_CODE) [[likely]] {
        const unsigned vt = regs[1].datatype;
        if (is_text_series(vt) && vt != DT_TAG) {
            check_owner(Z, &regs[0]);
            append_string_dup(Z, string_of(&regs[0]), string_at(&regs[1]), string_length(&regs[1]), 1);
            *out = regs[0];
            return;
        }
    }
    const tvalue series = regs[0];
    const tvalue value = regs[1];
    const bool only = given(&regs[2]);
    const bool dup = given(&regs[3]);
    const unsigned dt = series.datatype;
    // `insertable` does not list bitset!, so APPEND to a bitset raises an error where INSERT
    // works.
    if (!insertable(dt))
        invalid_argument(Z, &series);
    check_owner(Z, &series);
    const int64_t count = dup_count(Z, regs);
    if (count >= 1) {
        if (is_text_series(dt)) {
            string_instance* s = string_of(&series);
            // A vector is appended as the raw bytes of its elements, not as text: 3 elements of 4
            // bytes add 12 bytes. The size is widened to 64 bits before the product, and a vector
            // without data adds nothing.
            if (value.datatype == DT_VECTOR) {
                const vector_instance* v = vector_of(&value);
                if (v->data)
                    append_string_dup(Z, s, static_cast<const char*>(v->data), int64_t{v->t_size} * v->length,
                                      count);
            } else {
                const tvalue text = text_of_value(Z, &value);
                append_string_dup(Z, s, string_at(&text), string_length(&text), count);
            }
        } else if (is_block_series(dt)) {
            block_instance* b = block_of(&series);
            insert_block(Z, b, b->tail - b->head, &value, only, clamp32(count));
        } else if (dt == DT_LIST) {
            // Checked before the current node is moved, so that a refused count leaves the list
            // where it stood.
            check_list_count(Z, &value, only, count);
            list_instance* l = list_of(&series);
            // insert_list works at the list's current node, so the list is sent to its tail for
            // the call and then put back. One case is not put back: a list that stood at its tail,
            // appended to without /dup, stays where insert_list leaves it.
            list_link* const saved = l->current;
            const bool was_at_tail = at_tail(l);
            l->current = tail_marker(l->body);
            insert_list(Z, l, &value, only, count);
            if (dup || !was_at_tail)
                l->current = saved;
        } else {
            append_to_map(Z, &series, &value);
        }
    }
    *out = series;
}

}  // namespace

// --- REMOVE and CLEAR -----------------------------------------------------------------------

void op_remove(interpreter_state* Z, tvalue* regs, tvalue* out)
{
    // Registers: the series, the /part flag, its length, the /last flag and the /free flag. They
    // are copied first because `out` may be the same register as regs[0].
    const tvalue series = regs[0];
    const bool part = given(&regs[1]);
    const tvalue length = regs[2];
    const bool last = given(&regs[3]);
    const bool free_values = given(&regs[4]);
    const unsigned dt = series.datatype;
    const bool bytes = is_text_series(dt) && dt != DT_CODE;
    if (!bytes && !is_block_series(dt) && dt != DT_LIST)
        invalid_argument(Z, &series);
    check_owner(Z, &series);
    int64_t count = 1;
    if (part) {
        if (length.datatype == DT_INTEGER) {
            count = length.w0.integer;
        } else {
            if (length.datatype != dt)
                invalid_argument(Z, &series);
            // As in part_count, lists are compared by body and other series by instance. A length
            // taken from another series says nothing about this one.
            const bool same = dt == DT_LIST ? list_of(&length)->body == list_of(&series)->body
                                            : cell_header(&length) == cell_header(&series);
            if (!same)
                invalid_argument(Z, &length);
            // With /last a length series counts by its own length, not by its distance from the
            // series, because removal is then measured from the tail.
            if (last)
                count = dt == DT_LIST ? list_length(list_of(&length))
                        : bytes       ? string_length(&length)
                                      : block_length(&length);
            else
                count = part_count(Z, &series, &length);
        }
    }
    *out = series;
    // The result is already stored, so this and every return below can simply stop: the caller
    // gets the series back.
    if (count == 0)
        return;

    if (dt == DT_LIST) {
        list_instance* l = list_of(&series);
        list_body* body = l->body;
        if (list_empty(l))
            return;
        // A negative count removes nodes before the current one. The walk stops at the head
        // marker, and k counts the nodes really passed. From the fourth node, -2 removes the
        // second and third, while -9 removes the first three.
        if (count < 0) {
            if (last || l->current == body->head)
                return;
            list_link* start = l->current;
            int64_t k = 0;
            const list_link* head = head_marker(body);
            while (k < magnitude(count) && start->prev != head) {
                start = start->prev;
                k++;
            }
            remove_list(Z, l, start, k, free_values);
            return;
        }
        if (at_tail(l))
            return;
        // Steps back from the tail marker over at most `count` nodes, then removes exactly the k
        // nodes passed. The list's current node has no part in choosing them.
        if (last) {
            list_link* start = tail_marker(body);
            int64_t k = 0;
            while (k < count && start->prev != head_marker(body)) {
                start = start->prev;
                k++;
            }
            remove_list(Z, l, start, k, free_values);
        } else {
            remove_list(Z, l, l->current, count, free_values);
        }
        return;
    }

    // Measured from head to tail, not from the position, since both the range checks and /last
    // need the whole length.
    const int64_t total = bytes ? string_of(&series)->tail - string_of(&series)->head
                                : int64_t{block_of(&series)->tail} - block_of(&series)->head;
    int64_t p = cell_position(&series);
    if (total == 0 || p < 0 || p > total)
        return;
    if (last) {
        if (count < 0)
            return;  // the start would lie beyond the tail
        // The start follows from the tail: with 10 values and a count of 3 it is 7. A count of 15
        // is cut to all 10 from the head.
        p = total - count;
        if (count > total) {
            p = 0;
            count = total;
        }
    } else if (count < 0 && p == 0) {
        return;
    }
    // At the tail nothing follows to be removed, but a negative count still has values before it
    // and goes on.
    if (p >= total && count > 0)
        return;
    if (p > total)
        return;
    // The start goes into a copy of the cell, so the series already stored in `out` keeps its own
    // position.
    tvalue at = series;
    at.w1.half.low = static_cast<int32_t>(p);
    if (bytes)
        remove_string(Z, &at, clamp32(count));
    else
        remove_block(Z, &at, clamp32(count), free_values);
}

// Removes from the position to the tail; what lies before the position stays. A map has no
// position and is emptied whole. The series is returned at the position it had.
void op_clear(interpreter_state* Z, tvalue* regs, tvalue* out)
{
    const tvalue series = regs[0];
    const bool free_values = given(&regs[1]);
    const unsigned dt = series.datatype;
    const bool bytes = is_text_series(dt) && dt != DT_CODE;
    if (!bytes && !is_block_series(dt) && dt != DT_LIST && dt != DT_MAP)
        invalid_argument(Z, &series);
    check_owner(Z, &series);
    if (bytes) {
        const int64_t n = string_length(&series);
        // At the tail there is nothing to clear, so the removal call is skipped; the block and
        // list branches do likewise.
        if (n > 0)
            remove_string(Z, &series, n);
    } else if (is_block_series(dt)) {
        const int32_t n = block_length(&series);
        if (n > 0)
            remove_block(Z, &series, n, free_values);
    } else if (dt == DT_LIST) {
        list_instance* l = list_of(&series);
        if (!at_tail(l))
            remove_list(Z, l, l->current, list_length(l), free_values);
    } else {
        // The datatype check at the top leaves only maps for this branch. A datatype added to that
        // check needs a branch of its own before this one.
        clear_map(Z, map_of(&series));
    }
    *out = series;
}

// --- dispatch ----------------------------------------------------------------------------

bool is_series_opcode(uint16_t opcode)
{
    // The range test rests on the order of the opcode enumeration: an opcode placed between SELECT
    // and CLEAR counts as a series opcode and then needs a body in series_op_body.
    return opcode == FIND || opcode == PICK || (opcode >= SELECT && opcode <= CLEAR);
}

// An opcode without a body does nothing here: no register is written and no error is raised.
void run_series_op(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    if (const series_body body = series_op_body(in.opcode))
        body(Z, base, in);
}

namespace {

// One body per opcode, so the dispatch loop calls the native itself, with
// no second choice by opcode on the way.
void run_pick(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    // Register op1 holds the aggregate and then receives the result, so the aggregate is gone from
    // it after the call. The key comes from op3.
    tvalue* f = &base[in.op1];
    op_pick(Z, f, &base[in.op3], f);
}

void run_poke(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    // Aggregate, index and data, then the /free flag (none! after a
    // set-path).
    tvalue* f = &base[in.op1];
    op_poke_at(Z, f, &base[in.op2], &base[in.op3], &base[in.op3 + 1], f);
}

// A select of a map, the commonest select, in the body itself, an integer
// key (its own map key) first: op_select gives the same.
void run_select(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    tvalue* f = &base[in.op1];
    // select_common stores the result itself when it returns true. Otherwise a map is looked up
    // with a converted key, and every other datatype goes to op_select.
    if (select_common(&f[0], &f[1], f)) [[likely]]
        return;
    if (f[0].datatype == DT_MAP) {
        const tvalue key = map_key(Z, &f[1]);
        tvalue result = find_map(Z, map_of(&f[0]), &key)->value;  // none! in the shared empty slot
        result.flags = 0;
        *f = result;
        return;
    }
    op_select(Z, f, f);
}

// Gives `op` the same register block as input and output. An op used here must therefore have read
// every operand it needs before it writes *out. As a template argument, `op` is called directly
// and not through a pointer.
template <void (*op)(interpreter_state*, tvalue*, tvalue*)>
void run_in_place(interpreter_state* Z, tvalue* base, const vm_instruction& in)
{
    tvalue* f = &base[in.op1];
    op(Z, f, f);
}

}  // namespace

// The dispatch table: the body for a series opcode, or nullptr for any other opcode, which the
// caller must test for before calling.
series_body series_op_body(uint16_t opcode)
{
    switch (opcode) {
    case PICK:
        return run_pick;
    case POKE:
        return run_poke;
    case FIND:
        return run_in_place<op_find>;
    case SELECT:
        return run_select;
    case COPY:
        return run_in_place<op_copy>;
    case INSERT:
        return run_in_place<op_insert>;
    case APPEND:
        return run_in_place<op_append>;
    case REMOVE:
        return run_in_place<op_remove>;
    case CLEAR:
        return run_in_place<op_clear>;
    default:
        return nullptr;
    }
}

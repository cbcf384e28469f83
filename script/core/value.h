// The value cell, the datatype numbers and the heap instance header.
//
// Every Zarn value is one 24-byte cell. Small values live inside it; every
// other value is a heap record that starts with an instance_header, and the
// cell points at that header.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "series positions and symbol fields assume a little-endian layout");

// Datatype numbers. The numbers appear in the boot texts and in compiled
// code, so they never change.
enum datatype_number : uint16_t {
    DT_NONE = 0,
    DT_UNSET = 1,
    DT_LOGIC = 2,
    DT_INTEGER = 3,
    DT_REAL = 4,
    DT_PERCENT = 5,
    DT_COMPLEX = 6,
    DT_MONEY = 7,  // reserved
    DT_CHAR = 8,
    DT_PAIR = 9,
    DT_RANGE = 10,
    DT_TIME = 11,
    DT_COORD = 12,  // reserved
    DT_DATE = 13,
    DT_STRING = 14,
    DT_LIT_STRING = 15,
    DT_BINARY = 16,
    DT_CODE = 17,
    DT_FILE = 18,
    DT_EMAIL = 19,
    DT_URL = 20,
    DT_TAG = 21,
    DT_ISSUE = 22,
    DT_BITSET = 23,
    DT_TUPLE = 24,
    DT_UNICODE = 25,  // reserved
    DT_VECTOR = 26,
    DT_IMAGE = 27,
    DT_BLOCK = 28,
    DT_SET_BLOCK = 29,  // reserved
    DT_GET_BLOCK = 30,  // reserved
    DT_LIST = 31,
    DT_PAREN = 32,
    DT_SET_PAREN = 33,  // reserved
    DT_GET_PAREN = 34,  // reserved
    DT_LIT_PAREN = 35,  // reserved
    DT_PATH = 36,
    DT_SET_PATH = 37,
    DT_GET_PATH = 38,
    DT_LIT_PATH = 39,
    DT_MAP = 40,
    DT_DATATYPE = 41,
    DT_KWATZ = 42,
    DT_TYPESET = 43,
    DT_WORD = 44,
    DT_SET_WORD = 45,
    DT_GET_WORD = 46,
    DT_LIT_WORD = 47,
    DT_REFINEMENT = 48,
    DT_OPERATOR = 49,
    DT_FUNCTION = 50,
    DT_ROUTINE = 51,
    DT_JIT = 52,  // reserved
    DT_CALLBACK = 53,
    DT_CONTEXT = 54,
    DT_ERROR = 55,
    DT_TASK = 56,
    DT_TASK_ID = 57,
    DT_PORT = 58,
    DT_HANDLE = 59,
    DT_STRUCT = 60,
    DT_LIBRARY = 61,
    DT_NODE = 62,
    DT_COMMENT = 63,
    DT_EVENT = 64,  // reserved
};

inline constexpr int DATATYPE_COUNT = 65;

// Internal cell and token codes. Bit 15 is set, so none of them is ever the
// datatype of a value a script can hold.
enum internal_code : uint16_t {
    NEST_BLOCK = 0x8046,
    NEST_PAREN = 0x8047,
    NEST_STRING = 0x8048,
    NEST_PATH = 0x8049,
    NEST_GET_PATH = 0x804A,
    NEST_LIT_PATH = 0x804B,
    NEST_BINARY = 0x804C,
    NEST_MAP = 0x804D,
    NEST_TASK_ID = 0x804F,
    TEMP_ARG = 0x805A,
    LOCAL_SET_WORD = 0x805C,
    LOCAL_WORD = 0x805D,
    LOCAL_OPERATOR = 0x805E,
    LOCAL_FUNCTION = 0x805F,
    LOCAL_ROUTINE = 0x8060,
};

inline constexpr uint16_t INTERNAL_CODE_BIT = 0x8000;

// Groups of datatypes as 64-bit masks: bit n stands for datatype n.
constexpr uint64_t type_bit(unsigned n) { return n < 64 ? uint64_t{1} << n : 0; }

inline constexpr uint64_t STRING_SERIES_MASK =
    type_bit(DT_STRING) | type_bit(DT_BINARY) | type_bit(DT_CODE) | type_bit(DT_FILE) |
    type_bit(DT_EMAIL) | type_bit(DT_URL) | type_bit(DT_TAG) | type_bit(DT_BITSET) |
    type_bit(DT_KWATZ) | type_bit(DT_COMMENT);

inline constexpr uint64_t BLOCK_SERIES_MASK =
    type_bit(DT_BLOCK) | type_bit(DT_PAREN) | type_bit(DT_PATH) | type_bit(DT_SET_PATH) |
    type_bit(DT_GET_PATH) | type_bit(DT_LIT_PATH);

// The reserved set-paren!, get-paren! and lit-paren! numbers, which binding
// treats as block series although nothing makes them.
inline constexpr uint64_t RESERVED_PAREN_MASK =
    type_bit(DT_SET_PAREN) | type_bit(DT_GET_PAREN) | type_bit(DT_LIT_PAREN);

inline constexpr uint64_t WORD_LIKE_MASK =
    type_bit(DT_ISSUE) | type_bit(DT_WORD) | type_bit(DT_SET_WORD) | type_bit(DT_GET_WORD) |
    type_bit(DT_LIT_WORD) | type_bit(DT_REFINEMENT);

inline constexpr uint64_t HEAP_MASK =
    STRING_SERIES_MASK | BLOCK_SERIES_MASK | type_bit(DT_VECTOR) | type_bit(DT_IMAGE) |
    type_bit(DT_LIST) | type_bit(DT_MAP) | type_bit(DT_OPERATOR) | type_bit(DT_FUNCTION) |
    type_bit(DT_ROUTINE) | type_bit(DT_CALLBACK) | type_bit(DT_CONTEXT) | type_bit(DT_ERROR) |
    type_bit(DT_TASK) | type_bit(DT_PORT) | type_bit(DT_HANDLE) | type_bit(DT_STRUCT) |
    type_bit(DT_LIBRARY) | type_bit(DT_NODE);

// Containers whose content the retain walk descends into.
inline constexpr uint64_t CONTAINER_MASK = BLOCK_SERIES_MASK | type_bit(DT_LIST) | type_bit(DT_MAP);

// Internal codes (bit 15 set) fall outside every group.
constexpr bool is_heap(unsigned dt) { return (HEAP_MASK & type_bit(dt)) != 0; }
constexpr bool is_string_series(unsigned dt) { return (STRING_SERIES_MASK & type_bit(dt)) != 0; }
constexpr bool is_block_series(unsigned dt) { return (BLOCK_SERIES_MASK & type_bit(dt)) != 0; }
constexpr bool is_word_like(unsigned dt) { return (WORD_LIKE_MASK & type_bit(dt)) != 0; }
constexpr bool is_container(unsigned dt) { return (CONTAINER_MASK & type_bit(dt)) != 0; }

struct instance_header;

// One payload word. Which member is meaningful depends on the datatype.
union cell_word {
    int64_t integer;
    uint64_t bits;
    double real;
    void* pointer;
    instance_header* header;
    struct {
        int32_t low;  // series position, symbol, char code, logic, datatype number
        int32_t high;
    } half;
};
static_assert(sizeof(cell_word) == 8);

// The value cell. A copy is a copy of all 24 bytes, flags and slot included.
struct tvalue {
    cell_word w0;       // the value, or a pointer to its heap record
    cell_word w1;       // second half of a two-part value; a series keeps its position in w1.half.low
    uint16_t datatype;  // 0..64, or an internal code with bit 15 set
    uint16_t flags;     // non-zero: a new line comes before this value inside a block
    int32_t slot;       // read only when the cell is the start of an instance header
};

static_assert(sizeof(tvalue) == 24);
static_assert(offsetof(tvalue, w0) == 0);
static_assert(offsetof(tvalue, w1) == 8);
static_assert(offsetof(tvalue, datatype) == 16);
static_assert(offsetof(tvalue, flags) == 18);
static_assert(offsetof(tvalue, slot) == 20);

// The start of every heap record. Its first five fields form a valid cell
// that refers to the record itself, so a constructor's result can be stored
// as a cell as it stands.
//
// `holders` counts the owning places (word slots, cells of retained
// containers, record fields) that will release the record. A record that is
// still in the journal (slot >= 0) has 0. When the count is above 1 a
// release only lowers it; the last release frees the record. This keeps a
// value that two holders share from being freed twice.
struct instance_header {
    instance_header* self;  // the record's own address
    int64_t position;       // always 0
    uint16_t datatype;      // given by the record's maker
    uint16_t flags;         // always 0
    int32_t slot;           // index in the state's new-value journal, or -1 once retained
    int64_t task_id;        // the task that made the record; only it may change the record
    int32_t holders;        // owning holds; see above
    int32_t marks;          // MARK_* bits of the memory discipline (memory.h); 0 when made
};

static_assert(offsetof(instance_header, self) == offsetof(tvalue, w0));
static_assert(offsetof(instance_header, position) == offsetof(tvalue, w1));
static_assert(offsetof(instance_header, datatype) == offsetof(tvalue, datatype));
static_assert(offsetof(instance_header, flags) == offsetof(tvalue, flags));
static_assert(offsetof(instance_header, slot) == offsetof(tvalue, slot));
static_assert(offsetof(instance_header, task_id) == 24);
static_assert(sizeof(instance_header) == 40);

// Writes the header of a freshly allocated record: self, position 0, the
// datatype, flags 0, not in the journal yet (slot -1 until someone enters it),
// the making task, no holders.
inline void init_header(instance_header* h, uint16_t datatype, int64_t task_id)
{
    h->self = h;
    h->position = 0;
    h->datatype = datatype;
    h->flags = 0;
    h->slot = -1;
    h->task_id = task_id;
    h->holders = 0;
    h->marks = 0;
}

// The cell formed by a record's header (position 0, flags 0).
inline tvalue header_cell(const instance_header* h)
{
    tvalue v;
    std::memcpy(&v, h, sizeof v);
    return v;
}

// The heap record a cell refers to. Only meaningful for heap datatypes.
inline instance_header* cell_header(const tvalue* v) { return v->w0.header; }

// Series position of a string or block series value.
inline int32_t cell_position(const tvalue* v) { return v->w1.half.low; }

inline tvalue make_none()
{
    tvalue v{};
    v.datatype = DT_NONE;
    return v;
}

inline tvalue make_unset()
{
    tvalue v{};
    v.datatype = DT_UNSET;
    return v;
}

inline tvalue make_integer(int64_t i)
{
    tvalue v{};
    v.datatype = DT_INTEGER;
    v.w0.integer = i;
    return v;
}

// The 65 datatype names, indexed by number. Datatype 42 is spelled
// "kwatz!" here, although its word is KWATZ!.
extern const char* const dt_names[DATATYPE_COUNT];

// Bounds-checked name lookup: "unknown!" for a number outside 0..64.
const char* dt_name(unsigned datatype);

// The boot text that defines a word for every datatype that has one, except
// datatype! itself: "none!:\tmake datatype!\t0 unset!:\tmake datatype!\t1 ...".
// Built once; the text lives for the whole program.
const char* make_datatypes();

// Whether a datatype number has a word (reserved numbers have none).
bool datatype_has_word(unsigned datatype);

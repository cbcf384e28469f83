// Letting go of several holds at once (release_values) ends each record as
// letting go of them one by one (release_value) does: freed when nothing
// else refers to it; back in the journal, deferred, when a live register, a
// running record or a fresh container still may; still held when another
// hold is left. So does a batch whose table finds no memory (a compile
// that unwinds lets go of its copies so, where no jump can be taken).
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "script/core/memory.h"
#include "tests/core/fixture.h"

// While `no_room` is set, the next C++ allocation of this test program
// fails (and clears it).
namespace {
bool no_room = false;
}

void* operator new(std::size_t size)
{
    const bool refused = no_room;
    no_room = false;
    void* p = refused ? nullptr : std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

enum class end { freed, deferred, held };

struct release_case {
    const char* what;
    end expected;
};

// Each case's record is a block of no cells, retained once unless the case
// says otherwise; `place` puts the case's situation in the state.
const release_case cases[] = {
    {"nothing refers to it", end::freed},
    {"a live register", end::deferred},
    {"a register above the live ones", end::freed},
    {"the running block", end::deferred},
    {"a block record's block", end::deferred},
    {"a loop's body", end::deferred},
    {"a second hold", end::held},
    {"a fresh container refers to it", end::deferred},
    {"still fresh", end::freed},
    {"let go of twice, held twice", end::freed},
};

struct situation {
    std::vector<instance_header*> batch;  // in release order
    std::vector<instance_header*> records;  // one per case
};

situation place(interpreter_state* Z)
{
    situation s;
    for (const release_case& c : cases) {
        block_instance* b = make_block(Z, 0);
        instance_header* h = &b->header;
        const std::string what = c.what;
        if (what == "still fresh") {
            enter_new(Z, h);
        } else {
            h->holders = 1;
        }
        if (what == "a live register")
            Z->stack[5] = header_cell(h);
        if (what == "a register above the live ones")
            Z->stack[Z->top + 3] = header_cell(h);
        if (what == "the running block")
            Z->B = b;
        if (what == "a block record's block")
            Z->bi[push_bi(Z)].B = b;
        if (what == "a loop's body")
            Z->wi[push_wi(Z)].body = b;
        if (what == "a second hold" || what == "let go of twice, held twice")
            h->holders = 2;
        if (what == "a fresh container refers to it")
            h->marks += MARK_FRESH_UNIT;
        s.records.push_back(h);
        s.batch.push_back(h);
        if (what == "let go of twice, held twice")
            s.batch.push_back(h);
    }
    return s;
}

// The end of each case's record, read from the journal and the header of
// every record that is not freed; the freed ones are told by what is left.
std::vector<end> ends(interpreter_state* Z, const situation& s, uint64_t bytes_before)
{
    std::vector<end> out;
    uint64_t freed = 0;
    for (size_t i = 0; i < s.records.size(); i++) {
        if (cases[i].expected == end::freed) {
            out.push_back(end::freed);
            freed += sizeof(block_instance);
            continue;
        }
        const instance_header* h = s.records[i];
        const bool journalled = h->slot >= 0 && Z->new_values[h->slot] == h;
        out.push_back(journalled && (h->marks & MARK_DEFERRED) ? end::deferred
                      : h->slot < 0 && h->holders == 1     ? end::held
                                                           : end::freed);
    }
    EXPECT_EQ(Z->G->bytes, bytes_before - freed) << "the records freed are exactly the ones expected";
    return out;
}

void clear_situation(interpreter_state* Z)
{
    Z->B = nullptr;
    Z->top_of_bi = Z->top_of_wi = -1;
    for (int i = 0; i < 16; i++)
        Z->stack[i] = tvalue{};
}

}  // namespace

TEST(ReleaseBatch, EveryRecordEndsAsWhenLetGoOfOneByOne)
{
    std::vector<end> want;
    for (const release_case& c : cases)
        want.push_back(c.expected);
    enum class way { one_by_one, together, together_without_room };
    for (const way w : {way::one_by_one, way::together, way::together_without_room}) {
        SCOPED_TRACE(w == way::one_by_one ? "release_value one by one"
                     : w == way::together ? "release_values"
                                          : "release_values with no memory for its table");
        test_state t;
        interpreter_state* Z = t.Z;
        Z->top = 7;  // registers 0..7 are live
        const situation s = place(Z);
        const uint64_t before = Z->G->bytes;
        if (w != way::one_by_one) {
            no_room = w == way::together_without_room;
            release_values(Z, s.batch.data(), s.batch.size(), HOLDER_BLOCK);
            no_room = false;
        } else {
            for (instance_header* h : s.batch) {
                const tvalue v = header_cell(h);
                release_value(Z, &v, HOLDER_BLOCK);
            }
        }
        EXPECT_EQ(ends(Z, s, before), want);
        clear_situation(Z);
        for (size_t i = 0; i < s.records.size(); i++)
            if (cases[i].expected == end::held) {
                const tvalue v = header_cell(s.records[i]);
                release_value(Z, &v, HOLDER_BLOCK);
            }
    }
}

// A closing state frees every record at once: nothing refers to anything.
TEST(ReleaseBatch, AClosingStateFreesThemAll)
{
    test_state t;
    interpreter_state* Z = t.Z;
    Z->top = 7;
    block_instance* b = make_block(Z, 0);
    block_instance* c = make_block(Z, 0);
    b->header.holders = c->header.holders = 1;
    Z->stack[2] = header_cell(&b->header);
    Z->B = c;
    const uint64_t before = Z->G->bytes;
    Z->closing = 1;
    instance_header* batch[] = {&b->header, &c->header};
    release_values(Z, batch, 2, HOLDER_BLOCK);
    EXPECT_EQ(Z->G->bytes, before - 2 * sizeof(block_instance));
    Z->closing = 0;
    clear_situation(Z);
}

// Maps: sizes, slot order through growth and removal, key conversion and
// identity, copying, and ownership of the values.
#include "script/core/map.h"

#include <gtest/gtest.h>

#include "script/core/memory.h"
#include "tests/core/containers_fixture.h"

namespace {

// A fresh map, entered in the journal.
map_instance* fresh_map(interpreter_state* Z, int64_t n)
{
    map_instance* m = make_map(Z, n);
    enter_new(Z, &m->header);
    return m;
}

// The keys in slot order, as texts (words by spelling, integers in decimal).
std::vector<std::string> key_order(symbols_state& s, map_instance* m)
{
    std::vector<std::string> out;
    block_instance* b = to_block_map(s.Z, m);
    for (int32_t i = b->head; i < b->tail; i += 2) {
        const tvalue& k = b->cells[i];
        if (k.datatype == DT_WORD)
            out.emplace_back(symbol_text(s.Z, word_spelling(&k)), word_length(&k));
        else if (k.datatype == DT_INTEGER)
            out.push_back(std::to_string(k.w0.integer));
        else if (is_string_series(k.datatype))
            out.push_back(s.text(&k));
        else
            out.push_back("?");
    }
    return out;
}

const tvalue* value_at(interpreter_state* Z, map_instance* m, const tvalue& key)
{
    const map_slot* slot = find_map(Z, m, &key);
    return slot->key.datatype == DT_NONE ? nullptr : &slot->value;
}

TEST(Map, MakeSizes)
{
    const std::pair<int64_t, uint32_t> rows[] = {{0, 256}, {1, 4}, {2, 4}, {3, 4}, {-7, 4}, {4, 4}, {10, 10}};
    symbols_state s;
    for (const auto& [n, slots] : rows) {
        map_instance* m = make_map(s.Z, n);
        EXPECT_EQ(m->hash_size, slots) << n;
        EXPECT_EQ(m->in_use, 0u);
        free_map(s.Z, m);
    }
}

// The slot order that to_block_map shows, step by step. The words' home
// slots in 8 slots: a 5, b 6, c 7, beta 4, delta 4, gamma 3, h 4; in 16
// slots gamma 11, delta 12, h 12, b 6, c 7.
TEST(Map, SlotOrderThroughInsertsRemovesAndGrowth)
{
    symbols_state s;
    interpreter_state* Z = s.Z;
    map_instance* m = fresh_map(Z, 8);
    auto set = [&](const char* key, int64_t v) {
        const tvalue k = s.word(key);
        const tvalue value = integer(v);
        poke_map(Z, m, &k, &value);
    };
    auto remove = [&](const char* key) {
        const tvalue k = s.word(key);
        const tvalue none = make_none();
        poke_map(Z, m, &k, &none);
    };
    using names = std::vector<std::string>;
    const tvalue pairs = s.block({s.word("a"), integer(1), s.word("b"), integer(2), s.word("c"), integer(3),
                                  s.word("beta"), integer(4)});
    insert_map(Z, m, &pairs);
    EXPECT_EQ(key_order(s, m), (names{"beta", "a", "b", "c"}));
    remove("a");
    EXPECT_EQ(key_order(s, m), (names{"beta", "b", "c"}));
    set("delta", 5);
    EXPECT_EQ(key_order(s, m), (names{"beta", "delta", "b", "c"}));
    // delta sat behind beta on its probe run; it stays findable.
    remove("beta");
    EXPECT_EQ(key_order(s, m), (names{"delta", "b", "c"}));
    ASSERT_NE(value_at(Z, m, s.word("delta")), nullptr);
    EXPECT_EQ(value_at(Z, m, s.word("delta"))->w0.integer, 5);
    set("gamma", 6);
    EXPECT_EQ(m->hash_size, 8u);
    set("h", 7);
    EXPECT_EQ(m->hash_size, 16u);
    EXPECT_EQ(m->in_use, 5u);
    EXPECT_EQ(key_order(s, m), (names{"b", "c", "gamma", "delta", "h"}));
    for (const char* k : {"b", "c", "gamma", "delta", "h"})
        EXPECT_NE(value_at(Z, m, s.word(k)), nullptr) << k;
    EXPECT_EQ(value_at(Z, m, s.word("a")), nullptr);
}

TEST(Map, AFourSlotMapDoublesAtTheThirdKey)
{
    symbols_state s;
    map_instance* m = fresh_map(s.Z, 2);
    for (int64_t k = 1; k <= 3; k++) {
        const tvalue key = integer(k);
        const tvalue v = integer(k * 10);
        poke_map(s.Z, m, &key, &v);
        EXPECT_EQ(m->hash_size, k < 3 ? 4u : 8u);
    }
    for (int64_t k = 1; k <= 3; k++)
        EXPECT_EQ(value_at(s.Z, m, integer(k))->w0.integer, k * 10);
}

TEST(Map, KeysAreConvertedByInsert)
{
    symbols_state s;
    interpreter_state* Z = s.Z;
    map_instance* m = fresh_map(Z, 0);
    const tvalue abc = s.str("xabc");
    tvalue positioned = abc;
    positioned.w1.half.low = 1;
    const tvalue pairs = s.block({logic(true), integer(1), s.word("name", DT_SET_WORD), integer(2),
                                  datatype_value(DT_INTEGER), integer(3), positioned, integer(4)});
    insert_map(Z, m, &pairs);
    struct row {
        const char* what;
        tvalue key;
        int64_t expected;  // -1: absent
    };
    const row rows[] = {
        {"true is found as the word true", s.word("true"), 1},
        {"the logic value is not a key", logic(true), -1},
        {"a set-word is found as the word", s.word("name"), 2},
        {"a get-word lookup is another datatype", s.word("name", DT_GET_WORD), -1},
        {"a datatype becomes the word of its name", s.word("integer!"), 3},
        {"a string key is stored by its text from its position", s.str("abc"), 4},
        {"case matters in string keys", s.str("ABC"), -1},
    };
    for (const row& r : rows) {
        const tvalue* v = value_at(Z, m, r.key);
        if (r.expected < 0) {
            EXPECT_EQ(v, nullptr) << r.what;
            continue;
        }
        ASSERT_NE(v, nullptr) << r.what;
        EXPECT_EQ(v->w0.integer, r.expected) << r.what;
    }
    EXPECT_EQ(m->in_use, 4u);
}

TEST(Map, RefusedKeysRaiseInvalidTypeAndKeepEarlierPairs)
{
    symbols_state s;
    interpreter_state* Z = s.Z;
    map_instance* m = fresh_map(Z, 0);
    const tvalue pairs = s.block({s.word("a"), integer(1), s.block({}), integer(2), s.word("c"), integer(3)});
    EXPECT_EQ(s.run([&] { insert_map(Z, m, &pairs); }), JUMP_ERROR);
    EXPECT_EQ(s.error_id(), "invalid-type");
    EXPECT_EQ(m->in_use, 1u);

    // poke takes keys as given, but never a none! or a heap value it could
    // not own (a bitset!, a block!).
    const tvalue bits = s.str("\x0f", DT_BITSET);
    const tvalue none = make_none();
    const tvalue blk = s.block({});
    const tvalue one = integer(1);
    for (const tvalue* key : {&bits, &none, &blk}) {
        EXPECT_EQ(s.run([&] { poke_map(Z, m, key, &one); }), JUMP_ERROR) << dt_name(key->datatype);
        EXPECT_EQ(s.error_id(), "invalid-type");
    }
    EXPECT_EQ(m->in_use, 1u);
}

// "a" and %a have home slot 3 in 4 slots (they meet and, comparing by text,
// are one key) and homes 3 and 7 in 8 slots (two keys).
TEST(Map, StringAndFileKeysMeetOnlyWhenTheyShareAProbeRun)
{
    for (const auto& [slots, entries] : {std::pair{4, 1u}, std::pair{8, 2u}}) {
        symbols_state s;
        map_instance* m = make_map(s.Z, slots);
        enter_new(s.Z, &m->header);
        const tvalue str = s.str("a");
        const tvalue file = s.str("a", DT_FILE);
        const tvalue one = integer(1);
        const tvalue two = integer(2);
        poke_map(s.Z, m, &str, &one);
        poke_map(s.Z, m, &file, &two);
        EXPECT_EQ(m->in_use, entries) << slots << " slots";
    }
}

TEST(Map, SameBitsDifferentDatatypesAreDifferentKeys)
{
    symbols_state s;
    map_instance* m = fresh_map(s.Z, 0);
    const tvalue i = integer(0x3ff0000000000000);
    const tvalue r = real(1.0);
    EXPECT_NE(map_hash(s.Z, &i), map_hash(s.Z, &r));
    const tvalue one = integer(1);
    const tvalue two = integer(2);
    poke_map(s.Z, m, &i, &one);
    poke_map(s.Z, m, &r, &two);
    EXPECT_EQ(m->in_use, 2u);
}

TEST(Map, NoneRemovesAPresentKeyOnly)
{
    symbols_state s;
    map_instance* m = fresh_map(s.Z, 0);
    const tvalue k = s.word("k");
    const tvalue other = s.word("other");
    const tvalue v = integer(1);
    const tvalue none = make_none();
    poke_map(s.Z, m, &k, &v);
    poke_map(s.Z, m, &other, &none);
    EXPECT_EQ(m->in_use, 1u);
    poke_map(s.Z, m, &k, &none);
    EXPECT_EQ(m->in_use, 0u);
    EXPECT_EQ(value_at(s.Z, m, k), nullptr);
}

TEST(Map, CopiesKeepKeysAndCountAndCopyValuesWhenDeep)
{
    symbols_state s;
    interpreter_state* Z = s.Z;
    map_instance* m = fresh_map(Z, 0);
    const tvalue pairs = s.block({s.str("one"), s.str("uno"), s.str("two", DT_FILE), integer(2)});
    insert_map(Z, m, &pairs);
    for (const bool deep : {false, true}) {
        map_instance* c = copy_map(Z, m, deep);
        EXPECT_EQ(c->in_use, m->in_use);
        EXPECT_EQ(c->hash_size, m->hash_size);
        const tvalue* uno = value_at(Z, c, s.str("one"));
        ASSERT_NE(uno, nullptr);
        EXPECT_EQ(s.text(uno), "uno");
        EXPECT_EQ(cell_header(uno) == cell_header(value_at(Z, m, s.str("one"))), !deep);
        EXPECT_NE(value_at(Z, c, s.str("two", DT_FILE)), nullptr);
    }
}

TEST(Map, ToBlockMarksEveryKeyWithANewLine)
{
    symbols_state s;
    map_instance* m = fresh_map(s.Z, 0);
    EXPECT_EQ(to_block_map(s.Z, m)->tail, 0);
    const tvalue pairs = s.block({s.str("k"), integer(1)});
    insert_map(s.Z, m, &pairs);
    block_instance* b = to_block_map(s.Z, m);
    ASSERT_EQ(b->tail - b->head, 2);
    EXPECT_EQ(b->cells[b->head].datatype, DT_STRING);
    EXPECT_NE(b->cells[b->head].flags, 0);
    EXPECT_EQ(s.text(&b->cells[b->head]), "k");
    EXPECT_NE(b->header.flags, 0);
}

// A map held by a word holds its values like a word does: dropping an entry
// (overwrite, removal, clear) lets go of the value, which is freed only when
// nothing else holds it.
TEST(Map, DroppingAnEntryKeepsValuesHeldElsewhere)
{
    symbols_state s;
    interpreter_state* Z = s.Z;
    const uint64_t before = Z->G->bytes;
    const tvalue b = s.block({integer(1), integer(2)});
    retain_value(Z, &b);  // b: [1 2]
    map_instance* m = fresh_map(Z, 0);
    const tvalue mv = map_value(m);
    retain_value(Z, &mv);  // m: make map! []
    const tvalue x = s.word("x");
    const tvalue none = make_none();
    const tvalue fresh = s.str("overwritten");
    const tvalue other = integer(5);

    poke_map(Z, m, &x, &b);  // m/x: b
    EXPECT_EQ(cell_header(&b)->holders, 2);
    poke_map(Z, m, &x, &none);  // m/x: none
    EXPECT_EQ(cell_header(&b)->holders, 1);
    EXPECT_EQ(as_block(b)->tail, 2);

    poke_map(Z, m, &x, &b);
    poke_map(Z, m, &x, &b);  // storing the same value again
    EXPECT_EQ(cell_header(&b)->holders, 2);
    poke_map(Z, m, &x, &fresh);  // overwrite
    EXPECT_EQ(cell_header(&b)->holders, 1);
    EXPECT_EQ(cell_header(&fresh)->slot, -1) << "a held map holds what it stores";
    poke_map(Z, m, &x, &other);  // the string goes with its entry

    poke_map(Z, m, &x, &b);
    clear_map(Z, m);
    EXPECT_EQ(m->in_use, 0u);
    EXPECT_EQ(cell_header(&b)->holders, 1);

    poke_map(Z, m, &x, &b);
    release_value(Z, &mv, HOLDER_WORDS);
    EXPECT_EQ(cell_header(&b)->holders, 1);
    release_value(Z, &b, HOLDER_WORDS);
    s.Z->new_base = 0;
    cleanup_new(Z);
    EXPECT_EQ(Z->G->bytes, before);
}

// A fresh map frees nothing it was given when it is recycled: a value the
// call hands back, alone or in a fresh block, outlives it.
TEST(Map, AValueHandedBackOutlivesAFreshMap)
{
    for (const bool in_block : {false, true}) {
        symbols_state s;
        interpreter_state* Z = s.Z;
        tvalue result{};
        tvalue held{};
        {
            call_scope call(Z);
            map_instance* m = fresh_map(Z, 0);
            const tvalue k = s.word("k");
            held = s.str("v");
            poke_map(Z, m, &k, &held);
            const tvalue* selected = value_at(Z, m, k);  // select m 'k
            result = in_block ? s.block({*selected}) : *selected;
            call.end(&result);
        }
        EXPECT_EQ(s.text(&held), "v");
        EXPECT_GE(cell_header(&held)->slot, 0) << "back in the caller's journal";
    }
}

// A map set to a word, holding a fresh block: the block is held once, by the
// map, and everything goes when the word lets go.
TEST(Map, RetainingAMapHoldsItsValuesOnce)
{
    symbols_state s;
    interpreter_state* Z = s.Z;
    const uint64_t before = Z->G->bytes;
    map_instance* m = fresh_map(Z, 0);
    const tvalue k = s.word("k");
    const tvalue inner = s.block({s.str("deep")});
    poke_map(Z, m, &k, &inner);
    const tvalue mv = map_value(m);
    retain_value(Z, &mv);
    EXPECT_EQ(cell_header(&inner)->holders, 1);
    release_value(Z, &mv, HOLDER_WORDS);
    EXPECT_EQ(Z->G->bytes, before);
}

}  // namespace

namespace {

// A path through a word holding a map finds the map's value under a word key.
TEST(Map, PathsThroughAMap)
{
    symbols_state s;
    interpreter_state* Z = s.Z;
    map_instance* m = fresh_map(Z, 0);
    const tvalue pairs = s.block({s.word("size", DT_SET_WORD), integer(7)});
    insert_map(Z, m, &pairs);
    s.set(s.root, "cfg", map_value(m));
    const char* found[] = {"cfg", "size"};
    EXPECT_EQ(get_path(Z, s.root, found, 2)->w0.integer, 7);
    const char* missing[] = {"cfg", "colour"};
    EXPECT_EQ(s.run([&] { get_path(Z, s.root, missing, 2); }), JUMP_ERROR);
    EXPECT_EQ(s.error_id(), "invalid-path");
}

}  // namespace

namespace {

// The hash of an integer key written out from its definition: h starts at
// the datatype, then h x 31 + each byte of the number, signed, low byte
// first.
uint32_t integer_hash_by_bytes(int64_t n)
{
    uint32_t h = DT_INTEGER;
    for (int i = 0; i < 8; i++)
        h = h * 31 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(static_cast<uint64_t>(n) >> (8 * i))));
    return h;
}

// A lone integer key sits at its home slot, the hash modulo the size, and
// is found there: the numbers around the edges of four and eight bytes.
TEST(Map, AnIntegerKeySitsAtTheHomeSlotOfItsHash)
{
    const int64_t keys[] = {0,          1,           -1,         127,       128,      255,      256,
                            0x7FFFFFFF, 0x80000000,  -128,       -129,      INT32_MIN, 0xFFFFFFFF,
                            INT64_MAX,  INT64_MIN,   1234567890123, -987654321};
    for (const uint32_t size : {1024u, 1000u}) {
        for (const int64_t n : keys) {
            symbols_state s;
            map_instance* m = fresh_map(s.Z, size);
            const tvalue k = integer(n);
            const tvalue v = integer(7);
            EXPECT_EQ(map_hash(s.Z, &k), integer_hash_by_bytes(n)) << n;
            poke_map(s.Z, m, &k, &v);
            const map_slot* slot = find_map(s.Z, m, &k);
            EXPECT_EQ(slot - m->slots, integer_hash_by_bytes(n) % size) << n << " in " << size;
            EXPECT_EQ(slot->value.w0.integer, 7) << n;
        }
    }
}

// Keys of every kind stored, overwritten, removed (moving the rest of their
// probe runs), grown past several doublings, copied and cleared: after
// each step every key a plain list says is there is found with its value,
// and every other key is not. Integers 7937 (31 x 256) apart hash alike and
// share probe runs.
TEST(Map, EveryKindOfKeyIsFoundThroughStoresRemovalsGrowthAndCopies)
{
    symbols_state s;
    interpreter_state* Z = s.Z;
    std::vector<tvalue> keys;
    for (int64_t i = 0; i < 300; i++) {
        keys.push_back(integer(i * 7937 - 900));
        keys.push_back(integer(i + (int64_t{1} << 40)));
    }
    for (int i = 0; i < 60; i++) {
        std::string t = "k";
        t += std::to_string(i);
        keys.push_back(s.str(t.c_str()));
        keys.push_back(s.word(t.c_str()));
        keys.push_back(real(i * 0.5));
    }
    map_instance* m = fresh_map(Z, 4);
    std::vector<int64_t> model(keys.size(), 0);  // 0: absent
    const auto store = [&](size_t i, int64_t value) {
        const tvalue v = value ? integer(value) : make_none();
        poke_map(Z, m, &keys[i], &v);
        model[i] = value;
    };
    const auto check = [&](map_instance* map, const char* step) {
        uint32_t present = 0;
        for (size_t i = 0; i < keys.size(); i++) {
            const map_slot* slot = find_map(Z, map, &keys[i]);
            if (model[i] == 0) {
                EXPECT_EQ(slot->key.datatype, DT_NONE) << step << ": key " << i;
            } else {
                ASSERT_NE(slot->key.datatype, DT_NONE) << step << ": key " << i;
                EXPECT_EQ(slot->value.w0.integer, model[i]) << step << ": key " << i;
                present++;
            }
        }
        EXPECT_EQ(map->in_use, present) << step;
    };
    for (size_t i = 0; i < keys.size(); i++)
        store(i, static_cast<int64_t>(i) + 1);
    check(m, "stored");
    for (size_t i = 0; i < keys.size(); i += 3)
        store(i, static_cast<int64_t>(i) + 10000);
    check(m, "overwritten");
    for (size_t i = 1; i < keys.size(); i += 2)
        store(i, 0);
    check(m, "removed");
    for (size_t i = 1; i < keys.size(); i += 4)
        store(i, static_cast<int64_t>(i) + 20000);
    check(m, "stored again");
    map_instance* copy = copy_map(Z, m, false);
    check(copy, "copied");
    clear_map(Z, m);
    std::fill(model.begin(), model.end(), 0);
    check(m, "cleared");
    store(0, 1);
    check(m, "stored after clearing");
}

}  // namespace

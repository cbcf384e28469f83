// Contexts: word tables and lists, lookup along the parent chain, copies and
// merges, path access, and who frees what.
#include <gtest/gtest.h>

#include <string>

#include "script/core/function.h"
#include "tests/core/script_fixture.h"

namespace {

// Builds small contexts on a live script state, runs one operation on them and reads the result
// back through the words, the word order or the record pointers. fresh_context enters a record
// among the state's new values, and storing a value under a word adds a holder, which is what lets
// it outlive cleanup_new. Several operations depend on the current context, Z->C, so a test that
// moves it puts the root back before going on. The list and table tests at the start work on bare
// minlist and minmap structures without a context around them.
context_record* fresh_context(script_state& s, context_record* parent, int32_t kind = CONTEXT_ORDINARY,
                              uint32_t buckets = 0)
{
    context_record* c = make_context(s.Z, buckets, kind, parent);
    enter_new(s.Z, &c->header);
    return c;
}

// Gives w0, w1 and so on in lower case, so a lookup of "W7" can show that case does not matter.
std::string numbered(int i)
{
    std::string name = "w";
    name += std::to_string(i);
    return name;
}

// Overwrites the value with none, which drops the word's hold on the old value while the word
// stays in the table. The word must already exist, because find_minmap gives null for an absent
// one and its result is passed straight on.
void clear_word(script_state& s, context_record* c, const char* name)
{
    const tvalue none = make_none();
    set_word_value(s.Z, find_minmap(s.Z, &c->words, s.canonical(name)), &none);
}

}  // namespace

// The nodes live in an array on the stack, so the test owns them and the list just links them.
TEST(Minlist, AppendInsertRemoveKeepTheOrder)
{
    script_state s;
    minlist* list = make_minlist(s.Z);
    EXPECT_TRUE(minlist_empty(list));
    minlist_node nodes[4];
    // A node's digit is its index in the array, so the text shows the link order whatever the
    // order in memory.
    auto order = [&] {
        std::string out;
        for (minlist_node* n = list->head; n != minlist_end(list); n = n->next)
            out += static_cast<char>('0' + (n - nodes));
        return out;
    };
    append_minlist(list, &nodes[1]);
    append_minlist(list, &nodes[3]);
    // The new node goes before the one named first: 1 3 becomes 0 1 3, and the next call makes it
    // 0 1 2 3.
    insert_minlist(list, &nodes[1], &nodes[0]);
    insert_minlist(list, &nodes[3], &nodes[2]);
    EXPECT_EQ(order(), "0123");
    EXPECT_EQ(minlist_end(list)->next, nullptr);  // a walk also ends on the null tail
    // Takes out the first and the last node, the two cases where the list's own ends must move as
    // well.
    remove_minlist(list, &nodes[0]);
    remove_minlist(list, &nodes[3]);
    EXPECT_EQ(order(), "12");
    EXPECT_EQ(list->last, &nodes[2]);
    remove_minlist(list, &nodes[1]);
    remove_minlist(list, &nodes[2]);
    EXPECT_TRUE(minlist_empty(list));
    free_minlist(s.Z, list);
}

TEST(Minmap, ChainsKeyedByCanonicalSymbol)
{
    script_state s;
    minmap table;
    make_minmap(s.Z, &table, 1);  // one bucket: every word in one chain
    for (int i = 0; i < 20; i++) {
        const std::string name = numbered(i);
        uint32_t c = 0;
        // The canonical symbol comes back through c and is the key, while the returned spelling is
        // just stored with the entry.
        const uint32_t spelling = secure_word(s.Z, name.c_str(), &c);
        const tvalue v = make_integer(i);
        insert_minmap(s.Z, &table, c, spelling, &v);
    }
    const tvalue seven = make_integer(70);
    // W7 and w7 share one canonical symbol, so this finds the existing entry and replaces 7 with
    // 70 instead of adding a second one.
    minmap_entry* e = insert_minmap(s.Z, &table, s.canonical("W7"), 0, &seven);  // overwrites
    EXPECT_EQ(find_minmap(s.Z, &table, s.canonical("w7")), e);
    for (int i = 0; i < 20; i++) {
        const tvalue* v = find_minmap_tvalue(s.Z, &table, s.canonical(numbered(i).c_str()));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->w0.integer, i == 7 ? 70 : i);
    }
    EXPECT_EQ(find_minmap(s.Z, &table, s.canonical("absent")), nullptr);
    free_minmap(s.Z, &table);

    // A bucket count of 0 asks for the default size. The table was freed above, so it has to be
    // made again before use.
    make_minmap(s.Z, &table, 0);
    EXPECT_EQ(table.bucket_count, 256u);
    EXPECT_EQ(table.hashed_bytes, 19u);
    free_minmap(s.Z, &table);
}

// The chain under test is locals, outer, task, root. Here o lives in outer and g in the root, with
// the global context task between them.
TEST(ContextLookup, AlongTheParentChain)
{
    script_state s;
    s.set(s.root, "g", make_integer(1));
    context_record* task = fresh_context(s, s.root, CONTEXT_GLOBAL);
    context_record* outer = fresh_context(s, task);
    context_record* locals = fresh_context(s, outer, CONTEXT_LOCALS);
    s.set(outer, "o", make_integer(2));

    // Receives the context where the search ended, which is set even when the word is not found.
    context_record* in = nullptr;
    EXPECT_NE(find_word(s.Z, locals, s.canonical("o"), &in), nullptr);
    EXPECT_EQ(in, outer);
    EXPECT_NE(find_word(s.Z, locals, s.canonical("g"), &in), nullptr);
    EXPECT_EQ(in, s.root);
    EXPECT_EQ(find_word(s.Z, locals, s.canonical("nobody"), &in), nullptr);
    EXPECT_EQ(in, s.root);  // the last context of the chain

    // Setting stops at the first global context.
    EXPECT_EQ(find_set_word(s.Z, locals, s.canonical("g"), &in), nullptr);
    // The word g does exist in the root, but task is global and ends the search before it, so the
    // result is null with task as the place reached.
    EXPECT_EQ(in, task);
    EXPECT_NE(find_set_word(s.Z, locals, s.canonical("o"), &in), nullptr);
    EXPECT_EQ(in, outer);

    // find_context and find_set_context take no starting context and begin at the current one, so
    // it is moved to the innermost for these three checks.
    s.Z->C = locals;
    EXPECT_EQ(find_context(s.Z, s.canonical("g")), s.root);
    EXPECT_EQ(find_set_context(s.Z, s.canonical("g")), nullptr);
    EXPECT_EQ(find_set_context(s.Z, s.canonical("o")), outer);
    s.Z->C = s.root;

    // Steps over contexts of the locals kind: locals gives outer, and root_locals gives the root.
    // A context of another kind, such as task, is its own answer.
    EXPECT_EQ(closest_context(locals), outer);
    context_record* root_locals = fresh_context(s, s.root, CONTEXT_LOCALS);
    EXPECT_EQ(closest_context(root_locals), s.root);
    EXPECT_EQ(closest_context(task), task);
}

TEST(ContextWords, InsertedWordsAreUnsetAndOrdered)
{
    script_state s;
    context_record* c = fresh_context(s, s.root);
    // The names are out of alphabetical order and one has a capital, so the order check below
    // shows that insertion order and spelling are both kept.
    for (const char* name : {"zeta", "Alpha", "mid"}) {
        uint32_t canonical = 0;
        const uint32_t spelling = secure_word(s.Z, name, &canonical);
        minmap_entry* e = insert_word(s.Z, c, canonical, spelling);
        EXPECT_EQ(e->value.datatype, DT_UNSET);
        EXPECT_EQ(e->value.flags, 0);
    }
    EXPECT_EQ(s.order(c), "zeta Alpha mid");
    // A locals context has no order list, so insert_word must cope with a null one and still enter
    // the word in the table.
    context_record* locals = fresh_context(s, s.root, CONTEXT_LOCALS);
    EXPECT_EQ(locals->order, nullptr);
    insert_word(s.Z, locals, s.canonical("x"), s.canonical("x"));
    EXPECT_NE(s.get(locals, "x"), nullptr);
}

// The prototype has a, b and c, the spec b and d. The word b keeps its second place from the
// prototype but takes the spec's 20, and d follows at the end.
TEST(ContextMerge, PrototypeOrderThenNewWordsSpecValuesWin)
{
    script_state s;
    context_record* proto = fresh_context(s, s.root);
    s.set(proto, "a", make_integer(1));
    s.set(proto, "b", make_integer(2));
    s.set(proto, "c", s.block({make_integer(3)}));
    context_record* spec = fresh_context(s, s.root);
    s.set(spec, "b", make_integer(20));
    s.set(spec, "d", make_integer(40));
    context_record* merged = fresh_context(s, s.root);
    merge_context(s.Z, merged, proto, spec);
    EXPECT_EQ(s.order(merged), "a b c d");
    EXPECT_EQ(s.get(merged, "a")->w0.integer, 1);
    EXPECT_EQ(s.get(merged, "b")->w0.integer, 20);
    EXPECT_EQ(s.get(merged, "d")->w0.integer, 40);
    EXPECT_NE(s.get(merged, "c")->w0.header, s.get(proto, "c")->w0.header);  // copied
    // The merge must leave the current context as it was, or later lookups would start in the
    // wrong place.
    EXPECT_EQ(s.Z->C, s.root);
}

TEST(ContextCopy, ValuesAreCopiedOrShared)
{
    script_state s;
    // The source has 16 buckets and the target the default number, so the copy cannot rely on
    // equal table layouts.
    context_record* source = fresh_context(s, s.root, CONTEXT_ORDINARY, 16);
    source->header.datatype = DT_ERROR;
    s.set(source, "n", make_integer(7));
    s.set(source, "w", s.word("Spelled"));
    s.set(source, "text", s.str("abc"));
    tvalue blk = s.block({make_integer(1), s.block({make_integer(2)})});
    // Moves the position past the 1 in [1 [2]], so the copy should hold just the inner block, at
    // position 0 and with length 1.
    blk.w1.half.low = 1;
    s.set(source, "blk", blk);
    context_record* inner = fresh_context(s, s.root);
    s.set(inner, "deep", make_integer(9));
    s.set(source, "inner", context_value(inner));

    context_record* target = fresh_context(s, s.root);
    copy_context(s.Z, target, source);
    EXPECT_EQ(target->header.datatype, DT_ERROR);  // the copy keeps the datatype
    EXPECT_EQ(s.order(target), "n w text blk inner");
    EXPECT_EQ(s.get(target, "n")->w0.integer, 7);
    EXPECT_EQ(word_spelling(s.get(target, "w")), word_spelling(s.get(source, "w")));

    tvalue* text = s.get(target, "text");
    EXPECT_NE(text->w0.header, s.get(source, "text")->w0.header);
    // Writing into the copy proves that the characters are separate, not just the record around
    // them.
    string_at(text)[0] = 'X';
    EXPECT_EQ(s.text(s.get(source, "text")), "abc");

    tvalue* copied_block = s.get(target, "blk");
    EXPECT_NE(copied_block->w0.header, blk.w0.header);
    EXPECT_EQ(cell_position(copied_block), 0);  // copied from the position
    EXPECT_EQ(block_length(copied_block), 1);
    // The nested block is copied too. Both picks give it, since the source value also counts from
    // its position.
    EXPECT_NE(pick_block(copied_block, 1)->w0.header, pick_block(&blk, 1)->w0.header);
    EXPECT_EQ(block_of(copied_block)->header.slot, -1);  // retained by the word

    // A nested context is copied with the target as its parent, although the original's parent was
    // the root.
    context_record* inner_copy = context_of(s.get(target, "inner"));
    EXPECT_NE(inner_copy, inner);
    EXPECT_EQ(inner_copy->parent, target);
    EXPECT_EQ(inner_copy->kind, CONTEXT_ORDINARY);
    EXPECT_EQ(s.get(inner_copy, "deep")->w0.integer, 9);
    EXPECT_EQ(s.Z->C, s.root);
}

// A context that contains itself, directly or through another one.
TEST(ContextCopy, CyclesTerminateAndShareTheCopy)
{
    script_state s;
    context_record* a = fresh_context(s, s.root);
    context_record* b = fresh_context(s, s.root);
    // The links are a to itself, a to b, b back to a, and b to a once more from inside a block.
    // The copy must map each of these to the one new record for a.
    s.set(a, "self", context_value(a));
    s.set(a, "b", context_value(b));
    s.set(b, "a", context_value(a));
    s.set(b, "blk", s.block({context_value(a)}));

    context_record* copy = make_context(s.Z, 0, CONTEXT_ORDINARY, s.root);
    enter_new(s.Z, &copy->header);
    copy_context(s.Z, copy, a);
    EXPECT_EQ(context_of(s.get(copy, "self")), copy);
    context_record* b_copy = context_of(s.get(copy, "b"));
    EXPECT_NE(b_copy, b);
    EXPECT_EQ(context_of(s.get(b_copy, "a")), copy);
    EXPECT_EQ(context_of(pick_block(s.get(b_copy, "blk"), 1)), copy);

    // Free the cycles by hand, as closing an interpreter frees its root.
    clear_word(s, b_copy, "a");
    // b_copy is reached through this word, so its own link back was cleared first, while the
    // record was still held.
    clear_word(s, copy, "b");
    free_context(s.Z, copy);
    clear_word(s, b, "a");
    clear_word(s, a, "b");
    clear_word(s, a, "self");
}

TEST(ContextCopy, FunctionsAreRemadeInTheTarget)
{
    script_state s(true);
    context_record* source = fresh_context(s, s.root);
    // The blocks are made with source as the current context, which binds them to it. The check
    // that the original body still names source depends on this.
    s.Z->C = source;
    const tvalue spec = s.block({s.word("x")});
    const tvalue body = s.block({s.word("x"), s.block({s.word("y")})});
    s.Z->C = s.root;
    // With a body and native number 0 this is a function written in script; the operator below has
    // a null body and number 90 instead.
    function_record* user = make_func(s.Z, &spec, &body, 0);
    s.set(source, "f", function_value(user));
    const tvalue native_spec = s.block({s.word("a"), s.word("b")});
    function_record* op = make_func(s.Z, &native_spec, nullptr, 90);
    // The datatype is kept both in the record and in the value that points at it, and the copy
    // must say operator in both.
    op->header.datatype = DT_OPERATOR;
    s.set(source, "op", function_value(op));

    context_record* target = fresh_context(s, s.root);
    copy_context(s.Z, target, source);
    function_record* f = function_of(s.get(target, "f"));
    EXPECT_NE(f, user);
    EXPECT_EQ(f->native, 0);
    EXPECT_EQ(f->locals->parent, target);
    EXPECT_EQ(f->body->context, target);
    // Blocks in the body copy are bound to the function's locals.
    const tvalue body_copy = block_value(f->body);
    // pick_block counts from 1, so 2 picks the nested [y]. The outer body block is bound to
    // target, its nested blocks to the locals.
    EXPECT_EQ(block_of(pick_block(&body_copy, 2))->context, f->locals);
    EXPECT_EQ(user->body->context, source);  // the source function is untouched

    const tvalue* copied_op = s.get(target, "op");
    EXPECT_EQ(copied_op->datatype, DT_OPERATOR);
    EXPECT_EQ(function_of(copied_op)->header.datatype, DT_OPERATOR);
    EXPECT_EQ(function_of(copied_op)->native, 90);
    EXPECT_EQ(function_of(copied_op)->body, nullptr);
    EXPECT_EQ(function_of(copied_op)->locals->parent, target);
}

// A record that is more than a context (a port begins with one) is shared,
// never turned into a plain context.
TEST(ContextCopy, SpecialRecordsAreShared)
{
    script_state s;
    context_record* port = make_context(s.Z, 0, CONTEXT_ORDINARY, s.root);
    port->header.datatype = DT_PORT;
    enter_new(s.Z, &port->header);
    context_record* source = fresh_context(s, s.root);
    s.set(source, "p", context_value(port));
    context_record* target = fresh_context(s, s.root);
    copy_context(s.Z, target, source);
    EXPECT_EQ(context_of(s.get(target, "p")), port);
    // One holder is the word in source and the other the word in target. A copied port would have
    // left this count at 1.
    EXPECT_EQ(port->header.holders, 2);
    clear_word(s, target, "p");
    EXPECT_EQ(port->header.holders, 1);
    port->header.datatype = DT_CONTEXT;  // no port! free operation here yet
    // The value under the word carries its own datatype beside the record's, so both are changed
    // to agree before the state is torn down.
    s.get(source, "p")->datatype = DT_CONTEXT;
}

TEST(ContextPath, GetAndSetByTexts)
{
    script_state s(true);
    context_record* options = fresh_context(s, s.root);
    s.set(s.system, "options", context_value(options));
    s.set(options, "home", make_none());

    const char* path[] = {"system", "options", "home"};
    const tvalue home_text = s.str("/home/zel");
    set_value(s.Z, s.root, path, 3, &home_text);
    // The stored value is retained: a recycle leaves it alone.
    cleanup_new(s.Z);
    const tvalue* home = get_path(s.Z, s.root, path, 3);
    EXPECT_EQ(home->datatype, DT_STRING);
    EXPECT_EQ(s.text(home), "/home/zel");

    // Pairs a path with the text the error must name. For system/options/home/deeper that is
    // "deeper" and not "home": home exists but holds a string, so the step after it is the one
    // that fails.
    const struct {
        std::vector<const char*> texts;
        const char* named;
    } failures[] = {
        {{"system", "nothing", "home"}, "nothing"},
        {{"system", "options", "home", "deeper"}, "deeper"},
        {{"system", "options", "missing"}, "missing"},
    };
    for (const auto& f : failures) {
        // Setting must fail just as getting does, which also shows that set_value does not add a
        // missing last word.
        for (bool setting : {false, true}) {
            const tvalue one = make_integer(1);
            const int code = s.run([&] {
                if (setting)
                    set_value(s.Z, s.root, f.texts.data(), static_cast<int>(f.texts.size()), &one);
                else
                    get_path(s.Z, s.root, f.texts.data(), static_cast<int>(f.texts.size()));
            });
            EXPECT_EQ(code, JUMP_ERROR);
            EXPECT_EQ(std::string(symbol_text(s.Z, word_canonical(s.get(s.last_error, "id")))), "invalid-path");
            EXPECT_EQ(s.text(s.get(s.last_error, "arg1")), f.named);
        }
    }
}

TEST(ContextPath, GetValueLooksInTheRootOnly)
{
    script_state s(true);
    // Stored with capitals and fetched in lower case, so get_value has to compare canonical
    // symbols.
    s.set(s.root, "Layout-Vob", make_integer(3));
    EXPECT_EQ(get_value(s.Z, "layout-vob")->value.w0.integer, 3);
    EXPECT_EQ(s.run([&] { get_value(s.Z, "layout-module"); }), JUMP_ERROR);
    EXPECT_EQ(std::string(symbol_text(s.Z, word_canonical(s.get(s.last_error, "id")))), "no-value");
    EXPECT_EQ(s.text(s.get(s.last_error, "arg1")), "layout-module");
}

// What an interpreter's close meets: the root holding itself through a word,
// one block under two words, a value replaced by another.
TEST(ContextFree, EachValueIsFreedOnce)
{
    script_state s;
    context_record* system = fresh_context(s, s.root);
    s.set(s.root, "system", context_value(system));
    // Closes a cycle from the root through system back to the root, so freeing the root meets the
    // root again on the way.
    s.set(system, "words", context_value(s.root));
    const tvalue shared = s.block({s.str("shared")});
    s.set(s.root, "a", shared);
    s.set(s.root, "b", shared);
    EXPECT_EQ(block_of(&shared)->header.holders, 2);
    s.set(s.root, "c", s.str("first"));
    s.set(s.root, "c", s.str("second"));  // "first" is released here
    // The block and "second" are held by words and must survive this, which the next line checks
    // for c.
    cleanup_new(s.Z);
    EXPECT_EQ(s.text(s.get(s.root, "c")), "second");
    // The fixture frees the root: the sanitizer run checks the rest.
}

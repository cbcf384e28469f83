// A state with the symbol tables and a root context, and optionally the
// system context with the error catalogue loaded from its boot text.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "script/core/block.h"
#include "script/core/context.h"
#include "script/core/error.h"
#include "script/core/jump.h"
#include "script/core/memory.h"
#include "script/core/string.h"
#include "script/core/words.h"
#include "script/vm/state.h"

// Builds a small interpreter state by hand, makes values in it for tests and takes it all down
// again. The constructor sets up stacks, symbol tables and the root context in that order, because
// the later steps need the earlier ones. Series and contexts made by the helpers are entered on
// the new stack, which holds them until the destructor cleans it up. With the system context asked
// for, boot_reader parses the boot text and stores its values through the same helpers, and run
// catches jumps.
struct script_state {
    interpreter_state* Z;
    context_record* root;

    explicit script_state(bool with_system = false)
    {
        Z = open_zarn(nullptr);
        alloc_state_stacks(Z, NEW_VALUES_SLOTS);
        Z->G->vocabulary = make_vocabulary(Z, 0);
        Z->G->strings = make_strings(Z, 0);
        // Unlike the other contexts made here, the root is not entered on the new stack, so the
        // destructor has to free it by name.
        root = make_context(Z, 256, CONTEXT_GLOBAL, nullptr);
        Z->G->root_C = root;
        Z->C = root;
        if (with_system)
            load_system();
    }

    ~script_state()
    {
        Z->closing = 1;  // as closing a state does: nothing refers to anything any more
        Z->B = nullptr;
        Z->new_base = 0;
        Z->G->line_start = nullptr;
        // The index is that of the last entry, so a negative one means there is nothing to clean
        // up.
        if (Z->new_index >= 0)
            cleanup_new(Z);
        // Contents go before the tables they may refer to, and the state goes last because the
        // calls before it still use it.
        free_context(Z, root);
        free_vocabulary(Z, Z->G->vocabulary);
        free_strings(Z, Z->G->strings);
        free_state_stacks(Z);
        free_open_state(Z, nullptr);
    }

    // The destructor frees the state, so a copy would free it a second time.
    script_state(const script_state&) = delete;
    script_state& operator=(const script_state&) = delete;

    // --- values ---

    tvalue word(const char* name, uint16_t datatype = DT_WORD) { return make_word(Z, name, datatype); }

    tvalue str(const char* text, uint16_t datatype = DT_STRING)
    {
        string_instance* s = make_string(Z, text, static_cast<int64_t>(std::strlen(text)));
        // The datatype is written to the series header as well as to the value, so that the two
        // agree for files, urls and the like.
        s->header.datatype = datatype;
        enter_new(Z, &s->header);
        return string_value(s, datatype);
    }

    // A fresh block of the given cells.
    tvalue block(std::initializer_list<tvalue> cells, uint16_t datatype = DT_BLOCK)
    {
        block_instance* b = make_block(Z, static_cast<int32_t>(cells.size()));
        b->header.datatype = datatype;
        enter_new(Z, &b->header);
        for (const tvalue& c : cells)
            append_block(Z, b, &c);
        return block_value(b, datatype);
    }

    uint32_t canonical(const char* name)
    {
        uint32_t c = 0;
        secure_word(Z, name, &c);
        return c;
    }

    // Set a word of a context (added when new), retaining the value.
    minmap_entry* set(context_record* c, const char* name, const tvalue& value)
    {
        uint32_t can = 0;
        // One call gives two symbols: the canonical one is the key for the search, and the
        // returned spelling is used just when the word is new. Setting an existing word replaces
        // its value.
        const uint32_t spelling = secure_word(Z, name, &can);
        minmap_entry* e = find_minmap(Z, &c->words, can);
        if (!e)
            e = insert_word(Z, c, can, spelling);
        set_word_value(Z, e, &value);
        return e;
    }

    tvalue* get(context_record* c, const char* name) { return find_minmap_tvalue(Z, &c->words, canonical(name)); }

    // Words of a context in word order, as their spellings.
    std::string order(context_record* c)
    {
        std::string out;
        for (minlist_node* n = c->order->head; n != minlist_end(c->order); n = n->next) {
            if (!out.empty())
                out += ' ';
            // The cast relies on the list node lying at the very start of word_node.
            out += symbol_text(Z, reinterpret_cast<word_node*>(n)->entry->spelling);
        }
        return out;
    }

    // The length is passed along, so NUL bytes inside the string are kept.
    std::string text(const tvalue* v) { return std::string(string_at(v), static_cast<size_t>(string_length(v))); }

    // --- the system context, read from the boot text ---

    // Reads the boot text items "name: value" until "]" or the end: values
    // are "make context! [...]", strings, integers, none and blocks of
    // strings and get-words.
    struct boot_reader {
        script_state& s;
        std::vector<std::string> tokens;
        size_t at = 0;

        boot_reader(script_state& st, const std::string& text) : s(st)
        {
            // The loop header does not advance; each branch moves past what it took. The text
            // args: ["x" :near] becomes the five tokens args: and [ and "x" and :near and ].
            for (size_t i = 0; i < text.size();) {
                const char ch = text[i];
                if (std::isspace(static_cast<unsigned char>(ch))) {
                    i++;
                } else if (ch == '[' || ch == ']') {
                    tokens.emplace_back(1, ch);
                    i++;
                } else if (ch == '"') {
                    const size_t end = text.find('"', i + 1);
                    // The quotes stay on the token, which lets value tell the string "5" from the
                    // integer 5. There are no escapes: the next quote ends the string.
                    tokens.push_back(text.substr(i, end + 1 - i));
                    i = end + 1;
                } else {
                    size_t end = i;
                    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) &&
                           text[end] != '[' && text[end] != ']')
                        end++;
                    tokens.push_back(text.substr(i, end - i));
                    i = end;
                }
            }
        }

        tvalue value()
        {
            // Checked access throws if the tokens run out in the middle of a value.
            const std::string t = tokens.at(at++);
            if (t == "make") {
                EXPECT_EQ(tokens.at(at++), "context!");
                EXPECT_EQ(tokens.at(at++), "[");
                context_record* c = make_context(s.Z, 0, CONTEXT_ORDINARY, s.root);
                enter_new(s.Z, &c->header);
                // The nested fill also takes the closing bracket, so the cursor is at the next
                // item when this returns.
                fill(c);
                return context_value(c);
            }
            if (t == "none")
                return make_none();
            // Cuts off both quotes: a five-character token gives three characters, and a token of
            // just two quotes gives the empty string.
            if (t[0] == '"')
                return s.str(t.substr(1, t.size() - 2).c_str());
            if (t == "[") {
                tvalue b = s.block({});
                while (tokens.at(at) != "]") {
                    const std::string item = tokens.at(at++);
                    // An item without a leading colon is taken as a quoted string and loses its
                    // first and last character, so bare words or nested blocks do not fit here.
                    const tvalue v = item[0] == ':' ? s.word(item.c_str() + 1, DT_GET_WORD)
                                                    : s.str(item.substr(1, item.size() - 2).c_str());
                    append_block(s.Z, block_of(&b), &v);
                }
                at++;
                return b;
            }
            return make_integer(std::stoll(t));
        }

        void fill(context_record* c)
        {
            // The end of the tokens stops the loop as well as a bracket, so the same code reads
            // the unbracketed top level and a nested context.
            while (at < tokens.size() && tokens[at] != "]") {
                std::string name = tokens.at(at++);
                EXPECT_EQ(name.back(), ':');
                name.pop_back();
                const tvalue v = value();
                s.set(c, name.c_str(), v);
            }
            if (at < tokens.size())
                at++;
        }
    };

    context_record* system = nullptr;
    context_record* last_error = nullptr;

    void load_system()
    {
        system = make_context(Z, 0, CONTEXT_ORDINARY, root);
        enter_new(Z, &system->header);
        set(root, "system", context_value(system));
        // Both texts fill the same context, and a name found in both would keep the later value.
        // The lookup of standard below needs them read first.
        boot_reader(*this, error_catalogue_text()).fill(system);
        boot_reader(*this, standard_error_text()).fill(system);
        context_record* standard = context_of(get(system, "standard"));
        last_error = make_context(Z, 0, CONTEXT_ORDINARY, root);
        enter_new(Z, &last_error->header);
        // The last error starts as a copy in a context of its own, so setting its words does not
        // change those of the standard error.
        copy_context(Z, last_error, context_of(get(standard, "error")));
        set(system, "last-error", context_value(last_error));
        load_format_options();
    }

    // system/options/format with the defaults the boot text gives it.
    void load_format_options()
    {
        // Makes an empty context, stores it under a name in its parent and returns it, so that
        // nested paths can be built from the outside in.
        auto fresh = [&](context_record* parent, const char* name) {
            context_record* c = make_context(Z, 0, CONTEXT_ORDINARY, root);
            enter_new(Z, &c->header);
            set(parent, name, context_value(c));
            return c;
        };
        context_record* options = fresh(system, "options");
        context_record* format = fresh(options, "format");
        context_record* complex = fresh(format, "complex");
        tvalue unit{};
        unit.datatype = DT_LIT_STRING;
        // A lit-string has no series of its own; its cell holds the number that secure_string
        // returns for the text.
        unit.w0.half.low = static_cast<int32_t>(secure_string(Z, "i", 1));
        unit.w0.half.high = 1;
        set(complex, "imaginary", unit);
        tvalue prefix{};
        // The payload stays zero, which makes the option false.
        prefix.datatype = DT_LOGIC;
        set(complex, "prefix", prefix);
        set(fresh(format, "integer"), "separation", make_integer(3));
        context_record* real = fresh(format, "real");
        set(real, "digits", make_integer(0));
        set(real, "separation", make_integer(3));
    }

    // Run `work` under a protect frame; returns the jump code (0 when none).
    template <class Work>
    int run(Work&& work)
    {
        // A jump skips the rest of the work, so results it would have assigned keep their earlier
        // values; test the returned code before using them.
        return protect(Z, 0, work);
    }
};

// The engine clears and clamps each sample only the buses something can
// write in the block, when every module in the slots has its own steps. These
// cases use such modules (called directly, writing only through their column
// codes) and check that a bus a module starts writing in the middle of a
// block is still cleared and clamped at every sample: through a moved bus
// code, or a module put into a slot.
#include "tests/engine/test_bench.h"

#include <vector>

namespace {

// Writes `volts` on the bus of its column 1 at every tickOut; at its tick
// number `move_at` it first does what the main thread does between two
// samples: moves its column to `move_to`, or puts `newcomer` into the next
// slot.
struct writer : module_state {
    double volts = 1.0;
    long ticks = 0;
    long move_at = -1;
    int move_to = 0;
    module_state* newcomer = nullptr;
};

void writer_out(module_state* m)
{
    auto* w = static_cast<writer*>(m);
    if (w->ticks++ == w->move_at) {
        if (w->move_to) {
            bus_codes_moving();
            w->bus_code[1] = w->move_to;
        }
        if (w->newcomer)
            modules[nmodules++] = w->newcomer;
    }
    if (const int code = w->bus_code[1])
        *bus[code] += w->volts;
}

// Records bus `in` at every tickIn.
struct reader : module_state {
    int in = 0;
    std::vector<double> seen;
};

void reader_in(module_state* m)
{
    auto* r = static_cast<reader*>(m);
    r->seen.push_back(*bus[r->in]);
}

class ListedSumming : public EngineBench {
protected:
    vob face{};
    writer w;
    writer late;  // the newcomer
    reader r;

    void SetUp() override
    {
        EngineBench::SetUp();
        for (module_state* m : {(module_state*)&w, (module_state*)&late, (module_state*)&r}) {
            m->kind = KIND_1005;
            m->running = 1;
            m->face = &face;
            m->tick_out = writer_out;
            m->tick_in = no_tick;
        }
        r.tick_out = no_tick;
        r.tick_in = reader_in;
        r.seen.reserve(4096);
        modules[nmodules++] = &r;  // first, so a newcomer comes after the writer
        modules[nmodules++] = &w;
        start_audio();
    }

    void TearDown() override
    {
        modules[0] = modules[1] = modules[2] = nullptr;
        EngineBench::TearDown();
    }
};

// The volts read at each sample: never more than one sample's writing, and
// clamped; a table of writers and of the moment they start.
TEST_F(ListedSumming, ABusWrittenFromMidBlockOnIsClearedAndClampedEverySample)
{
    struct row {
        const char* what;
        double volts;
        bool moved;  // else the newcomer starts writing
        double expect;
    };
    const row rows[] = {
        {"column moved to bus 25", 1.0, true, 1.0},
        {"column moved, 12 V clamped", 12.0, true, 9.99},
        {"column moved, NaN cleared", NAN, true, 0.0},
        {"a module put into a slot", 1.0, false, 1.0},
        {"a module put into a slot, -12 V clamped", -12.0, false, -9.99},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.what);
        w.ticks = 0;
        w.bus_code[1] = 3;  // listed from the block's start
        w.volts = 0.5;
        r.in = 25;
        r.seen.clear();
        late.ticks = 0;
        late.volts = c.volts;
        late.bus_code[1] = 25;
        if (c.moved) {
            w.volts = c.volts;
            w.move_at = 200;  // in the middle of the second block of 128
            w.move_to = 25;
            w.newcomer = nullptr;
        } else {
            w.move_at = 200;
            w.move_to = 0;
            w.newcomer = &late;
        }
        // Two blocks with the writer on bus 3 only, so bus 25 is not listed.
        render(128);
        ASSERT_EQ(modules[2], nullptr);
        render(3 * 128);
        ASSERT_EQ(r.seen.size(), 4u * 128);
        for (size_t s = 0; s < r.seen.size(); ++s) {
            const double want = (long)s < 200 ? 0.0 : c.expect;
            ASSERT_EQ(r.seen[s], want) << "sample " << s;
        }
        modules[2] = nullptr;
        nmodules = 2;
    }
}

// Writes volts[k] through its column k + 1 at every tickOut.
struct many_writer : module_state {
    double volts[8] = {};
};

void many_writer_out(module_state* m)
{
    auto* w = static_cast<many_writer*>(m);
    for (int k = 0; k < 8; ++k)
        if (const int code = w->bus_code[k + 1])
            *bus[code] += w->volts[k];
}

// Records buses[k] at every tickIn.
struct many_reader : module_state {
    std::vector<int> buses;
    std::vector<std::vector<double>> seen;
};

void many_reader_in(module_state* m)
{
    auto* r = static_cast<many_reader*>(m);
    for (size_t k = 0; k < r->buses.size(); ++k)
        r->seen[k].push_back(*bus[r->buses[k]]);
}

// With every module known, a wired group's sum is clamped once and stored in
// all its buses, and the written buses outside any group are clamped alone:
// what a module reads must be what the sum and clamp bus by bus give, for a
// group of two (each of its buses written alone, then both), of three and of
// four (each summed in the group's order), and a bus outside every group
// next to a grouped one.
TEST_F(EngineBench, ListedGroupsAndLooseBusesAreSummedAndClamped)
{
    struct put {
        int bus;
        double volts;
    };
    struct row {
        const char* what;
        std::vector<std::vector<int>> groups;
        std::vector<put> puts;
        std::vector<put> expect;
    };
    const row rows[] = {
        {"pair, lower bus written", {{3, 23}}, {{3, 2.5}}, {{3, 2.5}, {23, 2.5}}},
        {"pair, upper bus written", {{3, 23}}, {{23, -1.5}}, {{3, -1.5}, {23, -1.5}}},
        {"pair sums", {{3, 23}}, {{3, 2.5}, {23, 4.0}}, {{3, 6.5}, {23, 6.5}}},
        {"pair sums before the clamp", {{3, 23}}, {{3, 15.0}, {23, -10.0}}, {{3, 5.0}, {23, 5.0}}},
        {"pair clamps high", {{3, 23}}, {{3, 6.0}, {23, 6.0}}, {{3, 9.99}, {23, 9.99}}},
        {"pair clamps low", {{3, 23}}, {{3, -6.0}, {23, -6.0}}, {{3, -9.99}, {23, -9.99}}},
        {"pair silences a NaN", {{3, 23}}, {{3, 1.0}, {23, NAN}}, {{3, 0.0}, {23, 0.0}}},
        {"two pairs apart, first clamps", {{3, 23}, {6, 26}}, {{3, 8.0}, {23, 4.0}, {6, 1.0}, {26, 0.5}},
         {{3, 9.99}, {23, 9.99}, {6, 1.5}, {26, 1.5}}},
        {"two pairs apart, second clamps", {{3, 23}, {6, 26}}, {{3, 1.0}, {23, 0.5}, {6, -8.0}, {26, -4.0}},
         {{3, 1.5}, {23, 1.5}, {6, -9.99}, {26, -9.99}}},
        {"two pairs, NaN in the second only", {{3, 23}, {6, 26}}, {{3, 2.0}, {26, NAN}},
         {{3, 2.0}, {23, 2.0}, {6, 0.0}, {26, 0.0}}},
        {"three pairs apart", {{3, 23}, {6, 26}, {8, 28}},
         {{23, 1.0}, {6, 2.0}, {28, -3.0}, {8, -7.5}},
         {{3, 1.0}, {23, 1.0}, {6, 2.0}, {26, 2.0}, {8, -9.99}, {28, -9.99}}},
        {"three buses sum and clamp", {{4, 9, 31}}, {{4, 5.0}, {9, 4.0}, {31, 2.0}},
         {{4, 9.99}, {9, 9.99}, {31, 9.99}}},
        {"three buses, NaN", {{4, 9, 31}}, {{31, NAN}}, {{4, 0.0}, {9, 0.0}, {31, 0.0}}},
        // (1e-16 + 1e-16) + 1 is one unit above 1; any other order gives 1.
        {"three buses add the lowest first, then its list", {{4, 9, 31}},
         {{4, 1e-16}, {9, 1e-16}, {31, 1.0}},
         {{4, 1.0000000000000002}, {9, 1.0000000000000002}, {31, 1.0000000000000002}}},
        {"four buses sum and clamp", {{4, 9, 31, 33}}, {{4, 3.0}, {9, 3.0}, {31, 3.0}, {33, 3.0}},
         {{4, 9.99}, {9, 9.99}, {31, 9.99}, {33, 9.99}}},
        {"four buses sum and clamp low", {{4, 9, 31, 33}}, {{9, -3.0}, {31, -4.0}, {33, -5.0}},
         {{4, -9.99}, {9, -9.99}, {31, -9.99}, {33, -9.99}}},
        {"four buses, NaN", {{4, 9, 31, 33}}, {{4, 1.0}, {33, NAN}},
         {{4, 0.0}, {9, 0.0}, {31, 0.0}, {33, 0.0}}},
        {"four buses add the lowest first, then its list", {{4, 9, 31, 33}},
         {{4, 1e-16}, {9, 1e-16}, {31, 1.0}, {33, 0.5}},
         {{4, 1.5000000000000002}, {9, 1.5000000000000002}, {31, 1.5000000000000002},
          {33, 1.5000000000000002}}},
        {"loose bus beside a pair clamps", {{3, 23}}, {{4, 12.0}, {3, 1.0}},
         {{4, 9.99}, {3, 1.0}, {23, 1.0}}},
        {"loose bus silences a NaN", {}, {{24, NAN}, {25, -3.0}}, {{24, 0.0}, {25, -3.0}}},
        {"loose buses clamp both ways", {}, {{24, 12.0}, {25, -12.0}}, {{24, 9.99}, {25, -9.99}}},
        {"loose buses pass", {}, {{24, 0.25}, {25, -0.5}, {26, 7.0}}, {{24, 0.25}, {25, -0.5}, {26, 7.0}}},
        {"loose jack bus clamps", {}, {{41, -20.0}}, {{41, -9.99}}},
        // Buses 1 and 40 alone are loose: the short list's own pass.
        {"the output bus alone clamps", {}, {{40, 12.0}}, {{40, 9.99}}},
        {"the output bus alone silences a NaN", {}, {{40, NAN}}, {{40, 0.0}}},
        // Longer lists, run straight from their end: seven pairs (three
        // steps of two, then one alone), two triples, eight loose buses on
        // nine listed pairs of the frame (with buses 1 and 40), each one
        // checked at both ends of its list.
        {"seven pairs", {{2, 22}, {3, 23}, {4, 24}, {6, 26}, {7, 27}, {8, 28}, {9, 29}},
         {{2, 12.0}, {23, 1.0}, {4, 0.5}, {26, NAN}, {7, -2.0}, {28, 3.0}, {9, 4.0}, {29, 8.0}},
         {{2, 9.99}, {22, 9.99}, {3, 1.0}, {23, 1.0}, {4, 0.5}, {24, 0.5}, {6, 0.0}, {26, 0.0},
          {7, -2.0}, {27, -2.0}, {8, 3.0}, {28, 3.0}, {9, 9.99}, {29, 9.99}}},
        {"two triples", {{4, 9, 31}, {5, 10, 32}},
         {{4, 5.0}, {9, 4.0}, {31, 2.0}, {32, -1.0}, {5, -0.25}},
         {{4, 9.99}, {9, 9.99}, {31, 9.99}, {5, -1.25}, {10, -1.25}, {32, -1.25}}},
        {"eight loose buses", {},
         {{21, 12.0}, {24, 0.5}, {26, -12.0}, {28, NAN}, {30, 1.0}, {33, 2.0}, {34, -3.0}, {35, 20.0}},
         {{21, 9.99}, {24, 0.5}, {26, -9.99}, {28, 0.0}, {30, 1.0}, {33, 2.0}, {34, -3.0}, {35, 9.99}}},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.what);
        TearDown();
        open(128);
        request_bus(0);
        for (const auto& g : c.groups)
            wire_group(g);
        vob face{};
        many_writer w{};
        many_reader r{};
        for (module_state* m : {(module_state*)&w, (module_state*)&r}) {
            m->kind = KIND_1005;
            m->running = 1;
            m->face = &face;
            m->tick_out = no_tick;
            m->tick_in = no_tick;
        }
        w.tick_out = many_writer_out;
        r.tick_in = many_reader_in;
        for (size_t k = 0; k < c.puts.size(); ++k) {
            w.bus_code[k + 1] = c.puts[k].bus;
            w.volts[k] = c.puts[k].volts;
        }
        for (const put& e : c.expect)
            r.buses.push_back(e.bus);
        r.seen.resize(r.buses.size());
        modules[nmodules++] = &w;
        modules[nmodules++] = &r;
        start_audio();
        render(256);
        for (size_t k = 0; k < c.expect.size(); ++k) {
            ASSERT_EQ(r.seen[k].size(), 256u);
            for (double v : r.seen[k])
                ASSERT_EQ(v, c.expect[k].volts) << "bus " << c.expect[k].bus;
        }
        modules[0] = modules[1] = nullptr;
        nmodules = 0;
    }
}

}  // namespace

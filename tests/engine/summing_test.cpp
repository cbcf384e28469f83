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

}  // namespace

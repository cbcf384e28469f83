#include <atomic>
#include <chrono>
#include <cmath>
#include <iterator>
#include <thread>

#include "spectrum.h"
#include "test_bench.h"

namespace {

constexpr float VOLUME = 0.08f;

}  // namespace

// ---- dispatch ----

TEST_F(EngineBench, TicksOnlyRunningModulesOfTheRightKinds)
{
    std::vector<stub_module*> by_kind;
    for (int k = 0; k < NKINDS; ++k)
        by_kind.push_back(add_stub(k));
    modules[nmodules++] = nullptr;  // an empty slot
    start_audio();
    render(256);
    for (int k = 0; k < NKINDS; ++k) {
        const bool out = k != KIND_1002 && k != KIND_1102;
        const bool in = k != KIND_1002 && k != KIND_1016;
        EXPECT_EQ(by_kind[k]->ticks_out, out ? 256 : 0) << "kind " << k;
        EXPECT_EQ(by_kind[k]->ticks_in, in ? 256 : 0) << "kind " << k;
    }

    // Unpowered modules and slots past nmodules get nothing.
    by_kind[KIND_1005]->running = 0;
    nmodules = 8;
    render(128);
    EXPECT_EQ(by_kind[KIND_1005]->ticks_out, 256);
    EXPECT_EQ(by_kind[KIND_1004P]->ticks_out, 384);
    EXPECT_EQ(by_kind[KIND_1033]->ticks_out, 256);
    EXPECT_EQ(by_kind[KIND_3001]->ticks_in, 256);
}

// A cabinet counts its empty slots in nmodules: an empty slot among the
// modules is passed by, and the modules after it still tick every sample.
TEST_F(EngineBench, ModulesAfterAnEmptySlotTick)
{
    stub_module* first = add_stub();
    modules[nmodules++] = nullptr;
    stub_module* after = add_stub(KIND_1004P);
    modules[nmodules++] = nullptr;
    stub_module* last = add_stub(KIND_1033);
    modules[nmodules++] = nullptr;
    start_audio();
    render(256);
    for (stub_module* s : {first, after, last}) {
        EXPECT_EQ(s->ticks_out, 256);
        EXPECT_EQ(s->ticks_in, 256);
    }
}

// Counts its steps; at its tickOut number `act_at` it first does what the
// main thread may do between two steps: puts `newcomer` into slot `put_in`,
// or sets nmodules to `cut_to`.
struct slot_counter : module_state {
    vob panel{};
    long outs = 0;
    long ins = 0;
    long act_at = -1;
    int put_in = -1;
    slot_counter* newcomer = nullptr;
    int cut_to = -1;
};

void slot_counter_out(module_state* m)
{
    auto* c = static_cast<slot_counter*>(m);
    if (c->outs == c->act_at) {
        if (c->newcomer)
            modules[c->put_in] = c->newcomer;
        if (c->cut_to >= 0)
            nmodules = c->cut_to;
    }
    ++c->outs;
}

void slot_counter_in(module_state* m) { ++static_cast<slot_counter*>(m)->ins; }

// Among empty slots that lie together, a module put into any of them
// mid-block is found at its next step, and nmodules cut within them stops
// the modules after them at once: a way of passing the empty slots by must
// still read each of them and nmodules at every step. The acting module is
// in slot 0 and acts at sample 200 of 512 (blocks of 128), within its own
// tickOut, so every later slot sees the change at once.
TEST_F(EngineBench, EmptySlotsSeeEveryChangeAtTheNextStep)
{
    struct row {
        const char* what;
        std::vector<int> occupied;  // slot 0 and others; nmodules 16
        int put_in;                 // -1: none
        int cut_to;                 // -1: none
        long newcomer_steps;
        long last_steps;  // of the module in slot 15
    };
    const row rows[] = {
        {"put into the first slot of the run", {0, 15}, 1, -1, 312, 512},
        {"put into the middle of the run", {0, 15}, 8, -1, 312, 512},
        {"put into the last slot of the run", {0, 15}, 14, -1, 312, 512},
        {"put into a run of one", {0, 2, 15}, 1, -1, 312, 512},
        {"put into the second of two runs", {0, 5, 15}, 11, -1, 312, 512},
        {"nmodules cut within the run", {0, 15}, -1, 9, 0, 200},
        {"nmodules cut at the module after the run", {0, 15}, -1, 15, 0, 200},
        {"nmodules cut before the run", {0, 15}, -1, 1, 0, 200},
        {"nothing changes", {0, 15}, -1, -1, 0, 512},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.what);
        TearDown();
        open(128);
        std::vector<std::unique_ptr<slot_counter>> made;
        auto make = [&] {
            made.push_back(std::make_unique<slot_counter>());
            slot_counter* m = made.back().get();
            m->kind = KIND_1005;
            m->running = 1;
            m->face = &m->panel;
            m->tick_out = slot_counter_out;
            m->tick_in = slot_counter_in;
            return m;
        };
        for (int j : c.occupied)
            modules[j] = make();
        nmodules = NSLOTS;
        auto* actor = static_cast<slot_counter*>(modules[0]);
        slot_counter* newcomer = make();
        actor->act_at = 200;
        actor->put_in = c.put_in;
        actor->newcomer = c.put_in >= 0 ? newcomer : nullptr;
        actor->cut_to = c.cut_to;
        start_audio();
        render(512);
        EXPECT_EQ(actor->outs, 512);
        EXPECT_EQ(actor->ins, 512);
        EXPECT_EQ(newcomer->outs, c.newcomer_steps);
        EXPECT_EQ(newcomer->ins, c.newcomer_steps);
        auto* last = static_cast<slot_counter*>(modules[15]);
        EXPECT_EQ(last->outs, c.last_steps);
        EXPECT_EQ(last->ins, c.last_steps);
        for (int j : c.occupied)
            if (j != 0 && j != 15) {
                auto* m = static_cast<slot_counter*>(modules[j]);
                EXPECT_EQ(m->outs, c.cut_to >= 0 && j >= c.cut_to ? 200 : 512) << "slot " << j;
            }
        for (module_state*& m : modules)
            m = nullptr;
        nmodules = 0;
    }
}

TEST_F(EngineBench, SilenceAndNoTicksWhileSoundIsOff)
{
    stub_module* s = add_stub();
    s->out[0] = {OUTPUT_BUS, 5.0};
    auto out = render(1024);
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(s->ticks_out + s->ticks_in, 0);
}

TEST_F(EngineBench, ModulesReadWhatEveryModuleWroteInTheSameSample)
{
    // The reader sits in an earlier slot than the writer.
    stub_module* reader = add_stub(KIND_1005, 256);
    stub_module* writer = add_stub(KIND_1004P);
    reader->in_bus = 5;
    writer->out[0] = {5, 0.0, 3.0, 1000.0};
    start_audio();
    render(256);
    ASSERT_EQ(reader->recorded.size(), 256u);
    for (int n = 0; n < 256; ++n)
        ASSERT_DOUBLE_EQ(reader->recorded[n], 3.0 * std::sin(2.0 * M_PI * 1000.0 * n / 96000.0));
}

// As a cabinet holds them: a long run of empty slots between two modules
// (the run passed at once). Each reads, at tickIn, what the other wrote at
// tickOut in the same sample, whichever side of the run it is on, and a
// run beginning at slot 0 is passed as well.
TEST_F(EngineBench, ModulesAcrossALongRunOfEmptySlotsReadWhatEachWrote)
{
    struct row {
        const char* what;
        int before;  // empty slots before the first module
        int between;
        bool reader_first;
    };
    const row rows[] = {
        {"reader, 14 empty slots, writer", 0, 14, true},
        {"writer, 14 empty slots, reader", 0, 14, false},
        {"6 empty slots, reader, 5 empty slots, writer", 6, 5, true},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.what);
        TearDown();
        open(128);
        for (int k = 0; k < c.before; ++k)
            modules[nmodules++] = nullptr;
        stub_module* first = add_stub(c.reader_first ? KIND_1005 : KIND_1004P, 256);
        for (int k = 0; k < c.between; ++k)
            modules[nmodules++] = nullptr;
        stub_module* second = add_stub(c.reader_first ? KIND_1004P : KIND_1005, 256);
        stub_module* reader = c.reader_first ? first : second;
        stub_module* writer = c.reader_first ? second : first;
        reader->in_bus = 5;
        writer->out[0] = {5, 0.0, 3.0, 1000.0};
        start_audio();
        render(256);
        EXPECT_EQ(writer->ticks_out, 256);
        EXPECT_EQ(writer->ticks_in, 256);
        ASSERT_EQ(reader->recorded.size(), 256u);
        for (int n = 0; n < 256; ++n)
            ASSERT_DOUBLE_EQ(reader->recorded[n], 3.0 * std::sin(2.0 * M_PI * 1000.0 * n / 96000.0));
    }
}

// ---- summing and clamping ----

TEST_F(EngineBench, SummingJoinsWiredGroupsAndClamps)
{
    struct put {
        int bus;
        double volts;
    };
    struct {
        const char* what;
        std::vector<std::vector<int>> groups;
        std::vector<put> puts;
        std::vector<put> expect;
    } cases[] = {
        {"unwired bus clamps high", {}, {{5, 12.0}}, {{5, 9.99}}},
        {"unwired bus clamps low", {}, {{5, -12.0}}, {{5, -9.99}}},
        {"unwired bus passes", {}, {{5, 3.5}, {6, -2.0}}, {{5, 3.5}, {6, -2.0}}},
        {"group sums", {{3, 7, 12}}, {{3, 1.0}, {7, 2.0}, {12, 4.0}},
         {{3, 7.0}, {7, 7.0}, {12, 7.0}}},
        {"group sum clamps on every member", {{3, 7, 12}}, {{3, 5.0}, {12, 6.0}},
         {{3, 9.99}, {7, 9.99}, {12, 9.99}}},
        {"members are summed before they are clamped", {{2, 30}}, {{2, 15.0}, {30, -10.0}},
         {{2, 5.0}, {30, 5.0}}},
        {"two groups stay apart", {{3, 7}, {4, 8}}, {{3, 1.0}, {7, 1.0}, {4, 2.0}, {8, 2.0}},
         {{3, 2.0}, {7, 2.0}, {4, 4.0}, {8, 4.0}}},
        {"jack bus joins a matrix bus", {{40, 41}}, {{41, 2.5}}, {{40, 2.5}, {41, 2.5}}},
        {"a NaN is silenced", {}, {{6, NAN}}, {{6, 0.0}}},
        {"a NaN in a group is silenced", {{3, 7}}, {{3, 1.0}, {7, NAN}}, {{3, 0.0}, {7, 0.0}}},
    };
    for (const auto& c : cases) {
        TearDown();
        open(128);
        request_bus(0);
        for (const auto& g : c.groups)
            wire_group(g);
        stub_module* w = add_stub(KIND_1004P);
        for (size_t i = 0; i < c.puts.size(); ++i)
            w->out[i] = {c.puts[i].bus, c.puts[i].volts};
        std::vector<stub_module*> readers;
        for (const put& e : c.expect) {
            readers.push_back(add_stub(KIND_1005, 16));
            readers.back()->in_bus = e.bus;
        }
        start_audio();
        render(16);
        for (size_t i = 0; i < c.expect.size(); ++i) {
            ASSERT_EQ(readers[i]->recorded.size(), 16u) << c.what;
            for (double v : readers[i]->recorded)
                ASSERT_DOUBLE_EQ(v, c.expect[i].volts) << c.what << ", bus " << c.expect[i].bus;
        }
    }
}

// Every bus of the frame, jack buses included, gets one value of a table at
// tickOut; what every module reads at tickIn is that value clamped. The table
// and the bus count are odd, so each value lands on both halves of a pair.
namespace {

constexpr double CLAMP_TABLE[][2] = {
    {NAN, 0.0},        {INFINITY, 9.99},     {-INFINITY, -9.99}, {9.99, 9.99},
    {-9.99, -9.99},    {10.0, 9.99},         {-1e300, -9.99},    {-0.0, -0.0},
    {4.9e-324, 4.9e-324}, {3.25, 3.25},       {-9.989999, -9.989999},
};
constexpr int CLAMP_ROWS = sizeof CLAMP_TABLE / sizeof CLAMP_TABLE[0];

struct frame_probe : module_state {
    vob panel{};
    std::vector<std::vector<double>> read;  // per sample, buses 0..NBUSES-1
};

int frame_probe_engage(void* target, int, SDL_Event* event)
{
    auto* p = static_cast<frame_probe*>(target);
    if (event->user.type == tickOut) {
        for (int i = 1; i < nbuses; ++i)
            *bus[i] = CLAMP_TABLE[(i + p->read.size()) % CLAMP_ROWS][0];
    } else if (event->user.type == tickIn && p->read.size() < p->read.capacity()) {
        std::vector<double> row(NBUSES);
        for (int i = 1; i < nbuses; ++i)
            row[(size_t)i] = *bus[i];
        p->read.push_back(row);
    }
    return 0;
}

}  // namespace

TEST_F(EngineBench, ClampHoldsOnEveryBusOfTheFrame)
{
    for (int jacks : {0, 1, 2}) {
        TearDown();
        open(128);
        for (int j = 0; j < jacks; ++j)
            request_bus(j);
        frame_probe p;
        p.kind = KIND_1004P;
        p.running = 1;
        p.panel.engage = frame_probe_engage;
        p.face = &p.panel;
        p.read.reserve(CLAMP_ROWS);
        modules[nmodules++] = &p;
        start_audio();
        render(CLAMP_ROWS);
        ASSERT_EQ(p.read.size(), (size_t)CLAMP_ROWS);
        for (size_t n = 0; n < p.read.size(); ++n)
            for (int i = 1; i < nbuses; ++i) {
                const double want = CLAMP_TABLE[(i + n) % CLAMP_ROWS][1];
                const double got = p.read[n][(size_t)i];
                ASSERT_EQ(std::signbit(got), std::signbit(want)) << "bus " << i << " sample " << n;
                ASSERT_EQ(got, want) << "bus " << i << " sample " << n << " jacks " << jacks;
            }
        modules[0] = nullptr;
        nmodules = 0;
    }
}

TEST_F(EngineBench, RewiringTakesEffectAtTheNextBlock)
{
    stub_module* w = add_stub(KIND_1004P);
    stub_module* r3 = add_stub(KIND_1005, 384);
    stub_module* r7 = add_stub(KIND_1005, 384);
    w->out[0] = {3, 1.0};
    w->out[1] = {7, 2.0};
    r3->in_bus = 3;
    r7->in_bus = 7;
    start_audio();
    render(128);
    wire_group({3, 7});
    render(128);
    for (int r : {3, 7}) {
        adds[r][0] = r;
        adds[r][1] = 0;
    }
    render(128);
    const double want3[] = {1.0, 3.0, 1.0};
    const double want7[] = {2.0, 3.0, 2.0};
    for (size_t n = 0; n < 384; ++n) {
        ASSERT_EQ(r3->recorded[n], want3[n / 128]) << n;
        ASSERT_EQ(r7->recorded[n], want7[n / 128]) << n;
    }
}

TEST_F(EngineBench, BusesStartEverySampleCleared)
{
    stub_module* w = add_stub(KIND_1004P);
    stub_module* r = add_stub(KIND_1005, 64);
    w->out[0] = {9, 1.0};
    r->in_bus = 9;
    start_audio();
    render(64);
    for (double v : r->recorded)
        ASSERT_EQ(v, 1.0);  // never 2, 3, ... from earlier samples
}

TEST_F(EngineBench, JackBusesAreFixedPerSlot)
{
    EXPECT_EQ(nbuses, 41);
    EXPECT_EQ(request_bus(3), 44);
    EXPECT_EQ(nbuses, 45);
    EXPECT_EQ(request_bus(0), 41);
    EXPECT_EQ(nbuses, 45);
    // A module remade in the same slot any number of times gets the same bus.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(request_bus(3), 44);
    EXPECT_EQ(request_bus(16), 57);
    EXPECT_EQ(nbuses, 58);
    EXPECT_EQ(request_bus(17), 0);
    EXPECT_EQ(request_bus(-1), 0);
    EXPECT_EQ(nbuses, 58);
}

// A module made while a block runs (the shell requests its jack bus on the
// main thread) may be ticked before the block ends: its bus is usable at
// once, cleared every sample, and joins the clamp from the next block.
TEST_F(EngineBench, JackBusRequestedDuringABlockIsUsableAtOnce)
{
    struct late_module : module_state {
        vob panel{};
        int n = 0;
    } late;
    late.kind = KIND_1004P;
    late.running = 1;
    late.face = &late.panel;
    late.panel.engage = [](void* target, int, SDL_Event* event) {
        auto* m = static_cast<late_module*>(target);
        if (event->user.type != tickOut)
            return 0;
        if (m->n == 64)
            request_bus(5);
        if (m->n >= 64)
            *bus[46] += 12.0;
        ++m->n;
        return 0;
    };
    modules[nmodules++] = &late;
    stub_module* r = add_stub(KIND_1005, 256);
    r->in_bus = 46;
    start_audio();
    render(256, 128);
    ASSERT_EQ(r->recorded.size(), 256u);
    for (size_t n = 0; n < 256; ++n)
        ASSERT_EQ(r->recorded[n], n < 64 ? 0.0 : n < 128 ? 12.0 : 9.99) << n;
    modules[0] = nullptr;
}

// ---- audio input ----

TEST_F(EngineBench, AudioInputArrivesOnBusOneTimesTen)
{
    make_capture_ring(block);
    stub_module* r = add_stub(KIND_1005, 1024);
    r->in_bus = 1;
    // Feed two and a half device blocks: the ring wraps, then runs dry.
    std::vector<float> in(320);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = (float)i / 1000.0f;
    input_callback(nullptr, reinterpret_cast<uint8_t*>(in.data()), 128 * 4);
    start_audio();
    render(128);
    input_callback(nullptr, reinterpret_cast<uint8_t*>(in.data() + 128), 192 * 4);
    render(256);
    ASSERT_EQ(r->recorded.size(), 384u);
    for (size_t i = 0; i < 320; ++i)
        ASSERT_DOUBLE_EQ(r->recorded[i], (double)in[i] * 10.0) << i;
    for (size_t i = 320; i < 384; ++i)
        ASSERT_EQ(r->recorded[i], 0.0) << "an empty ring gives 0 V, not the last value";

    // The audio-server path hands its input block in directly.
    std::vector<float> jin(128, -0.25f), out(128);
    jack_callback(nullptr, jin.data(), out.data(), 128);
    ASSERT_EQ(r->recorded.size(), 512u);
    EXPECT_EQ(r->recorded.back(), -2.5);
}

// ---- output stage ----

TEST_F(EngineBench, FadeInReachesTheVolumeOnThe1025thSample)
{
    stub_module* s = add_stub();
    s->out[0] = {OUTPUT_BUS, 1.0};
    start_audio();
    std::vector<float> all;
    for (int b = 1; b <= 8; ++b) {
        auto out = render(128);
        all.insert(all.end(), out.begin(), out.end());
        ASSERT_EQ(audioOn.load(), AUDIO_RAMP_UP) << "after block " << b;
    }
    auto out = render(128);
    all.insert(all.end(), out.begin(), out.end());
    EXPECT_EQ(audioOn.load(), AUDIO_ON);
    EXPECT_LT(all[1023], VOLUME);
    EXPECT_EQ(all[1024], VOLUME);
    for (size_t i = 1; i < all.size(); ++i)
        ASSERT_GE(all[i], all[i - 1]) << i;
    EXPECT_GT(all[0], 0.0f);
    EXPECT_LT(all[0], 0.0001f);
    // 0.08 - (0.08 + 3/256 * 0.08) e^(-3/256), worked in float with the
    // exponential's polynomial.
    EXPECT_EQ(all[0], 1.51097775e-5f);

    // Stop: another 1025 samples down to exactly 0, then state 0 and silence.
    audioOn.store(AUDIO_RAMP_DOWN);  // what stop_audio stores
    std::vector<float> down;
    for (int b = 1; b <= 8; ++b) {
        auto o = render(128);
        down.insert(down.end(), o.begin(), o.end());
        ASSERT_EQ(audioOn.load(), AUDIO_RAMP_DOWN) << "after block " << b;
    }
    auto o = render(128);
    down.insert(down.end(), o.begin(), o.end());
    EXPECT_EQ(audioOn.load(), AUDIO_OFF);
    EXPECT_GT(down[1023], 0.0f);
    EXPECT_EQ(down[1024], 0.0f);
    const long ticks = s->ticks_out;
    for (float v : render(512))
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(s->ticks_out, ticks);
}

TEST_F(EngineBench, VolumeChangeGlidesToTheNewLevel)
{
    stub_module* s = add_stub();
    s->out[0] = {OUTPUT_BUS, 1.0};
    start_audio();
    std::vector<float> all;
    render_while(AUDIO_RAMP_UP, all);
    ASSERT_EQ(audioOn.load(), AUDIO_ON);
    auto steady = render(128);
    for (float v : steady)
        ASSERT_EQ(v, VOLUME);

    io.volume = 0.16f;
    auto first = render(128);
    EXPECT_EQ(audioOn.load(), AUDIO_RAMP_UP);
    EXPECT_GT(first[0], VOLUME);
    EXPECT_LT(first[0], VOLUME + 0.001f);  // no jump
    std::vector<float> up(first);
    render_while(AUDIO_RAMP_UP, up);
    EXPECT_EQ(up[1024], 0.16f);
    EXPECT_LT(up[1023], 0.16f);
    EXPECT_EQ(audioOn.load(), AUDIO_ON);
}

TEST_F(EngineBench, StartDuringFadeOutTurnsBack)
{
    stub_module* s = add_stub();
    s->out[0] = {OUTPUT_BUS, 1.0};
    start_audio();
    std::vector<float> all;
    render_while(AUDIO_RAMP_UP, all);
    audioOn.store(AUDIO_RAMP_DOWN);
    auto down = render(256);
    const float low = down.back();
    EXPECT_LT(low, VOLUME);
    start_audio();
    auto back = render(128);
    EXPECT_LT(back[0], low);  // still falling: the slope carries over
    std::vector<float> rest;
    render_while(AUDIO_RAMP_UP, rest);
    EXPECT_EQ(audioOn.load(), AUDIO_ON);
    EXPECT_EQ(rest.back(), VOLUME);
}

TEST_F(EngineBench, ClippingLightsTheLampUntilTheNextOnBlock)
{
    stub_module* s = add_stub();
    s->out[0] = {OUTPUT_BUS, 0.0, 9.0, 1000.0};
    io.volume = 0.2f;  // 9 V peaks give 1.8
    vob lamp{};
    io.lamp = &lamp;
    start_audio();
    std::vector<float> all;
    render_while(AUDIO_RAMP_UP, all);
    auto out = render(128);
    EXPECT_EQ(lamp.state, 1);
    float lo = 0, hi = 0;
    int clipped = 0;
    for (float v : out) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        clipped += std::fabs(v) == 1.0f;
    }
    EXPECT_EQ(hi, 1.0f);
    EXPECT_EQ(lo, -1.0f);
    EXPECT_GT(clipped, 20);

    // Quiet again: the next block in state 2 puts the lamp out.
    s->out[0] = {OUTPUT_BUS, 1.0};
    render(128);
    EXPECT_EQ(lamp.state, 0);
    for (float v : render(128))
        ASSERT_FLOAT_EQ(v, 0.2f);
}

namespace {

// Puts the next value of a table on the output bus at every tickOut.
struct table_writer : module_state {
    const double* values = nullptr;
    size_t count = 0;
    size_t next = 0;
};

void table_writer_out(module_state* m)
{
    auto* w = static_cast<table_writer*>(m);
    *bus[OUTPUT_BUS] += w->values[w->next++ % w->count];
}

}  // namespace

// Each output sample is the volume times bus 40, held within +/-1, whatever
// the block's length (lengths that are not a multiple of four and shorter
// than four included), and the lamp is lit after exactly the blocks in which
// a sample went beyond +/-1 (1 itself does not). At volume 0.25 the bus
// values 4 and -4 give exactly 1 and -1.
TEST_F(EngineBench, OutputSamplesClipInBlocksOfAnyLength)
{
    static const double VALUES[] = {0.0,  4.0,  -4.0,   4.0000001, -4.0000001, 9.99, -9.99,
                                    -0.0, 1.25, -3.999, 2.0,       5.0,        -7.5, 0.001};
    const size_t count = std::size(VALUES);
    for (int n : {1, 3, 4, 7, 13, 128}) {
        SCOPED_TRACE(n);
        TearDown();
        open(128);
        vob face{};
        table_writer w{};
        w.kind = KIND_1005;
        w.running = 1;
        w.face = &face;
        w.tick_out = table_writer_out;
        w.tick_in = no_tick;
        w.values = VALUES;
        w.count = count;
        modules[nmodules++] = &w;
        vob lamp{};
        io.lamp = &lamp;
        io.volume = 0.25f;
        start_audio();
        std::vector<float> all;
        render_while(AUDIO_RAMP_UP, all);
        ASSERT_EQ(audioOn.load(), AUDIO_ON);
        for (int b = 0; b < 40; ++b) {
            const size_t first = w.next;
            auto out = render(n, n);
            bool over = false;
            for (int i = 0; i < n; ++i) {
                const double v = VALUES[(first + i) % count];
                const float x = (float)(0.25 * v);
                over = over || x > 1.0f || x < -1.0f;
                const float want = x > 1.0f ? 1.0f : x < -1.0f ? -1.0f : x;
                ASSERT_EQ(out[i], want) << "value " << v;
            }
            ASSERT_EQ(lamp.state, over ? 1 : 0) << "block " << b;
        }
        modules[0] = nullptr;
        nmodules = 0;
    }
}

TEST_F(EngineBench, ANumberlessVolumeFadesToSilence)
{
    stub_module* s = add_stub();
    s->out[0] = {OUTPUT_BUS, 1.0};
    io.volume = NAN;
    start_audio();
    std::vector<float> all;
    render_while(AUDIO_RAMP_UP, all, 8192);
    EXPECT_EQ(audioOn.load(), AUDIO_ON);
    for (float v : all)
        ASSERT_EQ(v, 0.0f);
}

// ---- post filter ----

TEST_F(EngineBench, PostFilterResponse)
{
    struct {
        double freq, db, tolerance;
    } cases[] = {
        {0.0, 0.0, 0.001}, {1000.0, -0.5, 0.5}, {3070.0, -3.0, 0.06},
        {10000.0, -11.5, 0.06}, {20000.0, -19.6, 0.06},
    };
    for (const auto& c : cases) {
        TearDown();
        open(512);
        postfilter = 1;
        stub_module* src = add_stub(KIND_1004P);
        stub_module* probe = add_stub(KIND_1005, 9600);
        if (c.freq == 0.0)
            src->out[0] = {OUTPUT_BUS, 2.0};
        else
            src->out[0] = {OUTPUT_BUS, 0.0, 2.0, c.freq};
        probe->in_bus = OUTPUT_BUS;
        start_audio();
        render(9600);
        ASSERT_EQ(probe->recorded.size(), 9600u);
        double gain;
        if (c.freq == 0.0)
            gain = probe->recorded.back() / 2.0;
        else  // skip the settling, then measure 4800 samples (50 ms)
            gain = rms(probe->recorded, 4800) / (2.0 / std::sqrt(2.0));
        EXPECT_NEAR(20.0 * std::log10(gain), c.db, c.tolerance) << c.freq << " Hz";
    }
}

// The first samples of the filter's answer to a 1 V impulse, worked through
// its difference equations in double precision apart from the engine.
TEST_F(EngineBench, PostFilterImpulseResponseIsExact)
{
    struct impulse_source : module_state {
        vob panel{};
        bool fired = false;
    } src;
    src.kind = KIND_1004P;
    src.running = 1;
    src.face = &src.panel;
    src.panel.engage = [](void* target, int, SDL_Event* event) {
        auto* s = static_cast<impulse_source*>(target);
        if (event->user.type == tickOut && !s->fired) {
            *bus[OUTPUT_BUS] += 1.0;
            s->fired = true;
        }
        return 0;
    };
    modules[nmodules++] = &src;
    stub_module* probe = add_stub(KIND_1005, 4);
    probe->in_bus = OUTPUT_BUS;
    postfilter = 1;
    start_audio();
    render(4);
    const double want[] = {0.05497724166241347, 0.1432632510061419, 0.14114991391588297,
                           0.12098927560135818};
    const float want_float[] = {0.0549772417f, 0.143263251f, 0.141149914f, 0.120989276f};
    ASSERT_EQ(probe->recorded.size(), 4u);
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(probe->recorded[(size_t)n], want[n]) << n;
        EXPECT_EQ((float)probe->recorded[(size_t)n], want_float[n]) << n;
    }
    modules[0] = nullptr;
}

TEST_F(EngineBench, PostFilterRunsOnlyWhenExactlyOne)
{
    for (int flag : {0, 2, -1}) {
        TearDown();
        open(128);
        postfilter = flag;
        stub_module* src = add_stub(KIND_1004P);
        stub_module* probe = add_stub(KIND_1005, 256);
        src->out[0] = {OUTPUT_BUS, 0.0, 2.0, 20000.0};
        probe->in_bus = OUTPUT_BUS;
        start_audio();
        render(256);
        for (int n = 0; n < 256; ++n)
            ASSERT_DOUBLE_EQ(probe->recorded[n], 2.0 * std::sin(2.0 * M_PI * 20000.0 * n / 96000.0))
                << "flag " << flag;
    }
}

// ---- block sizes ----

TEST_F(EngineBench, AnyDeviceBlockRendersTheSameSignal)
{
    // Reference: one long stretch in blocks of the bus length.
    auto make = [&](int bus_len) {
        TearDown();
        open(bus_len);
        postfilter = 1;
        stub_module* s = add_stub(KIND_1004P);
        s->out[0] = {OUTPUT_BUS, 0.5, 4.0, 440.0};
        s->out[1] = {OUTPUT_BUS, 0.0, 3.0, 7000.0};
        start_audio();
    };
    make(128);
    const auto reference = render(8192);

    struct {
        int bus_len, device_block;
        bool jack;
    } cases[] = {
        {128, 128, false},  {256, 256, false},  {512, 512, false},   {1024, 1024, false},
        {2048, 2048, false}, {1024, 1024, true}, {2048, 2048, true},
        // A device or server that hands over more or less than the buses hold.
        {1024, 4096, true}, {128, 1000, true},  {256, 100, false},   {2048, 8192, false},
    };
    for (const auto& c : cases) {
        make(c.bus_len);
        std::vector<float> out(8192), in(8192, 0.0f);
        for (int done = 0; done < 8192; done += c.device_block) {
            const int n = std::min(c.device_block, 8192 - done);
            if (c.jack)
                jack_callback(nullptr, in.data() + done, out.data() + done, (uint32_t)n);
            else
                callback(nullptr, reinterpret_cast<uint8_t*>(out.data() + done), n * 4);
        }
        for (int i = 0; i < 8192; ++i)
            ASSERT_EQ(out[i], reference[i])
                << "buses of " << c.bus_len << ", device block " << c.device_block << ", i " << i;
    }
}

TEST_F(EngineBench, NothingRunsWithoutBuses)
{
    stub_module* s = add_stub();
    s->out[0] = {OUTPUT_BUS, 1.0};
    free_buses();
    start_audio();
    std::vector<float> out(256, 7.0f);
    engine_block(nullptr, out.data(), 256);
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(s->ticks_out, 0);
    audioOn.store(AUDIO_RAMP_DOWN);  // nothing to fade: the stop completes
    engine_block(nullptr, out.data(), 256);
    EXPECT_EQ(audioOn.load(), AUDIO_OFF);
}

// ---- recorder hand-off ----

namespace {
std::vector<float>* take = nullptr;
bool take_on = true;
}  // namespace

TEST_F(EngineBench, RecorderGetsEachBlockAsWrittenAndNothingWhileOff)
{
    std::vector<float> recorded;
    recorded.reserve(4096);
    take = &recorded;
    audio_hooks.take_running = [] { return take_on; };
    audio_hooks.stream_audio = [](const float* s, unsigned n) { take->insert(take->end(), s, s + n); };
    stub_module* src = add_stub();
    src->out[0] = {OUTPUT_BUS, 0.0, 5.0, 300.0};

    render(512);  // off: nothing handed over
    EXPECT_TRUE(recorded.empty());
    start_audio();
    auto out = render(2048);
    EXPECT_EQ(recorded, out);
    take_on = false;
    render(256);
    EXPECT_EQ(recorded.size(), 2048u);
    take_on = true;
    take = nullptr;
}

// ---- the stop barrier with a real audio thread ----

namespace {
std::atomic<bool> device_running{false};
}

TEST_F(EngineBench, StopAudioReturnsOnlyAfterTheFadeEnded)
{
    stub_module* s = add_stub();
    s->out[0] = {OUTPUT_BUS, 1.0};
    audio_hooks.output_live = [] { return device_running.load(); };
    std::atomic<bool> quit{false};
    device_running = true;
    std::thread device([&] {
        std::vector<float> out(128);
        while (!quit) {
            callback(nullptr, reinterpret_cast<uint8_t*>(out.data()), 128 * 4);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    for (int cycle = 0; cycle < 4; ++cycle) {
        start_audio();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (audioOn.load() != AUDIO_ON && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(audioOn.load(), AUDIO_ON) << "cycle " << cycle;
        stop_audio();
        EXPECT_EQ(audioOn.load(), AUDIO_OFF) << "cycle " << cycle;
        // From here the engine ticks nothing: the caller may free modules.
        const long ticks = s->ticks_out;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(s->ticks_out, ticks) << "cycle " << cycle;
    }
    quit = true;
    device.join();
    device_running = false;
}

TEST_F(EngineBench, StopAudioWithoutADeviceEndsAtOnce)
{
    start_audio();
    stop_audio();  // no playback callback runs to finish the fade
    EXPECT_EQ(audioOn.load(), AUDIO_OFF);
    stop_audio();  // already off
    EXPECT_EQ(audioOn.load(), AUDIO_OFF);
}

// The 1016 noise and random voltage generator rendered through the engine:
// white noise bit-exact against the reference generator, the colours against
// the filter bank's response, and its controls, messages and settings.
#include <algorithm>
#include <cmath>
#include <complex>
#include <initializer_list>
#include <random>

#include "module_bench.h"
#include "modules/m1002.h"
#include "modules/m1016.h"

namespace {

constexpr uint32_t FULL = 4294967295u;
constexpr uint32_t HALF = FULL / 2 + 1;     // fraction 0.5 in float
constexpr uint32_t QUARTER = FULL / 4 + 1;  // 0.25

// The white sample the formulas give for one output of the generator.
double reference_white(uint64_t draw)
{
    const double r = (double)(draw >> 11) * (1.0 / 9007199254740991.0);
    return r + r - 1.0;
}

// The filter bank's response at f Hz, from its coefficients.
double bank_gain(double f)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / SAMPLE_RATE);
    std::complex<double> h = 0.0;
    for (int k = 0; k < 7; ++k)
        h += noise_filter_h[k] * noise_filter_g[k] / (1.0 - noise_filter_p[k] * z1);
    return std::abs(h);
}

// The filter bank's step, bit for bit, against the law written out one
// stage at a time: each state p s + g in, the output h0 s0 + h1 s1 + ...
// + h6 s6 added in that order. Over white noise, a step input, and inputs
// whose stage sums round differently in another order.
TEST(NoiseFilter, StepIsThePlainLawToTheBit)
{
    std::mt19937_64 rng(20261218);
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    for (const char* what : {"white", "step", "wide"}) {
        SCOPED_TRACE(what);
        noise_filter f{};
        double s[7] = {};
        for (int n = 0; n < 20000; ++n) {
            double in = white(rng);
            if (what[0] == 's')
                in = n < 100 ? 0.0 : 1.0;
            else if (what[0] == 'w')
                in = white(rng) * std::ldexp(1.0, (int)(rng() % 60) - 30);
            double want = 0.0;
            for (int k = 0; k < 7; ++k) {
                s[k] = noise_filter_p[k] * s[k] + noise_filter_g[k] * in;
                want = k == 0 ? noise_filter_h[0] * s[0] : want + noise_filter_h[k] * s[k];
            }
            const double got = noise_filter_step(f, in);
            ASSERT_EQ(got, want) << "sample " << n;
            for (int k = 0; k < 7; ++k)
                ASSERT_EQ(f.s[k], s[k]) << "stage " << k << ", sample " << n;
        }
    }
}

class Noise : public ModuleBench {
protected:
    vob* power = nullptr;
    vob* face = nullptr;
    m1016_state* m = nullptr;

    void SetUp() override
    {
        ModuleBench::SetUp();
        init_genrand64(5489);  // the state the generator takes when never seeded
        power = make(make_m1002, free_m1002);
        face = make(make_m1016, free_m1016);
        m = record<m1016_state>(face);
        m->ops.init(face);
    }

    void switch_on() { press(power, M1002_ON); }

    std::vector<settings_slot> saved()
    {
        std::vector<settings_slot> s(face->capacity);
        m->ops.save_settings(face, s.data());
        return s;
    }
};

}  // namespace

TEST_F(Noise, WhiteIsBitExactAgainstTheReferenceGenerator)
{
    select(face, M1016_NOISE_A_SELECT, NOISE_WHITE);
    turn(face, M1016_NOISE_A_LEVEL, HALF);
    set_low_connection(face, M1016_NOISE_A_OUT, 21);
    stub_module* a = recorder(21, 8192);
    switch_on();
    render(4096);

    std::mt19937_64 reference;  // seeded 5489 by default
    for (size_t n = 0; n < 4096; ++n)
        ASSERT_EQ(a->recorded[n], reference_white(reference()) * 12.5 * 0.5f) << n;

    // From run to run: the same state gives the same noise.
    init_genrand64(5489);
    render(4096);
    for (size_t n = 0; n < 4096; ++n)
        ASSERT_EQ(a->recorded[4096 + n], a->recorded[n]) << n;
}

TEST_F(Noise, EachActiveSectionDrawsOncePerSampleInOrder)
{
    select(face, M1016_NOISE_A_SELECT, NOISE_WHITE);
    select(face, M1016_NOISE_B_SELECT, NOISE_WHITE);
    turn(face, M1016_NOISE_A_LEVEL, HALF);
    turn(face, M1016_NOISE_B_LEVEL, QUARTER);
    set_low_connection(face, M1016_NOISE_A_OUT, 21);
    set_low_connection(face, M1016_NOISE_B_OUT, 22);
    stub_module* a = recorder(21, 2048);
    stub_module* b = recorder(22, 2048);
    switch_on();
    render(2048);
    std::mt19937_64 reference;
    for (size_t n = 0; n < 2048; ++n) {
        ASSERT_EQ(a->recorded[n], reference_white(reference()) * 12.5 * 0.5f) << n;
        ASSERT_EQ(b->recorded[n], reference_white(reference()) * 12.5 * 0.25f) << n;
    }
}

// Both sections draw their two words at once while both lie in the
// generator's batch; a batch that ends between them (an odd word left) is
// taken one draw after the other. A's lone first sample leaves an odd count
// of words drawn, so the batch ends fall between A's and B's draws.
TEST_F(Noise, BothSectionsDrawInOrderWhereABatchEndsBetweenThem)
{
    select(face, M1016_NOISE_A_SELECT, NOISE_WHITE);
    turn(face, M1016_NOISE_A_LEVEL, HALF);
    turn(face, M1016_NOISE_B_LEVEL, QUARTER);
    set_low_connection(face, M1016_NOISE_A_OUT, 21);
    set_low_connection(face, M1016_NOISE_B_OUT, 22);
    constexpr int N = 1 + 1000;  // 2001 words: six batch ends
    stub_module* a = recorder(21, N);
    stub_module* b = recorder(22, N);
    switch_on();
    render(1);
    select(face, M1016_NOISE_B_SELECT, NOISE_WHITE);
    render(N - 1);
    std::mt19937_64 reference;
    ASSERT_EQ(a->recorded[0], reference_white(reference()) * 12.5 * 0.5f);
    ASSERT_EQ(b->recorded[0], 0.0);
    for (int n = 1; n < N; ++n) {
        ASSERT_EQ(a->recorded[n], reference_white(reference()) * 12.5 * 0.5f) << n;
        ASSERT_EQ(b->recorded[n], reference_white(reference()) * 12.5 * 0.25f) << n;
    }
}

TEST_F(Noise, FullWhiteSpreadsOverTwelveAndAHalfVoltsBeforeTheClamp)
{
    select(face, M1016_NOISE_A_SELECT, NOISE_WHITE);
    turn(face, M1016_NOISE_A_LEVEL, FULL);
    set_low_connection(face, M1016_NOISE_A_OUT, 21);
    stub_module* a = recorder(21, 1 << 16);
    switch_on();
    render(1 << 16);
    int clamped = 0;
    for (double v : a->recorded) {
        ASSERT_LE(std::fabs(v), 9.99);
        clamped += std::fabs(v) == 9.99;
    }
    // Uniform over +/-12.5 V: about 2.51 / 12.5 of the samples lie beyond 9.99 V.
    EXPECT_NEAR(clamped / 65536.0, 2.51 / 12.5, 0.01);
}

// One output's colour: its recorder, output volts per unit of the bank's
// input, and how many times the bank filters it.
struct colour {
    const char* what;
    stub_module* rec;
    double scale;
    int passes;
};

// Each colour's spectrum, octave by octave from 50 Hz to 25.6 kHz, against
// what the filter bank makes of white noise of variance 1/3, past the
// slowest stage's settling.
void expect_colours(std::initializer_list<colour> colours, size_t skip)
{
    const size_t seg = 1 << 15;
    const double window_power = 3.0 / 8.0 * (double)seg;  // Hann: sum of w^2
    const double bin = (double)SAMPLE_RATE / (double)seg;
    for (const auto& c : colours) {
        SCOPED_TRACE(c.what);
        std::vector<double> x(c.rec->recorded.begin() + (long)skip, c.rec->recorded.end());
        for (double v : x)
            ASSERT_LT(std::fabs(v), 9.99) << "clamped samples would spoil the comparison";
        auto p = power_spectrum(x, seg);
        for (double f = 50; f < 25600; f *= 2) {
            double measured = 0, expected = 0;
            const size_t k1 = (size_t)(f / bin), k2 = (size_t)(2 * f / bin);
            for (size_t k = k1; k <= k2; ++k) {
                measured += p[k];
                expected += window_power * c.scale * c.scale / 3.0 *
                            std::pow(bank_gain((double)k * bin), 2 * c.passes);
            }
            const double error = 10 * std::log10(measured / expected);
            // Fewer bins, more spread in the low octaves.
            EXPECT_NEAR(error, 0.0, f < 400 ? 0.75 : 0.25) << "octave from " << f;
        }
    }
}

// White flat, pink through the bank once (times 8), random through it twice.
TEST_F(Noise, ColoursFollowTheFilterBank)
{
    select(face, M1016_NOISE_A_SELECT, NOISE_PINK);
    select(face, M1016_NOISE_B_SELECT, NOISE_WHITE);
    turn(face, M1016_NOISE_A_LEVEL, HALF);
    turn(face, M1016_NOISE_B_LEVEL, QUARTER);
    press(face, M1016_RANDOM_A_SWITCH);  // on
    turn(face, M1016_RANDOM_A_LEVEL, QUARTER);
    set_low_connection(face, M1016_NOISE_A_OUT, 21);
    set_low_connection(face, M1016_NOISE_B_OUT, 22);
    set_low_connection(face, M1016_RANDOM_A_OUT, 23);
    const int n = 1 << 20, skip = 1 << 15;
    stub_module* pink = recorder(21, n);
    stub_module* white = recorder(22, n);
    stub_module* random = recorder(23, n);
    switch_on();
    render(n);
    expect_colours({{"white", white, 12.5 * 0.25, 0}, {"pink", pink, 8.0 * 0.5, 1}, {"random", random, 0.25, 2}},
                   skip);
}

// Section B's random voltage comes from section B's own pink noise, also
// while section A is off and draws nothing.
TEST_F(Noise, SectionBsRandomVoltageWithSectionAOff)
{
    select(face, M1016_NOISE_B_SELECT, NOISE_PINK);
    turn(face, M1016_NOISE_B_LEVEL, HALF);
    press(face, M1016_RANDOM_B_SWITCH);  // on
    turn(face, M1016_RANDOM_B_LEVEL, QUARTER);
    set_low_connection(face, M1016_NOISE_A_OUT, 21);
    set_low_connection(face, M1016_RANDOM_A_OUT, 22);
    set_low_connection(face, M1016_NOISE_B_OUT, 23);
    set_low_connection(face, M1016_RANDOM_B_OUT, 24);
    const int n = 1 << 20, skip = 1 << 15;
    stub_module* noise_a = recorder(21, n);
    stub_module* random_a = recorder(22, n);
    stub_module* pink = recorder(23, n);
    stub_module* random = recorder(24, n);
    switch_on();
    render(n);
    for (size_t i = 0; i < (size_t)n; ++i) {
        ASSERT_EQ(noise_a->recorded[i], 0.0) << i;
        ASSERT_EQ(random_a->recorded[i], 0.0) << i;
    }
    expect_colours({{"pink B", pink, 8.0 * 0.5, 1}, {"random B", random, 0.25, 2}}, skip);
}

// Every output of both sections bit for bit against the law written out
// one section and one stage at a time, with the reference generator, while
// the sections start and stop in turn: each bank runs alone, or paired with
// the other section's bank of its kind, and is moved between the two forms
// when a section starts or stops.
TEST_F(Noise, BothSectionsFollowTheLawToTheBitAsTheyStartAndStop)
{
    struct phase {
        const char* what;
        int mode_a, mode_b;
        bool random_a, random_b;
    };
    const phase phases[] = {
        {"both pink, both random", NOISE_PINK, NOISE_PINK, true, true},
        {"B stopped", NOISE_PINK, NOISE_OFF, true, false},
        {"B white, random A only", NOISE_WHITE, NOISE_WHITE, true, false},
        {"A's random alone, B white", NOISE_OFF, NOISE_WHITE, true, false},
        {"both random, noise off", NOISE_OFF, NOISE_OFF, true, true},
        {"A stopped", NOISE_OFF, NOISE_PINK, false, true},
        {"B's random alone", NOISE_OFF, NOISE_OFF, false, true},
        {"both white, random B", NOISE_WHITE, NOISE_WHITE, false, true},
        {"all again", NOISE_PINK, NOISE_WHITE, true, true},
    };
    constexpr int PHASE = 1000;  // samples, across block ends
    constexpr int N = PHASE * (int)std::size(phases);
    turn(face, M1016_NOISE_A_LEVEL, HALF);
    turn(face, M1016_NOISE_B_LEVEL, QUARTER);
    turn(face, M1016_RANDOM_A_LEVEL, FULL);
    turn(face, M1016_RANDOM_B_LEVEL, HALF);
    set_low_connection(face, M1016_NOISE_A_OUT, 21);
    set_low_connection(face, M1016_RANDOM_A_OUT, 22);
    set_low_connection(face, M1016_NOISE_B_OUT, 23);
    set_low_connection(face, M1016_RANDOM_B_OUT, 24);
    stub_module* out[4] = {recorder(21, N), recorder(22, N), recorder(23, N), recorder(24, N)};
    // The law's own state, and the dial ramps as the module starts them.
    double pink[2][7] = {}, random[2][7] = {};
    level_ramp ramp[2] = {m->random_a_level, m->random_b_level};
    const float level[2] = {m->noise_a_level, m->noise_b_level};
    std::mt19937_64 reference;
    const auto bank = [](double (&s)[7], double in) {
        double sum = 0.0;
        for (int k = 0; k < 7; ++k) {
            s[k] = noise_filter_p[k] * s[k] + noise_filter_g[k] * in;
            sum = k == 0 ? noise_filter_h[0] * s[0] : sum + noise_filter_h[k] * s[k];
        }
        return sum;
    };
    const auto clamped = [](double v) { return std::clamp(v, -9.99, 9.99); };
    switch_on();
    for (int p = 0; p < (int)std::size(phases); ++p) {
        const phase& ph = phases[p];
        select(face, M1016_NOISE_A_SELECT, ph.mode_a);
        select(face, M1016_NOISE_B_SELECT, ph.mode_b);
        if ((m->random_a_on != 0) != ph.random_a)
            press(face, M1016_RANDOM_A_SWITCH);
        if ((m->random_b_on != 0) != ph.random_b)
            press(face, M1016_RANDOM_B_SWITCH);
        ASSERT_EQ(m->random_a_on != 0, ph.random_a) << ph.what;
        ASSERT_EQ(m->random_b_on != 0, ph.random_b) << ph.what;
        render(PHASE);
        const int mode[2] = {ph.mode_a, ph.mode_b};
        const bool random_on[2] = {ph.random_a, ph.random_b};
        for (int n = p * PHASE; n < (p + 1) * PHASE; ++n) {
            double white[2] = {}, pinked[2] = {};
            for (int x = 0; x < 2; ++x)
                if (mode[x] != NOISE_OFF || random_on[x]) {
                    white[x] = reference_white(reference());
                    pinked[x] = bank(pink[x], white[x]);
                }
            for (int x = 0; x < 2; ++x) {
                const double noise = mode[x] == NOISE_WHITE  ? white_out(white[x], level[x])
                                     : mode[x] == NOISE_PINK ? pink_out(pinked[x], level[x])
                                                             : 0.0;
                const float random_level = ramp_step(ramp[x]);
                const double r = random_on[x] ? bank(random[x], pinked[x]) * random_level : 0.0;
                ASSERT_EQ(out[2 * x]->recorded[n], clamped(noise)) << ph.what << ", noise " << "AB"[x] << ", sample " << n;
                ASSERT_EQ(out[2 * x + 1]->recorded[n], clamped(r)) << ph.what << ", random " << "AB"[x] << ", sample " << n;
            }
        }
    }
}

TEST_F(Noise, SelectorOffWithRandomOnStillRunsTheFilter)
{
    const struct {
        const char* what;
        int random_switch, random_level, noise_out, random_out;
        noise_filter m1016_state::*runs, m1016_state::*still;
    } sections[] = {
        {"section A", M1016_RANDOM_A_SWITCH, M1016_RANDOM_A_LEVEL, M1016_NOISE_A_OUT, M1016_RANDOM_A_OUT,
         &m1016_state::noise_a_filter, &m1016_state::noise_b_filter},
        {"section B", M1016_RANDOM_B_SWITCH, M1016_RANDOM_B_LEVEL, M1016_NOISE_B_OUT, M1016_RANDOM_B_OUT,
         &m1016_state::noise_b_filter, &m1016_state::noise_a_filter},
    };
    for (const auto& c : sections) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        press(face, c.random_switch);
        turn(face, c.random_level, FULL);
        set_low_connection(face, c.noise_out, 21);
        set_low_connection(face, c.random_out, 22);
        stub_module* noise = recorder(21, 4096);
        stub_module* random = recorder(22, 4096);
        switch_on();
        render(4096);
        for (double v : noise->recorded)
            ASSERT_EQ(v, 0.0);
        EXPECT_NE((m->*c.runs).s[6], 0.0);
        EXPECT_GT(rms(random->recorded, 2048), 0.0);
        for (double s : (m->*c.still).s)
            EXPECT_EQ(s, 0.0) << "the other section stands still";
    }
}

// ---- controls ----

TEST_F(Noise, ControlMessagesFollowTheSwitchRules)
{
    switch_on();
    m->last_touched = 0;
    relativecontrol = 0;
    struct {
        int id;
        double value;
        int32_t state;
        int lit, dark;  // lamps, 0 none
    } absolute[] = {
        {M1016_NOISE_A_SELECT, 0.3, NOISE_WHITE, M1016_NOISE_A_WHITE_LAMP, M1016_NOISE_A_PINK_LAMP},
        {M1016_NOISE_A_SELECT, 0.7, NOISE_PINK, M1016_NOISE_A_PINK_LAMP, M1016_NOISE_A_WHITE_LAMP},
        {M1016_NOISE_A_SELECT, 0.5, NOISE_OFF, 0, M1016_NOISE_A_PINK_LAMP},
        {M1016_NOISE_B_SELECT, 0.0, NOISE_WHITE, M1016_NOISE_B_WHITE_LAMP, M1016_NOISE_B_PINK_LAMP},
        {M1016_RANDOM_A_SWITCH, 0.2, 0, M1016_RANDOM_A_LAMP, 0},
        {M1016_RANDOM_A_SWITCH, 0.5, 1, 0, M1016_RANDOM_A_LAMP},
        {M1016_RANDOM_B_SWITCH, 0.49, 0, M1016_RANDOM_B_LAMP, 0},
    };
    for (const auto& c : absolute) {
        SCOPED_TRACE(c.id * 100 + c.value);
        send(face, c.id, c.value);
        EXPECT_EQ(face->children[c.id].state, c.state);
        if (c.lit) {
            EXPECT_EQ(face->children[c.lit].state, 1);
        }
        if (c.dark) {
            EXPECT_EQ(face->children[c.dark].state, 0);
        }
    }
    EXPECT_EQ(m->noise_a_mode, NOISE_OFF);
    EXPECT_EQ(m->noise_b_mode, NOISE_WHITE);
    EXPECT_EQ(m->random_a_on, 0);
    EXPECT_EQ(m->random_b_on, 1);

    relativecontrol = 1;
    select(face, M1016_NOISE_A_SELECT, NOISE_WHITE);
    const int32_t steps[] = {NOISE_OFF, NOISE_PINK, NOISE_PINK};
    for (int32_t expected : steps) {
        send(face, M1016_NOISE_A_SELECT, 1.0);
        EXPECT_EQ(m->noise_a_mode, expected);
    }
    send(face, M1016_NOISE_A_LEVEL, 100.0);  // turned past the top
    EXPECT_EQ(m->noise_a_level, 1.0f);
    send(face, M1016_RANDOM_B_LEVEL, -100.0);
    EXPECT_EQ(m->random_b_level.target, 0.0f);
    send(face, M1016_NOISE_A_LEVEL, NAN);
    EXPECT_EQ(m->noise_a_level, 1.0f);
    EXPECT_EQ(m->last_touched, M1016_NOISE_A_SELECT) << "only the pointer sets it";
}

TEST_F(Noise, LampsStayDarkWhileOff)
{
    select(face, M1016_NOISE_A_SELECT, NOISE_PINK);
    press(face, M1016_RANDOM_B_SWITCH);
    EXPECT_EQ(m->noise_a_mode, NOISE_PINK);
    EXPECT_EQ(m->random_b_on, 1);
    EXPECT_EQ(m->last_touched, M1016_RANDOM_B_SWITCH);
    for (int lamp : {M1016_NOISE_A_PINK_LAMP, M1016_RANDOM_B_LAMP})
        EXPECT_EQ(face->children[lamp].state, 0);
    switch_on();
    for (int lamp : {M1016_NOISE_A_PINK_LAMP, M1016_RANDOM_B_LAMP})
        EXPECT_EQ(face->children[lamp].state, 1);
    press(power, M1002_OFF);
    for (int lamp : {M1016_NOISE_A_PINK_LAMP, M1016_RANDOM_B_LAMP})
        EXPECT_EQ(face->children[lamp].state, 0);
}

// ---- settings ----

TEST_F(Noise, SavingStoresTheRampsPresentValue)
{
    press(face, M1016_RANDOM_A_SWITCH);
    turn(face, M1016_RANDOM_A_LEVEL, FULL);
    switch_on();
    render(512);
    auto slots = saved();
    EXPECT_FLOAT_EQ((float)slots[M1016_RANDOM_A_LEVEL].d, 512.0f / 1024.0f);
    EXPECT_EQ(slots[M1016_RANDOM_A_SWITCH].i, 1);
}

TEST_F(Noise, LoadSettingsChecksEverySlot)
{
    struct {
        const char* what;
        int slot;
        settings_slot value;
        int32_t mode_a, random_a_on;
        float level_a, random_target;
    } cases[] = {
        {"mode 2", M1016_NOISE_A_SELECT, {.i = 2}, NOISE_PINK, 0, 0.0f, 0.0f},
        {"mode 7", M1016_NOISE_A_SELECT, {.i = 7}, NOISE_OFF, 0, 0.0f, 0.0f},
        {"mode -1", M1016_NOISE_A_SELECT, {.i = -1}, NOISE_OFF, 0, 0.0f, 0.0f},
        {"mode huge", M1016_NOISE_A_SELECT, {.i = (int64_t)1 << 33 | 1}, NOISE_OFF, 0, 0.0f, 0.0f},
        {"on 1", M1016_RANDOM_A_SWITCH, {.i = 1}, NOISE_OFF, 1, 0.0f, 0.0f},
        {"on 5", M1016_RANDOM_A_SWITCH, {.i = 5}, NOISE_OFF, 0, 0.0f, 0.0f},
        {"level NaN", M1016_NOISE_A_LEVEL, {.d = NAN}, NOISE_OFF, 0, 0.0f, 0.0f},
        {"level 3", M1016_NOISE_A_LEVEL, {.d = 3.0}, NOISE_OFF, 0, 1.0f, 0.0f},
        {"level -inf", M1016_NOISE_A_LEVEL, {.d = -INFINITY}, NOISE_OFF, 0, 0.0f, 0.0f},
        {"random NaN", M1016_RANDOM_A_LEVEL, {.d = NAN}, NOISE_OFF, 0, 0.0f, 0.0f},
        {"random inf", M1016_RANDOM_A_LEVEL, {.d = INFINITY}, NOISE_OFF, 0, 0.0f, 1.0f},
    };
    switch_on();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m->ops.init(face);
        set_low_connection(face, M1016_NOISE_A_OUT, 21);
        set_low_connection(face, M1016_NOISE_B_OUT, 22);
        set_low_connection(face, M1016_RANDOM_A_OUT, 23);
        set_low_connection(face, M1016_RANDOM_B_OUT, 24);
        auto slots = saved();
        slots[c.slot] = c.value;
        m->ops.load_settings(face, slots.data());
        render_watched(1536);
        EXPECT_EQ(m->noise_a_mode, c.mode_a);
        EXPECT_EQ(face->children[M1016_NOISE_A_SELECT].state, c.mode_a);
        EXPECT_EQ(m->random_a_on, c.random_a_on);
        EXPECT_EQ(face->children[M1016_RANDOM_A_SWITCH].state, 1 - c.random_a_on);
        EXPECT_EQ(m->noise_a_level, c.level_a);
        EXPECT_EQ(m->random_a_level.target, c.random_target);
        EXPECT_EQ(face->children[M1016_NOISE_A_LEVEL].dial.value, c.level_a == 1.0f ? FULL : 0u);
    }

    // A patch of nothing but NaN levels and wild codes plays silence, not NaN.
    m->ops.init(face);
    render_watched(1536);  // the levels' ramps back at 0
    auto slots = saved();
    for (int id : {M1016_NOISE_A_LEVEL, M1016_NOISE_B_LEVEL, M1016_RANDOM_A_LEVEL, M1016_RANDOM_B_LEVEL})
        slots[id].d = NAN;
    slots[M1016_NOISE_A_SELECT].i = 1;
    slots[M1016_RANDOM_A_SWITCH].i = 1;
    slots[M1016_NOISE_A_OUT].i = 21;
    slots[M1016_RANDOM_A_OUT].i = 22;
    slots[M1016_NOISE_B_OUT].i = 41;  // not a lower matrix bus
    m->ops.load_settings(face, slots.data());
    EXPECT_EQ(m->bus_code[M1016_NOISE_B_OUT], 0);
    stub_module* a = recorder(21, 2048);
    stub_module* r = recorder(22, 2048);
    render_watched(2048);
    for (size_t n = 0; n < 2048; ++n) {
        ASSERT_EQ(a->recorded[n], 0.0);
        ASSERT_EQ(r->recorded[n], 0.0);
    }
}

TEST_F(Noise, InitControlResetsOneControl)
{
    select(face, M1016_NOISE_B_SELECT, NOISE_PINK);
    turn(face, M1016_NOISE_B_LEVEL, FULL);
    set_low_connection(face, M1016_RANDOM_B_OUT, 30);
    for (int id : {M1016_NOISE_B_SELECT, M1016_RANDOM_B_OUT})
        m->ops.init_control(&face->children[id]);
    EXPECT_EQ(m->noise_b_mode, NOISE_OFF);
    EXPECT_EQ(m->bus_code[M1016_RANDOM_B_OUT], 0);
    EXPECT_EQ(m->noise_b_level, 1.0f) << "untouched";
    m->ops.init_control(&face->children[M1016_NOISE_B_LEVEL]);
    EXPECT_EQ(m->noise_b_level, 0.0f);
    EXPECT_EQ(face->children[M1016_NOISE_B_LEVEL].dial.angle, MIN_ANGLE);
}

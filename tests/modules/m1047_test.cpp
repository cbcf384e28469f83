// The multimode filter 1047 rendered through the engine and measured against
// the state-variable filter's own response: at the cutoff 15.625 x 2^p Hz
// the low-, band- and high-pass outputs all have the gain 1/k and the notch
// mix (balance 2) has none. Also the frequency law near its top, damping,
// notch balance, the resonance mode, percussion mode, the jack input, the
// output limit and its lamp, tips and settings.
#include <algorithm>
#include <cmath>

#include "modules/m1002.h"
#include "modules/m1047.h"
#include "raw_probe.h"

namespace {

constexpr uint32_t FULL = 4294967295u;
constexpr int LOW = 31, BAND = 32, HIGH = 33, NOTCH = 34;
constexpr int IN = 2;  // column 1's bus

double cutoff_hz(double p) { return 15.625 * std::pow(2.0, p); }

class Multimode : public ProbeBench {
protected:
    vob* power = nullptr;
    vob* filter = nullptr;
    m1047_state* m = nullptr;
    raw_probe *low = nullptr, *band = nullptr, *high = nullptr, *notch = nullptr;

    void SetUp() override
    {
        ProbeBench::SetUp();
        power = make(make_m1002, free_m1002);
        filter = make(make_m1047, free_m1047);
        m = record<m1047_state>(filter);
        m->ops.init(filter);  // coarse 5 (500 Hz), resonance 2 (k = 0.5), input level 1
        set_upper_connection(filter, M1047_AUDIO_IN1, IN);
        set_low_connection(filter, M1047_LOW_OUT, LOW);
        set_low_connection(filter, M1047_BAND_OUT, BAND);
        set_low_connection(filter, M1047_HIGH_OUT, HIGH);
        set_low_connection(filter, M1047_NOTCH_OUT, NOTCH);
        low = probe({LOW}, 1 << 17);
        band = probe({BAND}, 1 << 17);
        high = probe({HIGH}, 1 << 17);
        notch = probe({NOTCH}, 1 << 17);
    }

    void switch_on() { press(power, M1002_ON); }

    stub_module* sine(int b, double volts, double hz)
    {
        stub_module* s = source(b, 0.0);
        s->out[0].amplitude = volts;
        s->out[0].freq = hz;
        return s;
    }

    // Amplitude of a steady sine on a probe, over the last 7680 samples (a
    // whole number of cycles of 250, 500 and 1000 Hz and their octaves).
    static double amplitude(const raw_probe* p)
    {
        return rms(p->recorded, p->recorded.size() - 7680) * std::sqrt(2.0);
    }

    void set_coarse(double octaves)
    {
        turn(filter, M1047_COARSE, (uint32_t)((octaves - 1.0) / 8.0 * FULL + 0.5));
    }

    std::vector<settings_slot> saved()
    {
        std::vector<settings_slot> s(filter->capacity);
        m->ops.save_settings(filter, s.data());
        return s;
    }
};

}  // namespace

// ---- frequency ----

TEST_F(Multimode, CutoffIsFifteenHertzTimesTwoToThePitch)
{
    struct {
        const char* what;
        double coarse;
        uint32_t fine;
        int column;  // a pitch input, 0 none
        double volts;
        uint32_t level;  // of columns 3/15 and 16
        double pitch;
        bool halve16 = false;  // column 16's level half of 3/15's
    } cases[] = {
        {"coarse 5", 5.0, FULL / 2, 0, 0.0, 0, 5.0},
        {"coarse 6", 6.0, FULL / 2, 0, 0.0, 0, 6.0},
        {"coarse 3, fine +1", 3.0, FULL, 0, 0.0, 0, 4.0},
        {"coarse 4 + 1 V on 4", 4.0, FULL / 2, M1047_FC_IN4, 1.0, 0, 5.0},
        {"coarse 4 + 2 V on 3 at 0.5", 4.0, FULL / 2, M1047_FC_IN3, 2.0, FULL / 2 + 1, 5.0},
        {"coarse 4 + 2 V on 15 at 0.5", 4.0, FULL / 2, M1047_FC_IN15, 2.0, FULL / 2 + 1, 5.0},
        {"coarse 7 - 2 V on 16 at 1", 7.0, FULL / 2, M1047_FC_IN16, -2.0, FULL, 5.0},
        {"coarse 4 + 2 V on 15 at 0.5, 16's level 0.25", 4.0, FULL / 2, M1047_FC_IN15, 2.0, FULL / 2 + 1, 5.0, true},
        {"coarse 4 + 4 V on 16 at 0.25, 3/15's level 0.5", 4.0, FULL / 2, M1047_FC_IN16, 4.0, FULL / 2 + 1, 5.0, true},
        {"coarse 5 + 3 V on 8 outside percussion", 5.0, FULL / 2, M1047_PERC_FC, 3.0, 0, 5.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        set_coarse(c.coarse);
        turn(filter, M1047_FINE, c.fine);
        turn(filter, M1047_FC_LEVEL5, c.level);
        turn(filter, M1047_FC_LEVEL6, c.halve16 ? c.level / 2 : c.level);
        if (c.column)
            feed(filter, c.column, c.column <= 10 ? 5 : 25, c.volts);
        sine(IN, 1.0, cutoff_hz(c.pitch));
        switch_on();
        render(1 << 14);
        // At the cutoff every pass output has the gain 1/k = 2; the notch none.
        EXPECT_NEAR(amplitude(low), 2.0, 2e-3);
        EXPECT_NEAR(amplitude(band), 2.0, 2e-3);
        EXPECT_NEAR(amplitude(high), 2.0, 2e-3);
        EXPECT_LT(amplitude(notch), 2e-3);
    }
}

// The coefficient rises with the pitch up to its top (about 14.7 kHz) and
// stays there, however far the pitch goes past it.
TEST_F(Multimode, CoefficientNeverWrapsNearTheTop)
{
    float previous = 0.0f;
    for (double p = -3.0; p <= 16.0; p += 0.0625) {
        const float g = svf_coefficient((float)p);
        const double w = std::pow(2.0, p) * M_PI * 15.625 / 96000.0;
        const double expected = w < M_PI / 2 ? std::clamp(std::tan(w), 0.00051132694, 0.52359873) : 0.52359873;
        ASSERT_NEAR(g, expected, expected * 1e-5) << p;
        ASSERT_GE(g, previous) << p;
        previous = g;
    }
    EXPECT_EQ(svf_coefficient(12.0f), SVF_G_HIGH);
    EXPECT_EQ(svf_coefficient(12.6f), SVF_G_HIGH);
    EXPECT_EQ(svf_coefficient(13.0f), SVF_G_HIGH);
    EXPECT_EQ(svf_coefficient(-20.0f), SVF_G_LOW);
    EXPECT_EQ(svf_coefficient(NAN), SVF_G_LOW);

    // Through the module: coarse 9, fine +1 and 1..3 V more on column 4 keep
    // a 10 kHz band at the top's gain instead of dropping to 15.6 Hz.
    double previous_level = 0.0;
    for (double volts : {0.0, 1.0, 1.6, 2.0, 2.6, 3.0}) {
        SCOPED_TRACE(volts);
        TearDown();
        SetUp();
        set_coarse(9.0);
        turn(filter, M1047_FINE, FULL);
        feed(filter, M1047_FC_IN4, 5, volts);
        sine(IN, 0.5, 10000.0);
        switch_on();
        render(1 << 14);
        EXPECT_GE(m->g_level, 0.5f);
        const double level = amplitude(low);
        EXPECT_GE(level, previous_level * 0.999);
        previous_level = level;
    }
}

TEST_F(Multimode, CoefficientGlidesToAStep)
{
    stub_module* cv = feed(filter, M1047_FC_IN4, 5, 0.0);
    switch_on();
    render(4096);
    const float from = m->g_level;
    EXPECT_EQ(from, svf_coefficient(5.0f));
    cv->out[0].value = 2.0;
    render(1, 1);
    const float to = svf_coefficient(7.0f);
    for (int n = 1; n <= 1025; ++n) {
        render(1, 1);
        if (n == 50 || n == 300 || n == 700) {
            EXPECT_NEAR(m->g_level, glide_at(from, to, n), 1e-7) << n;
        }
    }
    EXPECT_EQ(m->g_level, to);
}

// ---- damping and notch ----

TEST_F(Multimode, DampingHalvesPerVolt)
{
    struct {
        uint32_t res;  // dial value (0..10)
        int column;
        double volts;
        uint32_t level;  // of columns 5/19 and 20
        float k;
        bool halve20 = false;  // column 20's level half of 5/19's
    } cases[] = {
        {0, 0, 0.0, 0, 2.0f},
        {(uint32_t)(0.1 * FULL) + 1, 0, 0.0, 0, 1.0f},
        {0, M1047_Q_IN6, 2.0, 0, 0.5f},
        {0, M1047_Q_IN5, 6.0, FULL / 2 + 1, 0.25f},
        {0, M1047_Q_IN19, 6.0, FULL / 2 + 1, 0.25f},
        {0, M1047_Q_IN20, 4.0, FULL, 0.125f},
        {0, M1047_Q_IN19, 6.0, FULL / 2 + 1, 0.25f, true},  // 20's level 0.25
        {0, M1047_Q_IN20, 8.0, FULL / 2 + 1, 0.5f, true},   // at 0.25, 19's 0.5
        {0, M1047_Q_IN6, 9.5, 0, (float)std::pow(2.0, -8.5)},  // d = 9.5: the power still taken
        {FULL, 0, 0.0, 0, 1.0f / 512.0f},
        {FULL, M1047_Q_IN6, 9.0, 0, 1.0f / 512.0f},
        {0, M1047_Q_IN6, -3.0, 0, 2.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.k);
        TearDown();
        SetUp();
        turn(filter, M1047_RES, c.res);
        turn(filter, M1047_Q_LEVEL9, c.level);
        turn(filter, M1047_Q_LEVEL10, c.halve20 ? c.level / 2 : c.level);
        if (c.column)
            feed(filter, c.column, c.column <= 10 ? 5 : 25, c.volts);
        const double volts = std::min(1.0, 4.0 * c.k);  // the band-pass peak stays below 10 V
        sine(IN, volts, 500.0);
        switch_on();
        render(1 << 14);
        EXPECT_EQ(m->damping_k, c.k);
        if (c.k >= 0.1f) {  // the narrowest bands take too long to settle here
            EXPECT_NEAR(amplitude(band), volts / c.k, volts / c.k * 2e-3);
        }
    }
}

TEST_F(Multimode, NotchBalanceWeighsHighAndLow)
{
    struct {
        uint32_t dial;
        double high, low;  // weights
    } cases[] = {{FULL / 2, 1.0, 1.0}, {0, 4.0, 0.25}, {FULL, 0.25, 4.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.high);
        TearDown();
        SetUp();
        turn(filter, M1047_NOTCH, c.dial);
        sine(IN, 0.5, 2000.0);
        switch_on();
        render(1 << 14);
        const auto& h = high->recorded;
        const auto& l = low->recorded;
        const auto& n = notch->recorded;
        for (size_t i = 8192; i < n.size(); ++i)
            ASSERT_NEAR(n[i], c.high * h[i] + c.low * l[i], 1e-5) << i;
    }
}

TEST_F(Multimode, ResonanceModeScalesTheInputByK)
{
    for (int mode = 0; mode < 2; ++mode) {
        SCOPED_TRACE(mode);
        TearDown();
        SetUp();
        if (mode)
            press(filter, M1047_RES_MODE);
        EXPECT_EQ(m->res_mode, mode);
        source(IN, 3.0);  // at 0 Hz the low-pass passes the input as it is
        switch_on();
        render(8192);
        EXPECT_NEAR(low->recorded.back(), mode ? 3.0 * 0.5 : 3.0, 1e-4);
        EXPECT_NEAR(band->recorded.back(), 0.0, 1e-4);
        EXPECT_NEAR(high->recorded.back(), 0.0, 1e-4);
    }
}

// ---- inputs ----

TEST_F(Multimode, InputMixAndJack)
{
    struct {
        const char* what;
        int column;  // 0: the jack
        uint32_t level;
        double volts, low;
    } cases[] = {
        {"column 1 at level 1", M1047_AUDIO_IN1, FULL, 2.0, 2.0},
        {"column 1 at level 0.5", M1047_AUDIO_IN1, FULL / 2 + 1, 2.0, 1.0},
        {"column 2 has no level", M1047_AUDIO_IN2, 0, 2.0, 2.0},
        {"column 11 at level 0.5", M1047_AUDIO_IN11, FULL / 2 + 1, 2.0, 1.0},
        {"column 12 at level 0.25", M1047_AUDIO_IN12, FULL / 4 + 1, 2.0, 0.5},
        {"jack at level 0.5", 0, FULL / 2 + 1, 2.0, 1.0},
        {"column 10 outside percussion", M1047_PERC_IN, FULL, 2.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        set_upper_connection(filter, M1047_AUDIO_IN1, 0);
        turn(filter, M1047_AUDIO_LEVEL1, c.column == M1047_AUDIO_IN1 || c.column == M1047_AUDIO_IN11 ? c.level : 0);
        turn(filter, M1047_AUDIO_LEVEL2, c.level);
        turn(filter, M1047_EXT_LEVEL, c.level);
        int b = 6;
        if (c.column == 0) {
            vob& jack = filter->children[M1047_JACK];
            jack.kind = VOB_JACK;
            jack.jack.jack_bus = b = request_bus(1);
        } else if (c.column <= 10) {
            set_upper_connection(filter, c.column, b);
        } else {
            set_low_connection(filter, c.column, b = 26);
        }
        source(b, c.volts);
        switch_on();
        render(8192);
        EXPECT_NEAR(low->recorded.back(), c.low, 1e-4);
    }
}

// In percussion mode column 10 is the input in volts, column 8 adds to the
// pitch and column 9 picks the damping: the resonance dial at 8 V and more,
// the final-Q dial below.
TEST_F(Multimode, PercussionModeStrikesAResonator)
{
    struct {
        double gate;
        float k;
    } cases[] = {{8.0, 0.5f}, {7.9, 0.125f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gate);
        TearDown();
        SetUp();
        press(filter, M1047_PERCUSSION);
        EXPECT_EQ(m->percussion, 1);
        turn(filter, M1047_FINAL_Q, (uint32_t)(0.4 * FULL) + 1);  // 4: k = 1/8
        source(3, 1.0);  // +1 octave: 1000 Hz
        source(4, c.gate);
        set_upper_connection(filter, M1047_PERC_FC, 3);
        set_upper_connection(filter, M1047_PERC_GATE, 4);
        set_upper_connection(filter, M1047_PERC_IN, 7);
        sine(7, 0.1, 1000.0);  // in volts: ten times the scale of the mix
        sine(IN, 1.0, 300.0);  // the mix is not heard
        switch_on();
        render(1 << 14);
        EXPECT_EQ(m->damping_k, c.k);
        EXPECT_NEAR(amplitude(band), 0.1 * 10.0 / c.k, 0.1 * 10.0 / c.k * 2e-3);
    }
}

// A turned input level glides over 1024 samples: half-way after 512 the
// filter's input is half-way between the two levels' mixes, not at either
// end. One row per level dial and column it scales.
TEST_F(Multimode, InputLevelsGlide)
{
    struct {
        const char* what;
        int column, bus, dial;
        uint32_t from, to;
    } rows[] = {
        {"level 1 on column 1, down", M1047_AUDIO_IN1, 5, M1047_AUDIO_LEVEL1, FULL, 0},
        {"level 1 on column 11, down", M1047_AUDIO_IN11, 25, M1047_AUDIO_LEVEL1, FULL, 0},
        {"level 2 on column 12, up", M1047_AUDIO_IN12, 25, M1047_AUDIO_LEVEL2, 0, FULL},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        turn(filter, r.dial, r.from);
        feed(filter, r.column, r.bus, 5.0);  // 0.5 at level 1
        switch_on();
        render(4096);
        const float before = r.from ? 0.5f : 0.0f, after = r.to ? 0.5f : 0.0f;
        EXPECT_EQ(m->filter_in, before);
        turn(filter, r.dial, r.to);
        render(512);
        EXPECT_NEAR(m->filter_in, 0.25f, 0.001f) << "half-way";
        render(1024);
        EXPECT_EQ(m->filter_in, after);
    }
}

// Each control column reads its own bus, as the float of its volts: every
// one wired, one alone, and only column 7 (which the module does not read)
// with a bus. The columns are read in groups; a group without a bus stores
// its zeros.
TEST_F(Multimode, EachControlColumnReadsItsOwnBus)
{
    const struct {
        int column;
        float m1047_state::*field;
    } columns[] = {
        {M1047_FC_IN3, &m1047_state::in3},   {M1047_FC_IN4, &m1047_state::in4},
        {M1047_Q_IN5, &m1047_state::in5},    {M1047_Q_IN6, &m1047_state::in6},
        {M1047_PERC_FC, &m1047_state::in8},  {M1047_FC_IN15, &m1047_state::in15},
        {M1047_FC_IN16, &m1047_state::in16}, {M1047_Q_IN19, &m1047_state::in19},
        {M1047_Q_IN20, &m1047_state::in20},
    };
    const auto volts = [](int column) { return -0.3 + column / 32.0 + 1.0 / 3.0 * 1e-3; };
    const struct {
        const char* what;
        int only;  // -1: every column, else this one alone
    } rows[] = {
        {"every column", -1},          {"3 alone", M1047_FC_IN3},   {"8 alone", M1047_PERC_FC},
        {"20 alone", M1047_Q_IN20},    {"7 alone", M1047_UNUSED7},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        int next_upper = 3, next_lower = 21;
        if (r.only == M1047_UNUSED7)
            feed(filter, M1047_UNUSED7, next_upper++, 5.0);
        for (const auto& c : columns)
            if (r.only < 0 || c.column == r.only)
                feed(filter, c.column, c.column <= 10 ? next_upper++ : next_lower++, volts(c.column));
        switch_on();
        render(4);
        for (const auto& c : columns) {
            const bool wired = r.only < 0 || c.column == r.only;
            EXPECT_EQ(m->*c.field, wired ? (float)volts(c.column) : 0.0f) << "column " << c.column;
        }
    }
}

// ---- limits ----

TEST_F(Multimode, OutputsAreLimitedAndTheLampShowsIt)
{
    // k = 1/128: the band-pass peaks at 15.4 V for 0.12 V in at the cutoff.
    turn(filter, M1047_RES, (uint32_t)(0.8 * FULL) + 1);
    for (int id : {M1047_LOW_OUT, M1047_HIGH_OUT, M1047_NOTCH_OUT})
        set_low_connection(filter, id, 0);
    sine(IN, 0.12, 500.0);
    switch_on();
    render(1 << 16);
    EXPECT_EQ(band->peak, 10.0);
    EXPECT_EQ(band->nonfinite, 0);
    int lit = 0;
    for (int i = 0; i < 192; ++i) {  // one cycle
        render(1, 1);
        const bool held = std::fabs(band->recorded.back()) == 10.0;
        ASSERT_EQ(filter->children[M1047_LAMP].state, held ? 1 : 0) << i;
        lit += held;
    }
    EXPECT_GT(lit, 40);
    EXPECT_LT(lit, 160);

    // Columns without a bus never light it.
    set_low_connection(filter, M1047_BAND_OUT, 0);
    for (int i = 0; i < 192; ++i) {
        render(1, 1);
        ASSERT_EQ(filter->children[M1047_LAMP].state, 0);
    }
    set_low_connection(filter, M1047_BAND_OUT, BAND);
    render(192);
    press(power, M1002_OFF);
    EXPECT_EQ(filter->children[M1047_LAMP].state, 0);
}

// ---- tips, controls and settings ----

TEST_F(Multimode, TipsShowAndTakeFrequencies)
{
    capture_tip();
    vob* coarse = &filter->children[M1047_COARSE];
    vob* fine = &filter->children[M1047_FINE];
    coarse->over(coarse, 1, nullptr);
    EXPECT_EQ(shown_tip.placed_at, coarse);
    EXPECT_EQ(shown_tip.label1, " Hz");
    EXPECT_EQ(shown_tip.row1, "500.000000");
    EXPECT_EQ(shown_tip.validator1, m1047::validate_coarse_Hz);
    fine->over(fine, 1, nullptr);
    EXPECT_EQ(shown_tip.label1, " X");
    EXPECT_EQ(shown_tip.row1, "1.000000");
    EXPECT_EQ(shown_tip.validator1, m1047::validate_fine_factor);

    struct {
        vob* dial;
        const char* typed;
        level_ramp m1047_state::*ramp;
        float target;
        const char* row;
    } cases[] = {
        {coarse, "20", &m1047_state::coarse, 1.0f, "31.250000"},
        {coarse, "10000", &m1047_state::coarse, 9.0f, "8000.000000"},
        {coarse, "1000", &m1047_state::coarse, 6.0f, "1000.000000"},
        {fine, "3", &m1047_state::fine, 1.0f, "2.000000"},
        {fine, "0.1", &m1047_state::fine, -1.0f, "0.500000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        typed_row typed(c.dial, c.typed);
        const validator_fn v = c.dial == coarse ? m1047::validate_coarse_Hz : m1047::validate_fine_factor;
        EXPECT_EQ(v(&typed.field), 1);
        EXPECT_NEAR((m->*c.ramp).target, c.target, 1e-6);
        EXPECT_EQ(shown_tip.row1, c.row);
    }
    for (const char* bad : {"nan", "inf", "", "x", "1e999"}) {
        SCOPED_TRACE(bad);
        typed_row typed(coarse, bad);
        const uint32_t value = coarse->dial.value;
        m1047::validate_coarse_Hz(&typed.field);
        EXPECT_EQ(m->coarse.target, 6.0f);
        EXPECT_EQ(coarse->dial.value, value);
        EXPECT_EQ(shown_tip.row1, "1000.000000");
    }
}

TEST_F(Multimode, ControlsLeversAndResets)
{
    relativecontrol = 0;
    send(filter, M1047_COARSE, 1.0);
    EXPECT_EQ(m->coarse.target, 9.0f);
    send(filter, M1047_RES, 0.5);
    EXPECT_EQ(m->res.target, 5.0f);
    send(filter, M1047_NOTCH, 0.25);
    EXPECT_EQ(m->notch.target, 1.0f);
    send(filter, M1047_PERCUSSION, 0.5);
    EXPECT_EQ(m->percussion, 1);
    send(filter, M1047_RES_MODE, 0.49);
    EXPECT_EQ(m->res_mode, 0);
    send(filter, M1047_LAMP, 1.0);
    send(filter, M1047_JACK, 1.0);
    EXPECT_EQ(m->last_touched, 0);

    press(filter, M1047_RES_MODE);
    EXPECT_EQ(m->res_mode, 1);
    EXPECT_EQ(m->last_touched, M1047_RES_MODE);
    press(filter, M1047_RES_MODE);
    EXPECT_EQ(m->res_mode, 0);

    // Init puts the level of columns 1 and 11 at 1, Alt+click at 0.
    m->ops.init(filter);
    EXPECT_EQ(m->audio_in1.target, 1.0f);
    EXPECT_EQ(m->percussion, 0);
    m->ops.init_control(&filter->children[M1047_AUDIO_LEVEL1]);
    EXPECT_EQ(m->audio_in1.target, 0.0f);
    EXPECT_EQ(m->res.target, 2.0f);
    EXPECT_EQ(filter->children[M1047_RES].dial.value, 858993459u);

    // Column 7 has a knob, but is neither reset nor saved.
    set_upper_connection(filter, M1047_UNUSED7, 7);
    m->ops.init(filter);
    m->ops.init_control(&filter->children[M1047_UNUSED7]);
    EXPECT_EQ(m->bus_code[M1047_UNUSED7], 7);
    std::vector<settings_slot> slots(filter->capacity);
    slots[M1047_UNUSED7].i = 1234;
    m->ops.save_settings(filter, slots.data());
    EXPECT_EQ(slots[M1047_UNUSED7].i, 1234);
}

TEST_F(Multimode, SettingsRoundTripAndBadSlots)
{
    set_coarse(7.5);
    turn(filter, M1047_FINE, FULL / 3);
    turn(filter, M1047_RES, FULL / 4);
    turn(filter, M1047_NOTCH, FULL / 8);
    turn(filter, M1047_Q_LEVEL10, FULL);
    press(filter, M1047_PERCUSSION);
    auto first = saved();
    EXPECT_NEAR(first[M1047_COARSE].d, 7.5, 1e-5);
    EXPECT_NEAR(first[M1047_RES].d, 2.5, 1e-5);
    EXPECT_NEAR(first[M1047_NOTCH].d, 0.5, 1e-5);
    m->ops.init(filter);
    m->ops.load_settings(filter, first.data());
    auto second = saved();
    for (int id = 1; id <= 20; ++id)
        EXPECT_EQ(first[id].i, second[id].i) << id;
    for (int id : {M1047_RES_MODE, M1047_PERCUSSION})
        EXPECT_EQ(first[id].i, second[id].i) << id;
    for (int id : {M1047_COARSE, M1047_FINE, M1047_RES, M1047_NOTCH, M1047_EXT_LEVEL,
                   M1047_AUDIO_LEVEL1, M1047_AUDIO_LEVEL2, M1047_FC_LEVEL5, M1047_FC_LEVEL6,
                   M1047_Q_LEVEL9, M1047_Q_LEVEL10, M1047_FINAL_Q})
        EXPECT_NEAR(first[id].d, second[id].d, 1e-5) << id;
    EXPECT_EQ(m->percussion, 1);

    const double inf = INFINITY;
    struct {
        int slot;
        double value;
        level_ramp m1047_state::*ramp;
        float target;
    } cases[] = {
        {M1047_COARSE, NAN, &m1047_state::coarse, 5.0f},
        {M1047_COARSE, inf, &m1047_state::coarse, 9.0f},
        {M1047_FINE, -inf, &m1047_state::fine, -1.0f},
        {M1047_RES, NAN, &m1047_state::res, 2.0f},
        {M1047_RES, 99.0, &m1047_state::res, 10.0f},
        {M1047_NOTCH, -1.0, &m1047_state::notch, 0.0f},
        {M1047_FINAL_Q, NAN, &m1047_state::final_q, 2.0f},
        {M1047_AUDIO_LEVEL1, NAN, &m1047_state::audio_in1, 1.0f},
        {M1047_Q_LEVEL9, 3.0, &m1047_state::q_in9, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        TearDown();
        SetUp();
        auto slots = saved();
        slots[c.slot].d = c.value;
        slots[M1047_PERCUSSION].i = 9;
        slots[M1047_Q_IN20].i = 7;  // an upper bus on a lower column
        m->ops.load_settings(filter, slots.data());
        EXPECT_EQ((m->*c.ramp).target, c.target);
        EXPECT_TRUE(std::isfinite(filter->children[c.slot].dial.angle));
        EXPECT_EQ(m->percussion, 0);
        EXPECT_EQ(m->bus_code[M1047_Q_IN20], 0);
        // Played hard, with every control input at its extreme.
        turn(filter, M1047_RES, FULL);
        source(5, 9.99);
        source(6, -9.99);
        for (int id : {M1047_FC_IN3, M1047_FC_IN4, M1047_Q_IN5})
            set_upper_connection(filter, id, 5);
        set_upper_connection(filter, M1047_Q_IN6, 6);
        sine(IN, 20.0, 3000.0);
        switch_on();
        render(4096);
        for (raw_probe* p : {low, band, high, notch}) {
            EXPECT_EQ(p->nonfinite, 0);
            EXPECT_LE(p->peak, 10.0);
        }
    }
}

// ---- a still control side ----

// Once its ramps and the coefficient's glide have settled, the control side
// is still and skips its law while nothing moves: each control that can
// move it, moved alone afterwards, still brings the coefficient g to
// tan(pi 15.625 2^p / 96000) and the damping factor k to 2^(1 - d), with
// p the octaves and d the damping's sum (coarse 5, resonance 2, levels at
// 0.5, final Q 4).
TEST_F(Multimode, AStillFilterFollowsEachControlMovedAlone)
{
    struct {
        const char* what;
        int column;      // an input at `from` volts, moved to 1 V unless a
        double from;     // dial or lever is given:
        int dial;        // a dial turned to `to`
        uint32_t to;
        double p, d;     // the octaves and damping sum it settles at
        bool percussion = false;
    } cases[] = {
        {"1 V on 3 at 0.5", M1047_FC_IN3, 0.0, 0, 0, 5.5, 2.0},
        {"1 V on 4", M1047_FC_IN4, 0.0, 0, 0, 6.0, 2.0},
        {"1 V on 15 at 0.5", M1047_FC_IN15, 0.0, 0, 0, 5.5, 2.0},
        {"1 V on 16 at 0.5", M1047_FC_IN16, 0.0, 0, 0, 5.5, 2.0},
        {"1 V on 5 at 0.5", M1047_Q_IN5, 0.0, 0, 0, 5.0, 2.5},
        {"1 V on 6", M1047_Q_IN6, 0.0, 0, 0, 5.0, 3.0},
        {"1 V on 19 at 0.5", M1047_Q_IN19, 0.0, 0, 0, 5.0, 2.5},
        {"1 V on 20 at 0.5", M1047_Q_IN20, 0.0, 0, 0, 5.0, 2.5},
        {"1 V on 8, percussion", M1047_PERC_FC, 0.0, 0, 0, 6.0, 4.0, true},
        // The gate at 8 V picks the resonance dial instead of the final Q.
        {"gate 0 to 9 V, percussion", M1047_PERC_GATE, 0.0, 0, 0, 5.0, 2.0, true},
        {"coarse to 7", 0, 0.0, M1047_COARSE, FULL / 4 * 3 + 1, 7.0, 2.0},
        {"fine to 0.5", 0, 0.0, M1047_FINE, FULL / 4 * 3 + 1, 5.5, 2.0},
        {"resonance to 5", 0, 0.0, M1047_RES, FULL / 2 + 1, 5.0, 5.0},
        {"final Q to 6, percussion", 0, 0.0, M1047_FINAL_Q, FULL / 10 * 6 + 1, 5.0, 6.0, true},
        // A level turned up from 0 under an input already at 1 V: while
        // the level was 0 the input's moves changed nothing.
        {"level 32 to 1 under 15", M1047_FC_IN15, 1.0, M1047_FC_LEVEL5, FULL, 6.0, 2.0},
        {"level 33 to 1 under 16", M1047_FC_IN16, 1.0, M1047_FC_LEVEL6, FULL, 6.0, 2.0},
        {"level 34 to 1 under 19", M1047_Q_IN19, 1.0, M1047_Q_LEVEL9, FULL, 5.0, 3.0},
        {"level 35 to 1 under 20", M1047_Q_IN20, 1.0, M1047_Q_LEVEL10, FULL, 5.0, 3.0},
    };
    const auto g_of = [](double p) { return std::tan(M_PI * 15.625 * std::pow(2.0, p) / 96000.0); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        const bool level_case = c.dial >= M1047_FC_LEVEL5 && c.dial <= M1047_Q_LEVEL10;
        if (!level_case)
            for (int level : {M1047_FC_LEVEL5, M1047_FC_LEVEL6, M1047_Q_LEVEL9, M1047_Q_LEVEL10})
                turn(filter, level, FULL / 2 + 1);
        turn(filter, M1047_FINAL_Q, (uint32_t)(0.4 * FULL) + 1);
        if (c.percussion)
            press(filter, M1047_PERCUSSION);
        stub_module* cv =
            c.column ? feed(filter, c.column, c.column <= 10 ? 4 : 24, c.from) : nullptr;
        source(IN, 0.02);
        switch_on();
        render(4096);
        const double p0 = 5.0, d0 = c.percussion ? 4.0 : 2.0;
        ASSERT_NEAR(m->g_level, g_of(p0), g_of(p0) * 1e-6);
        ASSERT_NEAR(m->damping_k, std::pow(2.0, 1.0 - d0), 1e-7);
        ASSERT_LT(m->still_wait, 0);  // the skipping path is the one tested
        if (level_case) {
            // The input moves under its level of 0: nothing changes.
            cv->out[0].value = 0.25;
            render(256);
            ASSERT_LT(m->still_wait, 0);
            ASSERT_NEAR(m->g_level, g_of(p0), g_of(p0) * 1e-6);
            cv->out[0].value = 1.0;
            render(256);
        }
        if (c.dial)
            turn(filter, c.dial, c.to);
        else if (cv)
            cv->out[0].value = c.column == M1047_PERC_GATE ? 9.0 : 1.0;
        render(4096);
        EXPECT_NEAR(m->g_level, g_of(c.p), g_of(c.p) * 1e-6);
        EXPECT_NEAR(m->damping_k, std::pow(2.0, 1.0 - c.d), 1e-7);
        EXPECT_EQ(m->coef.g, m->g_level);
        EXPECT_EQ(m->coef.k, m->damping_k);
    }
}

// A filter whose pitch input moves every sample never becomes still, and its
// control law reads its nine dial ramps as their targets while they rest: a
// dial turned then must still reach the law through its ramp, each of the
// nine alone, half way at the ramp's middle and whole at its end.
TEST_F(Multimode, AMovingFilterFollowsEachDialTurned)
{
    struct {
        const char* what;
        int dial;
        uint32_t to;
        int column;  // an input at 1 V under the dial's level, or none
        double p, d, n;  // the octaves, damping sum and notch balance it reaches
        bool percussion = false;
    } cases[] = {
        {"coarse to 7", M1047_COARSE, FULL / 4 * 3 + 1, 0, 7.0, 2.0, 2.0},
        {"fine to 0.5", M1047_FINE, FULL / 4 * 3 + 1, 0, 5.5, 2.0, 2.0},
        {"resonance to 5", M1047_RES, FULL / 2 + 1, 0, 5.0, 5.0, 2.0},
        {"notch to 1", M1047_NOTCH, FULL / 4 + 1, 0, 5.0, 2.0, 1.0},
        {"final Q to 6, percussion", M1047_FINAL_Q, FULL / 10 * 6 + 1, 0, 5.0, 6.0, 2.0, true},
        {"level 32 to 1 under 15", M1047_FC_LEVEL5, FULL, M1047_FC_IN15, 6.0, 2.0, 2.0},
        {"level 33 to 1 under 16", M1047_FC_LEVEL6, FULL, M1047_FC_IN16, 6.0, 2.0, 2.0},
        {"level 34 to 1 under 19", M1047_Q_LEVEL9, FULL, M1047_Q_IN19, 5.0, 3.0, 2.0},
        {"level 35 to 1 under 20", M1047_Q_LEVEL10, FULL, M1047_Q_IN20, 5.0, 3.0, 2.0},
    };
    constexpr double WOBBLE = 1e-4;  // volts on the pitch input, moving every sample
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        turn(filter, M1047_FINAL_Q, (uint32_t)(0.4 * FULL) + 1);
        if (c.percussion)
            press(filter, M1047_PERCUSSION);
        sine(5, WOBBLE, 1234.5);
        set_upper_connection(filter, M1047_FC_IN4, 5);
        if (c.column)
            feed(filter, c.column, 25, 1.0);
        source(IN, 0.02);
        switch_on();
        render(4096);
        const double d0 = c.percussion ? 4.0 : 2.0;
        ASSERT_GE(m->still_wait, 0);  // the law runs every sample
        ASSERT_NEAR(m->pitch, 5.0, 1.01 * WOBBLE);
        ASSERT_NEAR(m->damping, d0, 1e-6);
        ASSERT_NEAR(m->notch_n, 2.0, 1e-6);
        turn(filter, c.dial, c.to);
        // Half way through the dial's ramp (1024 samples) the law is half
        // way too: the ramp is stepped, not taken at its target.
        render(512);
        ASSERT_GE(m->still_wait, 0);
        EXPECT_NEAR(m->pitch, (5.0 + c.p) / 2, 1e-3);
        EXPECT_NEAR(m->damping, (d0 + c.d) / 2, 1e-3);
        EXPECT_NEAR(m->notch_n, (2.0 + c.n) / 2, 1e-3);
        render(4096);
        ASSERT_GE(m->still_wait, 0);
        EXPECT_NEAR(m->pitch, c.p, 1.01 * WOBBLE);
        EXPECT_NEAR(m->damping, c.d, 1e-6);
        EXPECT_NEAR(m->notch_n, c.n, 1e-6);
        EXPECT_EQ(m->coef.k, m->damping_k);
    }
}

// A still filter that had no control bus at all skips comparing its inputs;
// a column wired afterwards must still move it, in either matrix and in
// percussion mode, and unwiring it must bring the settled values back.
TEST_F(Multimode, AStillFilterWithoutControlBusesFollowsAColumnWiredLater)
{
    struct {
        const char* what;
        int column;
        double p, d;  // the octaves and damping sum with 1 V on the column
        bool percussion = false;
    } cases[] = {
        {"column 4", M1047_FC_IN4, 6.0, 2.0},
        {"column 3 at 0.5", M1047_FC_IN3, 5.5, 2.0},
        {"column 6", M1047_Q_IN6, 5.0, 3.0},
        {"column 16 at 0.5", M1047_FC_IN16, 5.5, 2.0},
        {"column 20 at 0.5", M1047_Q_IN20, 5.0, 2.5},
        {"column 8, percussion", M1047_PERC_FC, 6.0, 4.0, true},
    };
    const auto g_of = [](double p) { return std::tan(M_PI * 15.625 * std::pow(2.0, p) / 96000.0); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        for (int level : {M1047_FC_LEVEL5, M1047_FC_LEVEL6, M1047_Q_LEVEL9, M1047_Q_LEVEL10})
            turn(filter, level, FULL / 2 + 1);
        turn(filter, M1047_FINAL_Q, (uint32_t)(0.4 * FULL) + 1);
        if (c.percussion)
            press(filter, M1047_PERCUSSION);
        const int b = c.column <= 10 ? 4 : 24;
        source(b, 1.0);  // on its bus, not yet wired
        source(IN, 0.02);
        switch_on();
        render(4096);
        const double p0 = 5.0, d0 = c.percussion ? 4.0 : 2.0;
        ASSERT_LT(m->still_wait, 0);
        ASSERT_TRUE(m->no_control_bus && m->seen_no_bus);  // the path tested
        ASSERT_NEAR(m->g_level, g_of(p0), g_of(p0) * 1e-6);
        if (c.column <= 10)
            set_upper_connection(filter, c.column, b);
        else
            set_low_connection(filter, c.column, b);
        render(4096);
        EXPECT_NEAR(m->g_level, g_of(c.p), g_of(c.p) * 1e-6);
        EXPECT_NEAR(m->damping_k, std::pow(2.0, 1.0 - c.d), 1e-7);
        // Unwired again: back to the values without it.
        if (c.column <= 10)
            set_upper_connection(filter, c.column, 0);
        else
            set_low_connection(filter, c.column, 0);
        render(4096);
        EXPECT_NEAR(m->g_level, g_of(p0), g_of(p0) * 1e-6);
        EXPECT_NEAR(m->damping_k, std::pow(2.0, 1.0 - d0), 1e-7);
        EXPECT_EQ(m->coef.g, m->g_level);
        EXPECT_EQ(m->coef.k, m->damping_k);
    }
}

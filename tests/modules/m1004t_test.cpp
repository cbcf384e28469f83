// The 1004-T oscillator rendered through the engine and measured: the same
// pitch and waveforms as a 1004-P beside it, the switched mix on connection
// 20 (signed mean of the selected waveforms, off its bus while none is
// selected), its switches, tips and settings.
#include <bit>
#include <cmath>

#include "modules/m1002.h"
#include "modules/m1004p.h"
#include "modules/m1004t.h"
#include "raw_probe.h"

namespace {

constexpr uint32_t FULL = 4294967295u;
constexpr int MIX = 35;
constexpr int WAVE_BUS[] = {21, 22, 23, 24, 25};  // sine, triangle, square, saw, pulse
constexpr int WAVE_OUT[] = {M1004P_SINE_OUT, M1004P_TRI_OUT, M1004P_SQUARE_OUT, M1004P_SAW_OUT,
                            M1004P_PULSE_OUT};
constexpr int SWITCH[] = {M1004T_SINE_SWITCH, M1004T_TRI_SWITCH, M1004T_SQUARE_SWITCH,
                          M1004T_SAW_SWITCH, M1004T_PULSE_SWITCH};

class TOscillator : public ProbeBench {
protected:
    vob* power = nullptr;
    vob* osc = nullptr;
    m1004t_state* m = nullptr;
    raw_probe* mix = nullptr;
    raw_probe* wave[5] = {};

    void SetUp() override
    {
        ProbeBench::SetUp();
        power = make(make_m1002, free_m1002);
        osc = make(make_m1004t, free_m1004t);
        m = record<m1004t_state>(osc);
        m->ops.init(osc);
        press(osc, M1004P_ENABLE);
        mix = probe({MIX}, 1 << 14);
        for (int w = 0; w < 5; ++w)
            wave[w] = probe({WAVE_BUS[w]}, 1 << 14);
    }

    void switch_on() { press(power, M1002_ON); }

    void connect_waves()
    {
        for (int w = 0; w < 5; ++w)
            set_low_connection(osc, WAVE_OUT[w], WAVE_BUS[w]);
    }

    // The mix column clicked onto a bus, as the pointer does.
    void click_mix(int y)
    {
        SDL_Event e{};
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.y = y;
        vob* column = &osc->children[M1004T_MIX_OUT];
        column->engage(column, ENGAGE_PRESS, &e);
    }

    std::vector<settings_slot> saved()
    {
        std::vector<settings_slot> s(osc->capacity);
        m->ops.save_settings(osc, s.data());
        return s;
    }
};

}  // namespace

// ---- the pitch ----

// The 1004-T's pitch is the 1004-P's law: a moving pitch whose exponent
// lands where 2^x lies near a float's rounding midpoint takes powf's float
// through the law that asks it, as in the 1004-P's test, and the phase
// goes on stepping in that sample.
TEST_F(TOscillator, APitchMovingNearARoundingMidpointTakesPowfsFloat)
{
    constexpr float EXPONENT = 0x1.403fa8p+2f;  // coarse 1 + the volts on input 1
    // libm's powf at run time (the compiler's folding of a constant rounds
    // correctly, which powf does not there).
    volatile float x = EXPONENT;
    const float expected = AUDIO_BASE * powf(2.0f, x);
    stub_module* pitch = feed(osc, M1004P_IN1, 2, 1.25);
    auto slots = saved();
    slots[M1004P_COARSE].d = 1.0;
    m->ops.load_settings(osc, slots.data());
    switch_on();
    render(4096);
    ASSERT_EQ(m->freq, AUDIO_BASE * powf(2.0f, 2.25f));
    pitch->out[0].value = (double)(EXPONENT - 1.0f);
    render(1);
    const float phase = m->phase;
    render(1);
    EXPECT_EQ(m->freq_exponent, EXPONENT);
    EXPECT_EQ(std::bit_cast<uint32_t>(m->freq_raw), std::bit_cast<uint32_t>(expected));
    EXPECT_NE(m->phase, phase);
    render(4096);
    EXPECT_EQ(std::bit_cast<uint32_t>(m->freq), std::bit_cast<uint32_t>(expected));
}

// ---- the mix ----

TEST_F(TOscillator, OneSwitchPassesItsWaveformWithItsSign)
{
    for (int w = 0; w < 5; ++w) {
        for (int32_t position : {WAVE_ADD, WAVE_SUBTRACT}) {
            SCOPED_TRACE(testing::Message() << "waveform " << w << " position " << position);
            TearDown();
            SetUp();
            connect_waves();
            select(osc, SWITCH[w], position);
            click_mix(419);  // bus 35
            switch_on();
            render(4096);
            const double sign = position == WAVE_ADD ? 1.0 : -1.0;
            for (size_t n = 0; n < 4096; ++n)
                ASSERT_EQ(mix->recorded[n], sign * wave[w]->recorded[n]) << n;
        }
    }
}

TEST_F(TOscillator, MixIsTheSignedMeanOfTheSelection)
{
    struct {
        int32_t positions[5];
    } cases[] = {
        {{WAVE_ADD, WAVE_OFF, WAVE_SUBTRACT, WAVE_OFF, WAVE_OFF}},  // (sine - square) / 2
        {{WAVE_ADD, WAVE_ADD, WAVE_ADD, WAVE_SUBTRACT, WAVE_ADD}},
        {{WAVE_OFF, WAVE_SUBTRACT, WAVE_OFF, WAVE_SUBTRACT, WAVE_ADD}},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        connect_waves();
        int count = 0;
        for (int w = 0; w < 5; ++w) {
            select(osc, SWITCH[w], c.positions[w]);
            count += c.positions[w] != WAVE_OFF;
        }
        click_mix(419);  // bus 35
        switch_on();
        render(4096);
        for (size_t n = 0; n < 4096; ++n) {
            double expected = 0.0;
            for (int w = 0; w < 5; ++w)
                if (c.positions[w] != WAVE_OFF)
                    expected += (c.positions[w] == WAVE_ADD ? 1.0 : -1.0) * wave[w]->recorded[n];
            ASSERT_NEAR(mix->recorded[n], expected / count, 1e-5) << n;
        }
    }
}

TEST_F(TOscillator, NoSelectionTakesTheMixOffItsBus)
{
    connect_waves();
    click_mix(419);  // bus 35
    source(MIX, 3.0);  // another module on the same bus is left alone
    switch_on();
    render(2048);
    EXPECT_EQ(m->bus_code[M1004T_MIX_OUT], 0);
    EXPECT_EQ(m->out_code, MIX);
    for (double v : mix->recorded)
        ASSERT_EQ(v, 0.0);  // the probe runs before the source adds its 3 V
    EXPECT_GT(wave[0]->peak, 4.9) << "the single outputs still play";

    // The first switch turned on puts it back at once, before any tick.
    select(osc, M1004T_SAW_SWITCH, WAVE_ADD);
    EXPECT_EQ(m->bus_code[M1004T_MIX_OUT], MIX);
    EXPECT_EQ(m->last_touched, M1004T_SAW_SWITCH);
    render(128);
    EXPECT_EQ(mix->recorded.back(), wave[3]->recorded.back());

    // After a reset of connection 20 the mix stays off when a switch turns on.
    select(osc, M1004T_SAW_SWITCH, WAVE_OFF);
    m->ops.init_control(&osc->children[M1004T_MIX_OUT]);
    EXPECT_EQ(m->out_code, 0);
    select(osc, M1004T_SINE_SWITCH, WAVE_ADD);
    EXPECT_EQ(m->bus_code[M1004T_MIX_OUT], 0);
    render(128);
    EXPECT_EQ(m->bus_code[M1004T_MIX_OUT], 0);
}

// A change on column 20 with nothing selected is kept as the chosen bus, and
// a patch saved then keeps it too.
TEST_F(TOscillator, MixColumnKeepsTheChosenBus)
{
    switch_on();
    click_mix(25 * 4 + 3);  // bus 25
    EXPECT_EQ(m->out_code, 25);
    EXPECT_EQ(m->bus_code[M1004T_MIX_OUT], 0);
    vob* pin = &osc->children[M1004T_MIX_OUT].children[1];
    SDL_Event drag{};
    drag.motion.yrel = 25;
    pin->engage(pin, ENGAGE_DRAG, &drag);  // one position down: bus 26
    EXPECT_EQ(m->out_code, 26);
    EXPECT_EQ(m->bus_code[M1004T_MIX_OUT], 0);
    render(256);
    auto slots = saved();
    EXPECT_EQ(slots[M1004T_MIX_OUT].i, 26);
    m->ops.init(osc);
    m->ops.load_settings(osc, slots.data());
    EXPECT_EQ(m->out_code, 26);
    select(osc, M1004T_TRI_SWITCH, WAVE_SUBTRACT);
    EXPECT_EQ(m->bus_code[M1004T_MIX_OUT], 26);
    click_mix(270);  // the neutral gap
    EXPECT_EQ(m->out_code, 0);
}

TEST_F(TOscillator, SwitchControlMessagesFollowTheThreeWayRule)
{
    struct {
        int relative;
        double value;
        int32_t from, to;
    } cases[] = {
        {0, 0.39, WAVE_OFF, WAVE_SUBTRACT}, {0, 0.4, WAVE_ADD, WAVE_OFF},
        {0, 0.6, WAVE_OFF, WAVE_ADD},       {1, -1.0, WAVE_ADD, WAVE_OFF},
        {1, -1.0, WAVE_OFF, WAVE_SUBTRACT}, {1, -1.0, WAVE_SUBTRACT, WAVE_SUBTRACT},
        {1, 1.0, WAVE_SUBTRACT, WAVE_OFF},  {1, 1.0, WAVE_OFF, WAVE_ADD},
        {1, 1.0, WAVE_ADD, WAVE_ADD},       {1, 0.0, WAVE_SUBTRACT, WAVE_SUBTRACT},
        {1, NAN, WAVE_ADD, WAVE_ADD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.relative << " " << c.value << " from " << c.from);
        select(osc, M1004T_PULSE_SWITCH, c.from);
        m->last_touched = 0;
        relativecontrol = c.relative;
        send(osc, M1004T_PULSE_SWITCH, c.value);
        EXPECT_EQ(m->pulse_on, c.to);
        EXPECT_EQ(osc->children[M1004T_PULSE_SWITCH].state, c.to);
        EXPECT_EQ(m->last_touched, 0);
    }
}

// ---- the pitch section, as the 1004-P's ----

TEST_F(TOscillator, PlaysLikeAPOscillator)
{
    vob* twin = make(make_m1004p, free_m1004p);
    module_state* p = twin->panel.module;
    p->ops.init(twin);
    press(twin, M1004P_ENABLE);
    for (vob* o : {osc, twin}) {
        turn(o, M1004P_COARSE, 2500000000u);
        turn(o, M1004P_FINE, 1234567890u);
        turn(o, M1004P_PW, 1000000000u);
        turn(o, M1004P_PWM, FULL / 2);
        turn(o, M1004P_IN2_LEVEL, FULL / 3);
        set_upper_connection(o, M1004P_IN1, 3);
        set_low_connection(o, M1004P_IN12, 30);
        set_low_connection(o, M1004P_PWM_IN, 31);
    }
    stub_module* inputs = source(3, 0.0);  // one stub: the cabinet has 16 slots
    inputs->out[0].amplitude = 0.3;  // vibrato
    inputs->out[0].freq = 5.0;
    inputs->out[1] = {30, 1.5};
    inputs->out[2] = {31, 0.0, 4.0, 3.0};  // pulse-width modulation
    for (int w = 0; w < 5; ++w) {
        set_low_connection(osc, WAVE_OUT[w], WAVE_BUS[w]);
        set_low_connection(twin, WAVE_OUT[w], 36 + w);
    }
    raw_probe* twins[5];
    for (int w = 0; w < 5; ++w)
        twins[w] = probe({36 + w}, 1 << 14);
    switch_on();
    render(1 << 14);
    for (int w = 0; w < 5; ++w)
        for (size_t n = 0; n < twins[w]->recorded.size(); ++n)
            ASSERT_EQ(wave[w]->recorded[n], twins[w]->recorded[n]) << w << " " << n;
    EXPECT_EQ(m->freq, record<m1004p_state>(twin)->freq);
}

TEST_F(TOscillator, TipsAndValidators)
{
    capture_tip();
    struct {
        int id;
        const char* label;
        const char* row1;
        const char* typed;
        bool row2;  // validate through row 2 (BPM)
        level_ramp m1004t_state::*ramp;
        float target;
    } cases[] = {
        {M1004P_COARSE, " Hz", "32.703197", "440", false, &m1004t_state::coarse, log2f(440.0f / 15.625f)},
        {M1004P_COARSE, " Hz", "32.703197", "120", true, &m1004t_state::coarse, 1.0f},
        {M1004P_FINE, " X", "1.000000", "3", false, &m1004t_state::fine, 1.0f},
        {M1004P_PW, " %", "50.0", "25", false, &m1004t_state::pw, 0.25f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        TearDown();
        SetUp();
        capture_tip();
        vob* dial = &osc->children[c.id];
        dial->over(dial, 1, nullptr);
        EXPECT_EQ(shown_tip.label1, c.label);
        EXPECT_EQ(shown_tip.row1, c.row1);
        const validator_fn v = c.row2 ? shown_tip.validator2 : shown_tip.validator1;
        ASSERT_NE(v, nullptr);
        typed_row typed(dial, c.typed);
        EXPECT_EQ(v(&typed.field), 1);
        EXPECT_NEAR((m->*c.ramp).target, c.target, 2e-6);
        for (const char* bad : {"nan", "inf", "", "abc"}) {
            typed_row refused(dial, bad);
            v(&refused.field);
            EXPECT_NEAR((m->*c.ramp).target, c.target, 2e-6) << bad;
        }
    }
}

// ---- settings ----

TEST_F(TOscillator, BadSettingsAreClampedAndNeverReachABus)
{
    const double inf = INFINITY;
    struct {
        int slot;
        double value;
        level_ramp m1004t_state::*ramp;
        float target;
    } cases[] = {
        {M1004P_COARSE, NAN, &m1004t_state::coarse, (float)COARSE_DEFAULT},
        {M1004P_COARSE, inf, &m1004t_state::coarse, 9.0f},
        {M1004P_FINE, -inf, &m1004t_state::fine, -1.0f},
        {M1004P_PW, NAN, &m1004t_state::pw, 0.5f},
        {M1004P_PWM, 5.0, &m1004t_state::pwm_level, 1.0f},
        {M1004P_IN2_LEVEL, NAN, &m1004t_state::in2_level, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        TearDown();
        SetUp();
        auto slots = saved();
        slots[c.slot].d = c.value;
        for (int id : SWITCH)
            slots[id].i = id == M1004T_SAW_SWITCH ? 7 : WAVE_ADD;
        slots[M1004T_MIX_OUT].i = 12;  // an upper bus on a lower column
        m->ops.load_settings(osc, slots.data());
        EXPECT_EQ((m->*c.ramp).target, c.target);
        EXPECT_EQ(m->saw_on, WAVE_OFF);
        EXPECT_EQ(m->out_code, 0);
        click_mix(0);  // bus 21
        connect_waves();
        raw_probe* all = probe({21, 22, 23, 24, 25});
        switch_on();
        render(4096);
        EXPECT_EQ(all->nonfinite, 0);
        EXPECT_LE(all->peak, 20.0);
    }

    // A round trip keeps switches, the chosen mix bus and the dials.
    select(osc, M1004T_SQUARE_SWITCH, WAVE_SUBTRACT);
    turn(osc, M1004P_PW, FULL / 5);
    auto first = saved();
    m->ops.init(osc);
    EXPECT_EQ(m->square_on, WAVE_SUBTRACT) << "init leaves the switches";
    m->ops.load_settings(osc, first.data());
    auto second = saved();
    for (int id : SWITCH)
        EXPECT_EQ(first[id].i, second[id].i);
    EXPECT_EQ(first[M1004T_MIX_OUT].i, 21);
    EXPECT_EQ(second[M1004T_MIX_OUT].i, 21);
    EXPECT_NEAR(first[M1004P_PW].d, second[M1004P_PW].d, 1e-6);
}

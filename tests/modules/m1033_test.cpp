// The dual envelope generator 1033 rendered through the engine: stage times
// against the time law, the gate delay, thresholds, trigger mode, the manual
// gate, settings, and a voice played from the keyboard 3001.
#include <algorithm>
#include <cmath>

#include "cv_bench.h"
#include "modules/m1002.h"
#include "modules/m1033.h"
#include "modules/m1004p.h"
#include "modules/m1005.h"
#include "modules/m3001.h"

namespace {

constexpr uint32_t FULL = 4294967295u;
constexpr uint32_t HALF = FULL / 2 + 1;     // position 0.5 in float
constexpr uint32_t QUARTER = FULL / 4 + 1;  // 0.25
constexpr double TOP = 9.99;                // 10 V after the engine's clamp
constexpr double T = 1.0 / 96000.0;

// The time law from outside the module: an attack from 0 V reaches 10 V, and
// a decay covers 10/11 of its way, after 2 f + 2.1 us.
double rate(double f) { return std::log(11.0) / (2.0 * f + 2.1e-6); }

class Envelope : public CvBench {
protected:
    vob* power = nullptr;
    vob* face = nullptr;
    m1033_state* m = nullptr;
    stub_module* gate = nullptr;     // bus 5, on gate L
    stub_module* trigger = nullptr;  // bus 6, on trigger L
    stub_module* out = nullptr;      // output L on bus 21
    stub_module* inverted = nullptr;
    raw_probe* raw = nullptr;  // bus 21 before the clamp

    void SetUp() override
    {
        CvBench::SetUp();
        power = make(make_m1002, free_m1002);
        face = make(make_m1033, free_m1033);
        m = record<m1033_state>(face);
        m->ops.init(face);
        gate = source(5, 0.0);
        trigger = source(6, 0.0);
        set_upper_connection(face, M1033_GATE_L, 5);
        set_upper_connection(face, M1033_TRIG_L, 6);
        set_low_connection(face, M1033_OUT_L, 21);
        set_low_connection(face, M1033_INV_OUT_L, 22);
        out = recorder(21, 1 << 19);
        inverted = recorder(22, 1 << 19);
        raw = probe({21, 22, 30}, 1 << 19);
    }

    void switch_on() { press(power, M1002_ON); }

    std::vector<settings_slot> saved() { return CvBench::saved(face); }

    // Loads dial positions (while off, so the ramps stand at their targets).
    void load(std::initializer_list<std::pair<int, double>> dials)
    {
        auto s = saved();
        for (const auto& [id, f] : dials)
            s[id].d = f;
        m->ops.load_settings(face, s.data());
    }

    size_t now() const { return raw->recorded.size(); }

    // A keyboard and an enabled oscillator following its pitch, in the next
    // slots; the envelope's gate L on the keyboard's gate, with the voice's
    // times (0.1 s attack, 0.2 s decays, 6 V sustain).
    vob* keyboard_voice(vob** osc)
    {
        nnotes = 0;
        vob* keys = make(make_m3001, free_m3001);
        keys->panel.module->ops.init(keys);
        *osc = make(make_m1004p, free_m1004p);
        (*osc)->panel.module->ops.init(*osc);
        press(*osc, M1004P_ENABLE);
        set_upper_connection(*osc, M1004P_IN1, PITCH_BUS);
        set_upper_connection(face, M1033_GATE_L, GATE_BUS);
        load({{M1033_ATTACK_L, 0.05}, {M1033_DECAY_L, 0.1}, {M1033_SUSTAIN_L, 0.6}, {M1033_FINAL_L, 0.1}});
        bach_lehman = 0;
        return keys;
    }

    static void note(vob* keys, uint32_t type, int midi)
    {
        SDL_Event e = module_message(type, midi, 0.0);
        keys->engage(keys->panel.module, ENGAGE_MESSAGE, &e);
    }

    // The frequency of rendered sound from its rising zero crossings.
    static double measured_hz(const std::vector<float>& sound, size_t from)
    {
        std::vector<double> crossings;
        for (size_t i = from; i + 1 < sound.size(); ++i)
            if (sound[i] < 0.0f && sound[i + 1] >= 0.0f)
                crossings.push_back((double)i + sound[i] / (sound[i] - sound[i + 1]));
        if (crossings.size() < 2)
            return 0.0;
        return (double)(crossings.size() - 1) * SAMPLE_RATE / (crossings.back() - crossings.front());
    }
    // First index from `from` whose raw output satisfies the test.
    template <class F>
    size_t first(size_t from, F test) const
    {
        for (size_t i = from; i < raw->recorded.size(); ++i)
            if (test(raw->recorded[i]))
                return i;
        return raw->recorded.size();
    }
    int lamp(int id) { return face->children[id].state; }
};

}  // namespace

TEST_F(Envelope, DefaultsGiveTheGateDelayAnInstantAttackAndAFullSustain)
{
    switch_on();
    render(16);
    const size_t on = now();
    gate->out[0].value = 10.0;
    render(2000);
    const size_t top = first(on, [](double v) { return v > 0.0; });
    // tickIn sees the gate, the next tickOut starts the timer, 3 ms later
    // the attack reaches 10 V in its first sample.
    EXPECT_GE(top, on + 289);
    EXPECT_LE(top, on + 290);
    EXPECT_EQ(raw->recorded[top], 10.0);
    // The first gate after start-up holds the sustain: no dip while the
    // ramps would climb from 0.
    for (size_t i = top; i < now(); ++i)
        ASSERT_EQ(raw->recorded[i], 10.0) << i - top;
    EXPECT_EQ(out->recorded.back(), TOP);
    EXPECT_EQ(inverted->recorded.back(), -TOP);
    EXPECT_EQ(lamp(M1033_LAMP_L), 1);

    const size_t off = now();
    gate->out[0].value = 0.0;
    render(8);
    EXPECT_EQ(lamp(M1033_LAMP_L), 0);
    EXPECT_EQ(raw->recorded[off], 10.0);
    EXPECT_EQ(raw->recorded[off + 1], 10.0) << "stage 2 sees the gate gone and enters the final decay";
    EXPECT_NEAR(raw->recorded[off + 2], 10.0 * std::exp(-T * rate(0.0)), 2e-5);  // about 5.9e-5 V
    EXPECT_GT(raw->recorded[off + 2], 0.0);
    EXPECT_EQ(raw->recorded[off + 3], 0.0);
    EXPECT_EQ(raw->nonfinite, 0);
}

// Each stage against the law, measured on the rendered bus: the attack at
// half travel takes a second, the decays at a quarter cover 10/11 of their
// way in half a second. The stage clock counts in single precision, which
// shifts long stages by a few parts in a thousand.
TEST_F(Envelope, StageTimesFollowTheTimeLaw)
{
    load({{M1033_ATTACK_L, 0.5}, {M1033_DECAY_L, 0.25}, {M1033_SUSTAIN_L, 0.5}, {M1033_FINAL_L, 0.25}});
    EXPECT_FLOAT_EQ(m->sustain_level[0].current, 5.0f);
    switch_on();
    gate->out[0].value = 10.0;
    render(300000);
    const size_t start = first(0, [](double v) { return v > 0.0; });
    const size_t top = first(start, [](double v) { return v >= 10.0; });
    const double attack_time = 2.0 * 0.5 + 2.1e-6;
    EXPECT_NEAR((double)(top - start + 1) * T, attack_time, 3e-3 * attack_time);
    const double x = 0.5 * std::log(11.0);  // half the attack time
    EXPECT_NEAR(raw->recorded[start + 47999], 11.0 * (1.0 - std::exp(-x)), 1e-2) << "mid-way";

    // Stage 2 from 10 V toward 5 V: 10/11 of the way after 0.5 s.
    EXPECT_NEAR(raw->recorded[top + 48000], 5.0 + 5.0 / 11.0, 5e-3);
    EXPECT_NEAR(raw->recorded[top + 24000], 5.0 + 5.0 * std::exp(-0.25 * rate(0.25)), 5e-3);
    EXPECT_NEAR(raw->recorded.back(), 5.0, 5e-4);

    gate->out[0].value = 0.0;
    const size_t off = now();
    render(96000);
    const double from = raw->recorded[off + 1];
    EXPECT_NEAR(raw->recorded[off + 1 + 48000], from / 11.0, 5e-3);
    EXPECT_NEAR(raw->recorded.back(), from / 121.0, 5e-3);
    EXPECT_EQ(raw->nonfinite, 0);
}

// The least voltages that read, as floats, as the upper gate's 8 V and the
// lower threshold (1.8 V as a float): halfway between the threshold and the
// float below it, which rounds up to the threshold (both have an even last
// bit).
const double UPPER_EDGE = ((double)std::nextafter(8.0f, 0.0f) + 8.0) / 2.0;
const double LOW_EDGE = ((double)std::nextafter(1.8f, 0.0f) + (double)1.8f) / 2.0;

TEST_F(Envelope, GateThresholdsDifferBetweenTheMatrices)
{
    switch_on();
    struct {
        int column;
        bool lower;
        double volts;
        int lamp;
        int lit;
    } cases[] = {
        {M1033_GATE_L, false, 5.0, M1033_LAMP_L, 0},     {M1033_GATE_L, false, 7.99, M1033_LAMP_L, 0},
        {M1033_GATE_L, false, 8.0, M1033_LAMP_L, 1},     {M1033_GATE_R, false, 8.0, M1033_LAMP_R, 1},
        {M1033_GATE_LOW_L, true, 5.0, M1033_LAMP_L, 1},  {M1033_GATE_LOW_L, true, 1.8, M1033_LAMP_L, 1},
        {M1033_GATE_LOW_L, true, 1.79, M1033_LAMP_L, 0}, {M1033_GATE_LOW_R, true, 1.8, M1033_LAMP_R, 1},
        // At the edge of the float reading: a voltage that rounds to the
        // threshold as a float opens the gate, the double below it does not.
        {M1033_GATE_L, false, UPPER_EDGE, M1033_LAMP_L, 1},
        {M1033_GATE_R, false, std::nextafter(UPPER_EDGE, 0.0), M1033_LAMP_R, 0},
        {M1033_GATE_LOW_L, true, LOW_EDGE, M1033_LAMP_L, 1},
        {M1033_GATE_LOW_R, true, std::nextafter(LOW_EDGE, 0.0), M1033_LAMP_R, 0},
    };
    stub_module* upper = source(7, 0.0);
    stub_module* lower = source(23, 0.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column * 100 + c.volts);
        set_upper_connection(face, M1033_GATE_L, 0);
        if (c.lower)
            set_low_connection(face, c.column, 23);
        else
            set_upper_connection(face, c.column, 7);
        (c.lower ? lower : upper)->out[0].value = c.volts;
        render(2);
        EXPECT_EQ(lamp(c.lamp), c.lit);
        render(400);
        const int side = c.lamp == M1033_LAMP_L ? 0 : 1;
        EXPECT_EQ(m->env[side].level, c.lit ? 10.0f : 0.0f);
        (c.lower ? lower : upper)->out[0].value = 0.0;
        render(4);
        EXPECT_EQ(m->env[side].level, 0.0f);
        set_upper_connection(face, c.column, 0);
        set_low_connection(face, c.column, 0);
    }
}

// In trigger mode a gate with a trigger attacks; a gate whose trigger stays
// below 1.8 V goes straight to the sustain (5 V here). Each of the four
// trigger columns, on each side, at its threshold and just below.
TEST_F(Envelope, EveryTriggerColumnAttacksFromItsThreshold)
{
    const struct {
        int column;
        bool lower;
        int side;
        double volts;
        bool attacks;
    } cases[] = {
        {M1033_TRIG_L, false, 0, 1.8, true},     {M1033_TRIG_L, false, 0, 1.79, false},
        {M1033_TRIG_R, false, 1, 1.8, true},     {M1033_TRIG_R, false, 1, 1.79, false},
        {M1033_TRIG_LOW_L, true, 0, 1.8, true},  {M1033_TRIG_LOW_L, true, 0, 1.79, false},
        {M1033_TRIG_LOW_R, true, 1, 1.8, true},  {M1033_TRIG_LOW_R, true, 1, 1.79, false},
        // At the edge of the float reading, on an upper and a lower column.
        {M1033_TRIG_L, false, 0, LOW_EDGE, true},
        {M1033_TRIG_L, false, 0, std::nextafter(LOW_EDGE, 0.0), false},
        {M1033_TRIG_LOW_R, true, 1, LOW_EDGE, true},
        {M1033_TRIG_LOW_R, true, 1, std::nextafter(LOW_EDGE, 0.0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "column " << c.column << " at " << c.volts << " V");
        TearDown();
        SetUp();
        for (int id : {M1033_GATE_L, M1033_TRIG_L})
            set_upper_connection(face, id, 0);
        for (int id : {M1033_OUT_L, M1033_INV_OUT_L})
            set_low_connection(face, id, 0);
        set_upper_connection(face, c.side ? M1033_GATE_R : M1033_GATE_L, 5);
        set_low_connection(face, c.side ? M1033_OUT_R : M1033_OUT_L, 21);
        set_low_connection(face, c.side ? M1033_INV_OUT_R : M1033_INV_OUT_L, 22);
        stub_module* trig = trigger;
        if (c.lower) {
            trig = source(25, 0.0);
            set_low_connection(face, c.column, 25);
        } else {
            set_upper_connection(face, c.column, 6);
        }
        load({{c.side ? M1033_SUSTAIN_R : M1033_SUSTAIN_L, 0.5}});
        press(face, c.side ? M1033_TRIG_MODE_R : M1033_TRIG_MODE_L);
        switch_on();
        render(4);
        const size_t from = now();
        gate->out[0].value = 10.0;
        trig->out[0].value = c.volts;
        render(2000);
        const double peak = *std::max_element(raw->recorded.begin() + (long)from, raw->recorded.end());
        if (c.attacks)
            EXPECT_EQ(peak, 10.0);
        else
            EXPECT_LE(peak, 5.0 + 1e-6);
        EXPECT_NEAR(raw->recorded.back(), 5.0, 1e-3) << "the sustain";
        EXPECT_EQ(inverted->recorded.back(), -raw->recorded.back()) << "the side's inverted output";
    }
}

TEST_F(Envelope, AGateShorterThanTheDelayGivesNoAttack)
{
    load({{M1033_DELAY_L, 0.5}});  // 1.503 s
    EXPECT_FLOAT_EQ(m->gate_delay[0], 1.503f);
    switch_on();
    gate->out[0].value = 10.0;
    render(96000);
    gate->out[0].value = 0.0;
    render(96000);
    for (double v : raw->recorded)
        ASSERT_EQ(v, 0.0);
    // Released during the attack, the level falls from where it got to.
    load({{M1033_DELAY_L, 0.0}, {M1033_ATTACK_L, 0.5}});
    gate->out[0].value = 10.0;
    render(48000);
    gate->out[0].value = 0.0;
    const size_t off = now();
    render(4);
    EXPECT_GT(raw->recorded[off], 7.0);
    EXPECT_LT(raw->recorded[off + 3], raw->recorded[off]);
    EXPECT_LT(raw->recorded[off + 3], 1e-3) << "the fastest final decay";
}

TEST_F(Envelope, TriggerModeAttacksOnTriggersOnly)
{
    load({{M1033_DECAY_L, 0.25}, {M1033_SUSTAIN_L, 0.5}});
    press(face, M1033_TRIG_MODE_L);
    EXPECT_EQ(m->trig_mode[0], 1);
    EXPECT_EQ(m->last_touched, M1033_TRIG_MODE_L);
    switch_on();

    // A gate without a trigger: straight toward the sustain, no attack, no delay.
    gate->out[0].value = 10.0;
    render(48002);
    EXPECT_GT(raw->recorded[2], 0.0);
    double peak = *std::max_element(raw->recorded.begin(), raw->recorded.end());
    EXPECT_LT(peak, 5.0);
    EXPECT_NEAR(raw->recorded[48001], 5.0 * 10.0 / 11.0, 5e-3);
    render(96000);

    // A one-sample trigger in stage 2: an attack from the present level,
    // the gate delay after the trigger's last high sample.
    const size_t pulse = now();
    trigger->out[0].value = 5.0;
    render(1);
    trigger->out[0].value = 0.0;
    render(1000);
    const size_t top = first(pulse, [](double v) { return v == 10.0; });
    EXPECT_GE(top, pulse + 289);
    EXPECT_LE(top, pulse + 291);
    EXPECT_NEAR(raw->recorded[top - 1], 5.0, 5e-3) << "decaying meanwhile";
    gate->out[0].value = 0.0;
    render(200000);
    EXPECT_EQ(raw->recorded.back(), 0.0);

    // Gate and trigger together from rest: the delay, then the attack.
    const size_t both = now();
    gate->out[0].value = 10.0;
    trigger->out[0].value = 10.0;
    render(400);
    const size_t attack = first(both, [](double v) { return v == 10.0; });
    EXPECT_GE(attack, both + 289);
    EXPECT_LE(attack, both + 290);
}

TEST_F(Envelope, TheManualGateStartsAtOnceAndIsNotSaved)
{
    switch_on();
    render(4);
    hold(face, M1033_MANUAL_L, true);
    EXPECT_EQ(lamp(M1033_LAMP_L), 1);
    EXPECT_EQ(m->last_touched, 0);
    const size_t on = now();
    render(8);
    // Stage 3 enters the attack without delay; the attack runs in the next tick.
    EXPECT_EQ(raw->recorded[on], 0.0);
    EXPECT_EQ(raw->recorded[on + 1], 10.0);
    hold(face, M1033_MANUAL_L, false);
    render(8);
    EXPECT_EQ(raw->recorded.back(), 0.0);
    EXPECT_EQ(lamp(M1033_LAMP_L), 0);

    // In trigger mode the manual gate goes to the sustain level (no attack).
    load({{M1033_SUSTAIN_L, 0.3}, {M1033_DECAY_L, 0.0}});
    press(face, M1033_TRIG_MODE_L);
    hold(face, M1033_MANUAL_L, true);
    render(2000);  // the sustain ramp runs in stage 2
    EXPECT_NEAR(raw->recorded.back(), 3.0, 1e-5);

    auto s = saved();
    s[M1033_MANUAL_L].i = 77;
    m->ops.save_settings(face, s.data());
    EXPECT_EQ(s[M1033_MANUAL_L].i, 77);
    m->ops.init(face);
    m->ops.init_control(&face->children[M1033_MANUAL_L]);
    EXPECT_EQ(m->manual_gate[0], 1) << "init leaves the held button alone";
    send(face, M1033_MANUAL_L, 0.0);
    EXPECT_EQ(m->manual_gate[0], 1) << "not a MIDI control";
}

// A ramped dial moved while its stage does not run takes its ramp once the
// stage runs: the sustain glides over 1024 samples of the next stage 2.
TEST_F(Envelope, RampsAdvanceOnlyInTheirStage)
{
    switch_on();
    render(100);
    turn(face, M1033_SUSTAIN_L, HALF);  // 5 V, while idle
    EXPECT_EQ(m->last_touched, M1033_SUSTAIN_L);
    render(5000);
    EXPECT_EQ(m->sustain_level[0].counter, 1024u);
    gate->out[0].value = 10.0;
    render(2000);
    const size_t top = first(0, [](double v) { return v == 10.0; });
    // The decay from 10 V toward a sustain that slides from 10 V to 5 V.
    EXPECT_GT(raw->recorded[top + 512], 7.0);
    EXPECT_LT(raw->recorded[top + 512], 8.0);
    EXPECT_NEAR(raw->recorded[top + 1024], 5.0, 1e-4);
}

TEST_F(Envelope, ControlMessagesSetTheLawsAndTheLevers)
{
    relativecontrol = 0;
    send(face, M1033_ATTACK_R, 0.5);
    EXPECT_FLOAT_EQ(m->attack_rate[1], (float)rate(0.5));
    send(face, M1033_DELAY_L, 1.0);
    EXPECT_FLOAT_EQ(m->gate_delay[0], 3.003f);
    send(face, M1033_FINAL_R, 0.25);
    EXPECT_FLOAT_EQ(m->final_decay[1].target, (float)rate(0.25));
    EXPECT_EQ(m->final_decay[1].counter, 1024u);
    send(face, M1033_SUSTAIN_L, 0.3);
    EXPECT_FLOAT_EQ(m->sustain_level[0].target, 3.0f);
    send(face, M1033_TRIG_MODE_R, 0.5);
    EXPECT_EQ(m->trig_mode[1], 1);
    EXPECT_EQ(face->children[M1033_TRIG_MODE_R].state, 1);
    send(face, M1033_TRIG_MODE_R, 0.49);
    EXPECT_EQ(m->trig_mode[1], 0);
    send(face, M1033_ATTACK_R, NAN);
    EXPECT_FLOAT_EQ(m->attack_rate[1], (float)rate(0.5));
    EXPECT_EQ(face->children[M1033_ATTACK_R].dial.value, 0u) << "a message leaves the value";
    EXPECT_EQ(m->last_touched, 0);
}

TEST_F(Envelope, SettingsHoldPositionsAndBadSlotsAreClamped)
{
    turn(face, M1033_SUSTAIN_R, HALF);
    turn(face, M1033_ATTACK_L, QUARTER);
    press(face, M1033_TRIG_MODE_R);
    set_low_connection(face, M1033_OUT_R, 30);
    auto s = saved();
    EXPECT_FLOAT_EQ((float)s[M1033_SUSTAIN_R].d, 0.5f) << "a position, not volts";
    EXPECT_FLOAT_EQ((float)s[M1033_ATTACK_L].d, 0.25f);
    EXPECT_EQ(s[M1033_TRIG_MODE_R].i, 1);
    EXPECT_EQ(s[M1033_OUT_R].i, 30);
    m->ops.init(face);
    EXPECT_EQ(m->bus_code[M1033_OUT_R], 0);
    m->ops.load_settings(face, s.data());
    EXPECT_FLOAT_EQ(m->sustain_level[1].current, 5.0f);
    EXPECT_FLOAT_EQ(m->attack_rate[0], (float)rate(0.25));
    EXPECT_EQ(m->trig_mode[1], 1);
    EXPECT_EQ(m->bus_code[M1033_OUT_R], 30);

    struct {
        const char* what;
        int slot;
        settings_slot value;
    } bad[] = {
        {"delay NaN", M1033_DELAY_L, {.d = NAN}},      {"attack inf", M1033_ATTACK_L, {.d = INFINITY}},
        {"decay -inf", M1033_DECAY_L, {.d = -INFINITY}}, {"sustain NaN", M1033_SUSTAIN_L, {.d = NAN}},
        {"final 1e300", M1033_FINAL_L, {.d = 1e300}},  {"final -3", M1033_FINAL_L, {.d = -3.0}},
        {"mode 9", M1033_TRIG_MODE_L, {.i = 9}},       {"gate code 41", M1033_GATE_L, {.i = 41}},
    };
    switch_on();
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        auto slots = s;
        slots[c.slot] = c.value;
        m->ops.load_settings(face, slots.data());
        EXPECT_TRUE(std::isfinite(m->gate_delay[0]) && std::isfinite(m->attack_rate[0]));
        EXPECT_TRUE(m->trig_mode[0] == 0 || m->trig_mode[0] == 1);
        set_upper_connection(face, M1033_GATE_L, 5);
        gate->out[0].value = 10.0;
        render(2048);
        gate->out[0].value = 0.0;
        render(2048);
    }
    EXPECT_EQ(raw->nonfinite, 0);
}

// The first thing a person tries: a key on the keyboard plays a note whose
// pitch the oscillator follows and whose envelope the 1033 makes.
TEST_F(Envelope, AKeyboardVoicePlaysItsPitchAndEnvelope)
{
    vob* osc = nullptr;
    vob* keys = keyboard_voice(&osc);
    turn(osc, M1004P_SINE_LEVEL, FULL);
    set_low_connection(osc, M1004P_MIX_OUT, OUTPUT_BUS);
    switch_on();
    settle();

    note(keys, noteOn, 69);  // A: note 45, 3.75 V
    const size_t on = now();
    auto sound = render(96000);
    // 440 Hz from C1 = 32.703 Hz plus 3.75 octaves.
    EXPECT_NEAR(measured_hz(sound, 48000), 440.0, 0.05);

    // The envelope: 3 ms of delay, a 0.1 s attack to 10 V, then 6 V sustain.
    const size_t start = first(on, [](double v) { return v > 0.0; });
    EXPECT_NEAR((double)(start - on) * T, 0.003, 4 * T);
    const size_t top = first(start, [](double v) { return v >= 10.0; });
    EXPECT_NEAR((double)(top - start) * T, 0.1, 3e-4);
    EXPECT_NEAR(raw->recorded[on + 90000], 6.0, 1e-3);

    note(keys, noteOff, 69);
    const size_t off = now();
    render(48000);
    EXPECT_NEAR(raw->recorded[off + 3 + 19200], 6.0 / 11.0, 5e-3) << "10/11 of the way down after 0.2 s";
    EXPECT_EQ(raw->nonfinite, 0);
    nnotes = 0;
}

// The voice as it is played: the keyboard's pitch into the oscillator, its
// gate into the envelope, the envelope opening the ModAmp (linear law, gain
// from the envelope alone) on the oscillator's sine, out to the speaker.
TEST_F(Envelope, AKeyboardVoiceSoundsThroughTheModAmp)
{
    vob* osc = nullptr;
    vob* keys = keyboard_voice(&osc);
    vob* amp = make(make_m1005, free_m1005);
    amp->panel.module->ops.init(amp);
    set_low_connection(osc, M1004P_SINE_OUT, 25);
    press(amp, M1005_UNMOD);
    turn(amp, M1005_UNMOD_GAIN, FULL);
    turn(amp, M1005_GAIN, 0);
    turn(amp, M1005_LEVEL7, FULL);
    set_low_connection(amp, M1005_IN_A, 25);
    set_low_connection(amp, M1005_GAIN_IN17, 21);
    set_low_connection(amp, M1005_OUT, OUTPUT_BUS);
    switch_on();
    settle();
    render(9600);  // the ModAmp's gain ramps down from its default
    auto silence = render(9600);
    for (float v : silence)
        ASSERT_LT(std::fabs(v), 1e-4f) << "closed before the note";

    note(keys, noteOn, 69);  // A: 440 Hz
    auto sound = render(96000);
    // Peak of each 10 ms: the envelope times the sine's 5 V times the output
    // level 0.08, after the ModAmp's short glide.
    auto peak = [&](const std::vector<float>& x, size_t from) {
        float p = 0.0f;
        for (size_t i = from; i < from + 960; ++i)
            p = std::max(p, std::fabs(x[i]));
        return (double)p;
    };
    const double full = 5.0 * 0.08;
    float opening = 0.0f;  // the 3 ms gate delay
    for (size_t i = 0; i < 240; ++i)
        opening = std::max(opening, std::fabs(sound[i]));
    EXPECT_LT(opening, 1e-3 * full);
    for (size_t w = 1; w < 9; ++w)  // the 0.1 s attack: every 10 ms louder
        EXPECT_GT(peak(sound, 960 * w), peak(sound, 960 * (w - 1))) << w;
    EXPECT_NEAR(peak(sound, 96000 - 960), 0.6 * full, 0.01 * full) << "the sustain";
    EXPECT_GT(peak(sound, 9600 + 960), peak(sound, 48000)) << "the decay from 10 V to 6 V";
    EXPECT_NEAR(measured_hz(sound, 48000), 440.0, 0.05);

    note(keys, noteOff, 69);
    auto release = render(96000);
    EXPECT_LT(peak(release, 19200), 0.6 * full / 11.0 * 1.5) << "10/11 down after 0.2 s";
    EXPECT_LT(peak(release, 96000 - 960), 1e-3);
    nnotes = 0;
}

// The clocked sequential control 1027 rendered through the engine: step
// order and timing at a given clock, gates and their width, the cross-fade
// at an edge, the step, reset, start and stop inputs, the row ramps, note
// names, the tips and checked settings.
#include <cmath>
#include <limits>

#include "cv_bench.h"
#include "engine/numeric.h"
#include "modules/m1002.h"
#include "modules/m1027.h"

namespace {

constexpr double VOLT = 429496729.5;  // dial value per volt

class Sequencer : public CvBench {
protected:
    vob* power = nullptr;
    vob* face = nullptr;
    m1027_state* m = nullptr;
    raw_probe* row_a = nullptr;  // bus 21
    raw_probe* gate = nullptr;   // bus 22, the common gate
    raw_probe* gate3 = nullptr;  // bus 23, step 3's gate

    void SetUp() override
    {
        CvBench::SetUp();
        power = make(make_m1002, free_m1002);
        face = make(make_m1027, free_m1027);
        m = record<m1027_state>(face);
        m->ops.init(face);
        for (int k = 0; k < SEQ_STEPS; ++k)  // row A: step k at k volts
            turn(face, M1027_ROW_A + k, (uint32_t)(k * VOLT));
        set_low_connection(face, M1027_ROW_A_OUT, 21);
        set_low_connection(face, M1027_GATE_OUT, 22);
        set_low_connection(face, M1027_GATE_1 + 2, 23);
        row_a = probe({21, 22, 23}, 1 << 20);
        gate = probe({22}, 1 << 20);
        gate3 = probe({23}, 1 << 20);
    }

    void switch_on() { press(power, M1002_ON); }

    void type_rate(const char* bpm)
    {
        typed_row row(&face->children[M1027_RATE], bpm);
        validate_clock_rate_BPM(&row.field);
    }

    // Indexes where row A's raw output first passes half-way to the next step.
    std::vector<size_t> edges() const
    {
        std::vector<size_t> at;
        const auto& r = row_a->recorded;
        for (size_t i = 1; i < r.size(); ++i)
            if (std::floor(r[i] + 0.5) != std::floor(r[i - 1] + 0.5))
                at.push_back(i);
        return at;
    }

    std::vector<settings_slot> saved() { return CvBench::saved(face); }
};

}  // namespace

TEST(NoteNames, TypedNotesAndShownNames)
{
    struct {
        const char* text;
        float volts;
    } notes[] = {
        {"C1", 0.0f},       {"A4", 3.75f},      {"H2", 1.9166667f}, {"B2", 1.9166667f}, {"C11", 10.0f},
        {"C#1", 0.083333336f}, {"G#9", 8.6666667f}, {"A10", 9.75f},   {"D11", 0.0f},      {"E#3", 0.0f},
        {"H#3", 0.0f},      {"c3", 0.0f},       {"C0", 0.0f},       {"C01", 0.0f},      {"C12", 0.0f},
        {"C", 0.0f},        {"C#10x", 0.0f},    {"X3", 0.0f},       {"", 0.0f},
    };
    for (const auto& n : notes)
        EXPECT_FLOAT_EQ(note2value(n.text), n.volts) << n.text;
    EXPECT_EQ(note2value(nullptr), 0.0f);

    struct {
        float volts;
        const char* name;
    } names[] = {{0.0f, "C1"},   {1.0f, "C2"},     {3.75f, "A4"},      {0.083333336f, "C#1"},
                 {9.9167f, "H10"}, {10.0f, "C11"}, {9.0f, "C10"},      {8.6666667f, "G#9"}};
    char text[16];
    for (const auto& n : names) {
        note_name(n.volts, text, sizeof text);
        EXPECT_STREQ(text, n.name) << n.volts;
    }
    note_name(NAN, text, sizeof text);
    EXPECT_STREQ(text, "C1");
}

// The clock's frequency comes from the rate in single precision, so a step
// of 2 Hz may last a sample longer than 48000; the order is exact.
TEST_F(Sequencer, StepsRunInOrderAtTheClockRate)
{
    type_rate("120");  // 2 Hz: a step every 48000 samples
    EXPECT_FLOAT_EQ(m->rate.target, 1.25f);
    switch_on();
    render(2000);  // the rate ramp and the clock's glide settle
    EXPECT_NEAR(m->clock_period, 18000.0f, 0.01f);
    press(face, M1027_ON);
    EXPECT_EQ(m->last_touched, M1027_ON);
    const size_t start = row_a->recorded.size();
    render(48000 * 11 + 100);
    auto at = edges();
    ASSERT_GE(at.size(), 10u);
    // The output is half-way to the next step on the sample of the edge.
    EXPECT_NEAR((double)(at[0] - start), 47999.0, 1.0);
    for (size_t k = 1; k < 10; ++k)
        EXPECT_NEAR((double)(at[k] - at[k - 1]), 48000.0, 1.0) << k;
    for (size_t k = 0; k < 9; ++k)
        EXPECT_EQ(row_a->recorded[at[k] + 100], (double)(k + 1)) << k;
    EXPECT_EQ(row_a->recorded[at[9] + 100], 0.0) << "step 10 wraps to step 1";
    EXPECT_EQ(face->children[M1027_STEP_LAMP_1 + (int)m->cur_step].state, 1);
    EXPECT_EQ(face->children[M1027_STEP_LAMP_1 + ((int)m->cur_step + 9) % 10].state, 0);
}

// A rate input that moves every sample restarts the clock's glide every
// sample. Beside the module, the glide as its law reads (time step 5/256,
// fast_exp, the period held positive), fed each sample with the frequency
// the module took from the rate: the glided frequency and the period agree
// bit for bit on every sample, the restarts and a stretch of settling after
// the input stops.
TEST_F(Sequencer, TheClockGlidesAlongARateThatMovesEverySample)
{
    constexpr float DT = 0.01953125f;
    stub_module* cv = source(25, 5.0);
    cv->out[0].amplitude = 3.0;
    cv->out[0].freq = 3000.0;  // a new rate every sample
    set_low_connection(face, M1027_RATE_IN, 25);
    switch_on();
    press(face, M1027_ON);
    render(64);
    float freq = m->glide_freq, target = m->glide_target;
    float a = m->glide_a, b = m->glide_b, t = m->glide_t;
    int restarts = 0;
    for (int n = 0; n < 4000; ++n) {
        if (n == 2000)
            cv->out[0].amplitude = 0.0;  // the rate holds: the glide settles
        render(1);
        const float x = m->clock_freq;
        if (x != target) {
            const float t1 = t + DT;
            const float e = t1 > 12.0f ? 0.0f : (b * (t1 - 1.0f) + a) * fast_exp(-t1);
            target = x;
            t = DT;
            a = x - freq;
            b = a - e;
            freq = x - (a + DT * b) * 0.9805359f;
            ++restarts;
        } else if (t <= 12.0f) {
            t += DT;
            freq = target - (a + b * t) * fast_exp(-t);
        } else {
            freq = target;
        }
        ASSERT_EQ(m->glide_freq, freq) << n;
        ASSERT_EQ(m->clock_period, 36000.0f / (freq > 0.1f ? freq : 0.1f)) << n;
    }
    EXPECT_GT(restarts, 1900);
    EXPECT_GT(t, 12.0f) << "settled by the end";
}

// Runs of samples at 10 V on a recorded gate: (first index, length).
std::vector<std::pair<size_t, size_t>> high_runs(const std::vector<double>& r, size_t from)
{
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t i = from; i < r.size(); ++i)
        if (r[i] == 10.0 && (i == from || r[i - 1] != 10.0))
            runs.push_back({i, 1});
        else if (r[i] == 10.0)
            ++runs.back().second;
    return runs;
}

TEST_F(Sequencer, GatesFollowTheWidthAndTheStep)
{
    type_rate("120");
    switch_on();
    render(2000);
    press(face, M1027_ON);
    const size_t start = gate->recorded.size();
    render(48000 * 3);
    // Width 0.5: 0.5 x 0.9 + 0.05 of each step high, from the step's start.
    auto runs = high_runs(gate->recorded, start);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].first, start);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_NEAR((double)runs[k].second, 24000.0, 1.0) << k;
    for (size_t k = 1; k < 3; ++k)
        EXPECT_NEAR((double)(runs[k].first - runs[k - 1].first), 48000.0, 1.0) << k;
    // Step 3's own gate: the third of them only.
    auto own = high_runs(gate3->recorded, start);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0], runs[2]);
    render(100);  // into step 4's gate
    EXPECT_EQ(face->children[M1027_GATE_LAMP].state, 1);

    // The width from the control input: unconnected it is 0, a 5 % gate.
    press(face, M1027_PW_SOURCE);
    const size_t next = gate->recorded.size();
    render(48000);
    size_t high = 0;
    for (size_t i = next; i < next + 48000; ++i)
        high += gate->recorded[i] == 10.0;
    EXPECT_NEAR((double)high, 0.05 * 48000, 1.0);

    // With no gate column set the lamp stays dark.
    set_low_connection(face, M1027_GATE_OUT, 0);
    set_low_connection(face, M1027_GATE_1 + 2, 0);
    for (int i = 0; i < 20; ++i) {
        render(2400);
        ASSERT_EQ(face->children[M1027_GATE_LAMP].state, 0) << i;
    }
}

// Around an edge the rows blend from the step being left to the next one
// within two samples each side. The high range at its lowest rate, 10 Hz,
// has a period of exactly 3600 phase units: the edge falls on a sample.
// Row A holds k volts on step k, so the last edge of a round falls from 9 V
// back to 0 V.
TEST_F(Sequencer, EdgesCrossFadeOverFourSamples)
{
    press(face, M1027_RANGE);
    switch_on();
    render(2000);
    EXPECT_EQ(m->clock_period, 3600.0f);
    press(face, M1027_ON);
    const size_t start = row_a->recorded.size();
    render(9600 * 10 + 8);
    const auto& r = row_a->recorded;
    const struct {
        const char* what;
        size_t step;  // the step being left
        double from, to;
    } cases[] = {
        {"first to second", 0, 0.0, 1.0},
        {"last back to first", 9, 9.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const double mid = (c.from + c.to) / 2, dir = c.to > c.from ? 1.0 : -1.0;
        size_t e = start + 9600 * c.step + 4800;  // inside the step being left
        ASSERT_EQ(r[e], c.from);
        while (e < r.size() && (r[e] - mid) * dir < 0)
            ++e;
        ASSERT_LT(e, r.size());
        EXPECT_NEAR((double)(e - start), 9600.0 * (c.step + 1) - 1, 1.0);
        EXPECT_EQ(r[e - 3], c.from);
        for (size_t i = e - 2; i <= e + 1; ++i) {
            // Two samples ahead the blend is about 1e-8 of the step: seen
            // from 0 V, lost against 9 V in single precision.
            const double least = i == e - 2 && c.from != 0.0 ? 0.0 : std::numeric_limits<double>::denorm_min();
            EXPECT_GE((r[i] - c.from) * dir, least) << (long)(i - e);
            EXPECT_LE((r[i] - c.to) * dir, 0.0) << (long)(i - e);
            EXPECT_GE((r[i] - r[i - 1]) * dir, least) << (long)(i - e);
        }
        EXPECT_NEAR(r[e], mid, 1e-6) << "half-way on the edge itself";
        EXPECT_NEAR(r[e - 1] + r[e + 1], c.from + c.to, 1e-6) << "symmetric";
        EXPECT_EQ(r[e + 3], c.to);
    }
}

TEST_F(Sequencer, StepResetStartAndStopInputs)
{
    stub_module* step = source(24, 0.0);
    stub_module* reset = source(25, 0.0);
    stub_module* run = source(26, 0.0);
    stub_module* halt = source(27, 0.0);
    set_low_connection(face, M1027_STEP_IN, 24);
    set_low_connection(face, M1027_RESET_IN, 25);
    set_low_connection(face, M1027_START_IN, 26);
    set_low_connection(face, M1027_STOP_IN, 27);
    switch_on();
    step->out[0].value = 8.0;
    render(4);
    EXPECT_EQ(m->cur_step, 1u);
    step->out[0].value = 9.0;  // still high: no second step
    render(4);
    EXPECT_EQ(m->cur_step, 1u);
    step->out[0].value = 0.0;
    render(4);
    step->out[0].value = 8.0;
    render(4);
    EXPECT_EQ(m->cur_step, 2u);
    // Step and reset rising together: the step first, then the reset.
    step->out[0].value = 0.0;
    render(4);
    step->out[0].value = 10.0;
    reset->out[0].value = 10.0;
    render(1);
    EXPECT_EQ(m->cur_step, 0u);
    EXPECT_EQ(m->clock_phase, 0.0f);

    // Clock mode 0: the start input is a run gate.
    run->out[0].value = 8.0;
    render(4);
    EXPECT_EQ(m->seq_on, 1);
    EXPECT_EQ(face->children[M1027_ON].state, 1);
    EXPECT_EQ(face->children[M1027_OFF].state, 0);
    run->out[0].value = 7.0;
    render(4);
    EXPECT_EQ(m->seq_on, 0);
    // Clock mode 1: the start input starts, the stop input stops.
    press(face, M1027_CLOCK_MODE);
    EXPECT_EQ(m->clock_mode, 1);
    run->out[0].value = 8.0;
    render(4);
    run->out[0].value = 0.0;
    render(4);
    EXPECT_EQ(m->seq_on, 1);
    halt->out[0].value = 8.0;
    render(4);
    EXPECT_EQ(m->seq_on, 0);
    EXPECT_EQ(face->children[M1027_OFF].state, 1);
}

TEST_F(Sequencer, AManualStepWhileStoppedPlaysOneGate)
{
    type_rate("120");
    switch_on();
    render(60000);
    EXPECT_EQ(gate->recorded.back(), 0.0) << "a stopped clock rests after one period";
    for (int k = 0; k < 9; ++k) {
        hold(face, M1027_MANUAL_STEP, true);
        hold(face, M1027_MANUAL_STEP, false);
    }
    EXPECT_EQ(m->cur_step, 9u);
    EXPECT_EQ(m->last_touched, M1027_ROW_A + 9) << "the buttons leave it";
    const size_t s = gate->recorded.size();
    render(48000);
    auto runs = high_runs(gate->recorded, s);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].first, s);
    EXPECT_NEAR((double)runs[0].second, 24000.0, 1.0);
    EXPECT_EQ(row_a->recorded.back(), 9.0);
    hold(face, M1027_MANUAL_STEP, true);
    EXPECT_EQ(m->cur_step, 0u) << "step 10 wraps to step 1";
    hold(face, M1027_MANUAL_STEP, false);
    hold(face, M1027_MANUAL_RESET, true);
    EXPECT_EQ(m->cur_step, 0u);
}

// A step whose ramp another step takes over ends on its own target, so the
// sequencer plays what the dial shows and a saved patch sounds the same.
TEST_F(Sequencer, ARowRampTakenOverLeavesNoStepShort)
{
    switch_on();
    render(2048);
    turn(face, M1027_ROW_A + 2, (uint32_t)(6 * VOLT));
    render(100);
    turn(face, M1027_ROW_A + 3, (uint32_t)(8 * VOLT));
    EXPECT_FLOAT_EQ(m->rows[0].value[2], 6.0f);
    render(2048);
    EXPECT_FLOAT_EQ(m->rows[0].value[3], 8.0f);
    EXPECT_EQ(m->rows[0].index, 3u);
    auto s = saved();
    EXPECT_NEAR(s[M1027_ROW_A + 2].d, 6.0, 1e-5);
    m->ops.load_settings(face, s.data());
    EXPECT_NEAR(m->rows[0].value[2], 6.0f, 1e-5);
    EXPECT_EQ(m->rows[0].counter, 0u);
    EXPECT_EQ(m->rows[0].target, m->rows[0].value[m->rows[0].index]);
}

TEST_F(Sequencer, TipsShowAndTakeValues)
{
    capture_tip();
    vob* dial = &face->children[M1027_ROW_B + 4];
    turn(face, M1027_ROW_B + 4, (uint32_t)(3.75 * VOLT));
    EXPECT_EQ(shown_tip.row1, "A4");
    dial->over(dial, 1, nullptr);
    EXPECT_EQ(shown_tip.label1, " note");
    EXPECT_EQ(shown_tip.validator1, validate_b_note);
    EXPECT_EQ(shown_tip.validator2, validate_b_V);
    struct {
        validator_fn validator;
        const char* text;
        float volts;
    } cases[] = {
        {validate_b_note, "C3", 2.0f}, {validate_b_note, "E#3", 0.0f}, {validate_b_V, "7.5", 7.5f},
        {validate_b_V, "12", 10.0f},   {validate_b_V, "-2", 0.0f},     {validate_b_V, "nan", 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        typed_row row(dial, c.text);
        EXPECT_EQ(c.validator(&row.field), 1);
        EXPECT_FLOAT_EQ(m->rows[1].target, c.volts);
        EXPECT_NEAR(10.0 * dial_position(dial), c.volts, 1e-5);
    }
    typed_row wrong_row(dial, "5");
    validate_a_V(&wrong_row.field);  // row A's validator on a row B dial
    EXPECT_FLOAT_EQ(m->rows[1].target, 0.0f);

    vob* rate = &face->children[M1027_RATE];
    struct {
        bool high;
        const char* text;
        validator_fn validator;
        float position;
    } rates[] = {
        {true, "500", validate_clock_rate_Hz, 10.0f},
        {false, "30", validate_clock_rate_BPM, 0.125f},
        {false, "0.1", validate_clock_rate_Hz, 0.0f},
        {true, "49", validate_clock_rate_Hz, 1.0f},
    };
    for (const auto& c : rates) {
        SCOPED_TRACE(c.text);
        if ((m->range != 0) != c.high)
            press(face, M1027_RANGE);
        typed_row row(rate, c.text);
        c.validator(&row.field);
        EXPECT_NEAR(m->rate.target, c.position, 1e-5);
        EXPECT_NEAR(10.0 * dial_position(rate), c.position, 1e-5);
    }
    typed_row nan_row(rate, "NAN");
    validate_clock_rate_Hz(&nan_row.field);
    EXPECT_NEAR(m->rate.target, 1.0f, 1e-5);
    typed_row pw_row(&face->children[M1027_PW], "150");
    validate_gate_width_percent(&pw_row.field);
    EXPECT_EQ(m->pw.target, 1.0f);
    EXPECT_EQ(shown_tip.row1, "100.0");
}

TEST_F(Sequencer, ControlMessagesAndTheirBounds)
{
    relativecontrol = 1;
    keymod = KEYMOD_CTRL;
    send(face, M1027_ROW_C + 1, 0.33);  // snapped to a twelfth of a volt
    const float volts = m->rows[2].target;
    EXPECT_NEAR(volts * 12.0f, std::round(volts * 12.0f), 1e-3);
    keymod = 0;
    relativecontrol = 0;
    send(face, M1027_RATE, 0.5);
    EXPECT_FLOAT_EQ(m->rate.target, 5.0f);
    send(face, M1027_ON, 0.7);
    EXPECT_EQ(m->seq_on, 1);
    send(face, M1027_ON, 0.3);
    EXPECT_EQ(m->seq_on, 0);
    send(face, M1027_RANGE, 0.5);
    EXPECT_EQ(m->range, 1);
    send(face, M1027_PW, NAN);
    EXPECT_EQ(m->pw.target, 0.5f);
    for (int id : {72, 100, 1000, -1})
        send(face, id, 1.0);  // beyond the controls: ignored
    send(face, M1027_MANUAL_STEP, 1.0);
    EXPECT_EQ(m->cur_step, 0u);
    EXPECT_EQ(m->last_touched, M1027_ROW_A + 9) << "messages leave it";
}

TEST_F(Sequencer, PowerLampsAndBadSettings)
{
    press(face, M1027_ON);
    EXPECT_EQ(face->children[M1027_ON].state, 0) << "dark while off";
    switch_on();
    EXPECT_EQ(face->children[M1027_ON].state, 1);
    EXPECT_EQ(face->children[M1027_STEP_LAMP_1].state, 1);
    EXPECT_EQ(face->children[M1027_GATE_LAMP].state, 1) << "the common gate column is set";
    press(power, M1002_OFF);
    for (int id : {M1027_ON, M1027_OFF, M1027_GATE_LAMP, M1027_STEP_LAMP_1})
        EXPECT_EQ(face->children[id].state, 0) << id;

    auto s = saved();
    struct {
        const char* what;
        int slot;
        settings_slot value;
    } bad[] = {
        {"rate NaN", M1027_RATE, {.d = NAN}},       {"rate 1e9", M1027_RATE, {.d = 1e9}},
        {"pw -inf", M1027_PW, {.d = -INFINITY}},    {"step NaN", M1027_ROW_A + 3, {.d = NAN}},
        {"step 50", M1027_ROW_A + 4, {.d = 50.0}},  {"run 5", M1027_ON, {.i = 5}},
        {"range 2", M1027_RANGE, {.i = 2}},         {"gate code 12", M1027_GATE_1, {.i = 12}},
    };
    switch_on();
    press(face, M1027_ON);
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        auto slots = s;
        slots[c.slot] = c.value;
        m->ops.load_settings(face, slots.data());
        EXPECT_TRUE(m->rate.target >= 0.0f && m->rate.target <= 10.0f);
        EXPECT_TRUE(m->pw.target >= 0.0f && m->pw.target <= 1.0f);
        for (float v : m->rows[0].value)
            EXPECT_TRUE(v >= 0.0f && v <= 10.0f);
        EXPECT_TRUE(m->seq_on == 0 || m->seq_on == 1);
        render(4096);
    }
    EXPECT_EQ(m->bus_code[M1027_GATE_1], 0);
    EXPECT_EQ(row_a->nonfinite + gate->nonfinite, 0);
}

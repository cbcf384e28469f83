// The quad envelope generator 1046 rendered through the engine: envelopes
// with and without a gate delay, the exponential time laws, the shared lower
// gates, trigger mode, the sustain rule, the time tip and the settings.
#include <algorithm>
#include <cmath>
#include <vector>

#include "cv_bench.h"
#include "modules/m1002.h"
#include "modules/m1046.h"

namespace {

// Dial positions run over the whole 32-bit range, so FULL stands for position 1.
constexpr uint32_t FULL = 4294967295u;
// FULL / 2 rounds down to 2147483647, and adding 1 gives 2^31, a hair above half. A sustain dial
// set here gives 5 V.
constexpr uint32_t HALF = FULL / 2 + 1;
// One sample period in seconds at 96 kHz. Multiplying a difference of sample indices by it gives a
// time.
constexpr double T = 1.0 / 96000.0;

// The laws from outside the module: close to 2000^f from 1 ms and 1000^f
// from 3 ms; the polynomial exponential departs from them by up to about 1 %
// inside the travel (and meets them at its ends).
double law_rate(double f) { return 2397.895 * std::exp(-7.564262 * f); }
// At f = 0 this is 3 ms and at f = 1 it is 3 s. At f = 0.5 it is 0.003 x 31.62 = 94.9 ms, or about
// 9107 samples.
double law_delay(double f) { return 0.003 * std::exp(6.907755 * f); }

// Fixture with a power module, one quad envelope module and stub sources for gate and trigger,
// with the outputs of envelopes 1 and 2 recorded by probes. Tests wire the gate and trigger
// columns they need, switch the power on, change a source's value between renders and then look up
// samples by index. Each rendered sample adds one entry to a recording, so an index also counts
// samples since the fixture was built.
class Quad : public CvBench {
protected:
    vob* power = nullptr;
    vob* face = nullptr;
    // The module's own record behind face, read directly for rates, timers and ramps that no
    // output shows. Its arrays count envelopes from 0, so envelope 3 is params[2].
    m1046_state* m = nullptr;
    stub_module* gate = nullptr;  // bus 5
    stub_module* trig = nullptr;  // bus 6
    raw_probe* out1 = nullptr;    // bus 21
    raw_probe* out2 = nullptr;    // bus 22
    raw_probe* inv2 = nullptr;    // bus 23

    // Tests with a table of cases call TearDown and SetUp again to start each case from fresh
    // recordings. That replaces every pointer held here, so copies taken before the call must not
    // be used after it.
    void SetUp() override
    {
        CvBench::SetUp();
        power = make(make_m1002, free_m1002);
        face = make(make_m1046, free_m1046);
        m = record<m1046_state>(face);
        // Leaves the times at their shortest and the sustains at 10 V, which the tests rely on
        // until they turn a dial.
        m->ops.init(face);
        gate = source(5, 0.0);
        trig = source(6, 0.0);
        set_low_connection(face, M1046_OUT_1, 21);
        set_low_connection(face, M1046_OUT_2, 22);
        set_low_connection(face, M1046_INV_OUT_2, 23);
        out1 = probe({21, 22, 23}, 1 << 19);
        out2 = probe({22}, 1 << 19);
        inv2 = probe({23}, 1 << 19);
    }

    void switch_on() { press(power, M1002_ON); }
    int lamp(int id) { return face->children[id].state; }

    // Returns the index of the first sample at or above the level, or the recording's size when
    // there is none. A threshold of 1e-9 finds the first sample off zero, and 10.0 finds the top
    // of an attack.
    static size_t first(const raw_probe* p, size_t from, double at_least)
    {
        for (size_t i = from; i < p->recorded.size(); ++i)
            if (p->recorded[i] >= at_least)
                return i;
        return p->recorded.size();
    }

    // The qualified call is needed because this member hides the base class's function of the same
    // name.
    std::vector<settings_slot> saved() { return CvBench::saved(face); }
};

}  // namespace

TEST_F(Quad, InitSetsTheLawsAtTheirFloor)
{
    for (int k = 0; k < 4; ++k) {
        // The module's own floor lies about 0.012 % under the 2397.895 of law_rate(0), so the
        // exact value is given here instead of the law.
        EXPECT_NEAR(m->params[k].attack_rate, 2397.616f, 0.01f);
        EXPECT_NEAR(m->init_decay[k].current, 2397.616f, 0.01f);
        EXPECT_EQ(m->sustain_level[k].target, 10.0f);
        // A counter of 0 means no glide is under way, so the 10 V target already holds in full.
        EXPECT_EQ(m->sustain_level[k].counter, 0u);
    }
    EXPECT_NEAR(m->params[1].gate_delay, 0.0029996509f, 1e-9f);
    // The travel takes ln(11) / rate, so this slowest rate gives 2.397895 / 1.1989461 = 2.0 s.
    EXPECT_NEAR(rate_1046(1.0f), 1.1989461f, 1e-5f);
    EXPECT_NEAR(gate_delay_1046(1.0f), 3.000021f, 1e-5f);
}

// Envelope 1 attacks in the tick after the gate, envelope 2 after its delay;
// both reach 10 V in about 1 ms and sustain at 10 V from the first sample.
TEST_F(Quad, EnvelopesWithAndWithoutTheGateDelay)
{
    // Both envelopes listen to the same bus, so the gate delay is the only difference between
    // their starts.
    set_upper_connection(face, M1046_GATE_1, 5);
    set_upper_connection(face, M1046_GATE_2, 5);
    switch_on();
    render(10);
    gate->out[0].value = 10.0;
    render(2000);
    // Ten samples, 0 to 9, were rendered with the gate low, so sample 10 is the first with the
    // gate at 10 V.
    const size_t on = 10;
    EXPECT_EQ(out1->recorded[on + 1], 0.0) << "stage 1 entered";
    EXPECT_GT(out1->recorded[on + 2], 0.0) << "the first attack sample";
    const size_t top1 = first(out1, on, 10.0);
    // ln(11) / 2397.616 is 1.0001 ms, or 96 samples. They are counted from on + 1, the last sample
    // at zero, with two samples of tolerance.
    EXPECT_NEAR((double)(top1 - on - 1) * T, std::log(11.0) / 2397.616, 2 * T);
    for (size_t i = top1; i < out1->recorded.size(); ++i)
        ASSERT_EQ(out1->recorded[i], 10.0) << "sustain at 10 V from the start";

    const size_t start2 = first(out2, on, 1e-9);
    // The delay of 0.0029996509 s is 288 samples at 96 kHz.
    EXPECT_NEAR((double)(start2 - on) * T, 0.0029996509, 2 * T);
    const size_t top2 = first(out2, start2, 10.0);
    // Envelope 1 leaves zero at on + 2, so both sides count samples from the first one off zero to
    // the top. With equal attack rates, the delay may shift the curve but not change its length.
    EXPECT_EQ(top2 - start2, top1 - on - 2);
    for (size_t i = 0; i < out2->recorded.size(); ++i)
        ASSERT_EQ(inv2->recorded[i], -out2->recorded[i]) << i;
    EXPECT_EQ(lamp(M1046_LAMP_1), 1);
    EXPECT_EQ(lamp(M1046_LAMP_2), 1);
    EXPECT_EQ(lamp(M1046_LAMP_3), 0);
    EXPECT_EQ(out1->nonfinite, 0);
}

TEST_F(Quad, DialLawsGiveTheirTimes)
{
    turn(face, M1046_ATTACK_1, HALF);
    turn(face, M1046_DELAY_2, HALF);
    // The delay dial was turned after the attack dial, so it is the one remembered.
    EXPECT_EQ(m->last_touched, M1046_DELAY_2);
    set_upper_connection(face, M1046_GATE_1, 5);
    set_upper_connection(face, M1046_GATE_2, 5);
    switch_on();
    gate->out[0].value = 10.0;
    // 20000 samples are 208 ms, enough for the 95 ms delay and for the 44 ms attack.
    render(20000);
    const size_t start1 = first(out1, 0, 1e-9);
    const size_t top1 = first(out1, start1, 10.0);
    const double attack = std::log(11.0) / law_rate(0.5);  // about 44 ms
    // start1 is already one step above zero, so 1 is added to count that first step. The 1 %
    // tolerance leaves room for the module's approximated exponential.
    EXPECT_NEAR((double)(top1 - start1 + 1) * T, attack, attack * 1e-2);
    const size_t start2 = first(out2, 0, 1e-9);
    EXPECT_NEAR((double)start2 * T, law_delay(0.5), law_delay(0.5) * 1e-2);  // about 95 ms
}

TEST_F(Quad, TheLowerGatesAreShared)
{
    // 2 V is above the lower matrix's 1.8 V threshold but far below the 8 V an upper gate needs.
    stub_module* low = source(25, 2.0);
    set_low_connection(face, M1046_GATE_LOW_12, 25);
    switch_on();
    render(4);
    EXPECT_EQ(lamp(M1046_LAMP_1), 1);
    // Only 4 samples have passed and envelope 2's delay lasts 288, so its lamp follows the gate
    // and does not wait for the attack.
    EXPECT_EQ(lamp(M1046_LAMP_2), 1);
    EXPECT_EQ(lamp(M1046_LAMP_3), 0);
    EXPECT_EQ(lamp(M1046_LAMP_4), 0);
    render(1000);
    EXPECT_EQ(out1->recorded.back(), 10.0);
    EXPECT_EQ(out2->recorded.back(), 10.0);
    // Just under the 1.8 V threshold, so the shared gate closes for both envelopes.
    low->out[0].value = 1.7;
    render(1000);  // the fastest final decay takes about 1 ms
    EXPECT_EQ(lamp(M1046_LAMP_1), 0);
    EXPECT_EQ(out1->recorded.back(), 0.0);
    // A gate shorter than envelope 2's delay is cancelled.
    low->out[0].value = 2.0;
    // 100 samples are enough for envelope 1 to attack but fall short of envelope 2's 288-sample
    // delay.
    render(100);
    low->out[0].value = 0.0;
    render(1000);
    // The last 1000 samples came after the gate closed, so this one lies 5 samples before that,
    // near the end of envelope 1's attack.
    EXPECT_GT(out1->recorded[out1->recorded.size() - 1005], 0.0);
    EXPECT_EQ(out2->recorded.back(), 0.0);
    // -1 is what the timer reads once the pending delay has been dropped.
    EXPECT_EQ(m->env[1].delay_timer, -1.0f);
    low->out[0].value = 2.0;
    render(4);
    EXPECT_EQ(lamp(M1046_LAMP_2), 1);
    // Nothing is rendered between this press and the checks, so the lamps must go dark in the
    // press itself.
    press(power, M1002_OFF);
    EXPECT_EQ(lamp(M1046_LAMP_1), 0) << "power-off darkens the lamps";
    EXPECT_EQ(lamp(M1046_LAMP_2), 0);
}

// The least voltages that read, as floats, as the upper gate's 8 V and the
// lower threshold (1.8 V as a float): halfway between the threshold and the
// float below it, which rounds up to the threshold (both have an even last
// bit). The double below each stays under it.
const double UPPER_EDGE = ((double)std::nextafter(8.0f, 0.0f) + 8.0) / 2.0;
// The cast matters: 1.8f is about 1.79999995, not 1.8, and the midpoint must lie between two
// neighbouring floats. It comes to about 1.79999989.
const double LOW_EDGE = ((double)std::nextafter(1.8f, 0.0f) + (double)1.8f) / 2.0;

// Every gate column opens exactly its envelopes (the lower ones two each),
// at 8 V on the upper matrix and 1.8 V on the lower one.
TEST_F(Quad, EachGateColumnOpensItsOwnEnvelopes)
{
    const int lamps[4] = {M1046_LAMP_1, M1046_LAMP_2, M1046_LAMP_3, M1046_LAMP_4};
    // An empty list of envelopes means the voltage is too low to open anything, so all four lamps
    // and levels must stay at zero.
    const struct {
        int column;
        bool lower;
        double volts;
        std::vector<int> open;  // envelopes 1..4
    } cases[] = {
        {M1046_GATE_1, false, 8.0, {1}},        {M1046_GATE_1, false, 7.99, {}},
        {M1046_GATE_2, false, 8.0, {2}},        {M1046_GATE_2, false, 7.99, {}},
        {M1046_GATE_3, false, 8.0, {3}},        {M1046_GATE_3, false, 7.99, {}},
        {M1046_GATE_4, false, 8.0, {4}},        {M1046_GATE_4, false, 7.99, {}},
        {M1046_GATE_LOW_12, true, 1.8, {1, 2}}, {M1046_GATE_LOW_12, true, 1.79, {}},
        {M1046_GATE_LOW_34, true, 1.8, {3, 4}}, {M1046_GATE_LOW_34, true, 1.79, {}},
        // At the edge of the float reading.
        {M1046_GATE_1, false, UPPER_EDGE, {1}},
        {M1046_GATE_4, false, std::nextafter(UPPER_EDGE, 0.0), {}},
        {M1046_GATE_LOW_12, true, LOW_EDGE, {1, 2}},
        {M1046_GATE_LOW_34, true, std::nextafter(LOW_EDGE, 0.0), {}},
    };
    // The power goes on once and all cases share this running module, so each case has to close
    // its gate and remove its wire before the next.
    switch_on();
    stub_module* upper = source(7, 0.0);
    stub_module* lower = source(25, 0.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "column " << c.column << " at " << c.volts << " V");
        if (c.lower)
            set_low_connection(face, c.column, 25);
        else
            set_upper_connection(face, c.column, 7);
        (c.lower ? lower : upper)->out[0].value = c.volts;
        render(2);
        for (int k = 1; k <= 4; ++k)
            EXPECT_EQ(lamp(lamps[k - 1]), std::count(c.open.begin(), c.open.end(), k) ? 1 : 0) << "envelope " << k;
        // 1000 samples cover the 288 of the delay and the 96 of the attack, so an open envelope is
        // at exactly 10 V whether or not it has a delay.
        render(1000);
        for (int k = 1; k <= 4; ++k)
            EXPECT_EQ(m->env[k - 1].level, std::count(c.open.begin(), c.open.end(), k) ? 10.0f : 0.0f)
                << "envelope " << k;
        (c.lower ? lower : upper)->out[0].value = 0.0;
        // Lets the final decay reach exactly 0, which the next case expects of the envelopes it
        // does not open.
        render(1000);
        // The column is cleared in both matrices, whichever one the case used.
        set_upper_connection(face, c.column, 0);
        set_low_connection(face, c.column, 0);
    }
}

// In trigger mode, with every gate held and the sustains at 5 V, a trigger
// makes exactly its envelopes attack (the lower columns two each).
TEST_F(Quad, EachTriggerColumnAttacksItsOwnEnvelopes)
{
    // Triggers use the 1.8 V threshold on the upper matrix too, unlike the gates with their 8 V.
    const struct {
        int column;
        bool lower;
        double volts;
        std::vector<int> attack;  // envelopes 1..4
    } cases[] = {
        {M1046_TRIG_1, false, 1.8, {1}},        {M1046_TRIG_1, false, 1.79, {}},
        {M1046_TRIG_2, false, 1.8, {2}},        {M1046_TRIG_3, false, 1.8, {3}},
        {M1046_TRIG_4, false, 1.8, {4}},        {M1046_TRIG_4, false, 1.79, {}},
        {M1046_TRIG_LOW_12, true, 1.8, {1, 2}}, {M1046_TRIG_LOW_12, true, 1.79, {}},
        {M1046_TRIG_LOW_34, true, 1.8, {3, 4}}, {M1046_TRIG_LOW_34, true, 1.79, {}},
        {M1046_TRIG_2, false, LOW_EDGE, {2}},
        {M1046_TRIG_3, false, std::nextafter(LOW_EDGE, 0.0), {}},
        {M1046_TRIG_LOW_34, true, LOW_EDGE, {3, 4}},
        {M1046_TRIG_LOW_12, true, std::nextafter(LOW_EDGE, 0.0), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "column " << c.column << " at " << c.volts << " V");
        // A rebuild gives each case levers in their initial position, since press toggles them,
        // and recordings that start empty.
        TearDown();
        SetUp();
        set_low_connection(face, M1046_OUT_3, 24);
        set_low_connection(face, M1046_OUT_4, 25);
        set_low_connection(face, M1046_INV_OUT_4, 26);
        raw_probe* outs[4] = {out1, out2, probe({24}, 1 << 14), probe({25}, 1 << 14)};
        raw_probe* inv4 = probe({26}, 1 << 14);
        for (int id : {M1046_GATE_1, M1046_GATE_2, M1046_GATE_3, M1046_GATE_4})
            set_upper_connection(face, id, 5);
        // With the sustain at 5 V an envelope that attacks peaks at 10 V and one that does not
        // stays at 5 V, so the peak alone tells them apart.
        for (int id : {M1046_SUSTAIN_1, M1046_SUSTAIN_2, M1046_SUSTAIN_3, M1046_SUSTAIN_4})
            turn(face, id, HALF);
        for (int id : {M1046_TRIG_MODE_1, M1046_TRIG_MODE_2, M1046_TRIG_MODE_3, M1046_TRIG_MODE_4})
            press(face, id);
        stub_module* t = trig;
        if (c.lower) {
            t = source(27, 0.0);
            set_low_connection(face, c.column, 27);
        } else {
            set_upper_connection(face, c.column, 6);
        }
        switch_on();
        gate->out[0].value = 10.0;  // no trigger: to the sustain, no attack
        render(2000);
        // The index the trigger sample will get, and so the border between settling and response.
        const size_t from = outs[0]->recorded.size();
        t->out[0].value = c.volts;
        // The pulse lasts a single sample, the shortest a trigger can be.
        render(1);
        t->out[0].value = 0.0;
        render(3000);
        for (int k = 1; k <= 4; ++k) {
            const auto& r = outs[k - 1]->recorded;
            ASSERT_EQ(r.size(), from + 3001) << "envelope " << k;
            EXPECT_NEAR(r[from - 1], 5.0, 1e-5) << "envelope " << k;
            // The search starts at the trigger, so it sees only what the pulse caused.
            const double peak = *std::max_element(r.begin() + (long)from, r.end());
            if (std::count(c.attack.begin(), c.attack.end(), k))
                EXPECT_EQ(peak, 10.0) << "envelope " << k;
            else
                EXPECT_LE(peak, 5.0 + 1e-5) << "envelope " << k;
        }
        // The inverted outputs of envelopes 2 and 4, sample by sample.
        size_t off2 = 0, off4 = 0;
        // Mismatches are counted, not asserted one by one, so a broken output gives one failure. A
        // NaN differs from everything and is counted too.
        for (size_t i = 0; i < inv2->recorded.size(); ++i) {
            off2 += inv2->recorded[i] != -outs[1]->recorded[i];
            off4 += inv4->recorded[i] != -outs[3]->recorded[i];
        }
        EXPECT_EQ(off2, 0u);
        EXPECT_EQ(off4, 0u);
    }
}

TEST_F(Quad, TriggerModeRetriggersWithoutTheDelay)
{
    set_upper_connection(face, M1046_GATE_2, 5);
    set_upper_connection(face, M1046_TRIG_2, 6);
    set_upper_connection(face, M1046_GATE_1, 5);
    set_upper_connection(face, M1046_TRIG_1, 6);
    turn(face, M1046_SUSTAIN_2, HALF);
    turn(face, M1046_SUSTAIN_1, HALF);
    // A slow attack, about 44 ms for the full travel, makes envelope 2's rise easy to tell from
    // envelope 1's fast one.
    turn(face, M1046_ATTACK_2, HALF);
    press(face, M1046_TRIG_MODE_2);
    press(face, M1046_TRIG_MODE_1);
    switch_on();
    // A gate without a trigger goes to the sustain, no attack.
    gate->out[0].value = 10.0;
    render(2000);
    EXPECT_NEAR(out2->recorded.back(), 5.0, 1e-5);
    EXPECT_LE(*std::max_element(out2->recorded.begin(), out2->recorded.end()), 5.0);
    // A trigger in stage 2: envelope 2 attacks in the next tick, no delay.
    const size_t pulse = out2->recorded.size();
    trig->out[0].value = 5.0;
    render(1);
    trig->out[0].value = 0.0;
    // 6000 samples are 62.5 ms, longer than envelope 2's whole attack.
    render(6000);
    EXPECT_NEAR(out2->recorded[pulse + 1], 5.0, 1e-5) << "stage 1 entered";
    // Rising two samples after the pulse leaves no room for the 288-sample gate delay.
    EXPECT_GT(out2->recorded[pulse + 2], out2->recorded[pulse + 1]) << "attacking";
    EXPECT_EQ(first(out2, pulse, 10.0) < out2->recorded.size(), true);
    // Envelope 1 likewise, with its fast attack.
    EXPECT_GT(out1->recorded[pulse + 2], out1->recorded[pulse + 1]);
    // The full attack from 0 V takes about 96 samples, and this one starts from 5 V.
    EXPECT_LT(first(out1, pulse, 10.0), pulse + 100);
}

// A sustain dial turned during stage 2 glides; turned in another stage, the
// next stage 2 starts at the new value at once.
TEST_F(Quad, SustainGlidesOnlyWhileItsStageRuns)
{
    set_upper_connection(face, M1046_GATE_1, 5);
    switch_on();
    gate->out[0].value = 10.0;
    render(1000);
    const size_t turned = out1->recorded.size();
    turn(face, M1046_SUSTAIN_1, HALF);
    // Turning the dial in stage 2 starts a ramp of 1024 samples, about 10.7 ms.
    EXPECT_EQ(m->sustain_level[0].counter, 1024u);
    render(1100);
    // The sample at turned has already taken one step, so index 512 has taken 513: 10 - 5 x 513 /
    // 1024 = 7.495 V.
    EXPECT_NEAR(out1->recorded[turned + 512], 10.0 - 5.0 * 513 / 1024, 1e-4);
    EXPECT_EQ(out1->recorded[turned + 1050], 5.0);
    gate->out[0].value = 0.0;
    render(1000);
    turn(face, M1046_SUSTAIN_1, FULL / 5 + 1);  // 2 V, while idle
    // Outside stage 2 no ramp is started, and the new target is taken whole.
    EXPECT_EQ(m->sustain_level[0].counter, 0u);
    gate->out[0].value = 10.0;
    render(1000);
    // 1000 samples are fewer than a glide's 1024, so a glide from 5 V would still be above 2 V
    // here.
    EXPECT_NEAR(out1->recorded.back(), 2.0, 1e-5);
    double least = 10.0;
    // The last 900 samples begin 100 after the gate, past the attack, whose low first samples
    // would otherwise be the minimum.
    for (size_t i = out1->recorded.size() - 900; i < out1->recorded.size(); ++i)
        least = std::min(least, out1->recorded[i]);
    EXPECT_NEAR(least, 2.0, 1e-5) << "no glide from 5 V";
    // Turned again in stage 2, the glide starts at the 2 V taken whole.
    const size_t again = out1->recorded.size();
    turn(face, M1046_SUSTAIN_1, HALF);
    render(1100);
    // 2 + 3 x 513 / 1024 = 3.503 V. A glide starting from any other level would miss this.
    EXPECT_NEAR(out1->recorded[again + 512], 2.0 + 3.0 * 513 / 1024, 1e-4);
    EXPECT_EQ(out1->recorded[again + 1050], 5.0);
    // Likewise after a sustain loaded from a patch while idle (3 V).
    gate->out[0].value = 0.0;
    render(1000);
    auto slots = saved();
    // The slot holds the dial's position from 0 to 1, so 0.3 stands for 3 V.
    slots[M1046_SUSTAIN_1].d = 0.3;
    m->ops.load_settings(face, slots.data());
    gate->out[0].value = 10.0;
    render(1000);
    EXPECT_NEAR(out1->recorded.back(), 3.0, 1e-5);
    const size_t loaded = out1->recorded.size();
    turn(face, M1046_SUSTAIN_1, HALF);
    render(1100);
    EXPECT_NEAR(out1->recorded[loaded + 512], 3.0 + 2.0 * 513 / 1024, 1e-4);
    EXPECT_EQ(out1->recorded[loaded + 1050], 5.0);
}

TEST_F(Quad, TheTipShowsAndTakesTimes)
{
    capture_tip();
    vob* attack = &face->children[M1046_ATTACK_3];
    attack->over(attack, 1, nullptr);
    EXPECT_EQ(shown_tip.label1, " sec");
    EXPECT_EQ(shown_tip.validator1, validate_attack_time);
    EXPECT_EQ(shown_tip.row1, "0.001000");
    // A typed time becomes the rate ln(11) / seconds, so "1" gives 2.397895. Times under 1 ms and
    // text that is no number end at the 1 ms floor, and "5" ends at about 2 s.
    struct {
        const char* text;
        float rate;
        double position;
        const char* row;
    } attacks[] = {
        {"0", 2397.895f, 0.0, "0.001000"},
        {"0.0005", 2397.895f, 0.0, "0.001000"},
        {"abc", 2397.895f, 0.0, "0.001000"},
        {"5", 1.1989464f, 1.0, "2.000002"},
        {"1", 2.397895f, std::log(0.001) / -7.564262, "1.000000"},
        {"2", 1.1989475f, 1.0, "2.000000"},
    };
    for (const auto& c : attacks) {
        SCOPED_TRACE(c.text);
        typed_row row(attack, c.text);
        EXPECT_EQ(validate_attack_time(&row.field), 1);
        EXPECT_FLOAT_EQ(m->params[2].attack_rate, c.rate);
        // The dial moves along with the typed time: 1 s lies at ln(0.001) / -7.564262 = 0.913 of
        // its travel.
        EXPECT_NEAR(dial_position(attack), c.position, 1e-6);
        EXPECT_EQ(shown_tip.row1, c.row);
    }
    // Non-finite input, including 1e999, which overflows to infinity, keeps the rate left by the
    // last row of the table, "2". The order of that table therefore matters.
    for (const char* text : {"nan", "NAN", "-inf", "1e999"}) {
        typed_row row(attack, text);
        validate_attack_time(&row.field);
        EXPECT_FLOAT_EQ(m->params[2].attack_rate, 1.1989475f) << text;
    }

    vob* delay = &face->children[M1046_DELAY_4];
    delay->over(delay, 1, nullptr);
    EXPECT_EQ(shown_tip.validator1, validate_delay_time);
    // The range is 3 ms to 3 s. For 0.03 s the position is ln(10) / 6.907755 = 1/3, and this last
    // row sets the 0.03 that the checks below expect to survive.
    struct {
        const char* text;
        float seconds;
        double position;
    } delays[] = {{"0.001", 0.003f, 0.0}, {"abc", 0.003f, 0.0}, {"3", 3.0f, 1.0}, {"7", 3.0f, 1.0},
                  {"0.03", 0.03f, std::log(10.0) / 6.907755}};
    for (const auto& c : delays) {
        SCOPED_TRACE(c.text);
        typed_row row(delay, c.text);
        validate_delay_time(&row.field);
        EXPECT_FLOAT_EQ(m->params[3].gate_delay, c.seconds);
        EXPECT_NEAR(dial_position(delay), c.position, 1e-6);
    }
    typed_row nan_row(delay, "nan");
    validate_delay_time(&nan_row.field);
    EXPECT_FLOAT_EQ(m->params[3].gate_delay, 0.03f);
    // A typed attack on a delay dial's tip does nothing.
    typed_row wrong(delay, "1");
    validate_attack_time(&wrong.field);
    EXPECT_FLOAT_EQ(m->params[3].gate_delay, 0.03f);
}

TEST_F(Quad, ControlMessagesAndSettings)
{
    // With this global at 0 the values sent below act as positions, so 1.0 puts the attack at its
    // slow end.
    relativecontrol = 0;
    send(face, M1046_ATTACK_4, 1.0);
    EXPECT_NEAR(m->params[3].attack_rate, 1.1989461f, 1e-5f);
    send(face, M1046_FINAL_3, 0.5);
    EXPECT_NEAR(m->final_decay[2].current, law_rate(0.5), law_rate(0.5) * 1e-2);
    // 0.5 is already enough to switch the lever on.
    send(face, M1046_TRIG_MODE_3, 0.5);
    EXPECT_EQ(m->params[2].trig_mode, 1);
    send(face, M1046_LAMP_3, 1.0);  // a lamp is no control
    EXPECT_EQ(lamp(M1046_LAMP_3), 0);
    send(face, M1046_DELAY_2, NAN);
    EXPECT_NEAR(m->params[1].gate_delay, 0.0029996509f, 1e-9f);

    set_upper_connection(face, M1046_GATE_4, 7);
    auto s = saved();
    EXPECT_EQ(s[M1046_TRIG_MODE_3].i, 1);
    EXPECT_DOUBLE_EQ(s[M1046_ATTACK_4].d, 1.0);
    EXPECT_DOUBLE_EQ(s[M1046_SUSTAIN_2].d, 1.0);
    // Init clears the lever first, so the checks after loading can pass only if the slots restored
    // it.
    m->ops.init(face);
    EXPECT_EQ(m->params[2].trig_mode, 0);
    m->ops.load_settings(face, s.data());
    EXPECT_EQ(m->params[2].trig_mode, 1);
    EXPECT_EQ(m->bus_code[M1046_GATE_4], 7);
    EXPECT_NEAR(m->params[3].attack_rate, 1.1989461f, 1e-5f);

    struct {
        const char* what;
        int slot;
        settings_slot value;
    } bad[] = {
        {"attack NaN", M1046_ATTACK_1, {.d = NAN}}, {"delay inf", M1046_DELAY_2, {.d = INFINITY}},
        {"sustain NaN", M1046_SUSTAIN_1, {.d = NAN}}, {"decay -1e300", M1046_DECAY_1, {.d = -1e300}},
        {"final NaN", M1046_FINAL_2, {.d = NAN}},   {"mode 4", M1046_TRIG_MODE_1, {.i = 4}},
    };
    set_upper_connection(face, M1046_GATE_1, 5);
    set_upper_connection(face, M1046_GATE_2, 5);
    // Taken again after the two gates were wired, because loading also sets the bus codes and the
    // older slots would remove those connections.
    s = saved();
    switch_on();
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case keeps exactly one slot bad at a time.
        auto slots = s;
        slots[c.slot] = c.value;
        m->ops.load_settings(face, slots.data());
        // The gate is held and released for 1000 samples each, so the loaded values pass through
        // attack, sustain and final decay.
        gate->out[0].value = 10.0;
        render(1000);
        gate->out[0].value = 0.0;
        render(1000);
    }
    EXPECT_EQ(m->sustain_level[0].target, 10.0f);
    // The counts cover the whole recording, so one check at the end speaks for all the cases.
    EXPECT_EQ(out1->nonfinite + out2->nonfinite, 0);
}

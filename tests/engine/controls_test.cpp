// The shared control helpers: ramp, dial values, control rules, typed values
// and checked settings.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/controls.h"
#include "engine/engine.h"

// The step is a 1024th of the distance. For a target of 10 it is exact in a float and so are its
// multiples, which is why the values on the way can be compared for equality.
TEST(LevelRamp, ReachesTheTargetExactlyAfter1024Advances)
{
    level_ramp r{};
    ramp_to(r, 10.0f);
    ramp_advance(r);
    EXPECT_EQ(r.current, 10.0f / 1024.0f);
    for (int i = 2; i <= 1023; ++i)
        ramp_advance(r);
    EXPECT_EQ(r.current, 1023.0f * 10.0f / 1024.0f);
    ramp_advance(r);
    EXPECT_EQ(r.current, 10.0f);
    EXPECT_EQ(r.counter, 0u) << "settled";
    ramp_advance(r);
    EXPECT_EQ(r.current, 10.0f);

    // A new target mid-ramp starts from where the ramp stands, and an awkward
    // step still lands exactly.
    ramp_to(r, 0.3f);
    for (int i = 0; i < 100; ++i)
        ramp_advance(r);
    const float at = r.current;
    // A new target restarts the full count of 1024 advances with a step taken from the present
    // value. Repeated adding of this inexact step may drift, so the last advance has to set the
    // target itself.
    ramp_to(r, -7.1f);
    EXPECT_EQ(r.step, (-7.1f - at) * 0.0009765625f);
    for (int i = 0; i < 1024; ++i)
        ramp_advance(r);
    EXPECT_EQ(r.current, -7.1f);
}

// ramp_step leaves a settled ramp unwritten; for a ramp moved only through
// ramp_to and ramp_settle it must give ramp_advance's values and state, bit
// for bit, whatever the moves: new targets mid-ramp and just as it lands,
// settling, signed zeros and a target that is not a number.
TEST(LevelRamp, StepMatchesAdvanceForRampToAndSettle)
{
    struct move {
        int after;  // advances before the move
        bool settle;
        float value;
    };
    const float nan = std::nanf("");
    // The counts before each move sit around the landing: 1023 is one short of it, 1024 is just on
    // it, and larger ones are well past. The value 1e-40f is below the normal float range, so its
    // step is as well.
    const move moves[] = {
        {0, false, 10.0f},   {1500, false, 0.3f},  {100, false, -7.1f}, {1023, false, 2.0f},
        {1, false, 2.0f},    {3000, true, -0.0f},  {5, false, 0.0f},    {1024, false, -0.0f},
        {2000, true, 4.5f},  {10, false, nan},     {1024, false, 1.0f}, {700, true, 0.25f},
        {0, false, 1e-40f},  {1100, false, 0.0f},  {1200, false, 0.0f},
    };
    level_ramp a{}, b{};
    // Bits are compared because == takes 0.0 and -0.0 as equal and a NaN as unequal to itself.
    auto bits = [](float v) { return std::bit_cast<uint32_t>(v); };
    int n = 0;
    for (const move& m : moves) {
        for (int i = 0; i < m.after; ++i, ++n) {
            const float va = ramp_advance(a);
            const float vb = ramp_step(b);
            ASSERT_EQ(bits(va), bits(vb)) << "advance " << n;
            ASSERT_EQ(bits(a.current), bits(b.current)) << "advance " << n;
            ASSERT_EQ(a.counter, b.counter) << "advance " << n;
        }
        if (m.settle) {
            ramp_settle(a, m.value);
            ramp_settle(b, m.value);
        } else {
            ramp_to(a, m.value);
            ramp_to(b, m.value);
        }
        // ramp_to works out the step from where the ramp stands, so this also catches a difference
        // that the move brought in.
        ASSERT_EQ(bits(a.step), bits(b.step)) << "move after advance " << n;
    }
}

// Clamping has to come first, since converting a double outside the integer's range is undefined
// in C++. The fraction is then dropped: half of 4294967295 is 2147483647.5 and gives 2147483647.
// NaN becomes 0. The field called divisor acts as a factor: 8.0 times 536870911.875 is 4294967295.
TEST(DialValue, ConvertsThroughInt64AfterClamping)
{
    struct {
        double x, divisor;
        uint32_t value;
    } cases[] = {
        {0.5, DIAL_FULL, 2147483647},     {1.0, DIAL_FULL, 4294967295u},
        {0.0, DIAL_FULL, 0},              {-3.0, DIAL_FULL, 0},
        {2.0, DIAL_FULL, 4294967295u},    {1e300, DIAL_FULL, 4294967295u},
        {NAN, DIAL_FULL, 0},              {INFINITY, DIAL_FULL, 4294967295u},
        {-INFINITY, DIAL_FULL, 0},        {8.0, 536870911.875, 4294967295u},
        {-1.0, 536870911.875, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dial_value(c.x, c.divisor), c.value) << c.x;
    EXPECT_EQ(dial_fraction(4294967295u), 1.0f);
    EXPECT_EQ(dial_volts(4294967295u), 10.0f);
}

TEST(ControlRules, DialsAndSwitches)
{
    vob dial{};
    dial.dial.min_angle = -2.0f;
    dial.dial.max_angle = 3.0f;
    dial.dial.angle = 0.0f;

    relativecontrol = 0;
    // In absolute mode the value is a position from 0 to 1, clamped and spread over the angle
    // range, so 1.3 ends at the maximum angle 3.
    EXPECT_EQ(control_dial(&dial, 1.3), 1.0f);
    EXPECT_EQ(dial.dial.angle, 3.0f);
    EXPECT_EQ(control_dial(&dial, 0.2), 0.2f);
    // In relative mode the value is added to the angle, which is then clamped. From -2, a move of
    // 1.0 covers one fifth of the range of 5, hence 0.2.
    relativecontrol = 1;
    EXPECT_EQ(control_dial(&dial, -100.0), 0.0f);
    EXPECT_EQ(dial.dial.angle, -2.0f);
    EXPECT_NEAR(control_dial(&dial, 1.0), 0.2f, 1e-7);

    // Absolute values switch on from 0.5 upwards. Relative ones go by sign alone, and zero counts
    // as on.
    struct {
        int rel;
        double value;
        int32_t state;
    } two[] = {{0, 0.5, 1}, {0, 0.49, 0}, {1, 0.0, 1}, {1, -0.01, 0}, {1, 2.0, 1}};
    for (const auto& c : two) {
        relativecontrol = c.rel;
        EXPECT_EQ(control_switch2(c.value), c.state) << c.rel << " " << c.value;
    }

    // The states are not numbered in order of position: 1 is low, 0 the middle and 2 high.
    // Absolute values give 1 below 0.4 and 2 from 0.6. A relative step moves one position, so +1
    // goes from 1 to 0 to 2 and stays there, and 0 changes nothing.
    struct {
        int rel;
        int32_t from;
        double value;
        int32_t to;
    } three[] = {
        {0, 0, 0.39, 1}, {0, 0, 0.4, 0}, {0, 1, 0.59, 0}, {0, 0, 0.6, 2},
        {1, 1, 1.0, 0},  {1, 0, 1.0, 2}, {1, 2, 1.0, 2},  {1, 2, -1.0, 0},
        {1, 0, -1.0, 1}, {1, 1, -1.0, 1}, {1, 2, 0.0, 2},
    };
    for (const auto& c : three) {
        relativecontrol = c.rel;
        EXPECT_EQ(control_switch3(c.from, c.value), c.to) << c.rel << " " << c.from << " " << c.value;
    }
    // The mode is a global shared with other tests in the program, so it is left in a known state.
    relativecontrol = 1;

    double v;
    SDL_Event e = module_message(control, 23, 0.625);
    EXPECT_EQ(e.user.type, control);
    EXPECT_EQ(e.user.code, 23);
    EXPECT_TRUE(control_value(&e, &v));
    EXPECT_EQ(v, 0.625);
    // A control value that is not finite is refused at the event, before it can reach a dial or a
    // switch.
    for (double bad : {(double)NAN, (double)INFINITY}) {
        e = module_message(control, 23, bad);
        EXPECT_FALSE(control_value(&e, &v));
    }
}

TEST(TypedValues, OnlyFiniteNumbersPass)
{
    struct {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"440", true, 440},     {" 2.5 ", true, 2.5}, {"1E3", true, 1000}, {"-0.25", true, -0.25},
        {"nan", false, 0},      {"NaN", false, 0},    {"inf", false, 0},   {"-Infinity", false, 0},
        {"1e999", false, 0},    {"", false, 0},       {" ", false, 0},     {"12Hz", false, 0},
        {"1 2", false, 0},      {"--1", false, 0},
    };
    for (const auto& c : cases) {
        // The odd starting value shows that a refused text leaves the output untouched. 1e999 is
        // refused because it overflows to infinity.
        double v = -123;
        EXPECT_EQ(parse_typed_value(c.text, &v), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(v, c.ok ? c.value : -123) << '"' << c.text << '"';
    }
    // The null text must be turned away before the output pointer is used, as that is null too.
    EXPECT_FALSE(parse_typed_value(nullptr, nullptr));
}

// Infinities clamp to the nearer end, but NaN has no nearer end and takes the fallback 5. A choice
// must lie from 0 to one below the count, otherwise it becomes 0.
TEST(CheckedSettings, ClampAndFallBack)
{
    EXPECT_EQ(setting_in_range(NAN, 1, 9, 5), 5);
    EXPECT_EQ(setting_in_range(INFINITY, 1, 9, 5), 9);
    EXPECT_EQ(setting_in_range(-INFINITY, 1, 9, 5), 1);
    EXPECT_EQ(setting_in_range(3.5, 1, 9, 5), 3.5);
    EXPECT_EQ(setting_choice(2, 3), 2);
    EXPECT_EQ(setting_choice(3, 3), 0);
    EXPECT_EQ(setting_choice(-1, 3), 0);
    EXPECT_EQ(setting_choice((int64_t)1 << 32, 3), 0);
}

// set_lamps lights each lamp of `which` from its bit of `lit` and leaves
// every other child alone, on a face with all its lamps and on faces short
// of some: a lamp the face has is set, one past its capacity is not, and a
// face without children, a null face or an id below 1 set nothing.
TEST(Lamps, SeveralFromAMask)
{
    constexpr int N = 48;
    struct row {
        const char* what;
        uint32_t capacity;
        bool children;
        int first;
        uint32_t which, lit;
    };
    // Bit i of both masks stands for lamp first + i, so 0xa5 from 30 lights 30, 32, 35 and 37. Bit
    // 20 from 26 is lamp 46, which capacity 47 includes and 46 does not. Capacity 34 leaves lamps
    // 30 to 33.
    const row rows[] = {
        {"eight in a row, all there", N, true, 30, 0xffu, 0xa5u},
        {"eight in a row, all dark", N, true, 30, 0xffu, 0x00u},
        {"eight in a row, all lit", N, true, 30, 0xffu, 0xffu},
        {"lit bits outside which are ignored", N, true, 30, 0x0fu, 0xf0u | 0x6u},
        {"four apart (26, 33, 39, 46)", N, true, 26, 1u | 1u << 7 | 1u << 13 | 1u << 20, 1u << 7 | 1u << 20},
        {"the highest just inside", 47, true, 26, 1u | 1u << 20, 1u | 1u << 20},
        {"the highest just outside: the others still set", 46, true, 26, 1u | 1u << 7 | 1u << 20, 0xffffffffu},
        {"a short face: those it has", 34, true, 30, 0xffu, 0xffu},
        {"capacity 0", 0, true, 30, 0xffu, 0xffu},
        {"no children", N, false, 30, 0xffu, 0xffu},
        {"id 0 is no lamp", N, true, 0, 0x3u, 0x3u},
        {"nothing asked", N, true, 30, 0u, 0xffu},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        vob children[N]{};
        for (int id = 0; id < N; ++id)
            children[id].state = id % 3 == 0 ? 7 : id % 2;  // 7: neither lit nor dark
        vob face{};
        face.children = r.children ? children : nullptr;
        face.capacity = r.capacity;
        int32_t expected[N];
        for (int id = 0; id < N; ++id) {
            expected[id] = children[id].state;
            // The range check on i comes before the shift, because shifting a 32-bit value by 32
            // or more, or by a negative count, is undefined.
            const int i = id - r.first;
            if (r.children && id >= 1 && (uint32_t)id < r.capacity && i >= 0 && i < 32 && (r.which >> i & 1u))
                expected[id] = (int32_t)(r.lit >> i & 1u);
        }
        set_lamps(&face, r.first, r.which, r.lit);
        // The array has all N children even when the capacity is smaller, so a write past the
        // capacity shows up here as a changed state.
        for (int id = 0; id < N; ++id)
            EXPECT_EQ(children[id].state, expected[id]) << "lamp " << id;
    }
    set_lamps(nullptr, 30, 0xffu, 0xffu);  // no face: nothing to do
}

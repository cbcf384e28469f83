// The wire records, the jack table and the wired-bus lists, over a small
// fixture of jack vobs on known buses (no window needed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "app/wires.h"
#include "engine/engine.h"
#include "engine/module.h"
#include "engine/wiring.h"

namespace {

// The members of row r's list, as a set; fails when the row lists r itself
// or a bus twice.
std::set<int> group(int r)
{
    std::set<int> s;
    for (int k = 1; k < ADDS_ROW && adds[r][k] != 0; ++k) {
        EXPECT_NE(adds[r][k], r) << "row " << r << " lists itself";
        EXPECT_TRUE(s.insert(adds[r][k]).second) << "row " << r << " lists " << adds[r][k] << " twice";
    }
    return s;
}

// Every row describes a complete group: each member lists r and every other
// member (symmetric and transitive).
void expect_complete_groups()
{
    for (int r = 1; r < nbuses; ++r) {
        const std::set<int> g = group(r);
        for (int m : g) {
            std::set<int> expected = g;
            expected.erase(m);
            expected.insert(r);
            EXPECT_EQ(group(m), expected) << "rows " << r << " and " << m;
        }
    }
}

class Wires : public ::testing::Test {
protected:
    // A jack panel of 20 jacks and a module face with one jack.
    vob panel{};
    vob panel_jacks[21]{};
    vob face{};
    vob face_jacks[2]{};

    void SetUp() override
    {
        init_summing();
        for (int j = 0; j < NSLOTS + 1; ++j)
            request_bus(j);  // 41..57 in use, as with a full cabinet
        std::fill(std::begin(jacks), std::end(jacks), nullptr);
        make_wires();
        panel.x = 128;
        panel.y = 1920;
        set_jacks(15);
        for (int i = 1; i <= 20; ++i) {
            vob& j = panel_jacks[i];
            j.kind = VOB_JACK;
            j.parent = &panel;
            j.x = 10 * i;
            j.y = 40;
            j.width = 32;
            j.height = 32;
            j.jack.jack_bus = 20 + i;  // buses 21..40
            set_jack(&j);
        }
        face.x = 512;
        face.y = 128;
        vob& mj = face_jacks[1];
        mj.kind = VOB_JACK;
        mj.parent = &face;
        mj.x = 100;
        mj.y = 2000;
        mj.width = 40;
        mj.height = 40;
        mj.jack.jack_bus = request_bus(1);
        set_specific_jack(1, &mj);
    }

    void TearDown() override
    {
        free_wires();
        std::fill(std::begin(jacks), std::end(jacks), nullptr);
        init_summing();
    }

    // A complete wire between two registered jacks, as the pointer leaves it.
    wire_record* plug(int w, int ja, int jb)
    {
        plug_wire(&wires[w], ja, jb);
        add_wire(&wires[w]);
        return &wires[w];
    }
};

// ---- the lists ----

TEST_F(Wires, JoiningBusesKeepsCompleteGroups)
{
    struct row {
        const char* what;
        std::vector<std::pair<int, int>> joins;
        std::vector<std::pair<int, std::set<int>>> expected;
    };
    const row rows[] = {
        {"a chain 5-30 then 30-44", {{5, 30}, {30, 44}}, {{5, {30, 44}}, {30, {5, 44}}, {44, {5, 30}}}},
        {"two groups joined", {{1, 2}, {3, 4}, {2, 3}}, {{1, {2, 3, 4}}, {4, {1, 2, 3}}}},
        {"the same pair twice", {{5, 30}, {30, 5}}, {{5, {30}}, {30, {5}}}},
        {"a bus with itself", {{7, 7}}, {{7, {}}}},
        {"already in one group", {{3, 7}, {7, 12}, {3, 12}}, {{3, {7, 12}}, {7, {3, 12}}, {12, {3, 7}}}},
        {"no bus or a bus the engine does not run", {{0, 5}, {5, 58}, {-1, 5}}, {{5, {}}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        reset_adds();
        for (auto [a, b] : r.joins)
            join_buses(a, b);
        for (const auto& [bus, members] : r.expected)
            EXPECT_EQ(group(bus), members) << "row " << bus;
        expect_complete_groups();
    }
}

TEST_F(Wires, TwentyWiresInOneGroupFitTheRow)
{
    reset_adds();
    for (int b = 1; b <= 20; ++b)
        join_buses(b, b + 1);
    std::set<int> all;
    for (int b = 1; b <= 21; ++b)
        all.insert(b);
    for (int b = 1; b <= 21; ++b) {
        std::set<int> others = all;
        others.erase(b);
        EXPECT_EQ(group(b), others);
        EXPECT_EQ(adds[b][ADDS_ROW - 1], 0);
    }
    EXPECT_EQ(adds[0][0], 0);  // row 0 untouched
}

TEST_F(Wires, RemovingTheWiresOfAJackRebuildsTheOthers)
{
    // Wire 0: bus 25 (jack 20) to bus 30 (jack 25); wire 1: bus 30 (jack 25)
    // to the module jack on bus 42 (jack 1).
    wire_record* w0 = plug(0, 20, 25);
    plug(1, 25, 1);
    ASSERT_EQ(group(25), (std::set<int>{30, 42}));
    remove_wire(20);
    EXPECT_FALSE(wire_in_use(w0));
    EXPECT_EQ(jacks[20]->state, 0);
    EXPECT_EQ(group(25), (std::set<int>{}));
    EXPECT_EQ(group(30), (std::set<int>{42}));
    EXPECT_EQ(group(42), (std::set<int>{30}));
    expect_complete_groups();
}

// Jack number 0 is also "no jack" in a free record: removing the wires of
// slot index 0's module jack touches only wires plugged into it.
TEST_F(Wires, SlotZeroJackIsAJackLikeAnyOther)
{
    vob j0{};
    j0.kind = VOB_JACK;
    j0.parent = &face;
    j0.jack.jack_bus = request_bus(0);
    set_specific_jack(0, &j0);
    plug(0, 16, 17);
    plug(1, 0, 30);
    wire_record* half = &wires[2];  // end B still follows the pointer
    half->jack_a = 18;
    half->jack_vob_a = jacks[18];
    half->bus_a = jacks[18]->jack.jack_bus;

    int32_t codes[NWIRE_CODES] = {};
    EXPECT_EQ(collect_wire_codes(codes), 4);  // the half-plugged wire is not saved
    EXPECT_EQ(decode_wire_code(codes[2]), 0);
    EXPECT_EQ(decode_wire_code(codes[3]), 30);

    remove_wire(0);
    EXPECT_TRUE(wire_complete(&wires[0]));
    EXPECT_FALSE(wire_in_use(&wires[1]));
    EXPECT_TRUE(wire_in_use(half));
    EXPECT_EQ(group(jacks[16]->jack.jack_bus), (std::set<int>{jacks[17]->jack.jack_bus}));
    EXPECT_EQ(group(41), (std::set<int>{}));
    set_specific_jack(0, nullptr);
}

// ---- wire codes ----

TEST_F(Wires, CodesHaveTheirByteLayout)
{
    const struct {
        int jack;
        uint8_t bytes[4];
    } rows[] = {
        {3, {0x00, 0x01, 0x26, 0x01}},   // module jack of slot index 3: '#' + 3
        {57, {0x00, 0x02, 0x36, 0x01}},  // second jack of the third panel: '6', 2
        {0, {0x00, 0x01, 0x23, 0x01}},
        {15, {0x00, 0x01, 0x32, 0x01}},
        {16, {0x00, 0x01, 0x34, 0x01}},  // first jack of the first panel: '4', 1
        {95, {0x00, 0x14, 0x37, 0x01}},  // last jack of the fourth panel: '7', 20
    };
    for (const auto& r : rows) {
        const int32_t code = wire_code(r.jack);
        uint8_t bytes[4];
        std::memcpy(bytes, &code, 4);
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), std::vector<uint8_t>(r.bytes, r.bytes + 4))
            << "jack " << r.jack;
        EXPECT_EQ(decode_wire_code(code), r.jack);
    }
    for (int j = 0; j < NJACKS; ++j)
        EXPECT_EQ(decode_wire_code(wire_code(j)), j);
    EXPECT_EQ(wire_code(-1), 0);
    EXPECT_EQ(wire_code(96), 0);
}

TEST_F(Wires, CodesOutsideTheSchemeDecodeToNoJack)
{
    auto code = [](int g, int n) { return (int32_t)(0x01000000u | (uint32_t)g << 16 | (uint32_t)n << 8); };
    EXPECT_EQ(decode_wire_code(code('#' + 3, 1)), 3);
    EXPECT_EQ(decode_wire_code(code('6', 7)), 62);
    const struct {
        int g, n;
    } outside[] = {{0, 0}, {34, 1}, {'#' + 16, 1}, {'3', 4}, {'3', 30}, {'4', 0}, {'4', 21}, {'8', 1}, {255, 255}};
    for (const auto& o : outside)
        EXPECT_EQ(decode_wire_code(code(o.g, o.n)), -1) << "g " << o.g << " n " << o.n;
}

// ---- reading a patch's wire list ----

TEST_F(Wires, AWireListPlugsOnlyWiresItCanPlug)
{
    auto c = [](int j) { return wire_code(j); };
    const int32_t stray = (int32_t)0x01140000;  // g = 20: no jack
    struct row {
        const char* what;
        std::vector<int32_t> codes;
        std::vector<std::pair<int, int>> plugged;  // jack numbers of the wires made
    };
    const row rows[] = {
        {"a panel wire and a module wire", {c(20), c(35), c(1), c(22)}, {{20, 35}, {1, 22}}},
        {"code outside the scheme", {stray, c(20), c(21), c(22)}, {{21, 22}}},
        {"a slot without a jack", {c(5), c(20), c(21), c(22)}, {{21, 22}}},
        {"a half-plugged wire", {c(20), 0, c(21), c(22)}, {{21, 22}}},
        {"a jack whose bus is 0", {c(36), c(20)}, {}},  // jack 36 is not registered either
        {"the list ends at the first 0", {c(20), c(21), 0, 0, c(22), c(23)}, {{20, 21}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        reset_wires();
        join_buses(1, 2);  // a previous patch's routing
        int32_t codes[NWIRE_CODES] = {};
        std::copy(r.codes.begin(), r.codes.end(), codes);
        plug_wire_list(codes);
        std::vector<std::pair<int, int>> made;
        for (int i = 0; i < NWIRES; ++i)
            if (wire_in_use(&wires[i])) {
                EXPECT_TRUE(wire_complete(&wires[i]));
                made.emplace_back(wires[i].jack_a, wires[i].jack_b);
            }
        EXPECT_EQ(made, r.plugged);
        EXPECT_EQ(group(1), (std::set<int>{}));  // lists rebuilt from the wires alone
        for (auto [a, b] : r.plugged) {
            EXPECT_EQ(jacks[a]->state, 1);
            EXPECT_TRUE(group(jacks[a]->jack.jack_bus).count(jacks[b]->jack.jack_bus));
        }
        expect_complete_groups();
    }
}

TEST_F(Wires, AJackWithABusTheEngineDoesNotRunIsSkipped)
{
    panel_jacks[1].jack.jack_bus = 0;
    panel_jacks[2].jack.jack_bus = 70;
    int32_t codes[NWIRE_CODES] = {wire_code(16), wire_code(20), wire_code(17), wire_code(20),
                                  wire_code(18), wire_code(20)};
    plug_wire_list(codes);
    ASSERT_TRUE(wire_complete(&wires[0]));
    EXPECT_EQ(wires[0].jack_a, 18);
    EXPECT_FALSE(wire_in_use(&wires[1]));
    EXPECT_EQ(panel_jacks[1].state, 0);
    EXPECT_EQ(panel_jacks[2].state, 0);
}

TEST_F(Wires, AListOfMoreThanTwentyWiresIsReadUpToTwenty)
{
    int32_t codes[NWIRE_CODES + 2] = {};
    for (int c = 0; c < 21; ++c) {
        codes[2 * c] = wire_code(16 + c % 20);
        codes[2 * c + 1] = wire_code(1);
    }
    plug_wire_list(codes);
    int used = 0;
    for (int i = 0; i < NWIRES; ++i)
        used += wire_in_use(&wires[i]);
    EXPECT_EQ(used, 20);
}

TEST_F(Wires, WireEndsSitOnTheJackCentres)
{
    int32_t codes[NWIRE_CODES] = {wire_code(16), wire_code(1)};
    plug_wire_list(codes);
    const wire_record& w = wires[0];
    EXPECT_FLOAT_EQ(w.line.x1, 16.0f + 10.0f + 128.0f);
    EXPECT_FLOAT_EQ(w.line.y1, 16.0f + 40.0f + 1920.0f);
    EXPECT_FLOAT_EQ(w.line.x2, 20.0f + 100.0f + 512.0f);
    EXPECT_FLOAT_EQ(w.line.y2, 20.0f + 2000.0f + 128.0f);
    bool a_colour = false;
    for (const auto& c : colors)
        a_colour |= std::equal(c, c + 4, w.color);
    EXPECT_TRUE(a_colour);
}

TEST_F(Wires, ResettingUnplugsEveryJack)
{
    plug(0, 16, 17);
    plug(1, 17, 1);
    reset_wires();
    for (int i = 0; i < NWIRES; ++i)
        EXPECT_FALSE(wire_in_use(&wires[i]));
    for (int j : {16, 17, 1})
        EXPECT_EQ(jacks[j]->state, 0);
}

// ---- the jack table ----

TEST_F(Wires, JackRegistrationsPastTheTableAreIgnored)
{
    std::vector<vob> extra(NJACKS);
    set_jacks(15);
    for (vob& v : extra)
        set_jack(&v);
    EXPECT_EQ(njacks, NJACKS - 1);
    EXPECT_EQ(jacks[NJACKS - 1], &extra[NJACKS - 16 - 1]);
    EXPECT_EQ(extra.back().id, 0u);
    set_specific_jack(NSLOTS, &extra[0]);  // not a slot: ignored
    set_specific_jack(-1, &extra[0]);
    EXPECT_EQ(jacks[16], &extra[0]);
}

// Colours come from the table of six, and all six occur.
TEST_F(Wires, RandomColoursComeFromTheTable)
{
    std::set<int> seen;
    for (int i = 0; i < 600; ++i) {
        set_random_color(&wires[0]);
        int index = -1;
        for (int k = 0; k < NCOLORS; ++k)
            if (std::equal(colors[k], colors[k] + 4, wires[0].color))
                index = k;
        ASSERT_GE(index, 0);
        seen.insert(index);
    }
    EXPECT_EQ(seen.size(), (size_t)NCOLORS);
}

}  // namespace

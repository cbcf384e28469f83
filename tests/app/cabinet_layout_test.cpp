// The cabinet built from the boot script's own layouts and styles (the
// files under resources/), not from the C++ stand-ins: every module type
// gets its face, the jack panels their 80 jacks on matrix buses, and a wire
// between two of those jacks carries sound through the engine.
#include <cmath>
#include <set>

#include "gui/vobs.h"
#include "tests/app/cabinet_fixture.h"

using namespace cabinet_test;

namespace {

class RealLayouts : public Cabinet {
protected:
    void SetUp() override
    {
        Cabinet::SetUp();
        connect_script_hooks();
        load_styles("Kelm-styles.txt");
    }
    void TearDown() override
    {
        Cabinet::TearDown();
        cleanup_vobs();
        for (vob& s : styles)
            s = vob{};
        for (vob& s : draggers)
            s = vob{};
    }

    // The first panel jack carrying bus b.
    static int jack_on_bus(int b)
    {
        for (int j = 16; j < NJACKS; ++j)
            if (jacks[j] && jacks[j]->jack.jack_bus == b)
                return j;
        return -1;
    }
};

}  // namespace

TEST_F(RealLayouts, EveryModuleTypeGetsItsFaceAndThePanelsTheirJacks)
{
    const std::array<int32_t, NSLOTS> types = {10042, 1047, 1102, 1005, 1006, 1016, 1027, 0,
                                               1033,  1036, 1046, 1050, 1004, 1001, 1002, 3001};
    build(types);
    for (int j = 0; j < NSLOTS; ++j) {
        if (!types[j])
            continue;
        vob* c = slot_child(j);
        ASSERT_NE(modules[j], nullptr) << "slot index " << j;
        EXPECT_EQ((int32_t)c->id, types[j]);
        EXPECT_GT(c->count, 0u) << "slot index " << j << ": the layout gave no controls";
        // Module jacks: exactly the 1047's, registered under its slot.
        int faces_jacks = 0;
        for (uint32_t i = 1; i <= c->count; ++i)
            faces_jacks += c->children[i].kind == VOB_JACK;
        EXPECT_EQ(faces_jacks, types[j] == 1047 ? 1 : 0) << "slot index " << j;
        if (types[j] == 1047) {
            ASSERT_NE(jacks[j], nullptr);
            EXPECT_EQ(jacks[j]->parent, c);
            EXPECT_EQ(jacks[j]->jack.jack_bus, FIRST_JACK_BUS + j);
        } else {
            EXPECT_EQ(jacks[j], nullptr) << "slot index " << j;
        }
    }
    std::set<int> buses;
    for (int jn = 16; jn < NJACKS; ++jn) {
        ASSERT_NE(jacks[jn], nullptr) << "jack " << jn;
        EXPECT_EQ(jacks[jn]->kind, (uint32_t)VOB_JACK);
        const int b = jacks[jn]->jack.jack_bus;
        EXPECT_GE(b, 1);
        EXPECT_LE(b, 40);
        buses.insert(b);
    }
    EXPECT_EQ(buses.size(), 40u);  // every matrix bus has a jack
    EXPECT_EQ(jack.kind, (uint32_t)VOB_JACK);
}

TEST_F(RealLayouts, AWireBetweenPanelJacksCarriesTheOscillator)
{
    build(voice_types());
    settings_slot s[SLOT_SETTINGS] = {};
    fill_settings_record(modules[0], s);
    s[M1004P_SINE_OUT].i = 25;
    s[M1004P_ENABLE].i = 1;
    s[M1004P_RANGE].i = 1;
    modules[0]->ops.load_settings(modules[0]->face, s);
    press(14, M1002_ON);
    const int from = jack_on_bus(25), to = jack_on_bus(40);
    ASSERT_GT(from, 0);
    ASSERT_GT(to, 0);
    auto before = render(24000);
    EXPECT_EQ(*std::max_element(before.begin(), before.end()), 0.0f);
    plug(from, to);
    auto out = render(96000);
    double peak = 0.0;
    for (size_t i = 48000; i < out.size(); ++i)
        peak = std::max(peak, (double)std::fabs(out[i]));
    EXPECT_NEAR(peak, 0.5, 0.005);
}

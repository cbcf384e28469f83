// The shipped controller maps ("MIDI-maps.txt" read by the boot script)
// against the modules built from the shipped layouts: every mapped
// controller names a control that stands on that module's face and moves it
// when a controller message arrives, every module that answers controller
// messages has a map, and the modules that answer none have no entry.
#include <cstring>
#include <set>

#include "engine/controls.h"
#include "engine/engine.h"
#include "tests/app/cabinet_fixture.h"

using namespace cabinet_test;

namespace {

class ShippedMaps : public Cabinet {
protected:
    int saved_relative = 1;

    void SetUp() override
    {
        Cabinet::SetUp();
        connect_script_hooks();
        load_styles("Kelm-styles.txt");
        saved_relative = relativecontrol;
        relativecontrol = 0;  // values are positions 0..1
    }
    void TearDown() override
    {
        relativecontrol = saved_relative;
        Cabinet::TearDown();
        cleanup_vobs();
        for (vob& s : styles)
            s = vob{};
        for (vob& s : draggers)
            s = vob{};
    }

    static void send(int j, int id, double value)
    {
        SDL_Event e = module_message(control, id, value);
        modules[j]->face->engage(modules[j], ENGAGE_MESSAGE, &e);
    }

    // What a control message can change that a player sees or hears: the
    // module's saved settings and the face's controls.
    static std::vector<int64_t> state_of(int j)
    {
        std::vector<int64_t> s = settings_of(j);
        vob* f = face(j);
        for (uint32_t i = 1; i <= f->count; ++i) {
            float a = f->children[i].kind == VOB_DIAL ? f->children[i].dial.angle : 0.0f;
            int32_t bits;
            std::memcpy(&bits, &a, sizeof bits);
            s.push_back(bits);
            s.push_back(f->children[i].state);
        }
        return s;
    }
};

// Every type in the slots, each once; slot index 15 holds the keyboard.
constexpr std::array<int32_t, NSLOTS> ALL_TYPES = {10042, 1047, 1102, 1005, 1006, 1016, 1027, 0,
                                                   1033,  1036, 1046, 1050, 1004, 1001, 1002, 3001};

}  // namespace

TEST_F(ShippedMaps, EveryMappedControllerMovesAControlOfItsModule)
{
    // Which modules answer controller messages: all but the blank panel,
    // the power supply and the I/O control.
    const struct {
        int32_t type;
        bool answers;
    } rows[] = {
        {1001, false}, {1002, false}, {1102, false}, {1004, true}, {10042, true}, {1005, true},
        {1006, true},  {1016, true},  {1027, true},  {1033, true}, {1036, true},  {1046, true},
        {1047, true},  {1050, true},  {3001, true},
    };
    ASSERT_EQ(std::size(rows), (size_t)NKINDS);
    build(ALL_TYPES);
    for (const auto& row : rows) {
        int j = 0;
        while (j < NSLOTS && ALL_TYPES[j] != row.type)
            ++j;
        ASSERT_LT(j, NSLOTS);
        ASSERT_NE(modules[j], nullptr) << row.type;
        const int kind = modules[j]->kind;
        ASSERT_EQ(module_kinds[kind].type_code, row.type);
        int8_t map[CONTROLLER_MAP];
        ASSERT_EQ(load_midi_settings(kind + 1, map), BRIDGE_OK) << row.type;
        std::set<int> mapped;
        for (int cc = 0; cc < CONTROLLER_MAP; ++cc)
            if (map[cc] != 0)
                mapped.insert(cc);
        if (!row.answers) {
            EXPECT_TRUE(mapped.empty()) << row.type << " answers no controller, yet has a map";
            continue;
        }
        EXPECT_GE(mapped.size(), 3u) << row.type << " has (almost) no map";
        vob* f = face(j);
        for (int cc : mapped) {
            const int id = map[cc];
            ASSERT_GE(id, 1) << row.type << " cc " << cc;
            ASSERT_LE((uint32_t)id, f->count) << row.type << " cc " << cc << ": no control " << id;
            const uint32_t k = f->children[id].kind;
            EXPECT_TRUE(k == VOB_DIAL || k == VOB_TOGGLE || k == VOB_LEVER || k == VOB_ROTARY || k == VOB_BUTTON)
                << row.type << " cc " << cc << ": control " << id << " is of kind " << k;
            // The bottom and the top of the controller's range leave the
            // module in two different states (a dial at its two ends, a
            // switch in two positions).
            send(j, id, 0.0);
            const auto low = state_of(j);
            send(j, id, 1.0);
            const auto high = state_of(j);
            EXPECT_NE(low, high) << row.type << " cc " << cc << ": control " << id << " does not move";
        }
        // Controllers 123..127 mean all notes off on a serial MIDI input.
        for (int cc = 123; cc < CONTROLLER_MAP; ++cc)
            EXPECT_EQ(map[cc], 0) << row.type << " cc " << cc;
    }
}

TEST_F(ShippedMaps, TheIoControlIgnoresControllerMessages)
{
    // The volume dial of the 1102 is turned with the mouse only: a control
    // message leaves the master volume and the dial where they were, which
    // is why no controller is mapped to it.
    build(ALL_TYPES);
    const int j = 2;
    ASSERT_EQ(ALL_TYPES[j], 1102);
    const float volume = io.volume;
    const auto before = state_of(j);
    for (double v : {0.0, 1.0})
        send(j, 2, v);
    EXPECT_EQ(io.volume, volume);
    EXPECT_EQ(state_of(j), before);
}

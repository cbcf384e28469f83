/*
 * Checks a module face without a window: which kind a type code selects, how a face is built, how
 * its settings move between banks, and how matrix columns turn clicks, drags and connection codes
 * into a bus code and a knob position. The fixture builds one face with an upper and a lower
 * column, and the tests call the engine's functions and the installed handlers directly with
 * hand-made SDL events. Bank contents travel through the save and load callbacks, so every bank
 * test depends on those two being inverse copies. The global current_bank is shared with the
 * engine, so the fixture sets it to 1 before and after each test.
 */
#include <SDL2/SDL_events.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/module.h"

namespace {

// A module whose whole face state is one double per control id: enough to see
// which bank holds what after each bank operation.
struct bank_module : module_state {
    // Indexed directly by control id, so it has capacity entries and entry 0 is never used.
    std::vector<double> controls;
};

// The downcast is unchecked: it holds only for a face whose panel.module is a bank_module, as the
// fixture arranges through init_module.
bank_module* record_of(vob* face) { return static_cast<bank_module*>(face->panel.module); }

// Copies face to bank. Ids start at 1, so slot 0 is left unwritten, and controls must already have
// capacity entries.
void save(vob* face, settings_slot* slots)
{
    bank_module* m = record_of(face);
    for (uint32_t i = 1; i < face->capacity; ++i)
        slots[i].d = m->controls[i];
}

// The inverse of save, over the same ids; a range that differed would leave some controls stale
// after a recall.
void load(vob* face, settings_slot* slots)
{
    bank_module* m = record_of(face);
    for (uint32_t i = 1; i < face->capacity; ++i)
        m->controls[i] = slots[i].d;
}

// Ids of the fixture's two columns. An upper column takes codes 1..20 and a lower one 21..40, with
// 0 meaning no connection in both.
constexpr int UPPER_ID = 3;
constexpr int LOWER_ID = 13;

class ModuleFixture : public ::testing::Test {
protected:
    vob face{};
    bank_module* m = nullptr;

    void SetUp() override
    {
        // The kind supplies the capacity that sizes the face, the controls and the loops in the
        // tests.
        const module_kind_info* info = module_kind_of_type(1005);
        ASSERT_NE(info, nullptr);
        m = new bank_module;
        m->kind = info->kind;
        // The entries are matched by position. load and save have the same signature, so swapping
        // them would still compile and silently reverse every copy.
        m->ops = {dummy_func, dummy_func, dummy_func, dummy_func, dummy_func,
                  load,       save,       init_banks, store_settings, recall_settings};
        face.kind = VOB_PANEL;
        face.capacity = (uint32_t)info->capacity;
        // Links the record and the face to each other, which record_of needs; kind and capacity
        // are set beforehand.
        init_module(m, &face);
        // Until this line controls is empty, so no bank operation that calls save or load may run
        // earlier.
        m->controls.assign(face.capacity, 0.0);
        make_matrix_column(&face, UPPER_ID, false);
        make_matrix_column(&face, LOWER_ID, true);
        // What the container builder and dragger preparation do after layout.
        for (int id : {UPPER_ID, LOWER_ID}) {
            vob& column = face.children[id];
            column.kind = VOB_DRAGGER;
            // The handlers receive just the column or the pin, so the column has to carry its face
            // and its own id.
            column.parent = &face;
            column.id = (uint32_t)id;
            vob& pin = column.children[1];
            // Home is at -12, so a knob k below home is drawn at y = k - 12: the bottom of the
            // travel, 541, gives 529.
            pin.pin.home_y = pin.y = -12;
            pin.pin.home_x = pin.x = -8;
            pin.pin.travel_length = 541;
        }
        current_bank = 1;
    }

    // cleanup_module frees the two columns (a leak shows under the sanitizer).
    void TearDown() override
    {
        // Must come before the delete: the face still points at the record, whose matrix_columns
        // marks the columns to free.
        cleanup_module(&face);
        delete m;
        current_bank = 1;
    }

    // Each control gets a different value, so a copy that is off by one slot or stops early
    // changes what base_of reports.
    void set_face(double base)
    {
        for (uint32_t i = 1; i < face.capacity; ++i)
            m->controls[i] = base + i;
    }
    void set_bank(int k, double base)
    {
        for (uint32_t i = 1; i < face.capacity; ++i)
            m->banks[k][i].d = base + i;
    }
    // The base value a bank (or the face, k = -1) holds, or NaN when mixed.
    double base_of(int k)
    {
        // With base 100 the slots hold 101, 102, 103 and so on, and each minus its id gives 100
        // again. If slot 2 held 52 the result would be NaN, which equals nothing and so fails any
        // EXPECT_EQ. The values are small whole numbers, exact in a double, so comparing with !=
        // is sound.
        auto at = [&](uint32_t i) { return k < 0 ? m->controls[i] : m->banks[k][i].d; };
        double b = at(1) - 1;
        for (uint32_t i = 2; i < face.capacity; ++i)
            if (at(i) - i != b)
                return NAN;
        return b;
    }

    vob* column(int id) { return &face.children[id]; }
    // The knob is child 1 of its column; after free_matrix_column the children pointer is null, so
    // this needs a column that exists.
    vob* pin(int id) { return &face.children[id].children[1]; }
};

}  // namespace

TEST(ModuleKinds, TypeCodesSelectKinds)
{
    EXPECT_EQ(module_kind_of_type(1004)->kind, KIND_1004T);
    EXPECT_EQ(module_kind_of_type(10042)->kind, KIND_1004P);
    EXPECT_EQ(module_kind_of_type(10042)->capacity, 37);
    EXPECT_FALSE(module_kind_of_type(1102)->banks);
    EXPECT_EQ(module_kind_of_type(1003), nullptr);
    // The table is ordered by kind, so a kind can serve as its index; a row inserted out of order
    // fails here.
    for (int k = 0; k < NKINDS; ++k)
        EXPECT_EQ(module_kinds[k].kind, k);
}

// The mask has one bit per column id: 3 and 13 give 8 + 8192 = 8200, and freeing 13 leaves 8.
// Remaking the column must set its bit again, or TearDown would not free it.
TEST_F(ModuleFixture, ColumnsAreMarkedForCleanupAndUnmarkedWhenFreed)
{
    EXPECT_EQ(m->matrix_columns, (1u << UPPER_ID) | (1u << LOWER_ID));
    free_matrix_column(&face, LOWER_ID);
    EXPECT_EQ(column(LOWER_ID)->children, nullptr);
    EXPECT_EQ(m->matrix_columns, 1u << UPPER_ID);
    make_matrix_column(&face, LOWER_ID, true);
    EXPECT_EQ(m->matrix_columns, (1u << UPPER_ID) | (1u << LOWER_ID));
}

namespace {
// The test compares these handlers by address and does not call them.
int engage_a(void*, int, SDL_Event*) { return 1; }
int engage_b(void*, int, SDL_Event*) { return 2; }
void over_a(vob*, int, int32_t*) {}
void over_b(vob*, int, int32_t*) {}
}  // namespace

// Rows put their handlers on their child; a row without a hover handler
// leaves the child's; ids outside the face are passed over.
TEST_F(ModuleFixture, InstallHandlersPutsEachRowOnItsChild)
{
    // Planted before the install, so that the row for 22, which names no hover handler, has
    // something it could wrongly clear.
    face.children[22].over = over_b;
    const control_handlers table[] = {
        {21, engage_a, over_a}, {22, engage_b}, {0, engage_a, over_a}, {31, engage_b}, {99, engage_a}};
    install_handlers(&face, table);
    EXPECT_EQ(face.children[21].engage, engage_a);
    EXPECT_EQ(face.children[21].over, over_a);
    EXPECT_EQ(face.children[22].engage, engage_b);
    EXPECT_EQ(face.children[22].over, over_b);
    EXPECT_EQ(face.children[0].engage, nullptr);
    EXPECT_EQ(face.children[23].engage, nullptr);
}

TEST_F(ModuleFixture, InitModuleBuildsTheFace)
{
    EXPECT_EQ(face.panel.module, m);
    EXPECT_EQ(m->face, &face);
    EXPECT_EQ(face.count, 30u);
    for (uint32_t i = 1; i < face.capacity; ++i)
        EXPECT_EQ(face.index_list[i], (int32_t)i);
    EXPECT_EQ(m->running, 0);
    EXPECT_EQ(m->last_touched, 0);
    for (int32_t c : m->bus_code)
        EXPECT_EQ(c, 0);
    // The six banks are disjoint buffers of `capacity` slots each.
    for (int k = 0; k < NBANKS; ++k)
        set_bank(k, 1000.0 * k);
    // Read back only after all six are written: if two buffers overlapped, a later bank would have
    // overwritten an earlier one.
    for (int k = 0; k < NBANKS; ++k)
        EXPECT_EQ(base_of(k), 1000.0 * k);
}

TEST_F(ModuleFixture, InitBanksCopiesTheFaceIntoAllSix)
{
    set_face(7);
    init_banks(m);
    for (int k = 0; k < NBANKS; ++k)
        EXPECT_EQ(base_of(k), 7) << "bank " << k;
}

TEST_F(ModuleFixture, StoreShiftsTheBanksDown)
{
    // In both cases old bank 5 drops off the end. With bank 1 current the result is as if the face
    // were first saved into bank 1 and then shifted: bank 2 gets 50 and the old 100 is gone. With
    // bank 3 current its old 300 moves to bank 4 untouched by the face.
    struct {
        int current;
        double expected[6];  // bank 1..5 afterwards (index 0 unused)
    } cases[] = {
        // Bank 1 current: the face lands in banks 1 and 2, old bank 1 is lost.
        {1, {0, 50, 50, 200, 300, 400}},
        // Otherwise the face lands in bank 1 and old bank 1 moves to 2.
        {3, {0, 50, 100, 200, 300, 400}},
    };
    for (const auto& c : cases) {
        for (int k = 1; k <= 5; ++k)
            set_bank(k, 100.0 * k);
        set_face(50);
        current_bank = c.current;
        m->ops.store_settings(m);
        for (int k = 1; k <= 5; ++k)
            EXPECT_EQ(base_of(k), c.expected[k]) << "current " << c.current << " bank " << k;
        // Storing changes neither the face nor which bank is current.
        EXPECT_EQ(base_of(-1), 50);
        EXPECT_EQ(current_bank, c.current);
    }
}

TEST_F(ModuleFixture, RecallSavesTheCurrentBankAndTogglesOnRepeat)
{
    for (int k = 1; k <= 5; ++k)
        set_bank(k, 100.0 * k);
    set_face(10);
    current_bank = 3;

    m->ops.recall_settings(m, 2);  // key 2: face into bank 3, bank 2 onto the face
    // The test moves current_bank itself. That makes the next recall of 2 a repeat of the current
    // key, which swaps instead of saving and loading.
    current_bank = 2;
    EXPECT_EQ(base_of(3), 10);
    EXPECT_EQ(base_of(-1), 200);

    set_face(20);  // edits after the recall
    m->ops.recall_settings(m, 2);  // same key again: face and bank 2 swap
    EXPECT_EQ(base_of(-1), 200);
    EXPECT_EQ(base_of(2), 20);

    m->ops.recall_settings(m, 2);  // and the edits come back
    EXPECT_EQ(base_of(-1), 20);
    EXPECT_EQ(base_of(2), 200);
    // The swaps involved only the face and bank 2, so bank 3 keeps the 10 saved by the first
    // recall.
    EXPECT_EQ(base_of(3), 10);

    // Banks outside 1..5 change nothing.
    for (int n : {0, 6, -1, 100})
        m->ops.recall_settings(m, n);
    EXPECT_EQ(base_of(-1), 20);
}

// The zeroed record never went through init_module, so it has no bank buffers to copy to or from.
// There is no result to compare; the test passes when all three calls return.
TEST(ModuleBanks, ModuleWithoutBanksIgnoresBankOperations)
{
    vob face{};
    module_state m{};
    m.face = &face;
    face.capacity = 4;
    init_banks(&m);
    store_settings(&m);
    recall_settings(&m, 2);
    SUCCEED();
}

TEST_F(ModuleFixture, ConnectionsPlaceTheKnobAndRefuseForeignCodes)
{
    // Within a column the first ten codes sit 25 apart from 0 and the last ten 25 apart from 316:
    // code 12 is at 316 + 25 = 341, code 20 at 316 + 225 = 541. Code 0 rests between the groups at
    // 268, and a code of the other column or out of range becomes 0. The code (1LL << 32) + 5
    // would pass as 5 if it were narrowed to 32 bits before the range check.
    struct {
        bool lower;
        int64_t code;
        int expected_code;
        int knob;  // offset below home
    } cases[] = {
        {false, 0, 0, 268},    {false, 1, 1, 0},     {false, 10, 10, 225},
        {false, 11, 11, 316},  {false, 20, 20, 541}, {false, 21, 0, 268},
        {false, -3, 0, 268},   {false, 100, 0, 268}, {false, (1LL << 32) + 5, 0, 268},
        {true, 0, 0, 268},     {true, 21, 21, 0},    {true, 30, 30, 225},
        {true, 31, 31, 316},   {true, 40, 40, 541},  {true, 5, 0, 268},
        {true, 41, 0, 268},    {true, 1000, 0, 268},
    };
    for (const auto& c : cases) {
        const int id = c.lower ? LOWER_ID : UPPER_ID;
        // A value no case expects, so a refused code must be seen to write 0 rather than leave the
        // old one.
        m->bus_code[id] = 99;
        if (c.lower)
            set_low_connection(&face, id, c.code);
        else
            set_upper_connection(&face, id, c.code);
        EXPECT_EQ(m->bus_code[id], c.expected_code) << "code " << c.code;
        EXPECT_EQ(pin(id)->pin.travel_pos, c.knob) << "code " << c.code;
        EXPECT_EQ(pin(id)->y, c.knob - 12) << "code " << c.code;
    }
    // Ids that cannot be columns are refused, and nothing else is written.
    set_upper_connection(&face, 0, 5);
    set_upper_connection(&face, 21, 5);
    set_upper_connection(&face, -4, 5);
    EXPECT_EQ(m->bus_code[0], 0);
}

TEST_F(ModuleFixture, ClickZonesOfAColumn)
{
    // A click places the knob at the code's own position, not at the pointer: y 24 still gives
    // code 1 at 0, y 25 gives code 2 at 25. Anywhere from 250 to 316 disconnects and parks the
    // knob at 268.
    struct {
        int y, code, knob;
    } cases[] = {
        {0, 1, 0},     {24, 1, 0},    {25, 2, 25},   {249, 10, 225}, {250, 0, 268},
        {260, 0, 268}, {316, 0, 268}, {317, 11, 316}, {338, 11, 316}, {339, 12, 341},
        {541, 20, 541}, {700, 20, 541},
    };
    for (bool lower : {false, true}) {
        const int id = lower ? LOWER_ID : UPPER_ID;
        for (const auto& c : cases) {
            SDL_Event ev{};
            ev.type = SDL_MOUSEBUTTONDOWN;
            ev.button.y = c.y;
            column(id)->engage(column(id), ENGAGE_PRESS, &ev);
            // The lower column's codes are shifted by 20, except 0, which stays 0 in both.
            const int code = c.code == 0 ? 0 : c.code + (lower ? 20 : 0);
            EXPECT_EQ(m->bus_code[id], code) << "y " << c.y << (lower ? " lower" : " upper");
            EXPECT_EQ(pin(id)->pin.travel_pos, c.knob) << "y " << c.y;
            EXPECT_EQ(pin(id)->y, c.knob - 12) << "y " << c.y;
        }
    }
    // Only a press counts.
    SDL_Event ev{};
    ev.button.y = 0;
    column(UPPER_ID)->engage(column(UPPER_ID), ENGAGE_RELEASE, &ev);
    column(UPPER_ID)->engage(column(UPPER_ID), ENGAGE_DRAG, &ev);
    // The 20 was left by the upper column's last click, y = 700; had the release or drag counted,
    // y = 0 would have made it 1.
    EXPECT_EQ(m->bus_code[UPPER_ID], 20);
}

TEST_F(ModuleFixture, DragZonesOfAKnob)
{
    // Unlike a click, a drag picks the nearest position: 12 stays with code 1, 13 goes to code 2
    // at 25. Between the groups the code is 0, and the knob snaps to 268 only from 257 to 282; at
    // 250 or 302 it stays where it was let go.
    struct {
        int d, code, knob;  // knob: travel_pos, where the knob snaps on release
    } cases[] = {
        {-5, 1, 0},    {0, 1, 0},      {12, 1, 0},     {13, 2, 25},   {237, 10, 225},
        {238, 0, 238}, {250, 0, 250},  {257, 0, 268},  {270, 0, 268}, {282, 0, 268},
        {283, 0, 283}, {302, 0, 302},  {303, 11, 316}, {327, 12, 341}, {541, 20, 541},
        {600, 20, 541},
    };
    for (bool lower : {false, true}) {
        const int id = lower ? LOWER_ID : UPPER_ID;
        for (const auto& c : cases) {
            vob* p = pin(id);
            // Motion is relative, so the knob goes back home before each row to make yrel equal to
            // d.
            p->y = p->pin.home_y;
            SDL_Event ev{};
            ev.type = SDL_MOUSEMOTION;
            ev.motion.yrel = c.d;
            p->engage(p, ENGAGE_DRAG, &ev);
            const int code = c.code == 0 ? 0 : c.code + (lower ? 20 : 0);
            EXPECT_EQ(m->bus_code[id], code) << "d " << c.d << (lower ? " lower" : " upper");
            EXPECT_EQ(p->pin.travel_pos, c.knob) << "d " << c.d;
            // While held the knob follows the pointer within the travel.
            EXPECT_EQ(p->y - p->pin.home_y, std::clamp(c.d, 0, 541)) << "d " << c.d;
            // Only the release moves the knob from the pointer's place to travel_pos: for d = 13
            // it goes from 13 to 25.
            p->engage(p, ENGAGE_RELEASE, &ev);
            EXPECT_EQ(p->y - p->pin.home_y, c.knob) << "d " << c.d;
        }
    }
}

TEST_F(ModuleFixture, DragAccumulatesRelativeMotion)
{
    vob* p = pin(UPPER_ID);
    SDL_Event ev{};
    ev.type = SDL_MOUSEMOTION;
    ev.motion.yrel = 200;
    p->engage(p, ENGAGE_DRAG, &ev);
    // 200 is 8 steps of 25, hence code 9; 350 is 34 past 316, nearest to one step, hence code 12.
    EXPECT_EQ(m->bus_code[UPPER_ID], 9);
    ev.motion.yrel = 150;  // now 350 below home
    p->engage(p, ENGAGE_DRAG, &ev);
    EXPECT_EQ(m->bus_code[UPPER_ID], 12);
    ev.motion.yrel = -400;  // past the top
    p->engage(p, ENGAGE_DRAG, &ev);
    EXPECT_EQ(m->bus_code[UPPER_ID], 1);
    // 400 up from 350 would be 50 above home, but the held knob is stopped at the top of its
    // travel.
    EXPECT_EQ(p->y, p->pin.home_y);
}

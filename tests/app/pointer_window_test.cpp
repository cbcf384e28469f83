// The pointer rules that need a real window: relative mode while a dial (in
// zoom-dial mode) or a matrix knob is held, and the pointer put back on the
// control's centre when it is let go.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "../gui/window_fixture.h"
#include "app/pointer.h"
#include "engine/engine.h"

namespace {

int ignore(void*, int, SDL_Event*) { return 0; }

class PointerWindow : public gui_test::MainWindow {
protected:
    vob root{};
    vob kids[3]{};

    void SetUp() override
    {
        MainWindow::SetUp();
        if (HasFatalFailure())
            return;
        // Two cabinet units per pixel: the warp has to scale back.
        d.view_width = 2 * d.win_width;
        d.view_height = 2 * d.win_height;
        d.eye_x = d.win_width;
        d.eye_y = d.win_height;
        pointer_setup(&d, nullptr);
        root.kind = VOB_PANEL;
        root.width = 6016;
        root.height = 3616;
        root.children = kids;
        root.capacity = 3;
        root.count = 2;
        const uint32_t kinds[] = {0, VOB_DIAL, VOB_PIN};
        for (int i = 1; i <= 2; ++i) {
            kids[i].kind = kinds[i];
            kids[i].x = 400 * i;
            kids[i].y = 300;
            kids[i].width = kids[i].height = 100;
            kids[i].parent = &root;
            kids[i].engage = ignore;
        }
        kids[1].dial.min_angle = 1.0f;
        kids[1].dial.max_angle = 5.0f;
        focus_panel = &root;
        zoomdial = 1;
        keymod = 0;
    }
    void TearDown() override
    {
        SDL_SetRelativeMouseMode(SDL_FALSE);
        focus_panel = nullptr;
        target = nullptr;
        zoomdial = 0;
        MainWindow::TearDown();
    }
    SDL_Event button(uint32_t type, int x, int y)
    {
        SDL_Event e{};
        e.type = type;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = x;
        e.button.y = y;
        return e;
    }
};

TEST_F(PointerWindow, HeldDialsAndKnobsTakeRelativeMotionAndComeBackToTheirCentre)
{
    for (int i = 1; i <= 2; ++i) {
        // The control's centre in window pixels: (x + 50) / 2, (300 + 50) / 2.
        const int cx = (400 * i + 50) / 2, cy = (300 + 50) / 2;
        SDL_Event e = button(SDL_MOUSEBUTTONDOWN, cx + 10, cy + 10);
        pointer_press(&e);
        ASSERT_EQ(target, &kids[i]);
        EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_TRUE) << i;
        SDL_WarpMouseInWindow(d.window, 30, 40);  // the pointer wanders off
        pump();
        e = button(SDL_MOUSEBUTTONUP, 30, 40);
        pointer_release(&e);
        EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE) << i;
        pump();
        int x = 0, y = 0;
        SDL_GetMouseState(&x, &y);
        EXPECT_EQ(x, cx) << i;
        EXPECT_EQ(y, cy) << i;
    }
    // Without the zoom-dial mode a dial follows the pointer's angle, with
    // the pointer free.
    zoomdial = 0;
    SDL_Event e = button(SDL_MOUSEBUTTONDOWN, 225, 175);
    pointer_press(&e);
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
    e = button(SDL_MOUSEBUTTONUP, 225, 175);
    pointer_release(&e);
}

}  // namespace

// Stand-ins for the pointer rules, the requesters and the preferences until
// they land.
#include "app/pending.h"
#include "app/pointer.h"

vob* target = nullptr;
int32_t mouseX = 0;
int32_t mouseY = 0;
wire_record* wire = nullptr;
vob* focus_panel = nullptr;
int zoomdial = 0;
int dial_level = DIAL_LEVEL_MAX;
uint32_t prefs_window_id = 0;
void pointer_setup(display*, void (*)(bool)) {}
void pointer_press(SDL_Event*) {}
void pointer_drag(SDL_Event*) {}
void pointer_release(SDL_Event*) {}
bool modal_event_window(const SDL_Event*, int) { return true; }
void pointer_modal_press(SDL_Event*, int) {}
void pointer_modal_drag(SDL_Event*, int) {}
void pointer_modal_release(SDL_Event*, int) {}
bool pointer_button_held(const SDL_Event* e)
{
    return e->motion.state & (SDL_BUTTON_LMASK | SDL_BUTTON_RMASK);
}

vob load_req;
vob save_req;
void make_req(vob*) {}
void fill_req(vob*) {}
void free_req(vob*) {}
void show_load_req() {}
void show_save_req() {}
void load_req_load() {}
void save_req_save() {}
int requester_engage(void*, int, SDL_Event*) { return 0; }
void requester_scroll(vob*, SDL_Event*) {}

vob prefs_req;
void make_prefs(vob* p, int, int, int, int) { p->kind = VOB_PANEL; }
void show_prefs_req(vob*) {}
int prefs_window_shown(vob*) { return 0; }
void raise_prefs_window(vob*) {}
void prefs_set_fullscreen(int) {}
int prefs_get_fullscreen() { return 0; }
vob* prefs_focus_tab() { return &prefs_req; }
void prefs_render(vob*) {}
void prefs_scroll(vob*, SDL_Event*) {}
void prefs_new_module_types(vob*, int32_t*) {}
void close_prefs_req(vob*, int32_t*, int32_t*, int32_t*, int32_t*) {}
void prefs_clear_module_types(vob*) {}
void prefs_add_module_type(int32_t) {}
void free_prefs(vob*) {}
int prefs_engage(void*, int, SDL_Event*) { return 0; }

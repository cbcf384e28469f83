// Stand-ins for the preferences until they land.
#include "app/pending.h"

// Do-nothing versions of the preferences calls: apart from make_prefs, which marks the vob it is
// given as a panel, the functions have no effect, the queries answer 0 and the focus tab is this
// one prefs_req.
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

// Stand-ins for the cabinet and the wires until they land.
#include "app/cabinet.h"
#include "app/wires.h"

vob cabinet;
vob shadows;
vob jack;
int modules_begin = 0;
int32_t load_flags[NSLOTS];
int32_t patch_types[NSLOTS];
void (*machine_list_clear)() = nullptr;
void (*machine_list_add)(int32_t) = nullptr;
wire_record* wires = nullptr;
void make_cabinet() {}
void make_shadows() {}
void make_free_plug() {}
void make_jack_panels() {}
void build_slots() {}
void do_save_patch(const char*) {}
void rebuild_slots_by_prefs(const int32_t*) {}
void free_cabinet() {}
void set_jacks(int) {}
void make_wires() {}
void free_wires() {}
void setup_wires() {}
void cleanup_wires() {}
void set_wires() {}
void calc_wire_lines(display*) {}
void render_wires() {}

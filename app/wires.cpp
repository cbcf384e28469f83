/*
 * Keeps the jack table and the wire records that join pairs of jacks, and turns wires into engine
 * bus joins, patch codes and drawn lines. Record storage comes first with make_wires, then
 * setup_wires adds shader and lines; cleanup_wires must run before free_wires, as it walks the
 * same records. A patch's codes pass through set_wires and plug_wire_list into plug_wire, after
 * which the joins are rebuilt. Jack numbers, shared by table, records and codes, tie these steps
 * together.
 */
#include "app/wires.h"

#include <SDL2/SDL_log.h>

#include <cmath>

#include "app/bridge.h"
#include "app/cabinet.h"
#include "engine/engine.h"
#include "engine/numeric.h"
#include "engine/wiring.h"
#include "gui/gl.h"
#include "gui/script_hooks.h"
#include "gui/vobs.h"

vob* jacks[NJACKS];
int njacks = 0;
wire_record* wires = nullptr;
uint32_t wire_shader = 0;

const float colors[NCOLORS][4] = {
    {1.0f, 0.2f, 0.0f, 0.0f}, {1.0f, 0.6f, 0.1f, 0.0f}, {1.0f, 0.9f, 0.0f, 0.0f},
    {0.1f, 0.9f, 0.1f, 0.0f}, {0.2f, 0.6f, 1.0f, 0.0f}, {1.0f, 0.0f, 1.0f, 0.0f},
};

namespace {

// Wire-code groups: '#' + slot for a module jack, '3' + panel for a panel jack.
constexpr int MODULE_GROUP = '#';        // 35
constexpr int PANEL_GROUP = '3';         // 51
constexpr int FIRST_PANEL_JACK = 16;
constexpr int PANEL_JACKS = 20;
constexpr int32_t CODE_MARK = 0x01000000;  // byte 3 of every code

// Bus 0 counts as no bus. With nbuses at 10, buses 1 to 9 pass, provided they are also below
// NBUSES.
bool bus_in_use(int b) { return b >= 1 && b < nbuses && b < NBUSES; }

}  // namespace

// ---- the jack table ----

void set_jacks(int n) { njacks = n; }

// Takes the number after njacks, so set_jacks(15) makes the next jack 16, the first panel jack. A
// null vob still uses up its number.
void set_jack(vob* v)
{
    if (njacks + 1 >= NJACKS) {
        SDL_Log("*** jack %d: no room in the jack table, not registered ***", njacks + 1);
        return;
    }
    ++njacks;
    jacks[njacks] = v;
    if (v)
        v->id = (uint32_t)njacks;
}

// Fills a module jack's fixed place without moving njacks, so it does not affect the numbers
// set_jack hands out.
void set_specific_jack(int n, vob* v)
{
    if (n < 0 || n >= NSLOTS)
        return;
    jacks[n] = v;
    if (v)
        v->id = (uint32_t)n;
}

// ---- wire records ----

void make_wires()
{
    // The trailing parentheses zero the records, so clear_wire can test their jack pointers before
    // anything is plugged.
    wires = new wire_record[NWIRES]();
    add_wires_hook = add_all_wires;
}

void free_wires()
{
    // The hook is dropped only if it still points here, leaving another function's hook in place.
    if (add_wires_hook == add_all_wires)
        add_wires_hook = nullptr;
    delete[] wires;
    wires = nullptr;
}

void setup_wires()
{
    wire_shader_request sources{};
    if (script_hooks.get_wire_shader)
        script_hooks.get_wire_shader(&sources);
    const uint32_t vs = make_shader(GL_VERTEX_SHADER, sources.vertex_source);
    const uint32_t fs = make_shader(GL_FRAGMENT_SHADER, sources.fragment_source);
    // Stays 0 unless both shaders were made; the shader objects are released once the link has
    // been tried.
    wire_shader = vs && fs ? link_shaders(vs, fs) : 0;
    if (vs)
        delete_shader(vs);
    if (fs)
        delete_shader(fs);
    for (int i = 0; wires && i < NWIRES; ++i) {
        wire_record& w = wires[i];
        w.line.program = wire_shader;
        clear_wire(&w);
        make_line(&w.line, WIRE_WIDTH);
    }
}

void cleanup_wires()
{
    for (int i = 0; wires && i < NWIRES; ++i)
        free_dob(&wires[i].line);
    if (wire_shader)
        delete_shader_program(wire_shader);
    wire_shader = 0;
}

// End a alone decides whether a record is taken: a half-plugged wire with only end a is in use but
// not complete.
bool wire_in_use(const wire_record* w) { return w->jack_vob_a != nullptr; }
bool wire_complete(const wire_record* w) { return w->jack_vob_a && w->jack_vob_b; }

void clear_wire(wire_record* w)
{
    if (w->jack_vob_a)
        w->jack_vob_a->state = 0;
    if (w->jack_vob_b)
        w->jack_vob_b->state = 0;
    w->jack_a = w->jack_b = 0;
    w->bus_a = w->bus_b = 0;
    w->jack_vob_a = w->jack_vob_b = nullptr;
}

void reset_wires()
{
    for (int i = 0; wires && i < NWIRES; ++i)
        clear_wire(&wires[i]);
}

// A colour index 0..5 from the main thread's generator.
void set_random_color(wire_record* w)
{
    // A draw of 0.5 gives 0.5 * 6 = 3, the green entry.
    int index = (int)(main_genrand64_real1() * NCOLORS);
    if (index >= NCOLORS)  // the generator's 1.0
        index = NCOLORS - 1;
    for (int k = 0; k < 4; ++k)
        w->color[k] = colors[index][k];
}

void add_wire(const wire_record* w)
{
    if (wire_complete(w) && bus_in_use(w->bus_a) && bus_in_use(w->bus_b))
        join_buses(w->bus_a, w->bus_b);
}

void add_all_wires()
{
    for (int i = NWIRES - 1; wires && i >= 0; --i)
        add_wire(&wires[i]);
}

// Drops the joins and adds back those of the surviving wires in the same pass, so buses still
// linked by another wire stay joined.
void remove_wire(int jack)
{
    reset_adds();
    for (int i = NWIRES - 1; wires && i >= 0; --i) {
        wire_record* w = &wires[i];
        // The pointer tests matter because an unplugged end holds number 0, which is also a valid
        // jack; without them, removing jack 0 would clear half-plugged wires too.
        if ((w->jack_vob_a && w->jack_a == jack) || (w->jack_vob_b && w->jack_b == jack))
            clear_wire(w);
        else
            add_wire(w);
    }
}

// ---- wire codes ----

int32_t wire_code(int jack)
{
    int g, n;
    if (jack >= 0 && jack < FIRST_PANEL_JACK) {
        g = MODULE_GROUP + jack;
        n = 1;
    } else if (jack >= FIRST_PANEL_JACK && jack < NJACKS) {
        // Jack 36 gives p = 20 / 20 + 1 = 2, so g = 53 and n = 36 - 15 - 20 = 1.
        const int p = (jack - FIRST_PANEL_JACK) / PANEL_JACKS + 1;
        g = PANEL_GROUP + p;
        n = jack - 15 - PANEL_JACKS * (p - 1);
    } else {
        // Zero as the first code of a pair reads as the end of the list in plug_wire_list.
        return 0;
    }
    return CODE_MARK | (g << 16) | (n << 8);
}

int decode_wire_code(int32_t code)
{
    const int g = (int)(((uint32_t)code >> 16) & 0xff);
    const int n = (int)(((uint32_t)code >> 8) & 0xff);
    if (g >= MODULE_GROUP && g < MODULE_GROUP + FIRST_PANEL_JACK)
        return g - MODULE_GROUP;
    // Reverses wire_code: group 53 with n = 1 gives 20 * 53 + 1 - 1025 = 36. Module groups ignore
    // n.
    if (g > PANEL_GROUP && g <= PANEL_GROUP + 4 && n >= 1 && n <= PANEL_JACKS)
        return PANEL_JACKS * g + n - 1025;
    return -1;
}

// Returns the number of codes, two per complete wire, so the array needs room for 2 * NWIRES. No
// end mark is written.
int collect_wire_codes(int32_t* codes)
{
    int count = 0;
    for (int i = 0; wires && i < NWIRES; ++i) {
        const wire_record& w = wires[i];
        if (!wire_complete(&w))
            continue;
        codes[count++] = wire_code(w.jack_a);
        codes[count++] = wire_code(w.jack_b);
    }
    return count;
}

// ---- reading a patch's wire list ----

namespace {

// The registered jack of a code whose bus the engine runs, or null.
vob* usable_jack(int32_t code, int* number)
{
    const int j = decode_wire_code(code);
    if (j < 0 || j >= NJACKS || !jacks[j] || !bus_in_use(jacks[j]->jack.jack_bus))
        return nullptr;
    *number = j;
    return jacks[j];
}

}  // namespace

void plug_wire(wire_record* w, int ja, int jb)
{
    // Clearing comes first because it zeroes the state of the old jacks, which may be the ones
    // being plugged now.
    clear_wire(w);
    vob* a = jacks[ja];
    vob* b = jacks[jb];
    w->jack_a = ja;
    w->jack_b = jb;
    w->bus_a = a->jack.jack_bus;
    w->bus_b = b->jack.jack_bus;
    w->jack_vob_a = a;
    w->jack_vob_b = b;
    jack_centre(a, &w->line.x1, &w->line.y1);
    jack_centre(b, &w->line.x2, &w->line.y2);
    set_random_color(w);
    a->state = 1;
    b->state = 1;
}

// Reads pairs up to a zero first code or NWIRES pairs. Records past the last one plugged keep
// their contents and are joined again below.
void plug_wire_list(const int32_t* codes)
{
    int w = 0;
    for (int c = 0; c < NWIRES && w < NWIRES; ++c) {
        const int32_t code_a = codes[2 * c];
        const int32_t code_b = codes[2 * c + 1];
        if (code_a == 0)
            break;
        int ja = 0, jb = 0;
        if (!usable_jack(code_a, &ja) || !usable_jack(code_b, &jb)) {
            SDL_Log("*** wire %d of the patch (codes %08x %08x): no such jack, skipped ***", c + 1,
                    (unsigned)code_a, (unsigned)code_b);
            continue;
        }
        // w advances only for usable pairs, so skipped ones leave no gap in the records.
        plug_wire(&wires[w++], ja, jb);
    }
    reset_adds();
    add_all_wires();
}

void set_wires()
{
    if (!wires)
        return;
    // Zeroed so that a short list ends in a zero code.
    int32_t codes[NWIRE_CODES] = {};
    load_wires(codes);
    plug_wire_list(codes);
}

// ---- geometry and drawing ----

void jack_centre(const vob* j, float* x, float* y)
{
    // Only one parent level is added: width 20 at x 100 in a parent at x 300 gives 10 + 100 + 300
    // = 410.
    const vob* p = j->parent;
    *x = (float)j->width * 0.5f + (float)j->x + (p ? (float)p->x : 0.0f);
    *y = (float)j->height * 0.5f + (float)j->y + (p ? (float)p->y : 0.0f);
}

// A loose end keeps its coordinates, since it has no jack to take them from.
void place_wire_ends()
{
    for (int i = 0; wires && i < NWIRES; ++i) {
        wire_record& w = wires[i];
        if (w.jack_vob_a)
            jack_centre(w.jack_vob_a, &w.line.x1, &w.line.y1);
        if (w.jack_vob_b)
            jack_centre(w.jack_vob_b, &w.line.x2, &w.line.y2);
    }
}

void calc_wire_lines(display* d)
{
    for (int i = 0; wires && i < NWIRES; ++i)
        if (wire_in_use(&wires[i]) && wires[i].line.calc)
            wires[i].line.calc(&wires[i].line, d);
}

void render_wires()
{
    for (int i = 0; wires && i < NWIRES; ++i) {
        wire_record& w = wires[i];
        if (!wire_in_use(&w))
            continue;
        const float r = w.color[0], g = w.color[1], b = w.color[2];
        const vob* pa = w.jack_vob_a->parent;
        render_jack(w.jack_vob_a, r, g, b, pa ? pa->x : 0, pa ? pa->y : 0);
        if (w.jack_vob_b) {
            const vob* pb = w.jack_vob_b->parent;
            render_jack(w.jack_vob_b, r, g, b, pb ? pb->x : 0, pb ? pb->y : 0);
        } else {
            // A loose end has no jack of its own, so the shared jack vob is drawn with no parent
            // offset.
            render_jack(&jack, r, g, b, 0, 0);
        }
        render_line(&w.line, w.color);
    }
}

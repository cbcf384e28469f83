#include "io/midi.h"

#include <SDL2/SDL_log.h>
#include <SDL2/SDL_thread.h>
#include <SDL2/SDL_timer.h>
#include <alsa/asoundlib.h>
#include <jack/midiport.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/controls.h"
#include "engine/engine.h"
#include "engine/numeric.h"

namespace {
// A path as it is cleared, for the time before it is first opened.
midi_path cleared_path(bool jack)
{
    midi_path p{};
    clear_midi_path(p);
    p.jack = jack;
    return p;
}
}  // namespace

midi_path alsa_midi = cleared_path(false);
midi_path jack_midi = cleared_path(true);
int debug = 0;

midi_device_entry* MIDI_input_devices = nullptr;
int MIDI_input_devices_size = 0;
int current_input_device = 0;

namespace {

// ---- the slot guard ----
//
// A dispatch announces itself before it reads `keyboard` or `module_focus`
// and then looks at the hold; a hold is announced before it looks at the
// dispatches. With both in sequentially consistent order, either the
// dispatch sees the hold and drops its message, or the hold sees the
// dispatch and waits for it to end.
std::atomic<int> slots_held{0};
std::atomic<int> dispatching{0};

struct dispatch_scope {
    bool open;
    dispatch_scope()
    {
        dispatching.fetch_add(1);
        open = slots_held.load() == 0;
    }
    ~dispatch_scope() { dispatching.fetch_sub(1); }
    dispatch_scope(const dispatch_scope&) = delete;
    dispatch_scope& operator=(const dispatch_scope&) = delete;
};

// ---- the JACK path's debug lines ----
//
// One writer (the process thread), one reader (the main thread). A full
// queue drops the line rather than wait.
constexpr uint32_t DEBUG_LINES = 256;
double debug_values[DEBUG_LINES];
std::atomic<uint32_t> debug_head{0};
std::atomic<uint32_t> debug_tail{0};

void queue_debug_line(double value)
{
    const uint32_t h = debug_head.load(std::memory_order_relaxed);
    if (h - debug_tail.load(std::memory_order_acquire) >= DEBUG_LINES)
        return;
    debug_values[h % DEBUG_LINES] = value;
    debug_head.store(h + 1, std::memory_order_release);
}

// ---- acting on messages ----

void send(module_state* m, uint32_t type, int code, double value)
{
    vob* face = m->face;
    if (!face || !face->engage)
        return;
    SDL_Event e = module_message(type, code, value);
    face->engage(m, ENGAGE_MESSAGE, &e);
}

// The step of a relative controller turned `dt` milliseconds after its last
// step: the faster the turn, the larger the step, nothing after about 4.5 s.
double relative_step(int32_t dt, bool shift)
{
    const float x = shift ? -(float)dt / 10.0f : -(float)dt / 100.0f;
    float e = fast_exp(x);
    if (e > 1.0f)  // dt below 0, or so long ago that the polynomial turns up
        e = 0.0f;
    return (double)e * 32767.0 / 400000.0;
}

void controller(midi_path& path, int c, int v, uint32_t now)
{
    if (!path.jack && c >= 123) {
        if (keyboard)
            send(keyboard, allNotesOff, 0, 0.0);
        return;
    }
    module_state* m = module_focus;
    if (!m || m->kind < 0 || m->kind >= NKINDS)
        return;
    int& mapped = path.controls[m->kind][c];
    int id = mapped;
    if (id == 0) {  // learn the control last moved on this module's panel
        id = m->last_touched > 0 ? m->last_touched : 0;
        m->last_touched = 0;
        mapped = id;
    }

    const bool shift = (keymod & KEYMOD_SHIFT) != 0;
    const bool ctrl = (keymod & KEYMOD_CTRL) != 0;
    if (relativecontrol) {
        if (path.values1[c] == -1) {
            path.ticks[c] = now;
            path.values1[c] = v;
            return;
        }
        if (id == 0) {
            path.values1[c] = v;
            return;
        }
        const int32_t dt = (int32_t)(now - path.ticks[c]);
        path.ticks[c] = now;
        double step = relative_step(dt, shift);
        if (!(v == 127 || v > path.values1[c]))
            step = -step;
        send(m, control, id, step);
        path.values1[c] = v;
        return;
    }

    // Absolute: held modifiers choose the digit that moves.
    if (shift && !ctrl) {
        path.values3[c] = v;
    } else if (!shift) {
        path.values3[c] = v;
        path.values2[c] = v;
        if (!ctrl)
            path.values1[c] = v;
    }
    if (id == 0)
        return;
    const double value = path.values1[c] / 128.0 + path.values2[c] / 16384.0 + path.values3[c] / 2097152.0 +
                         v / 268435456.0;
    if (path.jack && debug)
        queue_debug_line(value);
    send(m, control, id, value);
}

}  // namespace

// ---- the slot guard ----

void midi_hold_slots()
{
    slots_held.fetch_add(1);
    while (dispatching.load() != 0)
        SDL_Delay(1);
}

void midi_release_slots()
{
    slots_held.fetch_sub(1);
}

// ---- controller maps ----

void clear_midi_path(midi_path& path)
{
    std::memset(path.controls, 0, sizeof path.controls);
    std::memset(path.ticks, 0, sizeof path.ticks);
    for (int c = 0; c < MIDI_CONTROLLERS; ++c) {
        path.values1[c] = -1;
        path.values2[c] = 0;
        path.values3[c] = 0;
    }
}

static void copy_map(midi_path& path, int kind, const int8_t* map)
{
    if (kind < 0 || kind >= NKINDS || !map)
        return;
    for (int c = 0; c < MIDI_CONTROLLERS; ++c)
        path.controls[kind][c] = map[c] >= 1 ? map[c] : 0;
}

void update_midi_controls(int kind, const int8_t* map)
{
    copy_map(alsa_midi, kind, map);
}

void jack_update_midi_controls(int kind, const int8_t* map)
{
    copy_map(jack_midi, kind, map);
}

void midi_set_relative()
{
    for (int& v : alsa_midi.values1)
        v = -1;
}

void jack_set_relative()
{
    for (int& v : jack_midi.values1)
        v = -1;
}

// ---- acting on messages ----

void midi_act(midi_path& path, int s, int d1, int d2, uint32_t now)
{
    // A status byte where a data byte belongs (a broken JACK event) makes
    // no message.
    if (d1 < 0 || d1 > 127 || d2 < 0 || d2 > 127)
        return;
    dispatch_scope scope;
    if (!scope.open)
        return;
    switch (s & 0xF0) {
    case 0x90:
        if (keyboard)
            send(keyboard, d2 != 0 ? noteOn : noteOff, d1, 0.0);
        break;
    case 0x80:
        if (keyboard)
            send(keyboard, noteOff, d1, 0.0);
        break;
    case 0xB0:
        controller(path, d1, d2, now);
        break;
    default:
        break;
    }
}

void process_MIDI_msg(int status, int d1, int d2)
{
    midi_act(alsa_midi, status, d1, d2, SDL_GetTicks());
}

bool midi_parse_byte(midi_byte_parser& p, uint8_t b, midi_message* out)
{
    if (p.in_sysex) {
        if (b == 0xF7)
            p.in_sysex = false;
        return false;
    }
    if (b >= 0x80) {
        if (b == 0xF0) {
            p.in_sysex = true;  // running status and the held byte survive it
        } else if (b <= 0xF3) {  // 0x80..0xEF and 0xF1..0xF3
            p.running = b;
            p.has_held = false;
        }
        return false;  // 0xF4..0xFF, real-time bytes among them: ignored
    }
    if (p.has_held) {
        p.has_held = false;
        *out = {p.running, p.held, b};
        return p.running != 0;  // after a song position there is none: ignored
    }
    const int r = p.running;
    if (r == 0)
        return false;  // a stray data byte
    if (r <= 0xBF || (r >= 0xE0 && r <= 0xEF)) {
        p.held = b;
        p.has_held = true;
        return false;
    }
    if (r <= 0xDF) {
        *out = {r, b, 0};
        return true;
    }
    if (r == 0xF2) {  // song position: two data bytes, then no running status
        p.held = b;
        p.has_held = true;
    }
    p.running = 0;  // 0xF1 and 0xF3 take one byte and keep no running status
    return false;
}

void midi_scan_event(midi_path& path, bool* in_sysex, const uint8_t* data, size_t size, uint32_t now)
{
    if (!data || size == 0)
        return;
    if (*in_sysex) {
        if (data[size - 1] == 0xF7)
            *in_sysex = false;
        return;
    }
    size_t at = 0;
    while (at < size) {
        const uint8_t b = data[at];
        if (b == 0xF0) {
            *in_sysex = data[size - 1] != 0xF7;
            return;
        }
        size_t length;
        if (b <= 0xBF)
            length = 3;  // a stray data byte skips three bytes too
        else if (b <= 0xDF)
            length = 2;
        else if (b <= 0xEF)
            length = 3;
        else if (b == 0xF1 || b == 0xF3)
            length = 2;
        else if (b == 0xF2)
            length = 3;
        else
            length = 1;
        if (length <= size - at)
            midi_act(path, b, length > 1 ? data[at + 1] : 0, length > 2 ? data[at + 2] : 0, now);
        at += length;
    }
}

void midi_input_callback(void* port_buffer, uint32_t n)
{
    const uint32_t now = SDL_GetTicks();
    bool in_sysex = false;
    for (uint32_t i = 0; i < n; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, port_buffer, i) != 0)
            continue;
        midi_scan_event(jack_midi, &in_sysex, event.buffer, event.size, now);
    }
}

void midi_flush_debug_log()
{
    uint32_t t = debug_tail.load(std::memory_order_relaxed);
    const uint32_t h = debug_head.load(std::memory_order_acquire);
    for (; t != h; ++t)
        SDL_Log("data1: %.16e\n", debug_values[t % DEBUG_LINES]);
    debug_tail.store(t, std::memory_order_release);
}

// ---- the ALSA input ----

namespace {

snd_rawmidi_t* end_point = nullptr;
SDL_Thread* thread = nullptr;
SDL_atomic_t done;
int device_count = 0;

constexpr int DEVICE_BUSY = -EBUSY;

void stop_input()
{
    if (thread) {
        SDL_AtomicSet(&done, 1);
        SDL_WaitThread(thread, nullptr);
        thread = nullptr;
    }
    if (end_point) {
        snd_rawmidi_close(end_point);
        end_point = nullptr;
    }
}

void start_thread()
{
    SDL_AtomicSet(&done, 0);
    thread = SDL_CreateThread(ZelvaneMIDIInput, "ZelvaneMIDIInput", nullptr);
    if (!thread)
        SDL_Log("Error: Cannot create thread: ZelvaneMIDIInput");
}

// Opens `name` as a non-blocking input; logs a failure other than busy with
// `format` (name and code).
snd_rawmidi_t* open_input(const char* name, const char* format)
{
    snd_rawmidi_t* in = nullptr;
    const int err = snd_rawmidi_open(&in, nullptr, name, SND_RAWMIDI_NONBLOCK);
    if (err < 0) {
        if (err != DEVICE_BUSY)
            SDL_Log(format, name, err);
        return nullptr;
    }
    return in;
}

void copy_name(char (&to)[64], const char* from)
{
    std::snprintf(to, sizeof to, "%s", from && from[0] ? from : "unknown");
}

void append_device(const char* label, const char* device)
{
    if (device_count >= MIDI_input_devices_size || !MIDI_input_devices) {
        const int capacity = 2 * (device_count + 1);
        void* grown = std::realloc(MIDI_input_devices, sizeof(midi_device_entry) * (size_t)capacity);
        if (!grown)
            return;
        MIDI_input_devices = static_cast<midi_device_entry*>(grown);
        MIDI_input_devices_size = capacity;
    }
    midi_device_entry& e = MIDI_input_devices[device_count];
    copy_name(e.label, label);
    copy_name(e.device, device);
    e.index = device_count;
    ++device_count;
}

constexpr const char* SCAN_OPEN_FAILED = "Error: snd_rawmidi_open %s failed: %d";

// The device `name` and each of its subdevices, when they open as inputs.
void probe_device(const char* name, const char* card_name, snd_rawmidi_info_t* info)
{
    snd_rawmidi_t* in = open_input(name, SCAN_OPEN_FAILED);
    if (!in)
        return;
    unsigned subdevices = 0;
    bool input = false;
    if (snd_rawmidi_info(in, info) >= 0) {
        subdevices = snd_rawmidi_info_get_subdevices_count(info);
        input = snd_rawmidi_info_get_stream(info) == SND_RAWMIDI_STREAM_INPUT;
    }
    snd_rawmidi_close(in);
    if (input)
        append_device(card_name, name);
    for (unsigned s = 0; s < subdevices; ++s) {
        char sub[64];
        std::snprintf(sub, sizeof sub, "%s,SUBDEV=%u", name, s);
        snd_rawmidi_t* si = open_input(sub, SCAN_OPEN_FAILED);
        if (!si)
            continue;
        if (snd_rawmidi_info(si, info) >= 0 && snd_rawmidi_info_get_stream(info) == SND_RAWMIDI_STREAM_INPUT)
            append_device(snd_rawmidi_info_get_subdevice_name(info), sub);
        snd_rawmidi_close(si);
    }
}

int scan_devices()
{
    stop_input();
    device_count = 0;
    snd_rawmidi_info_t* info = nullptr;
    if (snd_rawmidi_info_malloc(&info) < 0 || !info) {
        SDL_Log("Error: snd_rawmidi_info_malloc failed");
        return 0;
    }
    int card = -1;
    while (snd_card_next(&card) >= 0 && card >= 0) {
        void** hints = nullptr;
        if (snd_device_name_hint(card, "rawmidi", &hints) < 0 || !hints)
            continue;
        char* card_name = nullptr;
        if (snd_card_get_name(card, &card_name) < 0)
            card_name = nullptr;
        for (void** h = hints; *h; ++h) {
            char* name = snd_device_name_get_hint(*h, "NAME");
            if (!name)
                continue;
            probe_device(name, card_name, info);
            std::free(name);
        }
        std::free(card_name);
        snd_device_name_free_hint(hints);
    }
    snd_rawmidi_info_free(info);
    return device_count;
}

long read_device(void* context, uint8_t* buffer, size_t size)
{
    return (long)snd_rawmidi_read(static_cast<snd_rawmidi_t*>(context), buffer, size);
}

}  // namespace

int open_midi(int n)
{
    stop_input();
    clear_midi_path(alsa_midi);
    std::free(MIDI_input_devices);
    MIDI_input_devices = static_cast<midi_device_entry*>(std::calloc(4, sizeof(midi_device_entry)));
    MIDI_input_devices_size = MIDI_input_devices ? 4 : 0;
    const int count = scan_devices();
    if (count == 0) {
        current_input_device = 0;
        return 0;
    }
    const int chosen = n >= 0 && n < count ? n : 0;
    end_point = open_input(MIDI_input_devices[chosen].device, "Error: snd_rawmidi_open %s failed: %d\n");
    if (end_point)
        start_thread();
    current_input_device = chosen;
    return chosen;
}

void close_midi()
{
    stop_input();
    std::free(MIDI_input_devices);
    MIDI_input_devices = nullptr;
    MIDI_input_devices_size = 0;
    device_count = 0;
}

int num_MIDI_input_devices()
{
    const int count = scan_devices();
    if (current_input_device >= 0 && current_input_device < count)
        swap_MIDI_input(current_input_device);
    return count;
}

midi_device_entry* get_MIDI_input_device_name(int n)
{
    if (n < 0 || n >= device_count || !MIDI_input_devices)
        return nullptr;
    return &MIDI_input_devices[n];
}

void list_MIDI_input_devices() {}

void free_MIDI_input_devices() {}

int swap_MIDI_input(int n)
{
    stop_input();
    if (n < 0 || n >= device_count || !MIDI_input_devices)
        return -1;
    end_point = open_input(MIDI_input_devices[n].device, SCAN_OPEN_FAILED);
    if (!end_point)
        return -1;
    current_input_device = n;
    start_thread();
    return 0;
}

int midi_read_loop(const midi_byte_source& source, SDL_atomic_t* stop)
{
    midi_byte_parser parser;
    uint8_t bytes[64];
    // The stop flag is looked at between reads, also while a system-exclusive
    // message is being skipped.
    while (!SDL_AtomicGet(stop)) {
        const long n = source.read(source.context, bytes, sizeof bytes);
        if (n <= 0) {
            SDL_Delay(1);
            continue;
        }
        for (long i = 0; i < n && i < (long)sizeof bytes; ++i) {
            midi_message m;
            if (midi_parse_byte(parser, bytes[i], &m))
                process_MIDI_msg(m.status, m.d1, m.d2);
        }
    }
    return 0;
}

int ZelvaneMIDIInput(void*)
{
    const midi_byte_source source{read_device, end_point};
    return midi_read_loop(source, &done);
}

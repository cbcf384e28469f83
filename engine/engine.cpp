#include "engine/engine.h"

#include <SDL2/SDL_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "engine/module.h"
#include "engine/numeric.h"

double* busData[NBUSES];
alignas(64) double bus_frame[NBUSES];
double* bus[NBUSES];
int nbuses = 0;
int adds[NBUSES][ADDS_ROW];
int buffer_size = 0;

std::atomic<int> audioOn{AUDIO_OFF};

vob overload{};
io_record io = {0.08f, &overload};

int postfilter = 0;
int bandlimiting = 1;
int relativecontrol = 1;
int bach_lehman = 1;
uint16_t keymod = 0;

uint32_t tickIn = 0x8000;
uint32_t tickOut = 0x8001;
uint32_t allNotesOff = 0x8002;
uint32_t noteOn = 0x8003;
uint32_t noteOff = 0x8004;
uint32_t control = 0x8005;

audio_hooks_t audio_hooks = {};

float* capture_buf = nullptr;
int capture_buf_size = 0;
std::atomic<float*> capture_base{nullptr};
std::atomic<float*> capture_busData{nullptr};

namespace {

// The cursors point into the frame for good, from before any module exists.
void point_cursors()
{
    for (int i = 0; i < NBUSES; ++i)
        bus[i] = &bus_frame[i];
}

const bool cursors_pointed = (point_cursors(), true);

}  // namespace

namespace {

constexpr double BUS_LIMIT = 9.99;
constexpr float AMP_DT = 0.01171875f;  // 3/256: the output glide settles in 1024 steps
constexpr auto STOP_MIN_WAIT = std::chrono::milliseconds(40);
constexpr auto STOP_MAX_WAIT = std::chrono::milliseconds(500);

int bus_length = 0;    // samples in each bus array
int block_nbuses = 0;  // nbuses taken at the start of the running block

// Output level glide.
float amp = 0.0f;
float amp_t = 0.0f;
float amp_A = 0.0f;
float amp_B = 0.0f;
float amp_target = 0.0f;
float amp_new_target = 0.0f;
float amp_dt = AMP_DT;

// Post filter on bus 40.
double A40 = 0.0;
double B40 = 0.0;
double level40 = 0.0;

// The two tick messages, built once: only the message number is set. Only a
// record made without its own steps receives them.
SDL_Event tick_out_msg{};
SDL_Event tick_in_msg{};

// The buses the running block clears and clamps (see find_written).
std::atomic<int> codes_moved{0};
// Every bus is cleared and clamped each sample (writers not known).
bool every_bus = true;
// A straight pass clears each sample: the whole frame when every_bus, else
// the block's buses, where more pairs are written than the list clears
// more cheaply.
bool clear_all = true;
int npairs = 0;
int pair_first[NBUSES / 2];
int lone_bus = 0;  // 0: none
// Written buses outside every wired group (into bus_frame), clamped two
// at a time; the members of a group are clamped as its sum is stored.
int nloose = 0;
double* loose[NBUSES];
// A listed pair costs 2 instructions a sample to clear (a straight run,
// entered in about 8), the straight pass over the block's buses
// (clear_block_buses) 20 stores and one for each jack bus: past 7 pairs the
// list loses.
constexpr int PAIRS_LISTED_AT_MOST = 7;

// Runs step(k) for k = n - 1 down to 0 (n at most 29, NBUSES / 2) as
// straight code entered at its n-th step, so the per-sample lists keep no
// loop counter: each step's entry is at a fixed place in its list. For the
// lists whose entries touch buses apart from one another (the order of the
// steps changes no bit). The jump into the run costs about 6 instructions
// (a table of offsets), a loop about 4 a pass: for lists that are often
// longer than one step.
template <class F>
[[gnu::always_inline]] inline void run_down(int n, F step)
{
    if (n <= 0)  // an empty list (often: no wires) takes no jump through the table
        return;
    switch (n) {
#define ZELVANE_STEP(k) \
    case k + 1:         \
        step(k);        \
        [[fallthrough]];
        ZELVANE_STEP(28) ZELVANE_STEP(27) ZELVANE_STEP(26) ZELVANE_STEP(25) ZELVANE_STEP(24)
        ZELVANE_STEP(23) ZELVANE_STEP(22) ZELVANE_STEP(21) ZELVANE_STEP(20) ZELVANE_STEP(19)
        ZELVANE_STEP(18) ZELVANE_STEP(17) ZELVANE_STEP(16) ZELVANE_STEP(15) ZELVANE_STEP(14)
        ZELVANE_STEP(13) ZELVANE_STEP(12) ZELVANE_STEP(11) ZELVANE_STEP(10) ZELVANE_STEP(9)
        ZELVANE_STEP(8) ZELVANE_STEP(7) ZELVANE_STEP(6) ZELVANE_STEP(5) ZELVANE_STEP(4)
        ZELVANE_STEP(3) ZELVANE_STEP(2) ZELVANE_STEP(1) ZELVANE_STEP(0)
#undef ZELVANE_STEP
    default:
        break;
    }
}

// From now on every bus is cleared and clamped, up to the block's end.
inline void mark_every_bus()
{
    every_bus = true;
    clear_all = true;
}

void engage_tick_out(module_state* m)
{
    if (vob* face = m->face; face && face->engage)
        face->engage(m, ENGAGE_TICK, &tick_out_msg);
}

void engage_tick_in(module_state* m)
{
    if (vob* face = m->face; face && face->engage)
        face->engage(m, ENGAGE_TICK, &tick_in_msg);
}

// The steps of the module in each slot, found once per block; a slot whose
// module changes while the block runs is found anew at its next step. A
// module is skipped at a point where it has no step: the power supply at
// both, the I/O control at tickOut, the noise generator at tickIn, a module
// without a face at both, and a module that does nothing there; its step
// there is `no_tick`. A slot tests its module's own running flag and calls
// its step: the module is in a register already, so the flag is one load
// from it, and a skipped module that runs calls no_tick, which does
// nothing. An empty slot is kept as `never_running` (running 0, never
// changed), never equal to what the slot holds (null), so it leaves the
// straight path at the module test and is passed by there, without a call.
struct slot_steps {
    module_state* m;
    tick_fn out;
    tick_fn in;
};
slot_steps steps[NSLOTS];
module_state never_running{};

void find_steps(slot_steps& s, module_state* m)
{
    s.m = m ? m : &never_running;
    s.out = s.in = no_tick;
    if (!m || !m->face || m->kind == KIND_1002)
        return;
    const tick_fn out = m->tick_out ? m->tick_out : engage_tick_out;
    const tick_fn in = m->tick_in ? m->tick_in : engage_tick_in;
    if (m->kind != KIND_1102)
        s.out = out;
    if (m->kind != KIND_1016)
        s.in = in;
}

[[gnu::always_inline]] inline void find_all_steps()
{
    for (int j = 0; j < NSLOTS; ++j)
        find_steps(steps[j], modules[j]);
}

// A slot whose module (not null) is not the one its steps were found for:
// a module put in while the block runs gets its steps found, and its buses,
// not known to this block, make every bus cleared and clamped to the
// block's end. Kept out of line, so the slots' straight path holds no
// registers for it.
[[gnu::noinline]] void slot_changed(module_state* m, slot_steps& s)
{
    find_steps(s, m);
    mark_every_bus();
}

// Whether slot j lies past nmodules, read from memory at this step. On
// x86-64 one compare of the memory word with j and the branch on its flags:
// the compiler, given the atomic load, first copies the word into a
// register (one instruction more at every slot of every step). An aligned
// 4-byte read is atomic there as the relaxed load is.
[[gnu::always_inline]] inline bool past_nmodules(int j)
{
#if defined(__x86_64__) && defined(__GCC_ASM_FLAG_OUTPUTS__)
    bool past;
    asm volatile("cmpl %2, %1" : "=@ccle"(past) : "m"(nmodules), "ir"(j));
    return past;
#else
    return j >= std::atomic_ref<int>(nmodules).load(std::memory_order_relaxed);
#endif
}

// Whether module m runs, its flag read from memory at this step: on x86-64
// one compare of the flag with 0 (the compiler otherwise loads it into a
// register of its own first).
[[gnu::always_inline]] inline bool is_running(const module_state* m)
{
#if defined(__x86_64__) && defined(__GCC_ASM_FLAG_OUTPUTS__)
    bool on;
    asm volatile("cmpl $0, %1" : "=@ccne"(on) : "m"(m->running));
    return on;
#else
    return m->running != 0;
#endif
}

// One step of every running module, in slot order. nmodules, modules[j] and
// running are read anew at every step: the main thread may change them.
// Unrolled over the 16 slots, each slot's index and step record are
// constants: a slot costs the test of nmodules, its module and its running
// flag.
template <bool OUT>
inline void tick_modules()
{
#pragma GCC unroll 16
    for (int j = 0; j < NSLOTS; ++j) {
        // Read from memory at every slot, also after one that was skipped.
        if (past_nmodules(j))
            break;
        module_state* m = modules[j];
        slot_steps& s = steps[j];
        if (m != s.m) [[unlikely]] {
            if (!m)  // an empty slot, passed by here without a call
                continue;
            slot_changed(m, s);
        }
        // m is s.m here, a module (not null).
        if (is_running(m))
            (OUT ? s.out : s.in)(m);
    }
}

// The wired groups of the running block, found once per block from `adds`:
// each is the lowest bus of its group and the members of its list that the
// block runs (below N), in list order. A group of two buses (one wire, the
// common case) is kept apart in `pairs_wired`, and one of three in
// `triples_wired`, summed without a loop.
struct wired_group {
    int lowest;
    int count;
    int members[ADDS_ROW];
};
wired_group groups[NBUSES];
int ngroups = 0;
struct wired_pair {
    double* lowest;  // into bus_frame
    double* member;
};
wired_pair pairs_wired[NBUSES];
int npairs_wired = 0;
// A group of three buses (a bus wired to two others), likewise without a loop.
struct wired_triple {
    double* lowest;  // into bus_frame
    double* first;   // the members, in list order
    double* second;
};
wired_triple triples_wired[NBUSES];
int ntriples_wired = 0;

[[gnu::always_inline]] inline void find_groups(int N)
{
    ngroups = 0;
    npairs_wired = 0;
    ntriples_wired = 0;
    for (int i = 1; i < N; ++i) {
        const int* row = adds[i];
        if (row[1] == 0)
            continue;
        bool lowest = true;
        for (int j = 1; j < ADDS_ROW && row[j] != 0; ++j)
            if (row[j] < i) {
                lowest = false;
                break;
            }
        if (!lowest)
            continue;
        wired_group& g = groups[ngroups];
        g.lowest = i;
        g.count = 0;
        for (int j = 1; j < ADDS_ROW && row[j] != 0; ++j)
            if (row[j] < N)  // a bus the block does not run stays apart
                g.members[g.count++] = row[j];
        if (g.count == 1)
            pairs_wired[npairs_wired++] = {bus_frame + i, bus_frame + g.members[0]};
        else if (g.count == 2)
            triples_wired[ntriples_wired++] = {bus_frame + i, bus_frame + g.members[0],
                                               bus_frame + g.members[1]};
        else
            ++ngroups;
    }
}

// The buses that something can write in the running block: the input (1),
// the output (40), every member of a wired group and every bus a module's
// column is on. Only these are cleared each sample, two at a time: the pairs
// (i, i + 1) from i = 1 that hold one, and a last bus of the block without a
// partner (a dense set clears the whole frame, which costs less than the
// list). Only these are clamped: the grouped ones with their group's sum,
// the others (`loose`) two at a time. Every other bus was cleared at the
// block's start and stays 0. Where that cannot be known, every bus is
// cleared and clamped: a module without its own steps (it may write any
// bus), a slot whose module changes, or a bus code moved while the block
// runs (`bus_codes_moving`).

// Buses 1..57 as bits.
constexpr uint64_t FRAME_BUSES = ((1ull << NBUSES) - 1) & ~1ull;

[[gnu::always_inline]] inline void find_written(int N)
{
    codes_moved.exchange(0);  // a move after this is seen by the samples
    uint64_t written = (1ull << 1) | (1ull << OUTPUT_BUS);
    uint64_t grouped = 0;
    bool every = false;
    for (int g = 0; g < ngroups; ++g) {
        grouped |= 1ull << groups[g].lowest;
        for (int k = 0; k < groups[g].count; ++k)
            grouped |= 1ull << groups[g].members[k];
    }
    for (int p = 0; p < npairs_wired; ++p)
        grouped |= 1ull << (pairs_wired[p].lowest - bus_frame) | 1ull << (pairs_wired[p].member - bus_frame);
    for (int t = 0; t < ntriples_wired; ++t)
        grouped |= 1ull << (triples_wired[t].lowest - bus_frame) |
                   1ull << (triples_wired[t].first - bus_frame) |
                   1ull << (triples_wired[t].second - bus_frame);
    written |= grouped;
    for (int j = 0; j < NSLOTS; ++j) {
        const module_state* m = modules[j];
        if (!m)
            continue;
        if (!m->tick_out || !m->tick_in)
            every = true;
        // Bit (code & 63) of every column, without a test of the code: a
        // code out of range (only a broken record holds one) marks a bus
        // that is then cleared and clamped for nothing, which leaves its 0
        // as it is; bit 0 (no bus) and the bits past the frame are dropped.
        uint64_t codes = 0;
        for (int id = 1; id < NCOLUMN_IDS; ++id)
            codes |= 1ull << (m->bus_code[id] & 63);
        written |= codes & FRAME_BUSES;
    }
    npairs = 0;
    int i = 1;
    for (; i + 1 < N; i += 2)
        if (written & (3ull << i))
            pair_first[npairs++] = i;
    lone_bus = i < N && (written >> i & 1) ? i : 0;
    nloose = 0;
    for (int b = 1; b < N; ++b)
        if ((written & ~grouped) >> b & 1)
            loose[nloose++] = bus_frame + b;
    every_bus = every;
    clear_all = every || npairs > PAIRS_LISTED_AT_MOST;
}

void run_post_filter()
{
    const double x = bus_frame[OUTPUT_BUS];
    const double e = x - level40;
    const double b = e - (A40 - 0.25 * B40) * 0.4723665527410147;
    A40 = e;
    B40 = b;
    const double y = (e + 0.375 * b) * 0.687289278790972;
    level40 = x - y;
    bus_frame[OUTPUT_BUS] = x - y;
}

double next_input_sample()
{
    float* rd = capture_busData.load(std::memory_order_relaxed);
    if (!capture_buf || rd == capture_base.load(std::memory_order_acquire))
        return 0.0;
    const double v = (double)*rd * 10.0;
    ++rd;
    if (rd >= capture_buf + capture_buf_size / (int)sizeof(float))
        rd = capture_buf;
    capture_busData.store(rd, std::memory_order_release);
    return v;
}

// Clears buses 1..57 of the frame: 29 vector stores, unrolled (as a loop
// its counting cost three instructions a store).
inline void clear_frame()
{
#pragma GCC unroll 64
    for (int i = 1; i < NBUSES; ++i)
        bus_frame[i] = 0.0;
}

// Clears buses 1..N-1, the buses the running block has (N > 40): 1..40 in
// 20 vector stores, unrolled, then its jack buses. For a block whose
// writers are known and whose written buses are too many to list: a bus
// from N on is written only after a code moves, and then the whole frame is
// cleared (every_bus).
inline void clear_block_buses(int N)
{
#pragma GCC unroll 40
    for (int i = 1; i <= OUTPUT_BUS; ++i)
        bus_frame[i] = 0.0;
    for (int i = OUTPUT_BUS + 1; i < N; ++i)
        bus_frame[i] = 0.0;
}

// Clears the written buses only (see find_written).
inline void clear_written()
{
    double* const f = bus_frame;
#ifdef __SSE2__
    const __m128d zero = _mm_setzero_pd();
    run_down(npairs, [&](int k) { _mm_storeu_pd(f + pair_first[k], zero); });
#else
    run_down(npairs, [&](int k) {
        f[pair_first[k]] = 0.0;
        f[pair_first[k] + 1] = 0.0;
    });
#endif
    if (lone_bus)
        f[lone_bus] = 0.0;
}

inline void sum_and_clamp();

// Runs the loop for n samples (n <= bus_length) and the output stage, the
// slots ticked by TICK_OUT and TICK_IN. One sample's buses live together in
// bus_frame, where the cursors point for good; bus 40 is kept per sample
// for the output stage. Inlined into each caller, so each block loop's code
// lies where its caller is placed.
template <void (*TICK_OUT)(), void (*TICK_IN)()>
[[gnu::always_inline]] inline void block_loop(const float* in, float* out, int n)
{
    const int N = std::clamp(nbuses, 0, NBUSES);
    block_nbuses = N;
    find_groups(N);
    tick_out_msg.user.type = tickOut;
    tick_in_msg.user.type = tickIn;
    find_all_steps();
    clear_frame();
    find_written(N);
    double* const out40 = busData[OUTPUT_BUS];

    for (int s = 0; s < n; ++s) {
        if (!clear_all)
            clear_written();
        else if (every_bus)
            clear_frame();
        else
            clear_block_buses(N);
        bus_frame[1] = in ? (double)in[s] * 10.0 : next_input_sample();
        TICK_OUT();
        sum_and_clamp();
        if (postfilter == 1)
            run_post_filter();
        TICK_IN();
        out40[s] = bus_frame[OUTPUT_BUS];
    }
    create_output(out, n);
}

// The block loop of a cabinet without a long run of empty slots. Left to
// itself the compiler turns clear_frame into a memset call or a string
// instruction, whose start-up costs more than the stores do at this size.
#if defined(__GNUC__) && !defined(__clang__)
[[gnu::optimize("no-tree-loop-distribute-patterns")]]
#endif
void run_block(const float* in, float* out, int n)
{
    block_loop<tick_modules<true>, tick_modules<false>>(in, out, n);
}

// Writes v clipped to +/-1, a NaN as 0, and tells whether it was beyond
// +/-1. Without branches, so the block's loop runs straight.
inline bool clip_out(float v, float* dst)
{
    const bool over = v > 1.0f || v < -1.0f;
    v = v == v ? v : 0.0f;
    v = v < -1.0f ? -1.0f : v;
    v = v > 1.0f ? 1.0f : v;
    *dst = v;
    return over;
}

}  // namespace

void make_buses(int count)
{
    free_buses();
    if (count <= 0)
        return;
    busData[OUTPUT_BUS] = new double[count]();
    bus_length = count;
    point_cursors();
}

void free_buses()
{
    delete[] busData[OUTPUT_BUS];
    busData[OUTPUT_BUS] = nullptr;
    bus_length = 0;
}

void bus_codes_moving()
{
    codes_moved.store(1);
}

void init_summing()
{
    nbuses = FIRST_JACK_BUS;
    for (int r = 0; r < FIRST_JACK_BUS; ++r) {
        adds[r][0] = r;
        adds[r][1] = 0;
    }
}

int request_bus(int slot)
{
    if (slot < 0 || FIRST_JACK_BUS + slot >= NBUSES)
        return 0;
    const int b = FIRST_JACK_BUS + slot;
    adds[b][0] = b;
    adds[b][1] = 0;
    if (nbuses <= b)
        nbuses = b + 1;
    return b;
}

namespace {

inline void clamp_bus(double* f)
{
    double v = *f;
    v = v < -BUS_LIMIT ? -BUS_LIMIT : v;
    v = v > BUS_LIMIT ? BUS_LIMIT : v;
    v = v == v ? v : 0.0;  // a module's NaN must not spread over the patch
    *f = v;
}

}  // namespace

#ifdef __SSE2__
namespace {

// Clamps f[0] and f[1] as clamp_bus does, for every value: the mask turns a
// NaN into +0 first, then max(v, -9.99) and min(v, 9.99) clamp (they give
// the limit itself when v equals it; -0 stays -0). In this order no register
// copy of a limit is needed.
inline void clamp_pair(double* f)
{
    const __m128d lo = _mm_set1_pd(-BUS_LIMIT);
    const __m128d hi = _mm_set1_pd(BUS_LIMIT);
    __m128d v = _mm_loadu_pd(f);
    v = _mm_and_pd(v, _mm_cmpeq_pd(v, v));
    v = _mm_max_pd(v, lo);
    v = _mm_min_pd(v, hi);
    _mm_storeu_pd(f, v);
}

// clamp_bus's value of the low lane of v, by the same steps as clamp_pair.
inline __m128d clamped_sd(__m128d v)
{
    v = _mm_and_pd(v, _mm_cmpeq_sd(v, v));
    v = _mm_max_sd(v, _mm_set_sd(-BUS_LIMIT));
    return _mm_min_sd(v, _mm_set_sd(BUS_LIMIT));
}

inline double clamped(double x) { return _mm_cvtsd_f64(clamped_sd(_mm_set_sd(x))); }

// The sum of a wired pair, clamped, stored in both buses.
inline void sum_pair(double* a, double* b)
{
    const __m128d s = clamped_sd(_mm_add_sd(_mm_load_sd(a), _mm_load_sd(b)));
    _mm_store_sd(a, s);
    _mm_store_sd(b, s);
}

// Clamps *a and *b, one in each lane, by clamp_pair's steps.
inline void clamp_two(double* a, double* b)
{
    __m128d v = _mm_loadh_pd(_mm_load_sd(a), b);
    v = _mm_and_pd(v, _mm_cmpeq_pd(v, v));
    v = _mm_max_pd(v, _mm_set1_pd(-BUS_LIMIT));
    v = _mm_min_pd(v, _mm_set1_pd(BUS_LIMIT));
    _mm_store_sd(a, v);
    _mm_storeh_pd(b, v);
}

// Two wired pairs at once, one in each lane, by clamp_pair's steps.
inline void sum_two_pairs(double* a1, double* b1, double* a2, double* b2)
{
    const __m128d a = _mm_loadh_pd(_mm_load_sd(a1), a2);
    const __m128d b = _mm_loadh_pd(_mm_load_sd(b1), b2);
    __m128d s = _mm_add_pd(a, b);
    s = _mm_and_pd(s, _mm_cmpeq_pd(s, s));
    s = _mm_max_pd(s, _mm_set1_pd(-BUS_LIMIT));
    s = _mm_min_pd(s, _mm_set1_pd(BUS_LIMIT));
    _mm_store_sd(a1, s);
    _mm_store_sd(b1, s);
    _mm_storeh_pd(a2, s);
    _mm_storeh_pd(b2, s);
}

}  // namespace
#else
namespace {

inline double clamped(double v)
{
    clamp_bus(&v);
    return v;
}

inline void sum_pair(double* a, double* b)
{
    const double s = clamped(*a + *b);
    *a = s;
    *b = s;
}

inline void sum_two_pairs(double* a1, double* b1, double* a2, double* b2)
{
    sum_pair(a1, b1);
    sum_pair(a2, b2);
}

inline void clamp_two(double* a, double* b)
{
    clamp_bus(a);
    clamp_bus(b);
}

}  // namespace
#endif

// A group's lowest bus is summed before any of its members is clamped, and
// no group touches a bus below its lowest, so summing every group first and
// then clamping every bus gives what summing and clamping bus by bus gives.
// The groups are apart, so a group's sum is clamped once and stored clamped
// in all its buses; a clamp of a clamped value changes nothing, so the pass
// over every bus may clamp them again.
namespace {

[[gnu::always_inline]] inline void sum_and_clamp()
{
    double* const f = bus_frame;
    // The groups are apart, so they are summed in any order: straight runs
    // down their lists (run_down).
    const int npw = npairs_wired;
    run_down(npw >> 1, [](int k) {
        const wired_pair& a = pairs_wired[2 * k];
        const wired_pair& b = pairs_wired[2 * k + 1];
        sum_two_pairs(a.lowest, a.member, b.lowest, b.member);
    });
    if (npw & 1)
        sum_pair(pairs_wired[npw - 1].lowest, pairs_wired[npw - 1].member);
    // Triples are few (none or one, mostly): a loop costs less than the
    // jump into a straight run.
    for (int t = 0; t < ntriples_wired; ++t) {
        // Added in the group's order: the lowest bus, then its list.
        const wired_triple& w = triples_wired[t];
        const double sum = clamped(*w.lowest + *w.first + *w.second);
        *w.lowest = sum;
        *w.first = sum;
        *w.second = sum;
    }
    for (int g = 0; g < ngroups; ++g) {
        const wired_group& w = groups[g];
        double s = f[w.lowest];
        for (int k = 0; k < w.count; ++k)
            s += f[w.members[k]];
        s = clamped(s);
        f[w.lowest] = s;
        for (int k = 0; k < w.count; ++k)
            f[w.members[k]] = s;
    }
    if (!every_bus && codes_moved.load(std::memory_order_relaxed)) [[unlikely]]
        mark_every_bus();  // a module may already write a bus not listed
    if (!every_bus) {
        const int nl = nloose;
        if (nl <= 3) {  // buses 1 and 40 alone, mostly: a pass costs less than the jump
            if (nl >= 2)
                clamp_two(loose[0], loose[1]);
        } else {
            run_down(nl >> 1, [](int k) { clamp_two(loose[2 * k], loose[2 * k + 1]); });
        }
        if (nl & 1)
            *loose[nl - 1] = clamped(*loose[nl - 1]);
        return;
    }
    const int N = block_nbuses;
    int i = 1;
#ifdef __SSE2__
    // Every running block has buses 1..40: one fixed pass, unrolled, then
    // the jack buses the block runs.
    if (N > OUTPUT_BUS) {
#pragma GCC unroll 20
        for (; i < OUTPUT_BUS; i += 2)
            clamp_pair(f + i);
    }
    for (; i + 1 < N; i += 2)
        clamp_pair(f + i);
#endif
    for (; i < N; ++i)
        clamp_bus(f + i);
}

}  // namespace

void do_summing()
{
    sum_and_clamp();
}

float calc_new_level(float t0, float x)
{
    return glide_step(amp, amp_target, amp_A, amp_B, amp_t, t0, x);
}

void reset_output_stage()
{
    amp_t = amp_B = amp_A = amp_new_target = amp_target = amp = 0.0f;
    amp_dt = AMP_DT;
    A40 = B40 = level40 = 0.0;
}

void create_output(float* out, int n)
{
    float volume = io.volume;
    if (!std::isfinite(volume))
        volume = 0.0f;
    int state = audioOn.load(std::memory_order_acquire);
    if (state == AUDIO_ON && volume != amp_new_target) {
        int expected = AUDIO_ON;
        state = audioOn.compare_exchange_strong(expected, AUDIO_RAMP_UP) ? AUDIO_RAMP_UP : expected;
    }
    const double* b40 = busData[OUTPUT_BUS];
    // The overload lamp lights for a block in which a sample was clipped.
    bool clipped = false;
    if (state == AUDIO_ON) {
        if (io.lamp)
            io.lamp->state = 0;
        const double a = amp;
        int i = 0;
#ifdef __SSE2__
        // Four samples at a time, each lane by clip_out's steps: the mask
        // turns a NaN into +0, then max and min clip (-0 stays -0).
        const __m128d a2 = _mm_set1_pd(a);
        const __m128 lo = _mm_set1_ps(-1.0f);
        const __m128 hi = _mm_set1_ps(1.0f);
        __m128 over = _mm_setzero_ps();
        for (; i + 4 <= n; i += 4) {
            __m128 v = _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(a2, _mm_loadu_pd(b40 + i))),
                                     _mm_cvtpd_ps(_mm_mul_pd(a2, _mm_loadu_pd(b40 + i + 2))));
            over = _mm_or_ps(over, _mm_or_ps(_mm_cmpgt_ps(v, hi), _mm_cmplt_ps(v, lo)));
            v = _mm_and_ps(v, _mm_cmpeq_ps(v, v));
            v = _mm_min_ps(_mm_max_ps(v, lo), hi);
            _mm_storeu_ps(out + i, v);
        }
        clipped = _mm_movemask_ps(over) != 0;
#endif
        for (; i < n; ++i)
            clipped |= clip_out((float)(a * b40[i]), &out[i]);
    } else if (state == AUDIO_RAMP_UP || state == AUDIO_RAMP_DOWN) {
        const float target = state == AUDIO_RAMP_UP ? volume : 0.0f;
        amp_dt = AMP_DT;
        amp_new_target = target;
        for (int i = 0; i < n; ++i) {
            amp_t += amp_dt;
            calc_new_level(amp_dt, target);
            clipped |= clip_out((float)((double)amp * b40[i]), &out[i]);
        }
        if (amp == amp_target) {
            int expected = state;
            audioOn.compare_exchange_strong(expected,
                                            state == AUDIO_RAMP_UP ? AUDIO_ON : AUDIO_OFF);
        }
    } else {
        std::fill(out, out + n, 0.0f);
    }
    if (clipped && io.lamp)
        io.lamp->state = 1;
}

namespace {
// A block with a long run of empty slots (defined at the end of the file,
// so that run_block's code stays where it was: see there).
bool find_runs();
void run_block_sparse(const float* in, float* out, int n);
}  // namespace

void engine_block(const float* in, float* out, int n)
{
    if (!out || n <= 0)
        return;
    int done = 0;
    while (done < n) {
        if (audioOn.load(std::memory_order_acquire) == AUDIO_OFF) {
            std::fill(out + done, out + n, 0.0f);
            return;
        }
        if (bus_length <= 0 || nbuses <= OUTPUT_BUS) {
            // No buses to run on: silence, and a fade-out has nothing to fade.
            int expected = AUDIO_RAMP_DOWN;
            audioOn.compare_exchange_strong(expected, AUDIO_OFF);
            std::fill(out + done, out + n, 0.0f);
            return;
        }
        const int len = std::min(n - done, bus_length);
        if (find_runs())
            run_block_sparse(in ? in + done : nullptr, out + done, len);
        else
            run_block(in ? in + done : nullptr, out + done, len);
        if (audio_hooks.take_running && audio_hooks.stream_audio && audio_hooks.take_running())
            audio_hooks.stream_audio(out + done, (unsigned)len);
        done += len;
    }
}

void callback(void*, uint8_t* stream, int len)
{
    if (len > 0)
        engine_block(nullptr, reinterpret_cast<float*>(stream), len / (int)sizeof(float));
}

void jack_callback(void*, const float* in, float* out, uint32_t nframes)
{
    engine_block(in, out, (int)std::min<uint32_t>(nframes, 1u << 30));
}

void start_audio()
{
    if (audio_hooks.unpause)
        audio_hooks.unpause();
    audioOn.store(AUDIO_RAMP_UP, std::memory_order_release);
}

void stop_audio()
{
    // Only the audio thread leaves state 0, so an idle engine stays idle.
    if (audioOn.load(std::memory_order_acquire) == AUDIO_OFF) {
        if (audio_hooks.pause)
            audio_hooks.pause();
        return;
    }
    audioOn.store(AUDIO_RAMP_DOWN, std::memory_order_release);
    std::this_thread::sleep_for(STOP_MIN_WAIT);
    const bool live = audio_hooks.output_live && audio_hooks.output_live();
    if (live) {
        const auto deadline = std::chrono::steady_clock::now() + STOP_MAX_WAIT;
        while (audioOn.load(std::memory_order_acquire) != AUDIO_OFF &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
        // No callback will run to finish the fade: end it here.
        int expected = AUDIO_RAMP_DOWN;
        audioOn.compare_exchange_strong(expected, AUDIO_OFF);
    }
    if (audio_hooks.pause)
        audio_hooks.pause();
}

void make_capture_ring(int block)
{
    free_capture_ring();
    if (block <= 0)
        return;
    capture_buf_size = block * 12;
    capture_buf = new float[(size_t)block * 3]();
    capture_base.store(capture_buf);
    capture_busData.store(capture_buf);
}

void free_capture_ring()
{
    capture_base.store(nullptr);
    capture_busData.store(nullptr);
    delete[] capture_buf;
    capture_buf = nullptr;
    capture_buf_size = 0;
}

void input_callback(void*, uint8_t* stream, int len)
{
    if (!capture_buf || !stream || len <= 0)
        return;
    uint8_t* const start = reinterpret_cast<uint8_t*>(capture_buf);
    uint8_t* const end = start + capture_buf_size;
    uint8_t* wr = reinterpret_cast<uint8_t*>(capture_base.load(std::memory_order_relaxed));
    len -= len % (int)sizeof(float);
    // A block longer than the ring keeps only its newest part.
    if (len > capture_buf_size) {
        stream += len - capture_buf_size;
        len = capture_buf_size;
    }
    const int room = (int)(end - wr);
    if (len < room) {
        std::memcpy(wr, stream, (size_t)len);
        wr += len;
    } else {
        std::memcpy(wr, stream, (size_t)room);
        std::memcpy(start, stream + room, (size_t)(len - room));
        wr = start + (len - room);
    }
    capture_base.store(reinterpret_cast<float*>(wr), std::memory_order_release);
}

// ---- blocks with a long run of empty slots ----
//
// Kept in a section of their own, placed after the engine's code: run_block
// and its loop stay the same code at the same place, which the CPU time of
// a cabinet without such a run depends on (the same loop placed elsewhere
// ran 15 mixed wired 5-7% slower).
#if defined(__GNUC__) && defined(__ELF__)
#define ZELVANE_APART [[gnu::section(".text.zelvane_sparse")]]
#else
#define ZELVANE_APART
#endif
namespace {

// A cabinet as the program places it has a long run of empty slots (the
// modules from slot 0 on, the keyboard in the last slot). Such a block
// passes a run at its first slot with one test of all its slots' pointers
// (ORed, eight pairs of slots at once) and jumps to the slot after it; a
// run found filled takes the slots one by one from its first. The run is
// found at the block's start, but every pointer is still read at every
// step, so a module put into it mid-block is found at its next step, and
// the slot after it tests nmodules as every slot does. Kept apart from the
// slots' unrolled loop, which a block without such a run runs as before:
// written into that loop, the labels and the jump slowed its straight path.
constexpr int RUN_PASSED_AT_ONCE = 5;  // a shorter run costs less slot by slot
bool sparse_block = false;
// For the first slot of a long run: the slot after the run; else 0.
int run_end[NSLOTS];
// For the first slot of a long run: all ones in the lanes of the run's slots.
alignas(16) uint64_t run_lanes[NSLOTS][NSLOTS];

ZELVANE_APART [[gnu::noinline]] bool find_runs()
{
    const int n = std::clamp(std::atomic_ref<int>(nmodules).load(std::memory_order_relaxed), 0, NSLOTS);
    sparse_block = false;
    for (int j = 0; j < NSLOTS; ++j)
        run_end[j] = 0;
    for (int j = 0; j < n;) {
        if (modules[j]) {
            ++j;
            continue;
        }
        int e = j;
        while (e < n && !modules[e])
            ++e;
        if (e - j >= RUN_PASSED_AT_ONCE) {
            run_end[j] = e;
            for (int k = 0; k < NSLOTS; ++k)
                run_lanes[j][k] = k >= j && k < e ? ~0ull : 0;
            sparse_block = true;
        }
        j = e;
    }
    return sparse_block;
}

// Whether the run from slot j (its first slot) is still empty: every
// pointer of the 16 slots read, those of the run kept.
[[gnu::always_inline]] inline bool run_still_empty(int j)
{
#ifdef __SSE2__
    const __m128i* lanes = reinterpret_cast<const __m128i*>(run_lanes[j]);
    const __m128i* slots = reinterpret_cast<const __m128i*>(modules);
    __m128i any = _mm_setzero_si128();
#pragma GCC unroll 8
    for (int k = 0; k < NSLOTS / 2; ++k)
        any = _mm_or_si128(any, _mm_and_si128(_mm_loadu_si128(slots + k), lanes[k]));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
#else
    for (int k = j; k < run_end[j]; ++k)
        if (modules[k])
            return false;
    return true;
#endif
}

// tick_modules for a block with a long run of empty slots: each slot as
// there, the first slot of a long run passing the run at once while it is
// empty. One function for each step (templates would be placed with the
// engine's other code, not apart).
#define ZELVANE_TICK_SPARSE(OUT)                                                \
    static void* const slot_at[NSLOTS + 1] = {                                  \
        &&slot_0,  &&slot_1,  &&slot_2,  &&slot_3,  &&slot_4,  &&slot_5,        \
        &&slot_6,  &&slot_7,  &&slot_8,  &&slot_9,  &&slot_10, &&slot_11,       \
        &&slot_12, &&slot_13, &&slot_14, &&slot_15, &&slot_16};                 \
    ZELVANE_SLOT(0, OUT) ZELVANE_SLOT(1, OUT) ZELVANE_SLOT(2, OUT)              \
    ZELVANE_SLOT(3, OUT) ZELVANE_SLOT(4, OUT) ZELVANE_SLOT(5, OUT)              \
    ZELVANE_SLOT(6, OUT) ZELVANE_SLOT(7, OUT) ZELVANE_SLOT(8, OUT)              \
    ZELVANE_SLOT(9, OUT) ZELVANE_SLOT(10, OUT) ZELVANE_SLOT(11, OUT)            \
    ZELVANE_SLOT(12, OUT) ZELVANE_SLOT(13, OUT) ZELVANE_SLOT(14, OUT)           \
    ZELVANE_SLOT(15, OUT)                                                       \
    slot_16:                                                                    \
    return;
#define ZELVANE_SLOT(J, OUT)                                                \
    slot_##J:                                                               \
    if (past_nmodules(J))                                                   \
        return;                                                             \
    {                                                                       \
        module_state* m = modules[J];                                       \
        slot_steps& s = steps[J];                                           \
        if (m != s.m) [[unlikely]] {                                        \
            if (!m) {                                                       \
                if (const int e = run_end[J]; e != 0 && run_still_empty(J)) \
                    goto* slot_at[e];                                       \
                goto past_##J;                                              \
            }                                                               \
            slot_changed(m, s);                                             \
        }                                                                   \
        if (is_running(m))                                                  \
            (OUT ? s.out : s.in)(m);                                        \
    }                                                                       \
    past_##J:

ZELVANE_APART [[gnu::noinline]] void tick_sparse_out() { ZELVANE_TICK_SPARSE(true) }
ZELVANE_APART [[gnu::noinline]] void tick_sparse_in() { ZELVANE_TICK_SPARSE(false) }
#undef ZELVANE_SLOT
#undef ZELVANE_TICK_SPARSE

// run_block for a block with a long run of empty slots: the same steps,
// the slots ticked by tick_sparse_out and tick_sparse_in.
#if defined(__GNUC__) && !defined(__clang__)
[[gnu::optimize("no-tree-loop-distribute-patterns")]]
#endif
ZELVANE_APART [[gnu::noinline]] void run_block_sparse(const float* in, float* out, int n)
{
    block_loop<tick_sparse_out, tick_sparse_in>(in, out, n);
}

}  // namespace

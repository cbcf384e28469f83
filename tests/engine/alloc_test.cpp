// The engine block must not allocate: count every operator new while it runs
// through all output states, the summing of wired groups, the post filter,
// the capture ring and the recorder hand-off.
#include <atomic>
#include <cstdlib>
#include <new>

#include "test_bench.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

// Replacements of the global allocation functions, malloc-based.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n)
{
    if (counting)
        ++allocations;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {
float sink[4096];
void keep(const float* s, unsigned n)
{
    for (unsigned i = 0; i < n && i < 4096; ++i)
        sink[i] = s[i];
}
}  // namespace

TEST_F(EngineBench, TheEngineBlockAllocatesNothing)
{
    make_capture_ring(block);
    postfilter = 1;
    request_bus(2);
    wire_group({3, 7, 43});
    stub_module* a = add_stub(KIND_1004P);
    stub_module* b = add_stub(KIND_1005, 1 << 14);
    stub_module* c = add_stub(KIND_1016);
    a->out[0] = {3, 0.0, 4.0, 440.0};
    a->out[1] = {OUTPUT_BUS, 0.0, 12.0, 100.0};
    c->out[0] = {43, 1.0};
    b->in_bus = 7;
    io.volume = 0.2f;
    audio_hooks.take_running = [] { return true; };
    audio_hooks.stream_audio = keep;
    std::vector<float> out(4096), in(128, 0.1f);

    counting = true;
    start_audio();
    for (int i = 0; i < 12; ++i) {
        input_callback(nullptr, reinterpret_cast<uint8_t*>(in.data()), 128 * 4);
        engine_block(nullptr, out.data(), 128);
    }
    io.volume = 0.1f;
    for (int i = 0; i < 12; ++i)
        engine_block(nullptr, out.data(), 128);
    jack_callback(nullptr, in.data(), out.data(), 128);
    engine_block(nullptr, out.data(), 4096);  // longer than the buses
    audioOn.store(AUDIO_RAMP_DOWN);
    for (int i = 0; i < 12; ++i)
        engine_block(nullptr, out.data(), 128);
    counting = false;

    EXPECT_EQ(audioOn.load(), AUDIO_OFF);
    EXPECT_GT(b->recorded.size(), 4000u);
    EXPECT_EQ(allocations.load(), 0);
}

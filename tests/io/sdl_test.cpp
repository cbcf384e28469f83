// The SDL path through SDL's disk driver, which writes the playback stream
// to a file and reads capture from one: opening, the fade-in and the tone in
// the written stream, the fade-out, capture into bus 1, device lists, device
// swaps and block-size changes, and the capture ring's overrun count.
#include "audio_path_fixture.h"

using namespace iotest;

namespace {

// Copies the audio input (bus 1) to the output bus.
int through_engage(void*, int action, SDL_Event* event)
{
    if (action == ENGAGE_TICK && event->user.type == tickOut)
        *bus[OUTPUT_BUS] += *bus[1];
    return 0;
}

class SdlPath : public AudioPathTest {
protected:
    fs::path out_file, in_file;

    void SetUp() override
    {
        out_file = home.path / "out.raw";
        in_file = home.path / "in.raw";
        setenv("SDL_DISKAUDIOFILE", out_file.c_str(), 1);
        setenv("SDL_DISKAUDIOFILEIN", in_file.c_str(), 1);
        no_jack_server();
        write_input(0.0, 0.0);
        start_sdl("disk");
    }

    // Two seconds of capture input: a sine of `amplitude` at `hz`.
    void write_input(double amplitude, double hz)
    {
        std::vector<float> s(2 * 96000);
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = (float)(amplitude * std::sin(2.0 * M_PI * hz * (double)i / 96000.0));
        std::ofstream(in_file, std::ios::binary).write(reinterpret_cast<const char*>(s.data()),
                                                        (std::streamsize)(s.size() * sizeof(float)));
    }

    size_t written() { return fs::exists(out_file) ? fs::file_size(out_file) / 4 : 0; }
    // Lets the device write at least `samples` more.
    void play(size_t samples)
    {
        const size_t until = written() + samples;
        ASSERT_TRUE(wait_for([&] { return written() >= until; }));
    }
    bool paused(SDL_AudioDeviceID id) { return SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_PAUSED; }
};

// The output level during a fade-in from 0 toward `target`, sample i of the
// ramp: the critically damped approach target (1 - (1 + t) e^-t), t in steps
// of 3/256, settled once t passes 12.
double fade_in_level(double target, int i)
{
    const double t = (i + 1) * 3.0 / 256.0;
    return t > 12.0 ? target : target * (1.0 - (1.0 + t) * std::exp(-t));
}

}  // namespace

TEST_F(SdlPath, PlaysTheFadeInTheToneAndTheFadeOut)
{
    open_audio(0, 0, 8);
    ASSERT_EQ(using_jack, 0);
    EXPECT_EQ(buffer_size, 256);
    ASSERT_NE(output_device, 0u);
    ASSERT_NE(input_device, 0u);
    EXPECT_TRUE(paused(output_device));
    EXPECT_TRUE(paused(input_device));
    EXPECT_EQ(capture_buf_size, 256 * 12);

    add_module();
    start_audio();
    EXPECT_FALSE(paused(output_device));
    EXPECT_FALSE(paused(input_device));
    ASSERT_TRUE(sound_settled());
    play(9600);
    stop_audio();
    EXPECT_EQ(audioOn.load(), AUDIO_OFF);
    EXPECT_TRUE(paused(output_device));
    play(2048);  // the paused device writes silence
    close_audio();

    const std::vector<float> s = read_floats(out_file);
    size_t first = 0;
    while (first < s.size() && s[first] == 0.0f)
        ++first;
    ASSERT_LT(first + 4096, s.size());
    const size_t start = first / 256 * 256;  // sound starts with a block
    for (int i = 0; i < 4096; ++i) {
        const double expected = fade_in_level(VOLUME, i) * std::sin(2.0 * M_PI * TONE_HZ * i / 96000.0);
        ASSERT_NEAR(s[start + (size_t)i], expected, i > 1024 ? 1e-6 : 2e-3) << "sample " << i;
    }

    // The fade-out: from the last full-level sample, down to exact silence
    // within 1025 samples, nothing cut off.
    size_t last = s.size() - 1;
    while (last > 0 && std::fabs(s[last]) < 0.45f)
        --last;
    ASSERT_GT(last, start + 4096);
    const tone_figures t = measure_tone(&s[start + 2048], last - start - 2048);
    EXPECT_NEAR(t.freq, TONE_HZ, 0.5);
    EXPECT_NEAR(t.peak, VOLUME, 1e-6);
    float tail = 0.0f;
    for (size_t i = last + 600; i < last + 1100 && i < s.size(); ++i)
        tail = std::max(tail, std::fabs(s[i]));
    EXPECT_LT(tail, 0.05f);
    EXPECT_GT(std::fabs(s[last + 100]), 0.05f) << "faded, not cut";
    for (size_t i = last + 1100; i < s.size(); ++i)
        ASSERT_EQ(s[i], 0.0f) << i;
}

TEST_F(SdlPath, CaptureReachesBusOneAtTenVoltsPerUnit)
{
    write_input(0.04, 500.0);
    open_audio(0, 0, 8);
    ASSERT_NE(input_device, 0u);
    add_module(through_engage, KIND_1005);
    start_audio();
    ASSERT_TRUE(sound_settled());
    const size_t from = written();
    play(48000);
    stop_audio();
    const std::vector<float> s = read_floats(out_file);
    // 0.04 in, 0.4 V on bus 1, times the master level 0.5. The disk
    // driver's capture and playback threads keep no common clock, so the
    // ring runs empty now and then: most of the stream, not all, is live.
    const tone_figures t = measure_tone(&s[from], 48000);
    EXPECT_NEAR(t.peak, 0.2f, 2e-3);
    size_t live = 0;
    for (size_t i = from; i < from + 48000; ++i)
        live += std::fabs(s[i]) > 0.01f;
    EXPECT_GT(live, 48000u / 4) << capture_blocks_dropped() << " capture blocks dropped";
}

TEST_F(SdlPath, DeviceListsFollowTheNameRules)
{
    list_audio_output_devices();
    list_audio_input_devices();
    ASSERT_EQ(num_audio_output_devices(), 1);
    ASSERT_NE(get_output_device_name(0), nullptr);
    EXPECT_STREQ(get_output_device_name(0)->name, SDL_GetAudioDeviceName(0, 0));
    EXPECT_EQ(get_output_device_name(0)->index, 0);
    EXPECT_STREQ(get_input_device_name(0)->name, SDL_GetAudioDeviceName(0, 1));
    EXPECT_EQ(get_output_device_name(1), nullptr);
    EXPECT_EQ(get_input_device_name(-1), nullptr);
    free_audio_output_devices();
    free_audio_input_devices();
    EXPECT_EQ(output_devices, nullptr);
    EXPECT_EQ(get_output_device_name(0), nullptr);

    const std::string seventy(70, 'x');
    const struct {
        const char* sdl_name;
        std::string listed;
    } names[] = {{seventy.c_str(), std::string(63, 'x')},
                 {nullptr, "unknown"},
                 {"", ""},
                 {"Built-in Audio Analog Stereo", "Built-in Audio Analog Stereo"}};
    for (const auto& n : names) {
        audio_device_entry e;
        std::memset(&e, 0x55, sizeof e);
        set_device_name(&e, n.sdl_name);
        EXPECT_EQ(std::string(e.name), n.listed);
    }
}

TEST(BufferSizeCode, MapsToTheBlockSizeAndLabel)
{
    const struct {
        int code, samples;
        const char* label;
    } rows[] = {{-3, 128, nullptr},
                {6, 128, nullptr},
                {7, 128, "128 samples (1.3 ms)"},
                {8, 256, "256 samples (2.7 ms)"},
                {9, 512, "512 samples (5.3 ms)"},
                {10, 1024, "1024 samples (10.7 ms)"},
                {11, 2048, "2048 samples (21.3 ms)"},
                {12, 2048, nullptr},
                {40, 2048, nullptr}};
    for (const auto& r : rows) {
        EXPECT_EQ(buffer_size_of_code(r.code), r.samples) << r.code;
        if (r.label)
            EXPECT_STREQ(buffer_size_label(r.code), r.label);
        else
            EXPECT_EQ(buffer_size_label(r.code), nullptr);
    }
}

TEST_F(SdlPath, SwappingThePlaybackDeviceFadesAndComesBack)
{
    open_audio(0, 0, 7);
    add_module();
    start_audio();
    ASSERT_TRUE(sound_settled());
    play(4096);
    const size_t before = written();
    swap_audio_output(99);  // beyond the list: the default device
    EXPECT_NE(output_device, 0u);
    EXPECT_LT(written(), before) << "the new device starts a new file";
    EXPECT_FALSE(paused(output_device));
    ASSERT_TRUE(sound_settled());
    play(4096);
    const std::vector<float> s = read_floats(out_file);
    EXPECT_NEAR(measure_tone(&s[s.size() - 2048], 2048).peak, VOLUME, 1e-6);

    // With sound off the new devices stay paused.
    stop_audio();
    swap_audio_output(0);
    swap_audio_input(5);
    EXPECT_NE(input_device, 0u);
    EXPECT_TRUE(paused(output_device));
    EXPECT_TRUE(paused(input_device));
    EXPECT_EQ(audioOn.load(), AUDIO_OFF);
}

TEST_F(SdlPath, ABlockSizePickRebuildsThePath)
{
    open_audio(0, 0, 7);
    ASSERT_EQ(buffer_size, 128);
    add_module();
    start_audio();
    ASSERT_TRUE(sound_settled());
    set_buffer_size(0, 0, 10);
    EXPECT_EQ(buffer_size, 1024);
    EXPECT_EQ(capture_buf_size, 1024 * 12);
    EXPECT_EQ(wav_capacity(), 384u * (10485760u / 384u)) << "the record buffer stays";
    ASSERT_TRUE(sound_settled());
    const size_t from = written();
    play(8192);
    const std::vector<float> s = read_floats(out_file);
    const tone_figures t = measure_tone(&s[from], 8192);
    EXPECT_NEAR(t.freq, TONE_HZ, 1.0);
    EXPECT_NEAR(t.peak, VOLUME, 1e-6);
}

// A fade needs a running playback callback; without one stopping ends at
// once instead of waiting for it.
TEST_F(SdlPath, StoppingWithoutARunningDeviceDoesNotWait)
{
    const struct {
        const char* what;
        void (*make)();
    } cases[] = {{"no playback device", close_audio_output_device},
                 {"a paused playback device", pause_audio_output_device}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open_audio(0, 0, 7);
        start_audio();
        c.make();
        const auto t0 = std::chrono::steady_clock::now();
        stop_audio();
        EXPECT_EQ(audioOn.load(), AUDIO_OFF);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
        close_audio();
    }
}

// The capture callback never lets its write position run into the engine's
// read position: a block that does not fit is dropped whole and counted.
TEST_F(EngineBench, ACaptureBlockThatWouldOvertakeTheReaderIsDroppedAndCounted)
{
    make_capture_ring(block);
    std::vector<float> in((size_t)block);
    const long dropped = capture_blocks_dropped();
    for (float v : {0.1f, 0.2f, 0.3f}) {
        std::fill(in.begin(), in.end(), v);
        capture_callback(nullptr, reinterpret_cast<uint8_t*>(in.data()), block * 4);
    }
    EXPECT_EQ(capture_blocks_dropped() - dropped, 1);

    stub_module* reader = add_stub(KIND_1005, 4 * (size_t)block);
    reader->in_bus = 1;
    start_audio();
    render(3 * block);
    ASSERT_EQ(reader->recorded.size(), 3u * (size_t)block);
    for (int i = 0; i < 3 * block; ++i) {
        const double expected = i < block ? 1.0 : i < 2 * block ? 2.0 : 0.0;
        ASSERT_NEAR(reader->recorded[(size_t)i], expected, 1e-6) << i;
    }
    // Drained, the ring takes blocks again.
    capture_callback(nullptr, reinterpret_cast<uint8_t*>(in.data()), block * 4);
    EXPECT_EQ(capture_blocks_dropped() - dropped, 1);
    render(block);
    EXPECT_NEAR(reader->recorded.back(), 3.0, 1e-6);
}

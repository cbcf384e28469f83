// The WAV recorder: the buffer's capacity, the file's exact header and
// samples (read back by sox as well), a full buffer, the take's states under
// repeated presses, and reported write failures.
#include <sys/mount.h>

#include "io/wav.h"
#include "io_fixture.h"

using namespace iotest;

namespace {

// The header of a take of `size` bytes, written out byte by byte from the
// file format's table.
std::vector<uint8_t> expected_header(uint32_t size)
{
    auto le = [](uint32_t v, int n) {
        std::vector<uint8_t> b;
        for (int i = 0; i < n; ++i)
            b.push_back((uint8_t)(v >> (8 * i)));
        return b;
    };
    std::vector<uint8_t> h;
    auto add = [&](const std::vector<uint8_t>& b) { h.insert(h.end(), b.begin(), b.end()); };
    add({'R', 'I', 'F', 'F'});
    add(le(size + 36, 4));
    add({'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    add(le(16, 4));
    add(le(1, 2));
    add(le(1, 2));
    add(le(96000, 4));
    add(le(288000, 4));
    add(le(3, 2));
    add(le(24, 2));
    add({'d', 'a', 't', 'a'});
    add(le(size, 4));
    return h;
}

class Recorder : public ::testing::Test {
protected:
    temp_folder home;
    log_capture log;
    fs::path file;

    void SetUp() override
    {
        log.install();
        fs::create_directories(home.path / "Samples");
        set_recording_folder(home.path.c_str());  // no separator: one is added
        file = home.path / "Samples" / "Zelvane.wav";
        make_wav_buf(128 * 3);
    }
    void TearDown() override
    {
        free_wav_buf();
        SDL_LogSetOutputFunction(nullptr, nullptr);
    }

    void stream(const std::vector<float>& s) { stream_audio(s.data(), (unsigned)s.size()); }
    void stream_blocks(int blocks, int block = 128, float value = 0.25f)
    {
        std::vector<float> s((size_t)block, value);
        for (int i = 0; i < blocks; ++i)
            stream(s);
    }
    // F9 as the key binding does it.
    void f9()
    {
        if (is_recording())
            stop_record();
        else
            start_record();
    }
    bool writer_idle() { return wait_for([] { return !is_recording(); }); }
};

}  // namespace

TEST(RecorderBuffer, CapacityIsTheLargestWholeNumberOfBlocksIn10MiB)
{
    const struct {
        int block_bytes;
        uint32_t capacity;
    } cases[] = {{2048 * 3, 10481664u}, {128 * 3, 10485504u}, {256 * 3, 768u * (10485760u / 768u)}};
    for (const auto& c : cases) {
        make_wav_buf(c.block_bytes);
        EXPECT_EQ(wav_capacity(), c.capacity) << c.block_bytes;
        EXPECT_EQ(wav_capacity() % (uint32_t)c.block_bytes, 0u);
        EXPECT_GT(wav_capacity() + (uint32_t)c.block_bytes, 10485760u);
        free_wav_buf();
    }
}

TEST_F(Recorder, OneBlockTakeGivesTheExactFile)
{
    std::vector<float> s(128, 0.0f);
    s[0] = 0.5f;
    s[1] = -0.5f;
    s[2] = 1.0f;
    s[3] = -1.0f;
    s[4] = 1.5f;  // beyond full scale: stored as 1.0
    for (int i = 5; i < 128; ++i)
        s[(size_t)i] = 0.9f * std::sin(2.0f * 3.14159265f * (float)i / 32.0f);
    start_record();
    EXPECT_TRUE(is_recording());
    stream(s);
    EXPECT_EQ(wav_datasize(), 384u);
    stop_record();
    ASSERT_TRUE(writer_idle());

    const std::vector<uint8_t> b = read_bytes(file);
    ASSERT_EQ(b.size(), 44u + 384u);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 44), expected_header(384));
    // 4194175, -4194175, 8388351, -8388351, 8388351
    const std::vector<uint8_t> first = {0x7F, 0xFF, 0x3F, 0x81, 0x00, 0xC0, 0xFF, 0xFE,
                                        0x7F, 0x01, 0x01, 0x80, 0xFF, 0xFE, 0x7F};
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 44, b.begin() + 59), first);
    // Every sample: 24-bit little-endian of trunc(x * 8388351), sign-extended.
    for (size_t i = 5; i < 128; ++i) {
        const uint8_t* p = &b[44 + 3 * i];
        const int32_t v = (int32_t)((uint32_t)p[0] << 8 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 24) >> 8;
        EXPECT_EQ(v, (int32_t)std::trunc((double)(s[i] * 8388351.0f))) << i;
    }

    // sox reads it as 96000 Hz, 24-bit, mono, 128 samples, with our values.
    EXPECT_EQ(soxi("-r", file), "96000\n");
    EXPECT_EQ(soxi("-b", file), "24\n");
    EXPECT_EQ(soxi("-c", file), "1\n");
    EXPECT_EQ(soxi("-s", file), "128\n");
    const std::vector<float> back = read_with_sox(file);
    ASSERT_EQ(back.size(), 128u);
    EXPECT_NEAR(back[0], 4194175.0 / 8388608.0, 1e-7);
    EXPECT_NEAR(back[3], -8388351.0 / 8388608.0, 1e-7);
    for (size_t i = 5; i < 128; ++i)
        EXPECT_NEAR(back[i], s[i] * (8388351.0 / 8388608.0), 2e-7) << i;
}

TEST_F(Recorder, StopBeforeAnyBlockWritesNothingAndTheNextPressStartsATake)
{
    f9();
    f9();
    ASSERT_TRUE(writer_idle());
    EXPECT_FALSE(fs::exists(file));
    f9();
    EXPECT_TRUE(is_recording());
    EXPECT_FALSE(stop_recording_set());
}

TEST_F(Recorder, AFullBufferHoldsTheTakeUntilItIsStopped)
{
    std::ofstream(file) << "previous take";
    start_record();
    const int blocks = (int)(wav_capacity() / 384);
    stream_blocks(blocks - 1);
    EXPECT_FALSE(stop_recording_set());
    stream_blocks(1);
    EXPECT_EQ(wav_datasize(), wav_capacity());
    EXPECT_TRUE(stop_recording_set());
    EXPECT_TRUE(is_recording());
    stream_blocks(5);  // ignored
    EXPECT_EQ(wav_datasize(), wav_capacity());

    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(read_bytes(file).size(), 13u) << "written before the take was stopped";
    f9();
    ASSERT_TRUE(writer_idle());
    // The take goes beside the earlier one, which stays.
    EXPECT_EQ(read_bytes(file).size(), 13u);
    const fs::path take = home.path / "Samples" / "Zelvane-2.wav";
    EXPECT_EQ(fs::path(last_take_path()), take);
    const std::vector<uint8_t> b = read_bytes(take);
    ASSERT_EQ(b.size(), 44u + 10485504u);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 44), expected_header(10485504u));
    EXPECT_EQ(soxi("-s", take), "3495168\n");
}

TEST_F(Recorder, ALargerBlockThatDoesNotFitStopsTheTakeInsideTheBuffer)
{
    start_record();
    stream_blocks((int)(wav_capacity() / 384) - 10);
    const uint32_t before = wav_datasize();
    stream_blocks(1, 2048);  // 6144 bytes, 3840 left
    EXPECT_TRUE(stop_recording_set());
    EXPECT_EQ(wav_datasize(), before);
    stop_record();
    ASSERT_TRUE(writer_idle());
    EXPECT_EQ(read_bytes(file).size(), 44u + before);
}

TEST_F(Recorder, PressesWhileATakeIsWrittenDoNotCutTheNextTakeShort)
{
    start_record();
    stream_blocks((int)(wav_capacity() / 384));  // a full take: the writer is busy a while
    f9();
    f9();  // while written: nothing
    f9();
    start_record();  // nothing either: the buffer is still the old take's
    ASSERT_TRUE(writer_idle());
    EXPECT_EQ(read_bytes(file).size(), 44u + wav_capacity());

    f9();  // a new take
    ASSERT_TRUE(is_recording());
    stream_blocks(2, 128, -0.5f);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A stray wake-up of the writer would have ended it by now.
    EXPECT_TRUE(is_recording());
    EXPECT_FALSE(stop_recording_set());
    EXPECT_EQ(wav_datasize(), 768u);
    f9();
    ASSERT_TRUE(writer_idle());
    EXPECT_EQ(read_bytes(file).size(), 44u + wav_capacity());
    const std::vector<uint8_t> b = read_bytes(home.path / "Samples" / "Zelvane-2.wav");
    ASSERT_EQ(b.size(), 44u + 768u);
    EXPECT_EQ(b[44], 0x81);
}

// The take is started and fed the moment the writer is seen idle, while a
// writer that gave up the recording flag early would still be busy with the
// large take before it.
TEST_F(Recorder, ATakeStartedAsSoonAsTheWriterIsIdleKeepsItsBlocks)
{
    start_record();
    stream_blocks((int)(wav_capacity() / 384));
    f9();
    ASSERT_TRUE(writer_idle());
    f9();
    ASSERT_TRUE(is_recording());
    stream_blocks(2, 128, -0.5f);
    EXPECT_EQ(wav_datasize(), 768u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(is_recording());
    EXPECT_FALSE(stop_recording_set());
    EXPECT_EQ(wav_datasize(), 768u);
    f9();
    ASSERT_TRUE(writer_idle());
    EXPECT_EQ(read_bytes(file).size(), 44u + wav_capacity()) << "the first take stays";
    const fs::path second = home.path / "Samples" / "Zelvane-2.wav";
    EXPECT_EQ(fs::path(last_take_path()), second);
    const std::vector<uint8_t> b = read_bytes(second);
    ASSERT_EQ(b.size(), 44u + 768u);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 44), expected_header(768));
    EXPECT_EQ(b[44], 0x81);
}

TEST_F(Recorder, ClosingWritesATakeThatWasNeverStopped)
{
    start_record();
    stream_blocks(3);
    free_wav_buf();
    EXPECT_EQ(read_bytes(file).size(), 44u + 3 * 384u);
    EXPECT_FALSE(is_recording());
}

// A take that cannot be written completely is reported, and the recorder is
// ready for the next take.
TEST_F(Recorder, WriteFailuresAreReported)
{
    struct {
        const char* what;
        std::function<bool(const fs::path&)> prepare;  // false: not possible here
        const char* message;
        int blocks;  // of 384 bytes
    } cases[] = {
        {"no sample folder", [](const fs::path& home) {
             fs::remove_all(home / "Samples");
             return true;
         }, "No such file or directory", 1000},
        {"a full file system", [](const fs::path& home) {
             return mount("zelvane-test", (home / "Samples").c_str(), "tmpfs", 0, "size=64k") == 0;
         }, "No space left on device", 1000},
        // A one-block take on a file system already filled to the last byte:
        // even the header finds no room.
        {"a full file system, a take of one block", [](const fs::path& home) {
             const fs::path samples = home / "Samples";
             if (mount("zelvane-test", samples.c_str(), "tmpfs", 0, "size=64k") != 0)
                 return false;
             std::ofstream fill(samples / "fill", std::ios::binary);
             const std::vector<char> chunk(4096, 'x');
             for (int i = 0; i < 64 && fill.write(chunk.data(), chunk.size()); i++)
                 fill.flush();
             return true;
         }, "No space left on device", 1},
    };
    // A file system the test mounted goes again whatever the case's outcome.
    struct unmount_at_end {
        fs::path at;
        ~unmount_at_end() { umount(at.c_str()); }
    } unmount{home.path / "Samples"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(home.path / "Samples");
        if (!c.prepare(home.path)) {
            std::printf("(%s: not possible here, %s)\n", c.what, std::strerror(errno));
            continue;
        }
        log.lines.clear();
        start_record();
        stream_blocks(c.blocks);
        stop_record();
        ASSERT_TRUE(writer_idle());
        EXPECT_TRUE(log.has(c.message)) << log.all();
        EXPECT_TRUE(log.has("Error: ")) << log.all();
        // The main loop is told once, to show it.
        char told[512];
        ASSERT_TRUE(take_message(told, sizeof told));
        EXPECT_NE(std::string(told).find("the take was not saved"), std::string::npos) << told;
        EXPECT_NE(std::string(told).find(c.message), std::string::npos) << told;
        EXPECT_FALSE(take_message(told, sizeof told));
        umount(unmount.at.c_str());  // fails harmlessly where nothing is mounted
        fs::remove_all(home.path / "Samples");
        start_record();
        EXPECT_TRUE(is_recording());
        stop_record();
        ASSERT_TRUE(writer_idle());
    }
}

// Every take gets a name of its own: the first "Zelvane.wav", then the
// lowest free "Zelvane-N.wav"; no take replaces another, and a name already
// used by anything (here a link to a device) is passed over.
TEST_F(Recorder, TakesNeverReplaceEachOther)
{
    const fs::path samples = home.path / "Samples";
    struct row {
        float value;
        const char* name;
    };
    const row rows[] = {{0.25f, "Zelvane.wav"}, {-0.5f, "Zelvane-2.wav"}, {0.75f, "Zelvane-4.wav"}};
    fs::create_symlink("/dev/full", samples / "Zelvane-3.wav");
    std::vector<std::vector<uint8_t>> kept;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        start_record();
        stream_blocks(2, 128, r.value);
        stop_record();
        ASSERT_TRUE(writer_idle());
        EXPECT_EQ(fs::path(last_take_path()), samples / r.name);
        const std::vector<uint8_t> b = read_bytes(samples / r.name);
        ASSERT_EQ(b.size(), 44u + 768u);
        EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 44), expected_header(768));
        // The first sample, from the file format's scale: value x 8388351, truncated.
        const int32_t v = (int32_t)(r.value * 8388351.0f);
        EXPECT_EQ(b[44], (uint8_t)v);
        EXPECT_EQ(b[46], (uint8_t)(v >> 16));
        kept.push_back(b);
    }
    // Earlier takes are as they were written; no hidden file is left.
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(read_bytes(samples / rows[i].name), kept[i]);
    EXPECT_TRUE(fs::is_symlink(samples / "Zelvane-3.wav"));
    for (const auto& e : fs::directory_iterator(samples))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

// A take onto a full disk leaves every earlier take byte for byte and no
// partial file, and the next take after room is made gets the next name.
TEST_F(Recorder, FullDiskTakeKeepsEarlierTakes)
{
    const fs::path samples = home.path / "Samples";
    if (mount("zelvane-test", samples.c_str(), "tmpfs", 0, "size=400k") != 0)
        GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
    struct unmount_at_end {
        fs::path at;
        ~unmount_at_end() { umount(at.c_str()); }
    } unmount{samples};
    start_record();
    stream_blocks(500);  // 192000 bytes: fits
    stop_record();
    ASSERT_TRUE(writer_idle());
    const std::vector<uint8_t> first = read_bytes(samples / "Zelvane.wav");
    ASSERT_EQ(first.size(), 44u + 192000u);
    start_record();
    stream_blocks(1000);  // 384000 bytes: the disk fills
    stop_record();
    ASSERT_TRUE(writer_idle());
    char told[512];
    ASSERT_TRUE(take_message(told, sizeof told));
    EXPECT_NE(std::string(told).find("No space left on device"), std::string::npos) << told;
    EXPECT_EQ(read_bytes(samples / "Zelvane.wav"), first);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(samples))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Zelvane.wav"});
    // A take that fits again is kept under the next name.
    start_record();
    stream_blocks(100);
    stop_record();
    ASSERT_TRUE(writer_idle());
    EXPECT_EQ(read_bytes(samples / "Zelvane-2.wav").size(), 44u + 38400u);
    EXPECT_EQ(read_bytes(samples / "Zelvane.wav"), first);
}

// The JACK path against a real server of the test's own (dummy back end,
// 96000 Hz): the client and its ports, the connections, the server's block
// size, a tone out of "Zelrack:output_1" recorded by jack_rec and measured,
// a take through the recorder, a restart by a block-size pick, and the
// fallback to SDL when the server has no physical ports.
#include "audio_path_fixture.h"
#include "private_shm.h"

using namespace iotest;

namespace {

class JackPath : public AudioPathTest {
protected:
    void SetUp() override { start_sdl("dummy"); }
};

// The lines of `jack_lsp -c` or `-t` output that follow a port's own line.
std::string port_details(const std::string& lsp, const std::string& port)
{
    const std::string own = "\n" + port + "\n";
    const size_t at = ("\n" + lsp).find(own);  // a line of its own, not a connection
    if (at == std::string::npos)
        return "(no port " + port + ")";
    std::string details;
    size_t line = at + own.size() - 1;
    while (line < lsp.size() && (lsp[line] == ' ' || lsp[line] == '\t')) {
        const size_t end = lsp.find('\n', line);
        details += lsp.substr(line, end - line);
        details += "|";
        line = end == std::string::npos ? lsp.size() : end + 1;
    }
    return details;
}

// Ends the test program with a message unless it is destroyed within 30 s,
// so that a call that hangs fails loudly instead of blocking the run.
class watchdog {
public:
    explicit watchdog(std::string what) : what_(std::move(what))
    {
        thread_ = std::thread([this] {
            if (!wait_for([this] { return done_.load(); }, 30000)) {
                std::fprintf(stderr, "%s: the audio path waited on a server that is gone\n", what_.c_str());
                std::abort();
            }
        });
    }
    ~watchdog()
    {
        done_ = true;
        thread_.join();
    }

private:
    std::string what_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace

TEST_F(JackPath, JoinsTheServerAndPlaysATone)
{
    jack_server server(256, 2, 2);
    ASSERT_TRUE(server.ready) << server.server_log();
    open_audio(0, 0, 7);  // the preference says 128; the server's 256 wins

    ASSERT_EQ(using_jack, 1) << log.all() << server.server_log();
    EXPECT_EQ(buffer_size, 256);
    EXPECT_EQ(capture_buf, nullptr);
    EXPECT_EQ(input_device, 0u);
    EXPECT_EQ(output_device, 0u);
    EXPECT_EQ(wav_capacity(), 768u * (10485760u / 768u));

    const std::string types = server.lsp("-t");
    EXPECT_EQ(port_details(types, "Zelrack:input_1"), "\t32 bit float mono audio|");
    EXPECT_EQ(port_details(types, "Zelrack:output_1"), "\t32 bit float mono audio|");
    EXPECT_EQ(port_details(types, "Zelrack:midi_in"), "\t8 bit raw midi|");
    const std::string links = server.lsp("-c");
    EXPECT_EQ(port_details(links, "Zelrack:input_1"), "   system:capture_1|");
    EXPECT_EQ(port_details(links, "Zelrack:output_1"), "   system:playback_1|");
    EXPECT_EQ(port_details(links, "Zelrack:midi_in"), "");

    add_module();
    start_audio();
    ASSERT_TRUE(sound_settled());
    start_record();
    const fs::path rec = home.path / "out.wav";
    const std::string rec_log = run("jack_rec -f " + quoted(rec) + " -d 1 -b 32 -B 262144 Zelrack:output_1");
    stop_record();
    ASSERT_TRUE(wait_for([] { return !is_recording(); }));
    stop_audio();
    EXPECT_EQ(audioOn.load(), AUDIO_OFF);

    // What the server received: the tone at the master level.
    const std::vector<float> s = read_with_sox(rec);
    ASSERT_GT(s.size(), 48000u) << rec_log;
    const tone_figures t = measure_tone_windows(s.data() + 4800, s.size() - 9600);
    SCOPED_TRACE(rec_log);
    EXPECT_NEAR(t.freq, TONE_HZ, 0.5);
    EXPECT_NEAR(t.peak, VOLUME, 1e-3);
    EXPECT_NEAR(t.rms, VOLUME / std::sqrt(2.0), 0.005);

    // The take of the same tone: whole blocks of 256, 24-bit, same figures.
    const fs::path take = last_take_path();
    EXPECT_EQ(soxi("-r", take), "96000\n");
    EXPECT_EQ(soxi("-b", take), "24\n");
    const std::vector<float> w = read_with_sox(take);
    ASSERT_GT(w.size(), 9600u);
    EXPECT_EQ(w.size() % 256, 0u);
    const tone_figures tw = measure_tone(w.data(), w.size());  // the engine's own stream: no gaps
    EXPECT_NEAR(tw.freq, TONE_HZ, 0.5);
    EXPECT_NEAR(tw.peak, VOLUME, 1e-3);

    close_audio();
    const std::string after = server.lsp();
    ASSERT_NE(after.find("system:"), std::string::npos) << after;
    EXPECT_EQ(after.find("Zelrack"), std::string::npos) << after;
}

TEST_F(JackPath, ABlockSizePickRestartsTheClientWithTheServersSize)
{
    jack_server server(128, 2, 2);
    ASSERT_TRUE(server.ready) << server.server_log();
    open_audio(0, 0, 9);
    ASSERT_EQ(using_jack, 1) << log.all() << server.server_log();
    EXPECT_EQ(buffer_size, 128);
    add_module();
    start_audio();
    ASSERT_TRUE(sound_settled());

    // Device swaps belong to the SDL path: under JACK they open nothing.
    swap_audio_output(0);
    swap_audio_input(0);
    EXPECT_EQ(output_device, 0u);
    EXPECT_EQ(input_device, 0u);
    EXPECT_EQ(audioOn.load(), AUDIO_ON);

    set_buffer_size(0, 0, 11);
    EXPECT_EQ(using_jack, 1) << log.all() << server.server_log();
    EXPECT_EQ(buffer_size, 128);
    const std::string links = server.lsp("-c");
    EXPECT_EQ(port_details(links, "Zelrack:input_1"), "   system:capture_1|");
    EXPECT_EQ(port_details(links, "Zelrack:output_1"), "   system:playback_1|");
    EXPECT_TRUE(sound_settled()) << "sound comes back after the restart";
}

TEST_F(JackPath, ALongerServerBlockRunsInPiecesOfTheBuses)
{
    jack_server server(128, 2, 2);
    ASSERT_TRUE(server.ready) << server.server_log();
    open_audio(0, 0, 7);
    ASSERT_EQ(using_jack, 1);
    add_module();
    start_audio();
    ASSERT_TRUE(sound_settled());
    run("jack_bufsize 1024");
    ASSERT_TRUE(wait_for([] { return jack_get_buffer_size(client) == 1024; }));
    start_record();
    ASSERT_TRUE(wait_for([] { return wav_datasize() >= 3u * 9600u; }));
    stop_record();
    ASSERT_TRUE(wait_for([] { return !is_recording(); }));
    EXPECT_EQ(buffer_size, 128);

    const std::vector<float> w = read_with_sox(fs::path(last_take_path()));
    ASSERT_GE(w.size(), 9600u);
    const tone_figures t = measure_tone(w.data(), w.size());
    EXPECT_NEAR(t.freq, TONE_HZ, 0.5);
    EXPECT_NEAR(t.peak, VOLUME, 1e-3);
    // Continuous: each sample follows from the last as a 1 kHz sine does.
    const double step = 2.0 * M_PI * TONE_HZ / 96000.0;
    for (size_t i = 2; i < w.size(); ++i)
        ASSERT_NEAR(w[i], 2.0 * std::cos(step) * w[i - 1] - w[i - 2], 1e-4) << i;
}

TEST_F(JackPath, AServerAtAnotherRateIsJoinedWithAWarning)
{
    jack_server server(256, 2, 2, 48000);
    ASSERT_TRUE(server.ready) << server.server_log();
    open_audio(0, 0, 7);
    EXPECT_EQ(using_jack, 1);
    EXPECT_TRUE(log.has("48000 Hz")) << log.all();
}

TEST_F(JackPath, AnotherClientOfTheSameNameGetsAUniqueName)
{
    jack_server server(256, 2, 2);
    ASSERT_TRUE(server.ready) << server.server_log();
    jack_status_t st{};
    jack_client_t* other = jack_client_open("Zelrack", JackNoStartServer, &st);
    ASSERT_NE(other, nullptr);
    open_audio(0, 0, 7);
    EXPECT_EQ(using_jack, 1);
    EXPECT_TRUE(log.has("Unique name 'Zelrack-01' assigned")) << log.all();
    const std::string ports = server.lsp();
    EXPECT_NE(ports.find("Zelrack-01:output_1"), std::string::npos) << ports;
    close_audio();
    jack_client_close(other);
}

TEST_F(JackPath, WithoutPhysicalPortsTheSdlDevicesOpen)
{
    const struct {
        int capture, playback;
        const char* message;
    } cases[] = {{0, 2, "No physical capture ports"}, {2, 0, "No physical playback ports"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        jack_server server(256, c.capture, c.playback);
        ASSERT_TRUE(server.ready) << server.server_log();
        log.lines.clear();
        open_audio(0, 0, 8);
        EXPECT_EQ(using_jack, 0);
        EXPECT_TRUE(log.has(c.message)) << log.all() << server.server_log();
        const std::string ports = server.lsp();
        ASSERT_NE(ports.find("system:"), std::string::npos) << ports;
        EXPECT_EQ(ports.find("Zelrack"), std::string::npos) << "the client is closed again";
        EXPECT_EQ(buffer_size, 256);
        EXPECT_NE(output_device, 0u);
        EXPECT_NE(input_device, 0u);
        EXPECT_EQ(capture_buf_size, 256 * 12);
        close_audio();
    }
}

TEST_F(JackPath, WithoutAServerTheSdlDevicesOpenSilently)
{
    no_jack_server();
    open_audio(0, 0, 10);
    EXPECT_EQ(using_jack, 0);
    EXPECT_EQ(buffer_size, 1024);
    EXPECT_NE(output_device, 0u);
    EXPECT_EQ(log.all(), "");
}

TEST_F(JackPath, AfterTheServerEndsStoppingSoundDoesNotWait)
{
    auto server = std::make_unique<jack_server>(256, 2, 2);
    ASSERT_TRUE(server->ready) << server->server_log();
    open_audio(0, 0, 7);
    ASSERT_EQ(using_jack, 1);
    start_audio();
    ASSERT_TRUE(sound_settled());
    server.reset();
    ASSERT_TRUE(wait_for([] { return !jack_running(); }));
    const auto t0 = std::chrono::steady_clock::now();
    stop_audio();
    EXPECT_EQ(audioOn.load(), AUDIO_OFF);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
}

// A server that is killed (or crashes) under the running client: stopping
// sound, the block-size pick (which falls back to the SDL devices when the
// client cannot be restarted) and shutdown all return promptly instead of
// waiting on a server that will never answer. A watchdog ends the program
// with a message if any of them hangs.
TEST_F(JackPath, AfterTheServerIsKilledSwitchingAndClosingDoNotWait)
{
    const struct {
        const char* what;
        bool sound_on;
        bool pick_block_size;
    } rows[] = {
        {"sound on, block-size pick, then shutdown", true, true},
        {"sound on, shutdown at once", true, false},
        {"sound off, block-size pick", false, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        auto server = std::make_unique<jack_server>(256, 2, 2);
        ASSERT_TRUE(server->ready) << server->server_log();
        open_audio(0, 0, 7);
        ASSERT_EQ(using_jack, 1) << log.all() << server->server_log();
        add_module();
        if (r.sound_on) {
            start_audio();
            ASSERT_TRUE(sound_settled());
        }
        kill(server->pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(server->pid, &status, 0), server->pid);
        server->pid = -1;
        ASSERT_TRUE(wait_for([] { return !jack_running(); })) << "the client learns that the server is gone";

        auto guard = std::make_unique<watchdog>(r.what);
        const auto t0 = std::chrono::steady_clock::now();
        if (r.pick_block_size) {
            set_buffer_size(0, 0, 8);
            EXPECT_EQ(using_jack, 0) << "no server to rejoin: the SDL devices open";
            EXPECT_NE(output_device, 0u);
            EXPECT_EQ(buffer_size, 256);
            EXPECT_NE(capture_buf, nullptr);
            if (r.sound_on) {
                EXPECT_TRUE(sound_settled()) << "sound comes back on the SDL device";
            }
        }
        close_audio();
        EXPECT_EQ(audioOn.load(), AUDIO_OFF);
        EXPECT_EQ(client, nullptr);
        const auto took = std::chrono::steady_clock::now() - t0;
        guard.reset();
        EXPECT_LT(took, std::chrono::seconds(3));
    }
}

// A server that stops answering (here: stopped by a signal) holds up neither
// shutdown nor the next start; once it runs again, the process callback of
// the client left behind touches nothing of the freed path.
TEST_F(JackPath, AServerThatStopsAnsweringDoesNotHoldUpShutdown)
{
    jack_server server(256, 2, 2);
    ASSERT_TRUE(server.ready) << server.server_log();
    open_audio(0, 0, 7);
    ASSERT_EQ(using_jack, 1) << log.all() << server.server_log();
    add_module();
    start_audio();
    ASSERT_TRUE(sound_settled());
    ASSERT_EQ(kill(server.pid, SIGSTOP), 0);

    auto guard = std::make_unique<watchdog>("shutdown");
    const auto t0 = std::chrono::steady_clock::now();
    close_audio();
    const auto took = std::chrono::steady_clock::now() - t0;
    guard.reset();
    EXPECT_LT(took, std::chrono::seconds(6));
    EXPECT_EQ(client, nullptr);
    EXPECT_TRUE(log.has("The JACK server does not answer")) << log.all();

    // The server runs again: the left client's cycles must not reach the
    // freed buses (the sanitizers watch this), and its close completes.
    ASSERT_EQ(kill(server.pid, SIGCONT), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(wait_for([&] { return server.lsp().find("Zelrack") == std::string::npos; }, 5000))
        << server.lsp();
}

// A musician's session with the real program under Xvfb, driven by xdotool
// from a clean home folder: notes played on the computer keys and measured
// in SDL's disk output, a take recorded with F9 and measured, a dial turned,
// a patch saved and loaded back through the requesters, quit and started
// again; the shipped patches loaded and saved back through the requesters;
// and the program as a client of a real JACK server (dummy back end, 96000
// Hz): notes sent to its MIDI port and heard on its output port, and a quit
// while the server has stopped answering.
#include <algorithm>
#include <cmath>

#include "tests/io/io_fixture.h"
#include "tests/io/midi_sender.h"
#include "tests/io/private_shm.h"
// Last: it brings Xlib's macros.
#include "tests/app/app_session.h"

namespace {

namespace sfs = std::filesystem;
using app_test::Program;
using app_test::XClient;
using app_test::Xvfb;
using namespace std::chrono_literals;

constexpr const char* TITLE = "Zelvane Virtual Analog";
// Start-up runs the boot script and builds every module face; the sanitizer
// build is many times slower than the release one.
constexpr auto START_LIMIT = std::chrono::seconds(240);
constexpr auto STEP_LIMIT = std::chrono::seconds(20);

// The oscillator's FREQ dial (128 x 128 at (32, 1006) of the face) in slot 2
// of the "setup" machine, the face at (512, 128).
constexpr double FREQ_X = 512 + 32 + 64, FREQ_Y = 128 + 1006 + 64;

// The keyboard's temperament adjustment of semitones 0 (C), 4 (E) and 7 (G)
// in octaves, and the pitch of semitone s above C in the same octave.
constexpr double ADJUST_C = 0.004882947931280396, ADJUST_E = 0.00162906554791319,
                 ADJUST_G = 0.003260819328502853;
double above_c(int semitones, double adjust) { return std::pow(2.0, semitones / 12.0 + adjust - ADJUST_C); }

// Frequency of a steady tone: upward crossings of its mean in windows of
// 50 ms, the median of the windows (a loaded machine may leave a gap).
double pitch_of(const std::vector<float>& s)
{
    constexpr size_t window = 4800;
    std::vector<double> f;
    for (size_t at = 0; at + window <= s.size(); at += window) {
        double mean = 0;
        for (size_t i = at; i < at + window; ++i)
            mean += s[i];
        mean /= window;
        long first = -1, last = -1, n = 0;
        for (size_t i = at + 1; i < at + window; ++i)
            if (s[i - 1] < mean && s[i] >= mean) {
                if (first < 0)
                    first = (long)i;
                else
                    ++n;
                last = (long)i;
            }
        if (n > 0)
            f.push_back(96000.0 * (double)n / (double)(last - first));
    }
    if (f.empty())
        return 0.0;
    std::sort(f.begin(), f.end());
    return f[f.size() / 2];
}

double rms_of(const std::vector<float>& s)
{
    double sum = 0;
    for (float x : s)
        sum += (double)x * x;
    return s.empty() ? 0.0 : std::sqrt(sum / (double)s.size());
}

class session_program_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(xvfb_.name().empty()) << "Xvfb did not start";
        home_ = sfs::temp_directory_path() /
                ("zelvane-session-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        sfs::remove_all(home_);
        sfs::create_directories(home_);
        x_ = std::make_unique<XClient>(xvfb_.name());
        ASSERT_TRUE(x_->open());
    }
    void TearDown() override
    {
        if (!HasFailure())
            sfs::remove_all(home_);
        else
            std::printf("kept for inspection: %s\n", home_.c_str());
    }

    sfs::path pref() const { return home_ / "data" / "Orvelle" / "Zelvane"; }
    sfs::path patch(const std::string& name) const { return pref() / "Patches" / name; }

    // Waits for the window and for the loop to take keys (Ctrl+D logs).
    bool start(Program& p)
    {
        p_ = &p;
        w_ = app_test::start_fit_window(p, *x_, TITLE, START_LIMIT, &wx_, &wy_);
        return w_ != 0;
    }

    void move_to(double x, double y)
    {
        x_->xdotool("mousemove " + std::to_string(wx_ + (int)x) + " " + std::to_string(wy_ + (int)y));
        std::this_thread::sleep_for(60ms);
    }
    // The flag lines the program has logged: with its debug flag on, one
    // after every key press it has handled (a slow build handles them late).
    size_t flag_lines() const { return app_test::flag_lines(p_->log()).size(); }
    // Presses keys and waits until the program has handled them all.
    bool key(const std::string& keys) { return app_test::press_keys(*p_, *x_, keys, STEP_LIMIT); }
    // The same, then waits for `flag` to read `value` (a panel opened or
    // closed, a mode switched).
    bool key_until(const std::string& keys, const std::string& flag, int value)
    {
        return app_test::press_keys(*p_, *x_, keys, STEP_LIMIT, flag, value);
    }
    // A drag in small steps, so every step is a motion with the button held.
    void drag(double x0, double y0, double x1, double y1)
    {
        move_to(x0, y0);
        x_->xdotool("mousedown 1");
        for (int i = 1; i <= 8; ++i)
            move_to(x0 + (x1 - x0) * i / 8, y0 + (y1 - y0) * i / 8);
        x_->xdotool("mouseup 1");
        std::this_thread::sleep_for(200ms);
    }

    // SDL's disk driver writes the output as 32-bit float mono samples.
    size_t out_samples() const
    {
        std::error_code ec;
        const auto size = sfs::file_size(home_ / "out.raw", ec);
        return ec ? 0 : (size_t)size / 4;
    }
    std::vector<float> out_between(size_t from, size_t to) const
    {
        std::ifstream f(home_ / "out.raw", std::ios::binary);
        std::vector<float> v(to > from ? to - from : 0);
        f.seekg((std::streamoff)from * 4);
        f.read(reinterpret_cast<char*>(v.data()), (std::streamsize)(v.size() * 4));
        v.resize((size_t)f.gcount() / 4);
        return v;
    }
    // Holds a computer key while the output plays 0.3 + `seconds` s of
    // sound after the program took the press, and returns the last `seconds`
    // of it (the envelope has risen). Counted in samples written, so a slow
    // build, which plays slower than the clock, still holds the note.
    std::vector<float> hold(const std::string& k, double seconds)
    {
        const size_t before = flag_lines();
        x_->xdotool("keydown " + k);
        app_test::wait_flag_lines(*p_, before + 1, STEP_LIMIT);
        const size_t from = out_samples() + 28800, to = from + (size_t)(seconds * 96000);
        iotest::wait_for([&] { return out_samples() >= to; }, 30000);
        x_->xdotool("keyup " + k);
        const size_t released = out_samples();
        iotest::wait_for([&] { return out_samples() >= released + 38400; }, 30000);  // it dies away
        return out_between(from, to);
    }

    static bool wait_file(const sfs::path& p, std::chrono::seconds limit = STEP_LIMIT)
    {
        return iotest::wait_for([&] { return sfs::exists(p); }, (int)(limit.count() * 1000));
    }
    // The save requester: typed name, Return; true once the file is there.
    bool save_as(const std::string& name)
    {
        if (!key_until("ctrl+s", "show_req", 2))
            return false;
        x_->xdotool("type --delay 60 '" + name + "'");
        key("Return");
        return wait_file(patch(name));
    }
    // Opens the load requester, presses `keys` in it, and Return.
    bool load_with(const std::string& keys)
    {
        return key_until("ctrl+o", "show_req", 1) && (keys.empty() || key(keys)) &&
               key_until("Return", "show_req", 0);
    }
    int quit(Program& p)
    {
        x_->xdotool("key ctrl+q");
        return p.wait_exit(START_LIMIT);
    }

    Xvfb xvfb_;
    std::unique_ptr<XClient> x_;
    sfs::path home_;
    Program* p_ = nullptr;
    Window w_ = 0;
    int wx_ = 0, wy_ = 0;
};

// From a clean home: notes from the computer keys at the keyboard's
// pitches, a take of one of them, the shipped patches loaded and saved back
// through the requesters (each file comes back character for character),
// the oscillator's dial turned, a patch saved and loaded back, and a restart
// that brings back what was played and rewrites nothing.
TEST_F(session_program_test, play_record_shipped_patches_save_load_and_start_again)
{
    double before_hz = 0;
    std::string setup_at_exit;
    {
        Program p(home_, xvfb_.name(), app_test::resources_dir());
        ASSERT_TRUE(start(p)) << p.log();
        const std::string first_run = app_test::read_file(patch("setup"));
        ASSERT_FALSE(first_run.empty());
        const size_t quiet = out_samples();
        iotest::wait_for([&] { return out_samples() >= quiet + 9600; }, 30000);
        EXPECT_LT(rms_of(out_between(quiet, quiet + 9600)), 1e-4) << "silent while no key is held";

        // The "setup" voice: a (C), g (G) and k (the next C).
        const double c_hz = pitch_of(hold("a", 0.6));
        EXPECT_GT(c_hz, 20.0) << "a held key sounds";
        EXPECT_NEAR(pitch_of(hold("g", 0.6)) / c_hz, above_c(7, ADJUST_G), 0.002);
        EXPECT_NEAR(pitch_of(hold("k", 0.6)) / c_hz, 2.0, 0.004);

        // A take with F9: E held, then F9 again.
        ASSERT_TRUE(key("F9"));
        hold("d", 0.6);
        ASSERT_TRUE(key("F9"));
        const sfs::path take = pref() / "Samples" / "Zelvane.wav";
        ASSERT_TRUE(wait_file(take));
        size_t size = 0;
        iotest::wait_for([&] {  // the writer ends the file, then it stops growing
            const size_t now = sfs::file_size(take);
            const bool still = now == size && now > 44;
            size = now;
            return still;
        }, 10000);
        EXPECT_EQ(iotest::soxi("-r", take), "96000\n");
        EXPECT_EQ(iotest::soxi("-b", take), "24\n");
        EXPECT_EQ(iotest::soxi("-c", take), "1\n");
        const std::vector<float> w = iotest::read_with_sox(take);
        std::vector<float> loud;
        for (size_t i = 0; i + 4800 <= w.size(); i += 4800) {
            const std::vector<float> part(w.begin() + (long)i, w.begin() + (long)i + 4800);
            if (rms_of(part) > 0.05)
                loud.insert(loud.end(), part.begin(), part.end());
        }
        EXPECT_GT(loud.size(), 48000u) << "the held note is in the take";
        EXPECT_NEAR(pitch_of(loud) / c_hz, above_c(4, ADJUST_E), 0.002);

        // The shipped patches through the requesters: the first run's
        // "setup", then each general patch (the load list: "General/",
        // "setup"; General's list in the order below).
        ASSERT_TRUE(load_with("Down Down"));
        ASSERT_TRUE(save_as("saved setup"));
        EXPECT_EQ(app_test::read_file(patch("saved setup")), first_run);
        const char* general[] = {"Filter voice", "Saw voice", "Square voice"};
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(general[k]);
            std::string keys = "Home Right";  // "General/" and into its list (later: its first patch)
            for (int i = 0; i < k; ++i)
                keys += " Down";
            ASSERT_TRUE(load_with(keys));
            const std::string name = std::string("saved ") + general[k];
            ASSERT_TRUE(save_as(name));
            EXPECT_EQ(app_test::read_file(patch(name)),
                      app_test::read_file(app_test::resources_dir() / "Patches" / "General" / general[k]));
        }

        // Saved, then the oscillator's FREQ dial turned up, then loaded back
        // (the load list now ends "Session", "setup").
        before_hz = pitch_of(hold("a", 0.6));
        ASSERT_TRUE(save_as("Session"));
        const std::string saved = app_test::read_file(patch("Session"));
        drag(app_test::fit_window_x(FREQ_X), app_test::fit_window_y(FREQ_Y), app_test::fit_window_x(FREQ_X), app_test::fit_window_y(FREQ_Y) - 30);
        EXPECT_GT(pitch_of(hold("a", 0.6)), before_hz * 1.5) << "the dial raised the pitch";
        ASSERT_TRUE(load_with("Left End Up"));
        EXPECT_NEAR(pitch_of(hold("a", 0.6)) / before_hz, 1.0, 0.002) << "the loaded patch has the old pitch";

        const sfs::path shot = home_ / "session.png";
        if (x_->screenshot(shot))
            sfs::copy_file(shot, sfs::path(ZELVANE_SCREENSHOT_DIR) / "session-cabinet.png",
                           sfs::copy_options::overwrite_existing);
        EXPECT_EQ(quit(p), 0) << p.log();
        EXPECT_FALSE(app_test::our_leaks(p.log())) << p.log();
        setup_at_exit = app_test::read_file(patch("setup"));
        EXPECT_EQ(setup_at_exit, saved) << "the machine at exit is the loaded patch";
    }

    // Started again: the same voice, and nothing rewritten by the start.
    {
        Program p(home_, xvfb_.name(), app_test::resources_dir(), "second.log");
        ASSERT_TRUE(start(p)) << p.log();
        EXPECT_NEAR(pitch_of(hold("a", 0.6)) / before_hz, 1.0, 0.002);
        EXPECT_EQ(quit(p), 0) << p.log();
    }
    EXPECT_EQ(app_test::read_file(patch("setup")), setup_at_exit);
    EXPECT_TRUE(sfs::exists(patch("Session")));
}

// The program joins a JACK server: MIDI notes sent to "Zelrack:midi_in"
// sound on "Zelrack:output_1" an octave apart, and a controller learns the
// dial the mouse moved; then the server stops answering (stopped by a
// signal) and the program still quits promptly, saving its files.
TEST_F(session_program_test, jack_midi_notes_and_a_quit_when_the_server_stops_answering)
{
    iotest::jack_server server(256, 2, 2);
    ASSERT_TRUE(server.ready) << server.server_log();
    Program p(home_, xvfb_.name(), app_test::resources_dir(), "zelvane.log",
              {"JACK_DEFAULT_SERVER=" + server.name});
    ASSERT_TRUE(start(p)) << p.log();
    const std::string links = server.lsp("-c");
    EXPECT_NE(links.find("Zelrack:output_1\n   system:playback_1"), std::string::npos) << links;

    int takes = 0;
    std::string take_log;
    // The pitch on the output port over a second.
    const auto take = [&] {
        std::this_thread::sleep_for(300ms);
        const sfs::path rec = home_ / ("take" + std::to_string(takes++) + ".wav");
        take_log = iotest::run("jack_rec -f " + iotest::quoted(rec) + " -d 1 -b 32 -B 262144 Zelrack:output_1");
        return pitch_of(iotest::read_with_sox(rec));
    };
    const auto heard = [&] {
        const double hz = take();
        EXPECT_GT(hz, 20.0) << take_log;
        return hz;
    };
    {
        iotest::midi_sender midi;
        ASSERT_TRUE(midi.ready);
        // The first note goes out again while a take hears nothing: on a
        // loaded machine the server may join the sender's port to ours only
        // after the first event went (twice in a row under a full build).
        ASSERT_TRUE(midi.send({0x90, 69, 100}));
        double first = take();
        for (int again = 0; again < 2 && !(first > 20.0); again++) {
            ASSERT_TRUE(midi.send({0x90, 69, 100}));
            first = take();
        }
        EXPECT_GT(first, 20.0) << take_log;
        const double a_hz = first;
        ASSERT_TRUE(midi.send({0x80, 69, 0}));
        ASSERT_TRUE(midi.send({0x90, 81, 100}));
        // A take that still hears the first note is taken again, at most
        // twice: under a full sanitizer run the program once took longer
        // than the wait before the take to play the second one.
        double up = heard();
        for (int again = 0; again < 2 && std::abs(up / a_hz - 1.0) < 0.004; again++)
            up = heard();
        EXPECT_NEAR(up / a_hz, 2.0, 0.004) << "an octave up";

        // A controller learns the dial last moved under the pointer: the
        // oscillator's FREQ dial (eight octaves over its travel), touched
        // with the mouse; Ctrl+M switches to absolute values, where 0 is the
        // bottom and 64 is 64 x (2^-7 + 2^-14 + 2^-21 + 2^-28) of the way up.
        drag(app_test::fit_window_x(FREQ_X), app_test::fit_window_y(FREQ_Y), app_test::fit_window_x(FREQ_X), app_test::fit_window_y(FREQ_Y) - 2);
        ASSERT_TRUE(key_until("ctrl+m", "relativecontrol", 0));
        // Each value goes out three times: a slow build can miss a server
        // cycle, and with it that cycle's events; an absolute value sent
        // again changes nothing. With its debug flag on the program logs
        // each absolute value it gives the learned dial, so the take waits
        // for that line.
        const auto controller = [&](uint8_t value, const std::string& logged) {
            for (int i = 0; i < 3; ++i) {
                ASSERT_TRUE(midi.send({0xB0, 21, value}));
                std::this_thread::sleep_for(50ms);
            }
            EXPECT_TRUE(iotest::wait_for([&] { return p.log().find(logged) != std::string::npos; },
                                         (int)(STEP_LIMIT.count() * 1000)))
                << "no \"" << logged << "\": the dial did not take the value";
        };
        controller(0, "data1: 0.0000000000000000e+00");
        const double bottom = heard();
        controller(64, "data1: 5.0393700599670410e-01");
        const double half = 64 * (std::pow(2.0, -7) + std::pow(2.0, -14) + std::pow(2.0, -21) + std::pow(2.0, -28));
        EXPECT_NEAR(std::log2(heard() / bottom), 8 * half, 0.01);
        ASSERT_TRUE(midi.send({0x80, 81, 0}));
    }

    ASSERT_EQ(kill(server.pid, SIGSTOP), 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(quit(p), 0) << "the program waited on the server";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
    kill(server.pid, SIGCONT);
    EXPECT_NE(p.log().find("The JACK server does not answer"), std::string::npos) << p.log();
    EXPECT_FALSE(app_test::read_file(patch("setup")).empty());
}

}  // namespace

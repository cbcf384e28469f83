// The two MIDI parsers fed bytes directly: the ALSA byte parser (running
// status, real-time bytes inside messages, truncated messages, stray data
// bytes, system-exclusive and system-common messages) and the JACK event
// scanner (whole messages per event, system-exclusive messages across
// events), each with the messages a stream must produce and nothing else.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "io_fixture.h"
#include "midi_probe.h"

using namespace miditest;

namespace {

// Plain ints let a table row be written as three numbers and compared field by field. A message
// with one data byte has d2 equal to 0, as in the C5 07 row.
struct msg {
    int status, d1, d2;
    bool operator==(const msg&) const = default;
};

// Feeds the bytes one at a time to a new parser, so neither running status nor a held byte carries
// over from one table row to the next.
std::vector<msg> parse(const std::vector<uint8_t>& bytes)
{
    midi_byte_parser p;
    std::vector<msg> out;
    for (uint8_t b : bytes) {
        midi_message m;
        // The message is read only when the call reports a completed one. For 90 3C 40 that is on
        // the third byte.
        if (midi_parse_byte(p, b, &m))
            out.push_back({m.status, m.d1, m.d2});
    }
    return out;
}

std::string show(const std::vector<msg>& v)
{
    std::string s;
    char b[32];
    for (const msg& m : v) {
        // A message such as "(90 3C 40) " takes 11 characters and the terminator, well inside the
        // 32 bytes.
        std::snprintf(b, sizeof b, "(%02X %02X %02X) ", m.status, m.d1, m.d2);
        s += b;
    }
    return s.empty() ? "(nothing)" : s;
}

}  // namespace

TEST(MidiByteParser, StreamsGiveExactlyTheirMessages)
{
    // The rows fix what each kind of byte does to the parser's two pieces of state, the running
    // status and the held first data byte. F0 to F7 and the single-byte messages F6, F8 and above
    // leave both alone. F1, F2 and F3 clear both, so in 90 3C 40 F2 01 02 3E 40 the last two bytes
    // give nothing, while in 90 3C 40 3E 40 they make a second note.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<msg> expected;
    } cases[] = {
        {"note on", {0x90, 0x3C, 0x40}, {{0x90, 0x3C, 0x40}}},
        {"running status repeats the message", {0x90, 0x3C, 0x40, 0x3E, 0x40}, {{0x90, 0x3C, 0x40}, {0x90, 0x3E, 0x40}}},
        {"a clock byte inside a message is skipped", {0x90, 0x3C, 0xF8, 0x40}, {{0x90, 0x3C, 0x40}}},
        {"active sensing and start between controllers",
         {0xB3, 0x07, 0xFE, 0x64, 0xFA, 0x08, 0x10},
         {{0xB3, 0x07, 0x64}, {0xB3, 0x08, 0x10}}},
        {"running status survives a system-exclusive message",
         {0x90, 0xF0, 0x7E, 0x01, 0xF7, 0x3C, 0x40},
         {{0x90, 0x3C, 0x40}}},
        {"a held byte survives a system-exclusive message",
         {0x90, 0x3C, 0xF0, 0x01, 0xF7, 0x40},
         {{0x90, 0x3C, 0x40}}},
        {"status bytes inside a system-exclusive message are dropped",
         {0xF0, 0x90, 0x3C, 0x40, 0xF7, 0x80, 0x3C, 0x00},
         {{0x80, 0x3C, 0x00}}},
        {"an unterminated system-exclusive message swallows the rest", {0x90, 0x3C, 0x40, 0xF0, 0x01, 0x3E, 0x40}, {{0x90, 0x3C, 0x40}}},
        {"stray data bytes before any status", {0x3C, 0x40, 0x7F, 0x00}, {}},
        {"a truncated message is dropped by the next status", {0x90, 0x3C, 0x80, 0x3C, 0x00}, {{0x80, 0x3C, 0x00}}},
        {"a truncated message at the end", {0xB0, 0x07}, {}},
        {"program change takes one byte, with running status", {0xC5, 0x07, 0x08}, {{0xC5, 0x07, 0}, {0xC5, 0x08, 0}}},
        {"channel pressure takes one byte", {0xD0, 0x33}, {{0xD0, 0x33, 0}}},
        {"pitch bend takes two", {0xE2, 0x00, 0x40, 0x7F, 0x7F}, {{0xE2, 0x00, 0x40}, {0xE2, 0x7F, 0x7F}}},
        {"polyphonic pressure takes two", {0xA1, 0x3C, 0x22}, {{0xA1, 0x3C, 0x22}}},
        {"song position: two bytes, then no running status", {0xF2, 0x01, 0x02, 0x03, 0x04}, {}},
        {"song position after a note ends its running status", {0x90, 0x3C, 0x40, 0xF2, 0x01, 0x02, 0x3E, 0x40}, {{0x90, 0x3C, 0x40}}},
        {"time code quarter frame: one byte, then nothing", {0xF1, 0x05, 0x40, 0x40}, {}},
        {"song select, then a new status", {0xF3, 0x05, 0x90, 0x3C, 0x40}, {{0x90, 0x3C, 0x40}}},
        {"time code after a note ends its running status",
         {0x90, 0x3C, 0x40, 0xF1, 0x05, 0x3E, 0x40},
         {{0x90, 0x3C, 0x40}}},
        {"song select after a note ends its running status",
         {0x90, 0x3C, 0x40, 0xF3, 0x05, 0x3E, 0x40},
         {{0x90, 0x3C, 0x40}}},
        {"song position right after a note's first data byte drops the held byte",
         {0x90, 0x3C, 0xF2, 0x01, 0x02, 0x3E, 0x40},
         {}},
        {"an end of exclusive outside one is ignored", {0x90, 0x3C, 0xF7, 0x40}, {{0x90, 0x3C, 0x40}}},
        {"tune request and undefined bytes keep the running status",
         {0x90, 0x3C, 0x40, 0xF6, 0xF4, 0xF5, 0xF9, 0xFD, 0x3E, 0x40},
         {{0x90, 0x3C, 0x40}, {0x90, 0x3E, 0x40}}},
        {"reset keeps the held byte", {0x90, 0x3C, 0xFF, 0x40}, {{0x90, 0x3C, 0x40}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<msg> got = parse(c.bytes);
        // An expectation, not an assertion, so that one failing row does not hide the rows after
        // it.
        EXPECT_EQ(got, c.expected) << "got " << show(got) << ", expected " << show(c.expected);
    }
}

// ---- the JACK event scanner, through the messages the modules receive ----

class MidiJackEvents : public MidiTest {
protected:
    // One call stands for one process cycle: the flag is shared by the events of a call and lost
    // between calls. A message split over two events must therefore be passed in a single call.
    void cycle(const std::vector<std::vector<uint8_t>>& events, uint32_t now = 1000)
    {
        bool in_sysex = false;  // cleared at the start of every cycle
        for (const auto& e : events)
            midi_scan_event(jack_midi, &in_sysex, e.data(), e.size(), now);
    }
};

TEST_F(MidiJackEvents, EventsGiveExactlyTheirNotes)
{
    // Codes 60 and 62 are the data bytes 3C and 3E. The value is 0.0 even though the notes are
    // sent with velocity 40 hex.
    const received on60{noteOn, 60, 0.0}, off60{noteOff, 60, 0.0}, on62{noteOn, 62, 0.0};
    // Several rows put a good note behind bytes to be skipped, so a wrong length shows up as a
    // missing or false note. In C0 05, F3 01, F2 01 02, E0 00 40, 90 3C 40 the scanner must step
    // 2, 2, 3 and 3 bytes to land on the 90. In 3C 40 00 90 3E 40 the stray 3C costs three bytes,
    // which again ends on the 90.
    const struct {
        const char* what;
        std::vector<std::vector<uint8_t>> events;
        std::vector<received> expected;
    } cases[] = {
        {"a note", {{0x90, 0x3C, 0x40}}, {on60}},
        {"two messages in one event", {{0x90, 0x3C, 0x40, 0x80, 0x3C, 0x00}}, {on60, off60}},
        {"a system-exclusive message over two events, then a note",
         {{0xF0, 0x01, 0x02}, {0x05, 0xF7}, {0x90, 0x3C, 0x40}},
         {on60}},
        {"three continuation events", {{0xF0, 0x01}, {0x02}, {0x03, 0xF7}, {0x90, 0x3E, 0x40}}, {on62}},
        {"a system-exclusive event that ends with F7 closes it", {{0xF0, 0x7E, 0xF7}, {0x90, 0x3E, 0x40}}, {on62}},
        {"an event that starts one drops its rest, and stays open unless it ends with F7",
         {{0xF0, 0x7E, 0xF7, 0x90, 0x3C, 0x40}, {0x90, 0x3E, 0x40}},
         {}},
        {"a stray data byte skips three bytes", {{0x3C, 0x40, 0x00, 0x90, 0x3E, 0x40}}, {on62}},
        {"a message cut short by the event's end", {{0x90, 0x3C}}, {}},
        {"a real-time byte is one byte long", {{0xF8, 0x90, 0x3C, 0x40}}, {on60}},
        {"program change and song select are skipped by their lengths",
         {{0xC0, 0x05, 0xF3, 0x01, 0xF2, 0x01, 0x02, 0xE0, 0x00, 0x40, 0x90, 0x3C, 0x40}},
         {on60}},
        {"no running status: bare data bytes after a note", {{0x90, 0x3C, 0x40, 0x3E, 0x40}}, {on60}},
        {"a status byte where a data byte belongs makes no message", {{0x90, 0xBC, 0x40}, {0x90, 0x3C, 0xF8}}, {}},
        {"an empty event", {{}, {0x90, 0x3C, 0x40}}, {on60}},
        {"note on with velocity 0 on channel 5", {{0x94, 0x3C, 0x00}}, {off60}},
        {"program change on channel 1 takes two bytes", {{0xC0, 0x05, 0x90, 0x3C, 0x40}}, {on60}},
        {"program change on channel 16 takes two bytes", {{0xCF, 0x05, 0x90, 0x3C, 0x40}}, {on60}},
        {"channel pressure on channel 1 takes two bytes", {{0xD0, 0x33, 0x90, 0x3C, 0x40}}, {on60}},
        {"channel pressure on channel 16 takes two bytes", {{0xDF, 0x33, 0x90, 0x3C, 0x40}}, {on60}},
        {"pitch bend on channel 1 takes three bytes", {{0xE0, 0x00, 0x40, 0x90, 0x3C, 0x40}}, {on60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one fixture, so the notes of the row before must go first.
        keys.got.clear();
        cycle(c.events);
        EXPECT_EQ(keys.got, c.expected) << describe(keys.got);
        // Notes belong to the keyboard alone; the module under the pointer must get none. This
        // list is not cleared between rows, so an entry here fails the later rows too.
        EXPECT_TRUE(focus.got.empty()) << describe(focus.got);
    }
}

TEST_F(MidiJackEvents, ASystemExclusiveMessageEndsWithItsCycle)
{
    // Left open on purpose, with no F7. Within one cycle the note below would be swallowed as a
    // continuation.
    cycle({{0xF0, 0x01, 0x02}});
    cycle({{0x90, 0x3C, 0x40}});  // the next cycle starts afresh
    EXPECT_EQ(keys.got, (std::vector<received>{{noteOn, 60, 0.0}})) << describe(keys.got);
}

// ---- the ALSA reading loop, on a pipe in place of the device ----

namespace {

// The context points to the descriptor. The result of read passes through unchanged: a byte count,
// 0 at the end of the stream, or -1, which is also what an empty non-blocking pipe gives.
long read_pipe(void* context, uint8_t* buffer, size_t size)
{
    return (long)read(*static_cast<int*>(context), buffer, size);
}

// Runs the reading loop on its own thread and owns both pipe ends. The thread keeps pointers to
// the descriptor and the stop flag inside this object, so the object must stay in place until the
// thread is joined.
struct pipe_reader {
    int fds[2] = {-1, -1};
    SDL_atomic_t stop{};
    // Set after the loop has returned, so a test can poll for the end without joining the thread.
    std::atomic<bool> ended{false};
    std::thread thread;

    pipe_reader()
    {
        // An ASSERT macro cannot be used here, since it returns a value-less statement that a
        // constructor does not allow.
        EXPECT_EQ(pipe(fds), 0);
        // With a blocking read end the thread would sit in read on an empty pipe and could not
        // look at the stop flag.
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        SDL_AtomicSet(&stop, 0);
        thread = std::thread([this] {
            const midi_byte_source source{read_pipe, &fds[0]};
            midi_read_loop(source, &stop);
            ended = true;
        });
    }
    ~pipe_reader()
    {
        // The order matters: request the stop, wait for the thread, then close. Closing first
        // would leave the loop reading a descriptor that is gone or already reused. A test may
        // have set the flag before; setting it again changes nothing.
        SDL_AtomicSet(&stop, 1);
        thread.join();
        close(fds[0]);
        close(fds[1]);
    }
    void send(const std::vector<uint8_t>& bytes) { EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
};

}  // namespace

class MidiReadLoop : public MidiTest {};

TEST_F(MidiReadLoop, BytesInPiecesReachTheModulesAndStopEndsTheLoopInsideASysex)
{
    pipe_reader r;
    focus.last_touched = 24;  // the controller is learned on the ALSA path
    r.send({0x90, 0x3C});
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the loop waits for the rest
    // The 40 completes the note begun above. B0 10 40 sets controller 16 to 64, FB is a real-time
    // byte, and 10 41 moves the same controller to 65 by running status. B0 7B 00 arrives as
    // allNotesOff.
    r.send({0x40, 0xB0, 0x10, 0x40, 0xFB, 0x10, 0x41, 0xB0, 0x7B, 0x00});
    // The allNotesOff message is last in the stream, so once it is here the controller messages
    // before it have been handled as well.
    ASSERT_TRUE(iotest::wait_for([&] { return keys.got.size() == 2; })) << describe(keys.got);
    EXPECT_EQ(keys.got[0], (received{noteOn, 60, 0.0}));
    EXPECT_EQ(keys.got[1], (received{allNotesOff, 0, 0.0}));
    ASSERT_EQ(focus.got.size(), 1u) << describe(focus.got) << " (the first message only records its value)";
    EXPECT_EQ(focus.got[0].type, control);
    EXPECT_EQ(focus.got[0].code, 24);
    // The step from 64 to 65 is upward, so the relative change must be positive.
    EXPECT_GT(focus.got[0].value, 0.0);

    // Half a system-exclusive message: the loop is skipping it, and a stop
    // request still ends it.
    r.send({0xF0, 0x01, 0x02});
    // Gives the loop time to take the three bytes, so that the stop request finds it inside the
    // message.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SDL_AtomicSet(&r.stop, 1);
    EXPECT_TRUE(iotest::wait_for([&] { return r.ended.load(); }, 2000));
}

// ---- the ALSA devices on a machine without any ----

TEST_F(MidiReadLoop, WithoutDevicesNothingOpensAndNothingIsLogged)
{
    // The expected counts and results below hold only where there are no devices to find.
    if (std::filesystem::exists("/dev/snd"))
        GTEST_SKIP() << "this machine has sound devices";
    logged_lines log;
    std::vector<std::string>& lines = log.lines;
    // A non-zero entry is planted so that the check after opening can tell a cleared map from one
    // that was never touched.
    alsa_midi.controls[KIND_1033][7] = 3;  // opening clears the maps
    EXPECT_EQ(open_midi(3), 0);
    EXPECT_EQ(alsa_midi.controls[KIND_1033][7], 0);
    EXPECT_EQ(current_input_device, 0);
    EXPECT_EQ(get_MIDI_input_device_name(0), nullptr);
    EXPECT_EQ(num_MIDI_input_devices(), 0);
    EXPECT_EQ(swap_MIDI_input(0), -1);
    EXPECT_EQ(swap_MIDI_input(-1), -1);
    // Closed twice to show that a second close, with nothing left open, does no harm.
    close_midi();
    close_midi();
    EXPECT_EQ(MIDI_input_devices, nullptr);
    // The text after the check is evaluated only when it fails, so lines[0] is not read from an
    // empty list.
    EXPECT_TRUE(lines.empty()) << lines[0];
}

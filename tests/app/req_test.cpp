// The patch requesters over a real folder tree. The requester's code is
// built into this test on its own; the calls it makes out (the listing
// functions of the boot script, the patch load and save, closing the
// requester) are recorded here, the listing reading the tree the way the
// boot script's listing does: entries sorted, folders ending in "/", "../"
// first when asked for.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/requester.h"

namespace fs = std::filesystem;

// ---- the calls out ----

namespace {
fs::path patches;   // the preference folder's "Patches/"
fs::path general;   // the general patches
std::deque<std::string> names_kept;  // names stay valid for the whole run
std::vector<const char*> measured;
struct listing_call {
    std::string folder;
    int up, top;
};
std::vector<listing_call> listings;
std::vector<std::pair<std::string, int>> loads;
std::vector<std::string> saves;
int closes = 0;
std::string pref_text;
// What the program's side answers: a save or load that did not happen, and
// why; the notices the requester showed.
bool load_works = true;
bool save_works = true;
std::string script_error;
std::vector<std::string> notices;
}  // namespace

char* pref_Path = nullptr;
void close_req() { ++closes; }
bool req_load_patch(const char* path, int flag)
{
    loads.emplace_back(path, flag);
    return load_works;
}
bool do_save_patch(const char* path)
{
    saves.emplace_back(path);
    return save_works;
}
std::string last_script_error() { return script_error; }
void show_notice(const std::string& text) { notices.push_back(text); }
// The notices a save or load that worked took back.
std::vector<std::string> ended;
void end_notice(const std::string& text) { ended.push_back(text); }

int dir_length(const char* folder, int32_t* counts, int top)
{
    listings.push_back({folder, counts[1], top});
    measured.clear();
    const fs::path dir = top ? general : patches / folder;
    std::vector<std::string> entries;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        entries.push_back(e.path().filename().string() + (e.is_directory() ? "/" : ""));
    std::sort(entries.begin(), entries.end());
    if (counts[1] == 1)
        entries.insert(entries.begin(), "../");
    for (const std::string& e : entries) {
        names_kept.push_back(e);
        measured.push_back(names_kept.back().c_str());
    }
    counts[0] = (int32_t)measured.size();
    return 2;
}

int list_dir(const char** names, int count)
{
    for (int i = 0; i < count && i < (int)measured.size(); ++i)
        names[i] = measured[i];
    return 2;
}

namespace {

SDL_Event key(SDL_Keycode k)
{
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = k;
    return e;
}

class Requester : public ::testing::Test {
protected:
    fs::path root;

    void SetUp() override
    {
        char tmpl[] = "/tmp/zelvane-req-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        patches = root / "pref" / "Patches";
        general = root / "General";
        fs::create_directories(patches);
        fs::create_directories(general);
        pref_text = (root / "pref").string() + "/";
        pref_Path = pref_text.data();
        listings.clear();
        loads.clear();
        saves.clear();
        closes = 0;
        load_works = save_works = true;
        script_error.clear();
        notices.clear();
        for (vob* r : {&load_req, &save_req}) {
            make_req(r);
            lay_out(r);
        }
    }
    void TearDown() override
    {
        free_req(&load_req);
        free_req(&save_req);
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // The two lists, their tracks and thumbs, and the buttons, placed as
    // a layout would place them.
    static void lay_out(vob* r)
    {
        struct place {
            uint32_t kind;
            int32_t x, y, w, h;
        } places[] = {{0, 0, 0, 0, 0},          {VOB_BOX, 0, 0, 600, 460},
                      {VOB_SCROLL_VIEW, 10, 40, 254, 339}, {VOB_BOX, 266, 40, 16, 341},
                      {VOB_SCROLLER, 267, 41, 14, 339},    {VOB_SCROLL_VIEW, 300, 40, 254, 339},
                      {VOB_BOX, 556, 40, 16, 341},         {VOB_SCROLLER, 557, 41, 14, 339},
                      {VOB_BUTTON, 10, 400, 112, 21},      {VOB_BUTTON, 130, 400, 80, 21},
                      {VOB_BUTTON, 220, 400, 80, 21},      {VOB_BUTTON, 310, 400, 80, 21},
                      {VOB_BOX, 0, 0, 1, 1}};
        for (int i = 1; i <= REQ_CHILDREN; ++i) {
            vob& c = r->children[i];
            c.kind = places[i].kind;
            c.x = places[i].x;
            c.y = places[i].y;
            c.width = places[i].w;
            c.height = places[i].h;
            c.parent = r;
        }
    }

    void touch(const fs::path& p)
    {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "patch";
    }
    req_state* state(vob* r = nullptr) { return static_cast<req_state*>((r ? r : req)->panel.panel_data); }
    std::vector<std::string> left()
    {
        std::vector<std::string> v;
        for (int i = 0; i < state()->left_count; ++i)
            v.push_back(state()->left_items[i]);
        return v;
    }
    std::vector<std::string> right()
    {
        std::vector<std::string> v;
        for (int i = 0; i < state()->right_count; ++i)
            v.push_back(state()->right_items[i]);
        return v;
    }
    // A click on row k of a list (its top row 0, no offset).
    void click(int box, int k, int clicks = 1)
    {
        SDL_Event e{};
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.y = 20 * k + 12;
        e.button.clicks = (uint8_t)clicks;
        vob* c = &req->children[box];
        c->engage(c, ENGAGE_PRESS, &e);
    }
    void press_key(SDL_Keycode k)
    {
        SDL_Event e = key(k);
        requester_engage(nullptr, ENGAGE_KEY, &e);
    }
    // Text arrives in events of at most 31 bytes.
    void type(const std::string& text)
    {
        for (size_t at = 0; at < text.size(); at += 31) {
            SDL_Event e{};
            e.type = SDL_TEXTINPUT;
            const std::string part = text.substr(at, 31);
            memcpy(e.text.text, part.c_str(), part.size() + 1);
            requester_engage(nullptr, ENGAGE_KEY, &e);
        }
    }
    // A button pressed and released over itself.
    void push(int button)
    {
        vob* b = &req->children[button];
        SDL_Event e{};
        e.type = SDL_MOUSEBUTTONDOWN;
        b->engage(b, ENGAGE_PRESS, &e);
        e.type = SDL_MOUSEBUTTONUP;
        b->engage(b, ENGAGE_RELEASE, &e);
    }
};

TEST_F(Requester, TheLoadRequesterStartsWithTheGeneralPatches)
{
    touch(patches / "alpha");
    touch(patches / "Bass" / "deep");
    touch(general / "g1");
    touch(general / "g2");
    show_load_req();
    EXPECT_EQ(left(), (std::vector<std::string>{"General/", "Bass/", "alpha"}));
    EXPECT_EQ(listings.back().folder, "");
    EXPECT_EQ(listings.back().up, 0);
    click(REQ_LEFT_BOX, 0);  // General/
    EXPECT_EQ(listings.back().top, 1);
    EXPECT_EQ(right(), (std::vector<std::string>{"g1", "g2"}));
    click(REQ_RIGHT_BOX, 1);
    press_key(SDLK_RETURN);  // keys the loop handles itself do nothing here
    EXPECT_TRUE(loads.empty());
    load_req_load();
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0], (std::pair<std::string, int>{"General/g2", 1}));
    // A double click on a patch of the left list loads it with flag 0.
    click(REQ_LEFT_BOX, 2, 2);
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[1], (std::pair<std::string, int>{"alpha", 0}));

    // The save requester has no such entry.
    show_save_req();
    EXPECT_EQ(left(), (std::vector<std::string>{"Bass/", "alpha"}));
}

TEST_F(Requester, FoldersDownAndUp)
{
    touch(patches / "Bass" / "deep");
    touch(patches / "Bass" / "Sub" / "x");
    show_load_req();
    click(REQ_LEFT_BOX, 1);  // Bass/
    EXPECT_STREQ(state()->right_path, "Bass/");
    EXPECT_EQ(right(), (std::vector<std::string>{"Sub/", "deep"}));
    click(REQ_RIGHT_BOX, 0);  // into Sub/: Bass/ becomes the left list
    EXPECT_STREQ(state()->path, "Bass/");
    EXPECT_EQ(left(), (std::vector<std::string>{"../", "Sub/", "deep"}));
    EXPECT_EQ(listings[listings.size() - 2].up, 1);
    EXPECT_EQ(state()->left_selected, 1);
    EXPECT_STREQ(state()->right_path, "Bass/Sub/");
    EXPECT_EQ(right(), (std::vector<std::string>{"x"}));
    EXPECT_EQ(state()->active_box, REQ_LEFT_BOX);
    // Right, Right: into the right box, then load x.
    press_key(SDLK_RIGHT);
    EXPECT_EQ(state()->active_box, REQ_RIGHT_BOX);
    EXPECT_EQ(state()->right_selected, 0);
    load_req_load();
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0], (std::pair<std::string, int>{"Bass/Sub/x", 0}));
    // Left twice: back to the left box, then "../" takes it up a level.
    press_key(SDLK_LEFT);
    EXPECT_EQ(state()->active_box, REQ_LEFT_BOX);
    press_key(SDLK_LEFT);
    EXPECT_STREQ(state()->path, "");
    EXPECT_EQ(state()->left_selected, -1);
    EXPECT_EQ(state()->right_count, 0);
    EXPECT_EQ(left(), (std::vector<std::string>{"General/", "Bass/"}));
    // Two levels down, "../" goes to one level down.
    click(REQ_LEFT_BOX, 1);
    click(REQ_RIGHT_BOX, 0);  // path Bass/
    click(REQ_RIGHT_BOX, 0);  // nothing in Sub/ is a folder: x is a patch
    EXPECT_STREQ(state()->path, "Bass/");
    fs::create_directories(patches / "Bass" / "Sub" / "Deeper");
    click(REQ_LEFT_BOX, 1);   // Sub/ again, listed anew
    click(REQ_RIGHT_BOX, 0);  // Deeper/
    EXPECT_STREQ(state()->path, "Bass/Sub/");
    click(REQ_LEFT_BOX, 0);   // ../
    EXPECT_STREQ(state()->path, "Bass/");
}

TEST_F(Requester, SavingTypesANameIntoTheSelectedFolder)
{
    touch(patches / "Bass" / "deep");
    touch(patches / "alpha");
    show_save_req();
    // Only the cursor: nothing is saved and the requester stays.
    save_req_save();
    EXPECT_TRUE(saves.empty());
    EXPECT_EQ(closes, 0);
    type("my p");
    type("atch");
    EXPECT_STREQ(requester_name(), "my patch");
    save_req_save();
    EXPECT_EQ(saves, (std::vector<std::string>{"my patch"}));
    EXPECT_EQ(closes, 1);

    // A folder selected on the left: saved into it; a patch chosen on the
    // right names the save.
    show_save_req();
    EXPECT_STREQ(requester_name(), "");
    click(REQ_LEFT_BOX, 0);  // Bass/
    click(REQ_RIGHT_BOX, 0);  // deep
    EXPECT_STREQ(requester_name(), "deep");
    push(REQ_SAVE);
    EXPECT_EQ(saves.back(), "Bass/deep");
    // A patch selected on the left: the top level, under that name.
    show_save_req();
    click(REQ_LEFT_BOX, 1);  // alpha
    EXPECT_STREQ(requester_name(), "alpha");
    save_req_save();
    EXPECT_EQ(saves.back(), "alpha");

    // Backspace takes whole UTF-8 characters; only the cursor left: nothing.
    show_save_req();
    type("a\xc3\xa9");
    press_key(SDLK_BACKSPACE);
    EXPECT_STREQ(requester_name(), "a");
    press_key(SDLK_BACKSPACE);
    press_key(SDLK_BACKSPACE);
    EXPECT_STREQ(requester_name(), "");
    type("b");
    EXPECT_STREQ(requester_name(), "b");
}

TEST_F(Requester, NamesAndPathsStayWithinTheirBuffers)
{
    show_save_req();
    const std::string most(REQ_NAME_MAX - 1, 'n');
    type(most);
    type("x");
    EXPECT_EQ(strlen(requester_name()), (size_t)REQ_NAME_MAX);
    EXPECT_TRUE(notices.empty());
    type("y");  // one byte past the bound: refused whole, and the user told
    EXPECT_EQ(std::string(requester_name()), most + "x");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("at most 254 bytes"), std::string::npos) << notices[0];

    // A right-hand folder whose path would pass 255 bytes: the browser does
    // not descend, and nothing changes.
    const std::string a(100, 'a'), b(200, 'b');
    touch(patches / a / b / "p");
    show_load_req();
    click(REQ_LEFT_BOX, 1);
    EXPECT_EQ(std::string(state()->right_path), a + "/");
    ASSERT_EQ(right(), (std::vector<std::string>{b + "/"}));
    click(REQ_RIGHT_BOX, 0);
    EXPECT_STREQ(state()->path, "");
    EXPECT_EQ(state()->left_selected, 1);
    EXPECT_EQ(std::string(state()->right_path), a + "/");
    // A patch name that would make the file name too long is not loaded.
    touch(patches / a / std::string(150, 'p'));  // 101 + 150 bytes: fits
    show_load_req();
    click(REQ_LEFT_BOX, 1);
    ASSERT_EQ(state()->right_count, 2);
    click(REQ_RIGHT_BOX, 1, 2);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].first, a + "/" + std::string(150, 'p'));
    touch(patches / a / std::string(160, 'q'));  // 101 + 160 bytes: too long
    show_load_req();
    click(REQ_LEFT_BOX, 1);
    click(REQ_RIGHT_BOX, 2, 2);
    EXPECT_EQ(loads.size(), 1u);
}

// A save or load that did not happen keeps the requester open and says why
// on screen; one that works closes it.
TEST_F(Requester, FailuresKeepTheRequesterOpenAndSayWhy)
{
    touch(patches / "alpha");
    struct row {
        bool load;  // else a save
        const char* error;
        const char* told;
    };
    const row rows[] = {
        {false, "the patch name \"../escape\" is not a patch name", "not saved: the patch name \"../escape\" is not a patch name"},
        {false, "", "not saved: the patch could not be written"},
        {true, "the patch \"alpha\" cannot be used (it is not readable data)",
         "not loaded: the patch \"alpha\" cannot be used (it is not readable data)"},
        {true, "", "not loaded: the patch \"alpha\" holds no module"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.told);
        notices.clear();
        ended.clear();
        closes = 0;
        script_error = r.error;
        load_works = save_works = false;
        if (r.load) {
            show_load_req();
            click(REQ_LEFT_BOX, 1);  // alpha, after General/
            load_req_load();
        } else {
            show_save_req();
            type("../escape");
            save_req_save();
        }
        EXPECT_EQ(closes, 0);
        EXPECT_EQ(notices, (std::vector<std::string>{r.told}));
        // The same action once the program's side works: it closes.
        load_works = save_works = true;
        r.load ? load_req_load() : save_req_save();
        EXPECT_EQ(closes, r.load ? 0 : 1);  // a load closes through the cabinet
        EXPECT_EQ(notices.size(), 1u);
        // The failure it told of no longer stands over the cabinet.
        EXPECT_EQ(ended, (std::vector<std::string>{r.told}));
    }
    // A name that makes the file name too long with its folder.
    notices.clear();
    closes = 0;
    const std::string folder(200, 'f');
    fs::create_directories(patches / folder);
    show_save_req();
    const std::vector<std::string> listed = left();
    click(REQ_LEFT_BOX, (int)(std::find(listed.begin(), listed.end(), folder + "/") - listed.begin()));
    ASSERT_EQ(std::string(state()->right_path), folder + "/");
    type(std::string(60, 'n'));
    const size_t saved = saves.size();
    save_req_save();
    EXPECT_EQ(saves.size(), saved);
    EXPECT_EQ(closes, 0);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("longer than 255 bytes"), std::string::npos) << notices[0];
}

TEST_F(Requester, EmptyListsSelectNothing)
{
    // An empty top-level save requester: every key finds nothing.
    show_save_req();
    for (SDL_Keycode k : {SDLK_DOWN, SDLK_UP, SDLK_END, SDLK_HOME, SDLK_PAGEDOWN, SDLK_LEFT,
                          SDLK_RIGHT, SDLK_TAB}) {
        press_key(k);
        EXPECT_EQ(state()->left_selected, -1) << k;
    }
    save_req_save();
    EXPECT_TRUE(saves.empty());

    // An empty folder after a full one: the right list's old names are
    // never chosen.
    touch(patches / "Bass" / "deep");
    fs::create_directories(patches / "Lead");
    show_load_req();
    click(REQ_LEFT_BOX, 1);  // Bass/: deep on the right
    click(REQ_RIGHT_BOX, 0);
    click(REQ_LEFT_BOX, 2);  // Lead/: empty
    EXPECT_EQ(state()->right_count, 0);
    press_key(SDLK_RIGHT);  // into the right box
    EXPECT_EQ(state()->active_box, REQ_RIGHT_BOX);
    EXPECT_EQ(state()->right_selected, -1);
    for (SDL_Keycode k : {SDLK_DOWN, SDLK_END, SDLK_RIGHT, SDLK_UP}) {
        press_key(k);
        EXPECT_EQ(state()->right_selected, -1) << k;
    }
    click(REQ_RIGHT_BOX, 0);
    EXPECT_EQ(state()->right_selected, -1);
    load_req_load();
    EXPECT_TRUE(loads.empty());
}

TEST_F(Requester, LongListsScrollByThumbTrackWheelAndKeys)
{
    for (int i = 0; i < 30; ++i) {
        char n[8];
        snprintf(n, sizeof n, "p%02d", i);
        touch(patches / "Many" / n);
    }
    touch(patches / "Few" / "only");
    show_load_req();
    click(REQ_LEFT_BOX, 1);  // Few/: the thumb fills the track
    vob* thumb = &req->children[REQ_RIGHT_THUMB];
    vob* track = &req->children[REQ_RIGHT_TRACK];
    vob* view = &req->children[REQ_RIGHT_BOX];
    EXPECT_EQ(thumb->height, 339);
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 3;
    requester_scroll(view, &wheel);
    EXPECT_EQ(state()->right_top, 0);

    click(REQ_LEFT_BOX, 2);  // Many/
    ASSERT_EQ(state()->right_count, 30);
    EXPECT_EQ(thumb->height, 5763 / 30);
    // The wheel: rows move, the thumb follows at (H - 2) x row / n.
    wheel.wheel.y = 5;
    requester_scroll(thumb, &wheel);
    EXPECT_EQ(state()->right_top, 5);
    EXPECT_EQ(thumb->y, 339 * 5 / 30 + track->y + 1);
    wheel.wheel.y = 100;
    requester_scroll(track, &wheel);
    EXPECT_EQ(state()->right_top, 13);
    wheel.wheel.y = -100;
    requester_scroll(view, &wheel);
    EXPECT_EQ(state()->right_top, 0);
    EXPECT_EQ(thumb->y, track->y + 1);

    // Dragging the thumb: p = (y - yt - 1) x ((5763 / h) x 20 - H + 2) / (H - 2 - h).
    SDL_Event drag{};
    drag.type = SDL_MOUSEMOTION;
    drag.motion.yrel = 50;
    thumb->engage(thumb, ENGAGE_DRAG, &drag);
    const int h = 5763 / 30, H = 341;
    const int p = (int)(50.0f * (float)((5763 / h) * 20 - H + 2) / (float)(H - 2 - h));
    EXPECT_EQ(state()->right_top, p / 20);
    EXPECT_FLOAT_EQ(view->offset.v_offset, (float)(p - 20 * (p / 20)) / 1024.0f);
    drag.motion.yrel = 1000;  // held at the bottom of the track
    thumb->engage(thumb, ENGAGE_DRAG, &drag);
    EXPECT_EQ(thumb->y, track->y + H - 1 - h);
    // p = 147 x 261 / 147 = 261: row 13 and one pixel.
    EXPECT_EQ(state()->right_top, 13);
    EXPECT_FLOAT_EQ(view->offset.v_offset, 1.0f / 1024.0f);
    // A click on the track above the thumb moves it up by its height (here
    // to the top); one below it moves it down again.
    SDL_Event at{};
    at.type = SDL_MOUSEBUTTONDOWN;
    at.button.y = 5;
    track->engage(track, ENGAGE_PRESS, &at);
    EXPECT_EQ(thumb->y, track->y + 1);
    EXPECT_EQ(state()->right_top, 0);
    at.button.y = 300;
    track->engage(track, ENGAGE_PRESS, &at);
    EXPECT_EQ(thumb->y, track->y + H - 1 - h);

    // Keys keep the selection in view: Page Down from the top row.
    wheel.wheel.y = -100;
    requester_scroll(view, &wheel);
    press_key(SDLK_RIGHT);
    EXPECT_EQ(state()->right_selected, 0);
    press_key(SDLK_PAGEDOWN);
    EXPECT_EQ(state()->right_selected, 17);
    EXPECT_EQ(state()->right_top, 9);
    press_key(SDLK_END);
    EXPECT_EQ(state()->right_selected, 29);
    EXPECT_EQ(state()->right_top, 13);
    press_key(SDLK_PAGEDOWN);
    EXPECT_EQ(state()->right_selected, 29);
    press_key(SDLK_HOME);
    EXPECT_EQ(state()->right_top, 0);
}

TEST_F(Requester, ButtonsActOnAReleaseOverThemselves)
{
    show_load_req();
    vob* c = &req->children[REQ_CANCEL];
    SDL_Event e{};
    c->engage(c, ENGAGE_PRESS, &e);
    EXPECT_EQ(c->state, 1);
    c->engage(c, ENGAGE_DRAG_OUT, &e);
    c->engage(c, ENGAGE_RELEASE, &e);
    EXPECT_EQ(closes, 0);
    c->engage(c, ENGAGE_PRESS, &e);
    c->engage(c, ENGAGE_DRAG_OUT, &e);
    c->engage(c, ENGAGE_DRAG, &e);
    c->engage(c, ENGAGE_RELEASE, &e);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(c->state, 0);
}

// Browse starts xdg-open with the folder as its one argument. A stub on
// PATH writes its arguments, one per line, into a file.
TEST_F(Requester, BrowseHandsTheFolderOverWithoutAShell)
{
    const fs::path bin = root / "bin", record = root / "args";
    fs::create_directories(bin);
    {
        std::ofstream stub(bin / "xdg-open");
        stub << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string()
             << ".tmp'\nmv '" << record.string() << ".tmp' '" << record.string() << "'\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    const fs::path here = fs::current_path();
    fs::current_path(root);

    auto browsed = [&]() {
        for (int i = 0; i < 300 && !fs::exists(record); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(record);
        std::vector<std::string> args;
        for (std::string line; std::getline(in, line);)
            args.push_back(line);
        fs::remove(record);
        return args;
    };
    // At the top level Browse opens "Patches/" itself.
    show_load_req();
    push(REQ_BROWSE);
    EXPECT_EQ(browsed(), (std::vector<std::string>{pref_text + "Patches/"}));

    // Inside a folder whose name a shell would run or break on: the
    // folder's path, whole, as the one argument.
    const std::string tricky[] = {"$(touch pwned)", "it's", "a\"b `touch pwned2` $HOME"};
    for (const std::string& folder : tricky)
        touch(patches / folder / "sub" / "p");
    for (const std::string& folder : tricky) {
        free_req(&load_req);
        make_req(&load_req);
        lay_out(&load_req);
        show_load_req();
        const std::vector<std::string> l = left();
        const int at = (int)(std::find(l.begin(), l.end(), folder + "/") - l.begin());
        ASSERT_LT(at, (int)l.size()) << folder;
        click(REQ_LEFT_BOX, at);
        click(REQ_RIGHT_BOX, 0);  // sub/: the folder becomes the left list
        ASSERT_EQ(std::string(state()->path), folder + "/");
        push(REQ_BROWSE);
        EXPECT_EQ(browsed(), (std::vector<std::string>{pref_text + "Patches/" + folder + "/"}))
            << folder;
    }
    EXPECT_FALSE(fs::exists(root / "pwned"));
    EXPECT_FALSE(fs::exists(root / "pwned2"));
    fs::current_path(here);
    setenv("PATH", old_path.c_str(), 1);
}

}  // namespace

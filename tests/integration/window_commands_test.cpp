// The window commands (12 quit, 92 window set, 93 hide, 94 query) run by
// listings on the headless platform, which records every window call in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>

#include "app/screen_modes.h"
#include "core/engine_state.h"
#include "core/sjis.h"
#include "core/window_state.h"
#include "graphics/layer_record.h"
#include "support/headless_game.h"

namespace {

// Builds a whole listing: the globals, the script line, the start label with the body under it,
// then an idle loop that waits one tick forever, so the game keeps running after the body and the
// test can read variables and UI calls.
std::string listing(const std::string& globals, const std::string& body) {
  return globals + "\nscript main.txt\n*SYSTEM_START\n" + body + "\n*idle\nwait 1\ngoto idle\n";
}

// A 24-bit bottom-up BMP; colour(x, y) gives 0xRRGGBB.
std::vector<uint8_t> bmp24(int w, int h, const std::function<uint32_t(int, int)>& colour) {
  // Each BMP row is padded up to a multiple of 4 bytes: width 8 gives 24 (already aligned), width
  // 5 gives 15, rounded up to 16.
  const int stride = (w * 3 + 3) & ~3;
  const uint32_t size = static_cast<uint32_t>(stride * h);
  // 54 bytes cover the 14-byte file header and the 40-byte info header; the zero fill leaves every
  // field not written below at 0.
  std::vector<uint8_t> f(54 + size, 0);
  // Writes v little-endian, low byte first, at byte offset `at`.
  auto u32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
  };
  f[0] = 'B', f[1] = 'M';
  // Offsets 2, 10, 14, 18 and 22 are the file size, the pixel-data offset, the info-header size
  // and the width and height; a positive height marks the rows as bottom-up.
  u32(2, 54 + size), u32(10, 54), u32(14, 40), u32(18, uint32_t(w)), u32(22, uint32_t(h));
  // One colour plane at byte 26 and 24 bits per pixel at byte 28.
  f[26] = 1, f[28] = 24;
  u32(34, size);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t c = colour(x, y);
      // Rows are stored bottom-up, so picture row y lands at file row h - 1 - y; y = 0 is the last
      // row in the data.
      uint8_t* p = f.data() + 54 + size_t(h - 1 - y) * stride + size_t(x) * 3;
      // Pixels are stored blue, green, red: the low byte of 0xRRGGBB is blue.
      p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16);
    }
  return f;
}

// The calls the headless Ui saw from the last one that is `from` on.
std::vector<std::string> calls_from(const HeadlessUi& ui, const std::string& from) {
  std::vector<std::string> all = ui.calls();
  // Searches backwards so the last matching call is found; it.base() points one past that element,
  // so std::prev gives the match itself. If `from` never occurs, the result is empty.
  auto it = std::find(all.rbegin(), all.rend(), from);
  return it == all.rend() ? std::vector<std::string>{} : std::vector<std::string>(std::prev(it.base()), all.end());
}

// Unlike calls_from, this looks through the whole call history, not just from a marker.
bool has_call(const HeadlessUi& ui, const std::string& call) {
  std::vector<std::string> all = ui.calls();
  return std::find(all.begin(), all.end(), call) != all.end();
}

}  // namespace

// A sub window given only a title gets a 128 by 128 logical size, is shown, and reports its title
// back through the query.
TEST(WindowSet, NewSubWindowIs128SquareShownAndQueryable) {
  headless_game g(listing("global int w = -1\nglobal int h = -1\nglobal int there = -1\nglobal string t = \"x\"",
                          "window window=2, title=\"Sub\"\n"
                          "window_query window=2, output=w, logical_width=1\n"
                          "window_query window=2, output=h, logical_height=1\n"
                          "window_query window=2, output=there, exists=1\n"
                          "window_query window=2, output=t, title=1"));
  ASSERT_EQ(g.start(), 0);
  g.run_ticks(2);
  EXPECT_TRUE(g.error_codes().empty());
  EXPECT_EQ(g.int_value("w"), 128);
  EXPECT_EQ(g.int_value("h"), 128);
  EXPECT_EQ(g.int_value("there"), 1);
  EXPECT_EQ(g.text_value("t"), "Sub");
  HeadlessUi& ui = g.backend().ui;
  EXPECT_TRUE(ui.window_visible(2));
  EXPECT_EQ(ui.window(2).width, 128);
  // Set to 1 once window 2 is made; the oversize test below expects -1 when creation is refused.
  EXPECT_EQ(window_states.created[2].load(), 1);
}

TEST(WindowSet, EveryStepInItsOrder) {
  headless_game g(listing("",
                          "window window=1, title=\"A\", width=200, height=100\n"
                          "window window=1, title=\"B\", alpha=300, visible=0, x=40, y=30, stacking=1, "
                          "maximise_allowed=1, minimise_allowed=0, close_mode=3, flash_count=3, flash_interval=250, "
                          "sizing_border=1, foreground=1, minimise=2"));
  ASSERT_EQ(g.start(), 0);
  g.run_ticks(2);
  EXPECT_TRUE(g.error_codes().empty());
  HeadlessUi& ui = g.backend().ui;
  // Starting at the last title call for window 1 skips the calls made by the first command, so
  // only the second command's steps are compared.
  std::vector<std::string> calls = calls_from(ui, "set_window_title 1");
  // No opacity: the alpha shows only on layered windows.
  const std::vector<std::string> want = {"set_window_title 1", "hide_window 1",     "move_window 1 40 30",
                                         "stacking 1 topmost", "flash 1 3 250",     "resizable 1 1",
                                         "raise_window 1",     "minimise_window 1", "hide_window 1"};
  // Only the first want.size() calls must match, in order; any calls after them are allowed.
  ASSERT_GE(calls.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + long(want.size())), want);
  window_state* w = game_window_record(1);
  EXPECT_EQ(w->title, "B");
  EXPECT_EQ(w->alpha, 256);  // stored as given (clamped) for the query
  EXPECT_EQ(w->close_mode.load(), 3);
  EXPECT_EQ(w->minimise_allowed, 0);
  // Still 200 from the first command, because the second gave no width.
  EXPECT_EQ(w->logical_width, 200);
}

// Each row runs in a fresh game and must raise exactly its one code; a second error would make the
// vectors differ.
TEST(WindowSet, ErrorCodes) {
  struct row {
    const char* body;
    int code;
  };
  const row rows[] = {
      {"window window=3, x=4", 101320},                // a new window needs a title
      {"window window=0, stacking=3", 101310},         // the main window cannot go behind itself
      {"window window=0, close_mode=3", 101310},       // the main window's close modes are 0..2
      {"window_hide window=0", 101330},                // window 0 cannot be hidden
      {"window_hide window=7", 101000},                // past the four windows
      {"window window=1, title=\"s\", layer=\"nothing/\"", 101250},
      {"window window=0, shape=\"nothing\"", 101250},
      {"window window=0, menu=\"nothing\"", 101250},
  };
  for (const row& r : rows) {
    headless_game g(listing("", r.body));
    ASSERT_EQ(g.start(), 0) << r.body;
    g.run_ticks(2);
    EXPECT_EQ(g.error_codes(), std::vector<int>{r.code}) << r.body;
  }
}

// Window 0 first shows the W0 group. The later missing path raises 101250 but leaves that
// attachment, and W0's record, in place.
TEST(WindowSet, AMissingLayerLeavesTheWindowShowingItsOwn) {
  headless_game g(listing("", "window window=0, layer=\":/W0/\"\nwindow window=0, layer=\"missing/\""));
  ASSERT_EQ(g.start(), 0);
  g.run_ticks(2);
  EXPECT_EQ(g.error_codes(), std::vector<int>{101250});
  object_node* w0 = find_object_by_path(object_trees[tree_layers].root, "W0", find_group);
  ASSERT_NE(w0, nullptr);
  EXPECT_EQ(layer_links.windows[0].attached_layer, w0);
  EXPECT_EQ(layer_record(w0)->shown_in_window, 1);
}

// ok.bmp is 8 by 3 and white only at x >= 2 on rows 0 and 1. many.bmp is 4000 by 1, with a
// coloured pixel at every even x, so it has 2000 runs separated by black.
TEST(WindowSet, ShapesFromALayerAndCarriesOnWhenAShapeCannotBeMade) {
  // Stripes of 2 pixels: 1000 runs per row fit; 2000 black-separated runs do not.
  headless_game g(listing("global int after = 0",
                          "layer path=\"ok\", file=\"cg/ok.bmp\", visible=0, priority=1\n"
                          "layer path=\"many\", file=\"cg/many.bmp\", visible=0, priority=2\n"
                          "window window=0, shape=\"ok\"\n"
                          "window window=0, shape=\"many\", title=\"still\"\n"
                          "after = 1"));
  g.add_resource("cg\\ok.bmp", bmp24(8, 3, [](int x, int y) { return (x < 2 || y == 2) ? 0u : 0xFFFFFFu; }), 1);
  g.add_resource("cg\\many.bmp", bmp24(4000, 1, [](int x, int) { return x % 2 ? 0u : 0x102030u; }), 1);
  ASSERT_EQ(g.start(), 0);
  g.run_ticks(2);
  // A shape that cannot be made is only logged, not raised as a script error; after = 1 shows the
  // body ran to its end.
  EXPECT_TRUE(g.error_codes().empty()) << (g.errors().empty() ? 0 : g.errors()[0].code);
  EXPECT_EQ(g.int_value("after"), 1);
  HeadlessUi& ui = g.backend().ui;
  // Rows 0 and 1 are one run each from x = 2; the black bottom row adds none.
  std::vector<ui_rect> shape = ui.window_shape(0);
  ASSERT_EQ(shape.size(), 2u);
  EXPECT_EQ(shape[0].x, 2);
  EXPECT_EQ(shape[0].width, 6);
  EXPECT_EQ(shape[1].y, 1);
  // The second shape failed: logged, the title step still ran, the shape stayed.
  EXPECT_EQ(ui.window_shape(0).size(), 2u);
  EXPECT_EQ(game_window_record(0)->title, "still");
  bool logged = false;
  for (const std::string& line : g.log_lines()) logged |= line.find("Window shape Error. [many]") != std::string::npos;
  EXPECT_TRUE(logged);
}

// Window 0 is 640 by 480, so a display width of 320 gives a height of 240 to keep 4:3. Window 1 is
// 100 by 50, so the clamped height of 1080 gives a width of 2160.
TEST(WindowSet, DisplayWidthFollowsTheAspectAndTheDesktop) {
  headless_game g(listing("", "window window=0, display_width=320\n"
                              "window window=1, title=\"s\", width=100, height=50\n"
                              "window window=1, display_height=5000"));
  ASSERT_EQ(g.start(), 0);
  g.run_ticks(2);
  HeadlessUi& ui = g.backend().ui;
  EXPECT_TRUE(has_call(ui, "resize 0 320x240"));
  // 5000 rows become the desktop's 1080; the width follows 2:1.
  EXPECT_TRUE(has_call(ui, "resize 1 2160x1080"));
}

TEST(WindowSet, ResizableAndFullScreenOfTheMainWindow) {
  headless_game g(listing("global int full = -1\nglobal int back = -1",
                          "window window=0, resizable=1\n"
                          "window window=0, fullscreen=1\n"
                          "window_query window=0, output=full, fullscreen=1\n"
                          "window window=0, fullscreen=0\n"
                          "window_query window=0, output=back, fullscreen=1"));
  // A kxcfg.dat of eight 4-byte entries, all 0xFF except entry 7 (bytes 28 to 31), which holds the
  // little-endian value 2.
  std::vector<uint8_t> cfg(4 * 8, 0xFF);
  cfg[7 * 4] = 2, cfg[7 * 4 + 1] = cfg[7 * 4 + 2] = cfg[7 * 4 + 3] = 0;  // stretch: the desktop's own size
  g.write_file("kxcfg.dat", cfg);
  ASSERT_EQ(g.start(), 0);
  // Three ticks let all five body lines run, so the fullscreen state can be queried both on and
  // off.
  g.run_ticks(3);
  EXPECT_TRUE(g.error_codes().empty());
  EXPECT_EQ(g.int_value("full"), 1);
  EXPECT_EQ(g.int_value("back"), 0);
  HeadlessUi& ui = g.backend().ui;
  EXPECT_TRUE(has_call(ui, "resizable 0 1"));
  // The best-mode search is on unless kxcfg.dat turns it off: the smallest
  // 16:9 mode holding 640 x 480, the game stretched over it.
  EXPECT_TRUE(has_call(ui, "enter_fullscreen 0 display 0 mode 1280x720x32"));
  EXPECT_TRUE(has_call(ui, "leave_fullscreen 0"));
  // After leaving full screen, the window and the frame buffer output are back at the game's 640
  // width.
  EXPECT_EQ(ui.window(0).width, 640);
  EXPECT_EQ(cpu_frame_buffer.output_width, 640);
  EXPECT_FALSE(ui.window_fullscreen(0));
  EXPECT_EQ(screen_state.resizable, 1);
}

// Window 3 was never made: each query writes the zero of its output's type and raises no error.
TEST(WindowQuery, AMissingWindowGivesZeroOfEveryType) {
  headless_game g(listing("global int i = 7\nglobal real r = 7.5\nglobal string s = \"x\"",
                          "window_query window=3, output=i, logical_width=1\n"
                          "window_query window=3, output=r, alpha=1\n"
                          "window_query window=3, output=s, title=1"));
  ASSERT_EQ(g.start(), 0);
  g.run_ticks(2);
  EXPECT_TRUE(g.error_codes().empty());
  EXPECT_EQ(g.int_value("i"), 0);
  EXPECT_EQ(g.real_value("r"), 0.0);
  EXPECT_EQ(g.text_value("s"), "");
}

TEST(WindowQuery, ValuesOfTheMainWindow) {
  struct row {
    const char* query;
    int64_t want;
  };
  const row rows[] = {{"exists", 1},       {"visible", 1},       {"logical_width", 640}, {"logical_height", 480},
                      {"client_width", 640}, {"client_height", 480}, {"monitor", 1},       {"fullscreen", 0},
                      {"maximised", 0},    {"minimised", 0},     {"left", 1940}};
  // Each query runs in its own game, so no row depends on the state another row left behind.
  for (const row& r : rows) {
    headless_game g(listing("config window_kind 1\nglobal int v = -1",
                            std::string("window window=0, x=1940, y=10\nwindow_query window=0, output=v, ") + r.query +
                                "=1"));
    // Two displays side by side: the window moved onto the second.
    g.prepare([](HeadlessPlatform& p) {
      headless_display a, b;
      parse_headless_display("1920x1080", a);
      parse_headless_display("1280x1024+1920+0", b);
      p.ui.set_displays({a, b});
    });
    ASSERT_EQ(g.start(), 0);
    g.run_ticks(2);
    EXPECT_TRUE(g.error_codes().empty()) << r.query;
    EXPECT_EQ(g.int_value("v"), r.want) << r.query;
  }
}

TEST(WindowQuery, NumbersIntoATextVariableAreRefused) {
  // A numeric query (exists) into a string output raises 101140.
  headless_game g(listing("global string s = \"x\"", "window_query window=0, output=s, exists=1"));
  ASSERT_EQ(g.start(), 0);
  g.run_ticks(2);
  EXPECT_EQ(g.error_codes(), std::vector<int>{101140});
}

// The query after the hide reads 0; the later set with visible=1 shows the window again.
TEST(WindowHide, HidesASubWindowThatASetShowsAgain) {
  headless_game g(listing("global int v = -1",
                          "window window=1, title=\"s\"\nwindow_hide window=1\n"
                          "window_query window=1, output=v, visible=1\n"
                          "window window=1, visible=1"));
  ASSERT_EQ(g.start(), 0);
  g.run_ticks(2);
  EXPECT_TRUE(g.error_codes().empty());
  EXPECT_EQ(g.int_value("v"), 0);
  EXPECT_TRUE(g.backend().ui.window_visible(1));
}

TEST(Quit, SetsTheRestartByteAndEndsTheRun) {
  struct row {
    const char* body;
    uint8_t restart;
  };
  // The restart byte keeps only the low byte of the value: 258 is 256 + 2, so it stores 2.
  for (const row& r : {row{"quit", 0}, row{"quit restart=1", 1}, row{"quit restart=258", 2}}) {
    headless_game g(listing("", r.body));
    ASSERT_EQ(g.start(), 0);
    g.run_ticks(3);
    EXPECT_TRUE(g.quitting()) << r.body;
    EXPECT_EQ(restart_flag.load(), r.restart) << r.body;
  }
}

TEST(WindowSet, ASubWindowShowsTheGroupItIsGiven) {
  // The sub-window's layer is the :/sub/ group, which holds a 32 by 16 picture of a single colour.
  headless_game g(listing("", "layer path=\":/sub/\", width=32, height=16, priority=1\n"
                              "layer path=\":/sub/pic\", file=\"cg/pic.bmp\", priority=1\n"
                              "wait 2\n"  // the group's own changes are long composited
                              "window window=1, title=\"s\", width=32, height=16, layer=\":/sub/\""));
  g.add_resource("cg\\pic.bmp", bmp24(32, 16, [](int, int) { return 0x40C040u; }), 1);
  ASSERT_EQ(g.start(), 0);
  // Four ticks cover the wait 2 in the body and the window command after it.
  g.run_ticks(4);
  EXPECT_TRUE(g.error_codes().empty());
  headless_frame f = g.backend().ui.frame(1);
  ASSERT_EQ(f.width, 32);
  ASSERT_EQ(f.height, 16);
  // Reads the pixel at x 16, y 8: (8 * 32 + 16) * 4 = 1088 bytes in. BGRA order puts 0x40C040 as
  // blue 0x40, green 0xC0, red 0x40.
  const uint8_t* p = f.bgra.data() + (8 * 32 + 16) * 4;
  EXPECT_EQ(p[0], 0x40);
  EXPECT_EQ(p[1], 0xC0);
  EXPECT_EQ(p[2], 0x40);
}

// Command 92's maximise toggle goes through the window procedure as the title
// button does: a fixed-size main window gets its sizing border before it
// maximises, the border goes again 20 ticks after the restore, and a window
// that may not maximise stays as it is.
TEST(WindowSet, MaximiseToggleAddsTheBorderFirstAndTakesItOffAfterTheRestore) {
  // The first six ticks run the maximise, the query and the second toggle (the restore), then
  // reach wait 60. The final two commands run only after that wait.
  headless_game g(listing("global int m1 = -1",
                          "window window=0, maximise=1\nwait 3\n"
                          "window_query window=0, output=m1, maximised=1\n"
                          "window window=0, maximise=1\nwait 60\n"
                          "window window=0, maximise_allowed=0\nwindow window=0, maximise=1"));
  ASSERT_EQ(g.start(), 0);
  g.run_ticks(6);
  EXPECT_TRUE(g.error_codes().empty());
  EXPECT_EQ(g.int_value("m1"), 1);
  HeadlessUi& ui = g.backend().ui;
  // The maximise must come after the border is added, so it is looked for only from the last
  // "resizable 0 1" call on.
  const std::vector<std::string> maximise = calls_from(ui, "resizable 0 1");
  EXPECT_TRUE(std::find(maximise.begin(), maximise.end(), "maximise_window 0") != maximise.end());
  EXPECT_TRUE(has_call(ui, "restore_window 0"));

  // The window manager reports the window back at its old size.
  ui_event restored;
  restored.message = msg_size;
  restored.x = 640, restored.y = 480;
  ui.post_event(restored);
  // Ten ticks after the size event is not yet past the 20-tick countdown; the extra 15 ticks go
  // past it.
  g.run_ticks(10);
  EXPECT_EQ(screen_state.maximised, 0);
  EXPECT_FALSE(has_call(ui, "resizable 0 0"));  // not before the countdown ends
  g.run_ticks(15);
  EXPECT_TRUE(has_call(ui, "resizable 0 0"));

  // Maximise not allowed: the toggle changes nothing.
  g.run_ticks(60);
  const std::vector<std::string> after = calls_from(ui, "resizable 0 0");
  EXPECT_TRUE(std::find(after.begin(), after.end(), "maximise_window 0") == after.end());
  EXPECT_TRUE(std::find(after.begin(), after.end(), "resizable 0 1") == after.end());
  EXPECT_FALSE(ui.window_maximised(0));
}

// A sub window is made with a picture of its size: past 8192 either way the
// size box and 100010, and no window.
TEST(WindowSet, SubWindowPastTheLargestPictureIsRefusedWithTheSizeBox) {
  struct row {
    int width, height;
    bool made;
  };
  // 8192 is the largest size accepted on either side: 8193 high is refused, while 8192 by 16 is
  // made.
  for (const row& r : {row{9000, 9000, false}, row{9000, 100, false}, row{100, 8193, false}, row{8192, 16, true}}) {
    const std::string size = std::to_string(r.width) + ", height=" + std::to_string(r.height);
    headless_game g(listing("global int there = -1",
                            "window window=1, title=\"Big\", width=" + size +
                                "\nwindow_query window=1, output=there, exists=1"));
    ASSERT_EQ(g.start(), 0);
    g.run_ticks(2);
    HeadlessUi& ui = g.backend().ui;
    EXPECT_EQ(ui.window_exists(1), r.made) << size;
    if (r.made) {
      EXPECT_TRUE(g.error_codes().empty()) << size;
      continue;
    }
    EXPECT_EQ(g.error_codes(), std::vector<int>{100010}) << size;
    // A refused window stays marked -1, and window_exists also reports it missing.
    EXPECT_EQ(window_states.created[1].load(), -1) << size;
    const auto boxes = ui.boxes();
    ASSERT_FALSE(boxes.empty());
    // The box is stored in Shift-JIS and compared as UTF-8. The message ends with the requested
    // width and height, as X= and Y=.
    EXPECT_EQ(sjis_to_utf8(boxes[0].text), "ＣＧサイズが大きすぎます。X=" + std::to_string(r.width) +
                                               ", Y=" + std::to_string(r.height))
        << size;
  }
}

// Maximised, minimised, then restored by command 92: the restore ends the
// maximised state, for the window and for the query.
TEST(WindowSet, RestoreAfterMaximiseAndMinimiseClearsMaximised) {
  // The query after the maximise reads 1. After the minimise and the restore, both maximised and
  // minimised read 0, and the headless window is no longer maximised.
  headless_game g(listing("global int m1 = -1\nglobal int m2 = -1\nglobal int small = -1",
                          "window window=0, maximise=1\nwait 3\n"
                          "window_query window=0, output=m1, maximised=1\n"
                          "window window=0, minimise=1\nwait 3\n"
                          "window window=0, minimise=0\nwait 3\n"
                          "window_query window=0, output=m2, maximised=1\n"
                          "window_query window=0, output=small, minimised=1"));
  ASSERT_EQ(g.start(), 0);
  g.run_ticks(12);
  EXPECT_TRUE(g.error_codes().empty());
  EXPECT_EQ(g.int_value("m1"), 1);
  EXPECT_EQ(g.int_value("m2"), 0);
  EXPECT_EQ(g.int_value("small"), 0);
  EXPECT_FALSE(g.backend().ui.window_maximised(0));
}

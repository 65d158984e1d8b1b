// kxtool run --input: a user's clicks, presses and keys played from a file
// through the headless window's own input path, so a game can be played to
// its end without a display; bad lines are refused before the run.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "image/decode_png.h"
#include "support/temp_folder.h"

namespace {

// kxtool with standard output and error kept; the exit status.
int kxtool(const std::string& arguments, std::string& out, const temp_folder& scratch) {
  const std::string log = scratch.path() + "/kxtool-output.txt";
  const std::string command = "'" + std::string(ZARVIK_BINARY_DIR) + "/kxtool' " + arguments + " >'" + log + "' 2>&1";
  const int status = std::system(command.c_str());
  out.clear();
  if (FILE* f = std::fopen(log.c_str(), "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
    std::fclose(f);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The page-turning game of the Xvfb check: its title names the pages turned,
// so every set_window_title call after the first is one page.
struct paging_game {
  temp_folder dir;
  std::string pack;
  paging_game(const std::string& globals = "", const std::string& extra_start = "") {
    std::string listing;
    if (FILE* f = std::fopen(ZARVIK_SOURCE_DIR "/tests/xvfb/instant_input.txt", "rb")) {
      for (int c; (c = std::fgetc(f)) != EOF;) listing += static_cast<char>(c);
      std::fclose(f);
    }
    const std::string start = "frame_rate fps=60\n";
    listing.replace(listing.find(start), start.size(), start + extra_start);
    const std::string script = "script main.txt\n";
    listing.replace(listing.find(script), script.size(), globals + script);
    // A plain background instead of the picture the Xvfb script draws.
    const std::string bg = "file=\"cg/bg.bmp\"";
    listing.replace(listing.find(bg), bg.size(), "file=\"\", width=320, height=240");
    dir.write("main.txt", listing);
    pack = dir.path() + "/game/game.kpf";
    std::string out;
    EXPECT_EQ(kxtool("asm '" + dir.path() + "/main.txt' '" + pack + "'", out, dir), 0) << out;
  }
  // Pages turned by an input file over 60 frames; -1 when the run fails.
  int pages(const std::string& input, std::string* printed = nullptr) {
    dir.write("input.txt", input);
    std::string out;
    const int status = kxtool("run '" + pack + "' --frames 60 --every 60 --out '" + dir.path() + "/out' --calls '" +
                                  dir.path() + "/calls.txt' --input '" + dir.path() + "/input.txt'",
                              out, dir);
    if (printed) *printed = out;
    if (status != 0) return -1;
    std::string calls;
    if (FILE* f = std::fopen((dir.path() + "/calls.txt").c_str(), "rb")) {
      for (int c; (c = std::fgetc(f)) != EOF;) calls += static_cast<char>(c);
      std::fclose(f);
    }
    return static_cast<int>(count_of(calls, "set_window_title 0")) - 1;
  }
};

}  // namespace

// Each kind of event reaches the game as the real window's would: the
// message window turns on a left click or Return (tapped, held or clicked
// within one frame), not on other buttons, keys or the wheel, nor outside.
TEST(KxtoolInput, EventsReachTheGameThroughTheWindowsInputPath) {
  paging_game game;
  const struct {
    const char* input;
    int pages;
  } cases[] = {
      {"10 click 100 60\n", 1},
      {"10 click 100 60 left   # the default button, said\n", 1},
      {"10 click 100 60 right\n10 click 100 60 middle\n", 0},
      {"10 key Return\n", 1},
      {"10 key return\n", 1},  // SDL's names in any case
      {"10 keydown Return\n40 keyup Return\n", 1},
      {"10 press left 5 5\n30 release left 5 5\n", 1},
      {"10 move 50 50\n20 wheel 1\n30 wheel -2\n40 key space\n", 0},
      {"10 click 400 60\n", 0},  // outside the 320 x 240 client
      {"10 click 100 60\n25 click 100 60\n40 key Return\n", 3},
      {"40 key Return\n\n# out of order\n10 click 1 1\n", 2},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(game.pages(c.input), c.pages);
  }
}

// A bad line stops kxtool before the run with the file, the line number and
// what is wrong; no frame is written.
TEST(KxtoolInput, BadLinesAreRefusedWithTheirLineBeforeTheRun) {
  paging_game game;
  const struct {
    const char* input;
    const char* said;
  } cases[] = {
      {"0 click 1 1\n", ":1: '0' is not a frame number"},
      {"# fine\n\nx click 1 1\n", ":3: 'x' is not a frame number"},
      {"5\n", ":1: an event must follow the frame"},
      {"5 tap 1 1\n", ":1: 'tap' is not an event"},
      {"5 click 1\n", ":1: click takes X Y"},
      {"5 click 1 y\n", ":1: '1 y' is not a point"},
      {"5 click 1 2 centre\n", ":1: 'centre' is not a button"},
      {"5 press 1 2\n", ":1: press takes BUTTON X Y"},
      {"5 release up 1 2\n", ":1: 'up' is not a button"},
      {"5 move 99999 0\n", ":1: '99999 0' is not a point"},
      {"5 wheel 0\n", ":1: '0' is not a wheel step"},
      {"5 wheel\n", ":1: wheel takes N"},
      {"5 key\n", ":1: key takes a key NAME"},
      {"5 keydown NoSuchKey\n", ":1: 'NoSuchKey' is not a key name"},
      {"5 click 1 1 left extra\n", ":1: click takes X Y"},
      {"5 answer 4\n", ":1: answer takes the button K"},
      {"5 answer\n", ":1: answer takes the button K"},
      {"5 answer 1 2\n", ":1: answer takes the button K"},
      {"5 type\n", ":1: type takes the TEXT"},
      {"5 type   # only a comment\n", ":1: type takes the TEXT"},
      {"5 menu\n", ":1: menu takes CAPTION/CAPTION"},
      {"5 menu File//Open\n", ":1: menu takes CAPTION/CAPTION"},
      {"5 menu File/\n", ":1: menu takes CAPTION/CAPTION"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::string printed;
    std::filesystem::remove_all(game.dir.path() + "/out");
    EXPECT_EQ(game.pages(c.input, &printed), -1);
    EXPECT_NE(printed.find(game.dir.path() + "/input.txt" + c.said), std::string::npos) << printed;
    EXPECT_FALSE(std::filesystem::exists(game.dir.path() + "/out/frame_00060.png"));
  }
  std::string printed;
  std::string out;
  EXPECT_EQ(kxtool("run '" + game.pack + "' --frames 5 --out '" + game.dir.path() + "/out' --input /nonexistent/input.txt",
                   out, game.dir),
            2);
}

// The script's own message boxes are printed, one line each, with the answer
// they took (headless: the first button).
TEST(KxtoolInput, ScriptMessageBoxesArePrintedWithTheirAnswer) {
  paging_game game(
      "global int answer = 0\n",
      "message_box caption=\"Q\", text=\"Go on?\", yes_no=1, result=answer\n"
      "message_box caption=\"Note\", text=\"two\\nlines\"\n"
      // The answer reaches the script (Yes is 1): otherwise the game ends.
      "if answer != 1\n  quit\nend\n");
  std::string printed;
  EXPECT_EQ(game.pages("10 click 100 60\n", &printed), 1);
  EXPECT_EQ(count_of(printed, "script message box"), 2u) << printed;
  EXPECT_NE(printed.find("kxtool run: script message box [Q]: Go on? -> Yes\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("kxtool run: script message box [Note]: two\\nlines -> OK\n"), std::string::npos) << printed;
}

namespace {

// The white text of the demo's message window (both lines) in a frame: one
// flag per pixel. The box darkens what lies under it, so only text is white.
std::vector<uint8_t> message_text(const std::string& png_path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(png_path.c_str(), "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  picture_buffer p;
  std::vector<uint8_t> mask;
  if (bytes.empty() || decode_png(bytes.data(), bytes.size(), png_path, p) != 0) return mask;
  if (p.width == 640 && p.height == 480) {
    for (int y = 305; y < 352; ++y)
      for (int x = 50; x < 590; ++x) {
        const uint8_t* q = p.pixels + (static_cast<size_t>(y) * p.width + x) * 4;
        mask.push_back(q[0] > 230 && q[1] > 230 && q[2] > 230);
      }
  }
  free_picture_buffer(p);
  return mask;
}

// Pixels that differ between two masks, as a share of the text in both.
double text_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t differ = 0, text = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    differ += a[i] != b[i];
    text += a[i] || b[i];
  }
  return text ? static_cast<double>(differ) / static_cast<double>(text) : 1.0;
}

}  // namespace

// The demo ships the input that plays it: its pages turn on the clicks, the
// Return tap and the held click of demo/demo-input.txt and go round (page 1
// after page 3), it saves and loads at ten seconds, and the run ends cleanly.
// Without the input the first page stays.
TEST(KxtoolInput, TheDemoPlaysThroughWithItsInputFile) {
  const std::string built = std::string(ZARVIK_BINARY_DIR) + "/demo/demo.kpf";
  if (!std::filesystem::exists(built)) GTEST_SKIP() << "the demo pack is not built";
  // The pack alone: no opening movie, so the pages start at once.
  temp_folder game;
  std::filesystem::copy_file(built, game.path() + "/demo.kpf");
  std::string printed;
  ASSERT_EQ(kxtool("run '" + game.path() + "/demo.kpf' --frames 660 --every 10 --out '" + game.path() +
                       "/out' --input '" ZARVIK_SOURCE_DIR "/demo/demo-input.txt'",
                   printed, game),
            0)
      << printed;
  EXPECT_EQ(printed.find("error"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("closed"), std::string::npos) << printed;
  EXPECT_TRUE(std::filesystem::exists(game.path() + "/save/demo.sd"));
  auto page = [&](int frame) {
    char name[32];
    std::snprintf(name, sizeof name, "/out/frame_%05d.png", frame);
    return message_text(game.path() + name);
  };
  // Each page fully typed, just before the next input.
  const std::vector<uint8_t> one = page(110), two = page(230), three = page(350), one_again = page(470),
                             two_again = page(590);
  ASSERT_FALSE(one.empty());
  for (const auto* p : {&two, &three, &one_again, &two_again}) ASSERT_EQ(p->size(), one.size());
  EXPECT_GT(text_difference(one, two), 0.5);
  EXPECT_GT(text_difference(two, three), 0.5);
  EXPECT_GT(text_difference(three, one), 0.5);
  EXPECT_LT(text_difference(one, one_again), 0.05);
  EXPECT_LT(text_difference(two, two_again), 0.05);

  temp_folder still;
  std::filesystem::copy_file(built, still.path() + "/demo.kpf");
  ASSERT_EQ(kxtool("run '" + still.path() + "/demo.kpf' --frames 230 --every 10 --out '" + still.path() + "/out'",
                   printed, still),
            0);
  EXPECT_LT(text_difference(message_text(still.path() + "/out/frame_00110.png"),
                            message_text(still.path() + "/out/frame_00230.png")),
            0.05);
}

// Clicks and Space taps in consecutive frames each count: the press counts of
// the left button (@272) and Space (@287), which the game writes each frame,
// reach the number of taps, spaced or not.
TEST(KxtoolInput, TapsInConsecutiveFramesAllCount) {
  temp_folder dir;
  dir.write("main.txt", "config size 320 240\nconfig window_kind 1\nscript main.txt\n*SYSTEM_START\n"
                        "frame_rate fps=60\n*loop\n"
                        "system_call function=15, text1=\"counts.txt\", text2=str(@272) + \" \" + str(@287)\n"
                        "wait 1\ngoto loop\n");
  std::string out;
  ASSERT_EQ(kxtool("asm '" + dir.path() + "/main.txt' '" + dir.path() + "/game/game.kpf'", out, dir), 0) << out;
  const struct {
    std::vector<int> frames;
    const char* counts;
  } cases[] = {
      {{5, 6, 7, 8}, "4 4"},
      {{5, 7, 9, 11}, "4 4"},
      {{5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, "10 10"},
      {{5}, "1 1"},
  };
  for (const auto& c : cases) {
    std::string input;
    for (int f : c.frames) input += std::to_string(f) + " click 100 60\n" + std::to_string(f) + " key space\n";
    SCOPED_TRACE(input);
    dir.write("input.txt", input);
    std::filesystem::remove(dir.path() + "/game/counts.txt");
    ASSERT_EQ(kxtool("run '" + dir.path() + "/game/game.kpf' --frames 60 --every 60 --out '" + dir.path() +
                         "/out' --input '" + dir.path() + "/input.txt'",
                     out, dir),
              0)
        << out;
    std::string counts;
    if (FILE* f = std::fopen((dir.path() + "/game/counts.txt").c_str(), "rb")) {
      for (int ch; (ch = std::fgetc(f)) != EOF;) counts += static_cast<char>(ch);
      std::fclose(f);
    }
    EXPECT_EQ(counts, std::string(c.counts) + "\r\n");
  }
}

namespace {

// A game with a Yes/No/Cancel box, an input box and a menu bar (a top item
// and a menu two levels deep); it ends by showing what it recorded in a box
// of its own, which kxtool run prints.
const char* const boxes_and_menus_game =
    "global int answer = 0\n"
    "global string name = \"\"\n"
    "global int chosen = 0\n"
    "*SYSTEM_START\n"
    "menu_item path=\"bar/\", caption=\"bar\", position=1\n"
    "menu_item path=\"bar/Go\", caption=\"Go\", position=1, id=7\n"
    "menu_item path=\"bar/File/\", caption=\"File\", position=2\n"
    "menu_item path=\"bar/File/Open\", caption=\"Open\", position=1, id=21\n"
    "menu_item path=\"bar/File/Recent/\", caption=\"Recent\", position=2\n"
    "menu_item path=\"bar/File/Recent/First\", caption=\"First\", position=1, id=31\n"
    "menu_item path=\"bar/File/Greyed\", caption=\"Greyed\", position=3, id=41, enabled=0\n"
    "window window=0, menu=\"bar/\"\n"
    "message_box caption=\"Q\", text=\"Save?\", yes_no_cancel=1, result=answer\n"
    "message_box caption=\"Name\", text=\"Your name?\", input=1, text_output=name\n"
    "@122 = 0\n"
    "*wait_menu\n"
    "wait 1\n"
    "if @122 == 0\n"
    "  goto wait_menu\n"
    "end\n"
    "chosen = @122\n"
    "message_box caption=\"R\", text=str(answer) + \",\" + name + \",\" + str(chosen)\n"
    "quit\n";

}  // namespace

// Boxes and menus are reached by what they show: answer K presses button K,
// type fills the input box, menu walks the bar's captions. A box with no
// line for it takes its first button; a line that finds nothing is said.
TEST(KxtoolInput, AnswersTypedTextAndMenuPathsReachTheGame) {
  temp_folder dir;
  dir.write("main.txt", boxes_and_menus_game);
  const std::string pack = dir.path() + "/game/game.kpf";
  std::string out;
  ASSERT_EQ(kxtool("asm '" + dir.path() + "/main.txt' '" + pack + "'", out, dir), 0) << out;
  const struct {
    const char* input;
    int status;
    const char* recorded;  // the last box's text: answer, name, menu id
    const char* said;      // a line the run prints, or ""
  } cases[] = {
      {"5 answer 3\n5 type Mia\n10 menu Go\n", 0, "3,Mia,7", "[Q]: Save? -> Cancel"},
      // The box holds the game: its lines are taken whatever their frame.
      {"40 answer 2\n40 type  Ann Lee \n40 answer 1\n50 menu File/Recent/First\n", 0, "2,Ann Lee,31",
       "[Name]: Your name? -> Ann Lee"},
      {"5 answer 1\n5 type Zed\n5 key Return\n10 menu File / Open\n", 0, "1,Zed,21", "[Q]: Save? -> Yes"},
      // No line for the boxes: the first button and OK with no text.
      {"10 menu Go\n", 0, "1,,7", "[Q]: Save? -> Yes"},
      // A line that is not for the box leaves it to its first button.
      {"1 move 5 5\n2 click 5 5\n10 menu Go\n", 0, "1,,7", "[Q]: Save? -> Yes"},
      {"5 menu Nope\n10 menu Go\n", 1, "1,,7", "frame 5: menu Nope: the menu bar has no item \"Nope\""},
      {"5 menu File/Nope\n10 menu Go\n", 1, "1,,7", "frame 5: menu File/Nope: the open menu has no item \"Nope\""},
      {"5 menu File/Greyed\n10 menu Go\n", 1, "1,,7", "the open menu has no item \"Greyed\""},
      {"5 menu File/Recent\n10 menu Go\n", 1, "1,,7", "no item to choose \"Recent\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    dir.write("input.txt", c.input);
    const int status = kxtool("run '" + pack + "' --frames 80 --every 80 --out '" + dir.path() + "/out' --input '" +
                                  dir.path() + "/input.txt'",
                              out, dir);
    EXPECT_EQ(status, c.status) << out;
    EXPECT_NE(out.find(std::string("script message box [R]: ") + c.recorded + " -> OK"), std::string::npos) << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
  }
}

// A Yes/No box answered with a button it lacks takes its first and says so;
// quit restart=1 says that the game asked to start again.
TEST(KxtoolInput, AMissingButtonAndARestartAreSaid) {
  temp_folder dir;
  dir.write("main.txt",
            "global int answer = 0\n*SYSTEM_START\n"
            "message_box caption=\"Q\", text=\"Again?\", yes_no=1, result=answer\n"
            "message_box caption=\"R\", text=str(answer)\n"
            "quit restart=1\n");
  const std::string pack = dir.path() + "/game/game.kpf";
  std::string out;
  ASSERT_EQ(kxtool("asm '" + dir.path() + "/main.txt' '" + pack + "'", out, dir), 0) << out;
  dir.write("input.txt", "1 answer 3\n");
  EXPECT_EQ(kxtool("run '" + pack + "' --frames 20 --every 20 --out '" + dir.path() + "/out' --input '" + dir.path() +
                       "/input.txt'",
                   out, dir),
            1);
  EXPECT_NE(out.find("answer 3: the message box has no button 3; it took its first"), std::string::npos) << out;
  EXPECT_NE(out.find("[R]: 1 -> OK"), std::string::npos) << out;
  EXPECT_NE(out.find("kxtool run: the game asked to start again (quit restart=1)"), std::string::npos) << out;
  // Without the restart the line is not there.
  dir.write("main.txt", "*SYSTEM_START\nquit\n");
  ASSERT_EQ(kxtool("asm '" + dir.path() + "/main.txt' '" + pack + "'", out, dir), 0) << out;
  EXPECT_EQ(kxtool("run '" + pack + "' --frames 20 --every 20 --out '" + dir.path() + "/out'", out, dir), 0);
  EXPECT_NE(out.find("the game closed at frame"), std::string::npos) << out;
  EXPECT_EQ(out.find("start again"), std::string::npos) << out;
}

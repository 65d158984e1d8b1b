// What an author is told about a game's files and mistakes, through whole
// games on the headless backend: a missing picture, sound or movie is warned
// about once with the script's line (and stays no error), a damaged file is
// named with the line that loads it, and script mistakes are said as what
// they are, once, at their line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/asset_warnings.h"
#include "platform/text_encoding.h"
#include "support/bmp_file.h"
#include "support/headless_game.h"

namespace {

std::vector<std::string> warning_lines;
void collect_warning(const std::string& line) { warning_lines.push_back(line); }

const char* const idle = "*idle\nwait 1\ngoto idle\n";

std::string all_error_text(const headless_game& g) {
  std::string out;
  for (const headless_game_error& e : g.errors()) out += e.text_utf8 + "\n--\n";
  return out;
}

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

TEST(AssetReports, MissingFilesWarnOncePerFileWithTheScriptLine) {
  warning_lines.clear();
  asset_warning_listener = collect_warning;
  headless_game game(std::string("script main.txt\n*SYSTEM_START\n") +
                     "layer path=\"bg\", file=\"cg/bg.png\", priority=1\n"         // 3
                     "sound name=\"s\", file=\"sound/rain.ogg\", play=1\n"        // 4
                     "movie_play file=\"movie/op.mpg\", play=1\n"                 // 5
                     "layer path=\"here\", file=\"cg/here.bmp\", priority=2\n"   // 6: there
                     "layer path=\"far\", file=\"cg/雨.png\", priority=3\n"       // 7
                     "*again\n"
                     "layer path=\"bg\", file=\"cg/bg.png\"\n"  // 9: the same file every frame
                     "wait 1\ngoto again\n");
  game.write_file("cg/here.bmp", bmp24(4, 4, [](int, int) { return 0x336699u; }));
  ASSERT_EQ(game.start(), 0);
  game.run_ticks(5);
  asset_warning_listener = nullptr;
  const std::vector<std::string> expected = {
      "main.txt:3: warning: picture \"cg/bg.png\" not found",
      "main.txt:4: warning: sound \"sound/rain.ogg\" not found",
      "main.txt:5: warning: movie \"movie/op.mpg\" not found",
      "main.txt:7: warning: picture \"cg/雨.png\" not found",
  };
  EXPECT_EQ(warning_lines, expected);
  // Still no error: the game runs on with a transparent dot for the picture.
  EXPECT_TRUE(game.errors().empty()) << all_error_text(game);
  EXPECT_FALSE(game.quitting());
}

// Damaged files: the report names the file and the script line that loads
// it, and ends the run.
TEST(AssetReports, DamagedFilesAreNamedAtTheLineThatLoadsThem) {
  std::vector<uint8_t> bmp_cut = bmp24(8, 8, [](int, int) { return 0u; });
  bmp_cut.resize(80);
  const struct {
    const char* name;
    const char* file;
    std::vector<uint8_t> bytes;
    const char* statement;
    int code;  // 0: the sound thread's box
    const char* said;
  } cases[] = {
      {"PNG", "cg/bad.png", bytes_of(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDRbroken", 22)),
       "layer path=\"p\", file=\"cg/bad.png\", priority=1", 100200, "[cg\\bad.png]: the PNG file could not be decoded"},
      {"JPEG", "cg/bad.jpg", bytes_of("\xFF\xD8\xFF\xE0 not really"), "layer path=\"p\", file=\"cg/bad.jpg\", priority=1",
       100210, "[cg\\bad.jpg]: the JPEG file could not be decoded"},
      {"GIF", "cg/bad.gif", bytes_of(std::string("GIF89a\x04\0\x04\0\0\0\0\x99", 14)), "layer path=\"p\", file=\"cg/bad.gif\", priority=1", 100215,
       "[cg\\bad.gif]: the GIF file could not be decoded"},
      {"BMP cut short", "cg/bad.bmp", bmp_cut, "layer path=\"p\", file=\"cg/bad.bmp\", priority=1", 100080,
       "[cg\\bad.bmp]: the BMP pixel data lies outside the file."},
      // Found under its own name but no sound: neither "not found" nor a
      // decoding failure.
      {"a PNG given as a sound", "cg/title.png", bytes_of(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)),
       "sound name=\"s\", file=\"cg/title.png\", play=1", 100030,
       "[sound] [cg\\title.png] is not of a type this command reads."},
      {"Ogg", "sound/bad.ogg", std::vector<uint8_t>(300, 0x41), "sound name=\"s\", file=\"sound/bad.ogg\", play=1", 0,
       "エラー番号：1030\n\nmain.txt 4 行目\n[sound\\bad.ogg]\noggファイルとして正しく認識できませんでした。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    headless_game game(std::string("script main.txt\n*SYSTEM_START\nwait 1\n") + c.statement + "\n" + idle);
    game.write_file(c.file, c.bytes);
    ASSERT_EQ(game.start(), 0);
    game.run_ticks(20);
    EXPECT_TRUE(game.quitting());
    if (c.code == 0) {
      EXPECT_TRUE(game.errors().empty()) << all_error_text(game);
      const auto boxes = game.backend().ui.boxes();
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(sjis_to_utf8(boxes[0].text), c.said);
      continue;
    }
    ASSERT_EQ(game.error_codes(), std::vector<int>{c.code}) << all_error_text(game);
    const std::string& text = game.errors()[0].text_utf8;
    EXPECT_EQ(text.rfind("[対象ファイル]\nmain.txt\n\n[場所]\n4 行目\n", 0), 0u) << text;
    EXPECT_NE(text.find(c.said), std::string::npos) << text;
  }
}

// Mistakes once reported as something else, twice, or not at all: each is
// one report, at its line, saying what is wrong, and the run ends.
TEST(AssetReports, ScriptMistakesAreSaidOnceAtTheirLine) {
  const struct {
    const char* name;
    const char* body;  // after "*SYSTEM_START" (line 3), from line 4
    int code;
    int line;
    const char* said;
  } cases[] = {
      {"a script that runs off its end", "wait 1\nx = 1\n", 108300, 5,
       "[main.txt]: the script ran past its last line (5) and has nothing more to run."},
      {"a menu item under a missing group", "menu_item path=\"choice/hill\", caption=\"Hill\", position=1\n", 100230, 4,
       "The group [choice] does not exist."},
      {"a new menu group without its position", "menu_item path=\"choice/\", caption=\"Choice\"\n", 100240, 4,
       "[menu_item] a new menu group needs a position."},
      {"a new menu item without its position",
       "menu_item path=\"choice/\", caption=\"C\", position=1\nmenu_item path=\"choice/hill\", caption=\"Hill\"\n", 100240,
       5, "[menu_item] a new menu item needs a position."},
      {"a popup of a group path without its '/'",
       "menu_item path=\"choice/\", caption=\"C\", position=1\nmenu_item path=\"choice/hill\", caption=\"Hill\", "
       "position=1\npopup_menu path=\"choice\", show=1\n",
       100270, 6, "[popup_menu] [choice] is not a menu group: give the path of an existing group, ending in \"/\""},
      // A missing last name shows nothing; a missing group on the way is the
      // lookup's error, as in every menu command.
      {"a popup through a group that does not exist", "popup_menu path=\"nowhere/deeper/\", show=1\n", 100230, 4,
       "The group [nowhere] does not exist."},
      {"a picture file as a mask path", "layer path=\"p\", file=\"\", priority=1, mask_path=\"cg/rule.png\"\n", 100235, 4,
       "[layer] mask_path = [cg/rule.png]: the group [cg] does not exist. mask_path takes a layer path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    headless_game game(std::string("global int x = 0\nscript main.txt\n*SYSTEM_START\n") + c.body);
    ASSERT_EQ(game.start(), 0);
    game.run_ticks(5);
    EXPECT_TRUE(game.quitting());
    ASSERT_EQ(game.error_codes(), std::vector<int>{c.code}) << all_error_text(game);
    const std::string& text = game.errors()[0].text_utf8;
    EXPECT_NE(text.find("[場所]\n" + std::to_string(c.line) + " 行目\n"), std::string::npos) << text;
    EXPECT_NE(text.find(c.said), std::string::npos) << text;
  }
}

// Only a name that ends like a picture file is refused at the layer command:
// a mask layer whose group the script makes afterwards is taken as before.
TEST(AssetReports, AMaskLayerMadeLaterIsNoMistake) {
  headless_game game(
      "script main.txt\n*SYSTEM_START\n"
      "layer path=\"p\", file=\"\", priority=1, mask_path=\"rule/wipe\"\n"
      "layer path=\"rule/\", width=16, height=16, priority=2\n"
      "layer path=\"rule/wipe\", file=\"\", priority=1, visible=0\n"
      "*idle\nwait 1\ngoto idle\n");
  ASSERT_EQ(game.start(), 0);
  game.run_ticks(5);
  EXPECT_FALSE(game.quitting());
  EXPECT_TRUE(game.error_codes().empty()) << all_error_text(game);
}

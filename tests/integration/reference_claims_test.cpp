// What the command reference says a command does, checked against whole games
// on the headless backend: the points where the reference and the player once
// disagreed (monochrome, groups missing on the way, popups of menus not made
// yet, spaces in paths, read-backs, the second run of the tasks in a frame).
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "format/command_reference.h"
#include "graphics/message_window.h"
#include "platform/text_encoding.h"
#include "support/headless_game.h"
#include "system/menus.h"

namespace {

const char* const idle = "*idle\nwait 1\ngoto idle\n";

// A game whose SYSTEM task runs `body` from line 6 and then idles.
std::string game_listing(const std::string& body) {
  return "global int x = 0\nglobal int y = 0\nglobal string s = \"\"\nscript main.txt\n*SYSTEM_START\n" + body +
         idle;
}

std::string all_error_text(const headless_game& g) {
  std::string out;
  for (const headless_game_error& e : g.errors()) out += e.text_utf8 + "\n--\n";
  return out;
}

}  // namespace

// 0 greys, 128 keeps, above 128 moves away from grey in one proportion for
// all three channels; (R, G, B) = (150, 100, 50) has grey 100.
TEST(ReferenceClaims, MonochromeGreysAtZeroKeepsAt128AndSaturatesAbove) {
  const struct {
    int value;
    int64_t colour;  // 0xRRGGBB after the call
  } cases[] = {{0, 0x646464}, {64, 0x7D644B}, {128, 0x966432}, {192, 0xAF6419}, {256, 0xC86400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    headless_game game(game_listing("layer path=\"p\", file=\"\", priority=1\n"
                                    "cg path=\"p\", fill_colour=1, value=0x966432\n"
                                    "cg path=\"p\", monochrome=1, value=" +
                                    std::to_string(c.value) +
                                    "\n"
                                    "layer_info path=\"p\", colour_at=1, px=0, py=0, output=x\n"));
    ASSERT_EQ(game.start(), 0);
    game.run_ticks(2);
    EXPECT_TRUE(game.error_codes().empty()) << all_error_text(game);
    EXPECT_EQ(game.int_value("x"), c.colour) << std::hex << game.int_value("x");
  }
}

// A group missing on the way to the name is error 100230 in every lookup;
// a missing last name answers 0 (or does nothing) and the script goes on.
TEST(ReferenceClaims, AGroupMissingOnTheWayIsAnErrorAMissingNameIsNot) {
  const char* const statements[] = {
      "layer_info path=\"%s\", exists=1, output=x",  "layer_delete path=\"%s\"",
      "sound_query name=\"%s\", playing=1, output=x", "menu_get path=\"%s\", exists=1, output=x",
      "task_query name=\"%s\", exists=1, output=x",   "popup_menu path=\"%s/\", show=1",
  };
  for (const char* statement : statements) {
    for (const bool through_missing_group : {true, false}) {
      std::string line = statement;
      line.replace(line.find("%s"), 2, through_missing_group ? "nosuch/x" : "nosuch");
      SCOPED_TRACE(line);
      headless_game game(game_listing("x = 5\n" + line + "\ny = 1\n"));
      ASSERT_EQ(game.start(), 0);
      game.run_ticks(3);
      if (through_missing_group) {
        EXPECT_TRUE(game.quitting());
        ASSERT_EQ(game.error_codes(), std::vector<int>{100230}) << all_error_text(game);
        const std::string& text = game.errors()[0].text_utf8;
        EXPECT_NE(text.find("[場所]\n7 行目\n"), std::string::npos) << text;
        EXPECT_NE(text.find("The group [nosuch] does not exist."), std::string::npos) << text;
        EXPECT_EQ(game.int_value("y"), 0);
      } else {
        EXPECT_FALSE(game.quitting());
        EXPECT_TRUE(game.error_codes().empty()) << all_error_text(game);
        EXPECT_EQ(game.int_value("y"), 1);
        // The queries answer 0; the others leave x alone.
        EXPECT_EQ(game.int_value("x"), line.find("output=x") != std::string::npos ? 0 : 5);
      }
    }
  }
}

// A popup of a menu group not made yet shows nothing and the script goes on:
// the reference's own example, as it stands, runs.
TEST(ReferenceClaims, APopupOfAMenuNotMadeYetDoesNothing) {
  const command_doc* popup = find_command_doc("popup_menu");
  ASSERT_NE(popup, nullptr);
  for (const std::string& body : {std::string("popup_menu path=\"nosuch/\", show=1\n"), std::string(popup->example)}) {
    SCOPED_TRACE(body);
    headless_game game(game_listing(body + "\ny = 1\n"));
    ASSERT_EQ(game.start(), 0);
    game.run_ticks(3);
    EXPECT_FALSE(game.quitting());
    EXPECT_TRUE(game.error_codes().empty()) << all_error_text(game);
    EXPECT_EQ(game.int_value("y"), 1);
    std::lock_guard<std::mutex> g(menu_sets_lock);
    EXPECT_TRUE(menu_sets[menu_set_popup].items.empty()) << "no popup was built";
  }
  // Errors that stay: an item, and a group's name without its "/".
  for (const char* path : {"choice", "choice/hill"}) {
    SCOPED_TRACE(path);
    headless_game game(game_listing("menu_item path=\"choice/\", caption=\"C\", position=1\n"
                                    "menu_item path=\"choice/hill\", caption=\"Hill\", position=1\n"
                                    "popup_menu path=\"" +
                                    std::string(path) + "\", show=1\ny = 1\n"));
    ASSERT_EQ(game.start(), 0);
    game.run_ticks(3);
    EXPECT_EQ(game.error_codes(), std::vector<int>{100270}) << all_error_text(game);
    EXPECT_EQ(game.int_value("y"), 0);
  }
}

// A space is refused in a path that holds '/', '.' or ':' (so in every group
// path), and kept in a plain name: `layer` and `window layer=` alike.
TEST(ReferenceClaims, ASpaceIsRefusedInEveryPathThatIsNotAPlainName) {
  const struct {
    const char* statement;
    int code;  // 0: taken
  } cases[] = {
      {"layer path=\"my bg\", file=\"\", priority=1", 0},
      {"layer path=\"my bg/\", width=8, height=8, priority=1", 100242},
      {"layer path=\"stage/my bg\", file=\"\", priority=1", 100242},
      {"layer path=\"my bg\", file=\"\", priority=1\nwindow layer=\"my bg/\"", 100242},
      {"layer path=\"stage/\", width=8, height=8, priority=1\nwindow layer=\"stage/\"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    headless_game game(game_listing(std::string(c.statement) + "\ny = 1\n"));
    ASSERT_EQ(game.start(), 0);
    game.run_ticks(3);
    if (c.code == 0) {
      EXPECT_TRUE(game.error_codes().empty()) << all_error_text(game);
      EXPECT_EQ(game.int_value("y"), 1);
    } else {
      ASSERT_EQ(game.error_codes(), std::vector<int>{c.code}) << all_error_text(game);
      EXPECT_NE(game.errors()[0].text_utf8.find("a name may not hold a space."), std::string::npos);
    }
  }
}

// Values read back as the reference gives them.
TEST(ReferenceClaims, ReadBacks) {
  const struct {
    const char* name;
    const char* body;
    int64_t x, y;
  } cases[] = {
      // visible and alpha take effect after the frame's scripts.
      {"alpha and visible from the next frame",
       "layer path=\"p\", file=\"\", priority=1\nwait 1\nlayer path=\"p\", alpha=100, visible=0\n"
       "layer_info path=\"p\", alpha=1, output=x\nlayer_info path=\"p\", visible=1, output=y\nwait 1\n"
       "x = x * 1000\nlayer_info path=\"p\", alpha=1, output=y\nx = x + y\ny = 0\n"
       "layer_info path=\"p\", visible=1, output=y\n",
       256100, 0},
      {"alpha = is held in 0..256", "layer path=\"p\", file=\"\", priority=1, alpha=300\nwait 1\n"
                                    "layer_info path=\"p\", alpha=1, output=x\nlayer path=\"p\", alpha=-5\nwait 1\n"
                                    "layer_info path=\"p\", alpha=1, output=y\n",
       256, 0},
      // Right and bottom margins left out are width - 1 and height - 1.
      {"canvas margins", "layer path=\"p\", file=\"\", priority=1\n"
                         "cg path=\"p\", canvas=1, x1=10, y1=10, x2=10, y2=10\ncg path=\"p\", canvas=1, x1=2, y1=2\n"
                         "layer_info path=\"p\", width=1, output=x\nlayer_info path=\"p\", height=1, output=y\n",
       43, 43},
      {"mix without a third layer draws nothing and goes on",
       "layer path=\"a\", file=\"\", priority=1\nlayer path=\"b\", file=\"\", priority=2\n"
       "cg path=\"a\", second=\"b\", mix=1, value=128\nx = 1\nlayer_info path=\"c\", exists=1, output=y\n",
       1, 0},
      {"menu_get enabled", "menu_item path=\"m\", caption=\"M\", position=1\nmenu_get path=\"m\", enabled=1, output=x\n"
                           "menu_item path=\"m\", enabled=0\nmenu_get path=\"m\", enabled=1, output=y\n",
       256, 0},
      {"font_info second_colour", "font_info second_colour=1, output=x\nfont second_colour=0x112233\n"
                                  "font_info second_colour=1, output=y\n",
       -1, 0x112233},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    headless_game game(game_listing(c.body));
    ASSERT_EQ(game.start(), 0);
    game.run_ticks(4);
    EXPECT_TRUE(game.error_codes().empty()) << all_error_text(game);
    EXPECT_EQ(game.int_value("x"), c.x);
    EXPECT_EQ(game.int_value("y"), c.y);
  }
}

// The width switches come before the case switches.
TEST(ReferenceClaims, ArrayUtilAppliesWidthBeforeCase) {
  const struct {
    const char* source;
    const char* switches;
    const char* result;
  } cases[] = {
      {"Ab", "to_wide=1, lower_ascii=1", "Ａｂ"},
      {"Ab", "lower_ascii=1, to_wide=1", "Ａｂ"},  // the order written does not matter
      {"Ａｂ", "upper_ascii=1, to_narrow=1", "AB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches);
    headless_game game(game_listing(std::string("s = \"") + c.source + "\"\narray_util source=s, " + c.switches + "\n"));
    ASSERT_EQ(game.start(), 0);
    game.run_ticks(2);
    EXPECT_TRUE(game.error_codes().empty()) << all_error_text(game);
    EXPECT_EQ(sjis_to_utf8(game.text_value("s")), c.result);
  }
}

// text_value turns every single-byte character outside 32..126 into a space,
// half-width katakana too; text keeps them.
TEST(ReferenceClaims, TextValueSpacesOutHalfWidthKatakana) {
  headless_game game(game_listing("s = \"ｱAｲ\"\ntext_value value=s\ntext text=\"ｳ\"\n"));
  ASSERT_EQ(game.start(), 0);
  game.run_ticks(1);
  EXPECT_TRUE(game.error_codes().empty()) << all_error_text(game);
  ASSERT_NE(message_window, nullptr);
  const std::string text(message_window->text, static_cast<size_t>(message_window->text_length));
  EXPECT_EQ(text, " A " + utf8_to_sjis("ｳ"));
}

// A new task runs in this frame when the frame's run has not passed its place
// yet (a lower priority than the running task); `rerun` makes the frame run
// every task once more, so a new task of any priority starts at once and the
// running task's own `wait 1` ends in that second run.
TEST(ReferenceClaims, RerunRunsEveryTaskOnceMoreInTheFrame) {
  const struct {
    int priority;
    bool rerun;
    int64_t ran, system_went_on;  // after the first frame
  } cases[] = {{5, false, 1, 0}, {200, false, 0, 0}, {5, true, 1, 1}, {200, true, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.priority) + (c.rerun ? " rerun" : ""));
    headless_game game("global int ran = 0\nglobal int went_on = 0\nscript main.txt\n*SYSTEM_START\n"
                       "task name=\"t\", label=\"body\", priority=" +
                       std::to_string(c.priority) + (c.rerun ? ", rerun=1" : "") +
                       "\nwait 1\nwent_on = 1\n" + idle + "*body\nran = ran + 1\n*rest\nwait 1\ngoto rest\n");
    ASSERT_EQ(game.start(), 0);
    game.run_ticks(1);
    EXPECT_TRUE(game.error_codes().empty()) << all_error_text(game);
    EXPECT_EQ(game.int_value("ran"), c.ran);
    EXPECT_EQ(game.int_value("went_on"), c.system_went_on);
    game.run_ticks(2);
    EXPECT_EQ(game.int_value("ran"), 1);
    EXPECT_EQ(game.int_value("went_on"), 1);
  }
}

// The errors about files and memory name the file, not the script's place;
// the others name both.
TEST(ReferenceClaims, FileErrorsNameTheFileOthersTheScriptAndLine) {
  const struct {
    const char* statement;
    int code;
    bool with_place;
    const char* said;
  } cases[] = {
      {"text_lines file=\"data/none.csv\", output=t", 104060, false, "[data\\none.csv]ファイルが\n存在しません。"},
      {"layer path=\"p\", file=\"\", priority=1\ncg path=\"p\", brightness=1, value=300", 101000, true, "300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    headless_game game(game_listing(std::string("string t[4] = \"\"\n") + c.statement + "\n"));
    ASSERT_EQ(game.start(), 0);
    game.run_ticks(2);
    ASSERT_EQ(game.error_codes(), std::vector<int>{c.code}) << all_error_text(game);
    const std::string& text = game.errors()[0].text_utf8;
    EXPECT_EQ(text.find("[場所]") != std::string::npos, c.with_place) << text;
    EXPECT_NE(text.find(c.said), std::string::npos) << text;
  }
}

// registry.txt in the form the reference gives: key lines, quoted names and
// values with their escapes, comments and lines of another form skipped.
TEST(ReferenceClaims, RegistryTxtInTheDocumentedForm) {
  headless_game game(
      "global string d = \"?\"\nglobal string p = \"?\"\nglobal string f = \"?\"\nglobal string l = \"?\"\n"
      "global string q = \"?\"\nglobal string c = \"?\"\nscript main.txt\n*SYSTEM_START\n"
      "registry key=\"HKEY_CURRENT_USER/Software/Demo\", output=d\n"
      "registry key=\"HKEY_CURRENT_USER\\\\software\\\\demo\", value=\"PLAYER\", output=p\n"
      "registry key=\"HKEY_CURRENT_USER/Software/Demo\", value=\"Folder\", output=f\n"
      "registry key=\"HKEY_CURRENT_USER/Software/Demo\", value=\"Lines\", output=l\n"
      "registry key=\"HKEY_CURRENT_USER/Software/Demo\", value=\"Quote\", output=q\n"
      "registry key=\"HKEY_CURRENT_USER/Software/Demo\", value=\"commented\", output=c\n" +
      std::string(idle));
  const std::string text =
      "; seed values of the demo\r\n# another comment\r\n\r\n[HKEY_CURRENT_USER\\Software\\Demo]\r\n"
      "\"\"=\"the default\"\r\n\"Player\"=\"Mia\"\r\n\"Folder\"=\"C:\\\\Games\\\\demo\"\r\n"
      "\"Lines\"=\"one\\ntwo\"\r\nnot a value line\r\n;\"commented\"=\"no\"\r\n\"Quote\"=\"say \\\"hi\\\"\"\r\n";
  game.write_file("registry.txt", std::vector<uint8_t>(text.begin(), text.end()));
  ASSERT_EQ(game.start(), 0);
  game.run_ticks(2);
  EXPECT_TRUE(game.error_codes().empty()) << all_error_text(game);
  EXPECT_EQ(game.text_value("d"), "the default");
  EXPECT_EQ(game.text_value("p"), "Mia");
  EXPECT_EQ(game.text_value("f"), "C:\\Games\\demo");
  EXPECT_EQ(game.text_value("l"), "one\ntwo");
  EXPECT_EQ(game.text_value("q"), "say \"hi\"");
  EXPECT_EQ(game.text_value("c"), "");  // a failed read clears the variable
}

// `config size` assembles any two numbers; the player starts only with the
// sizes the listing reference gives and names any other at start-up.
TEST(ReferenceClaims, ConfigSizeLimits) {
  const struct {
    const char* size;
    bool starts;
  } cases[] = {{"0 0", true},       {"128 16", true},  {"8192 8192", true}, {"127 480", false},
               {"640 15", false},   {"8193 480", false}, {"640 8193", false}, {"0 480", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    headless_game game(std::string("config size ") + c.size + "\nscript main.txt\n*SYSTEM_START\n" + idle);
    if (c.starts) {
      ASSERT_EQ(game.start(), 0) << all_error_text(game);
      EXPECT_TRUE(game.error_codes().empty()) << all_error_text(game);
    } else {
      EXPECT_NE(game.start(), 0);
      ASSERT_EQ(game.error_codes(), std::vector<int>{901020}) << all_error_text(game);
      EXPECT_NE(game.errors()[0].text_utf8.find("幅 128～8192、高さ 16～8192"), std::string::npos);
    }
  }
}

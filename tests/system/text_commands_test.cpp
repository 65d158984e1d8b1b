// Commands 5 to 10 through whole headless games: the clipboard, text fields
// and their count from resources, message boxes with every button set and
// the input box.
#include <gtest/gtest.h>

#include "core/sjis.h"
#include "support/headless_game.h"

namespace {
// Puts one error per line as its code and UTF-8 text, so an empty result means no errors and a
// failure shows them all.
std::string errors_of(headless_game& g) {
  std::string s;
  for (const auto& e : g.errors()) s += std::to_string(e.code) + " " + e.text_utf8 + "\n";
  return s;
}
// Starts with a newline so it can follow a listing that does not end in one.
const char* idle = "\n*idle\nwait 1\ngoto idle\n";
}  // namespace

TEST(TextCommands, ClipboardRoundTrip) {
  headless_game game(std::string(R"(
global string back = "?"
global string untouched = "keep"
*SYSTEM_START
clipboard_get switch=1, output=untouched
clipboard_set switch=1, text="copy\tme"
clipboard_get switch=1, output=back
)") + idle);
  ASSERT_EQ(game.start(), 0);
  game.run_ticks(3);
  EXPECT_EQ(errors_of(game), "");
  std::string held;
  // The headless clipboard must be holding text after clipboard_set.
  ASSERT_TRUE(game.backend().ui.clipboard(held));
  EXPECT_EQ(held, "copy\tme");
  // The clipboard keeps the tab, but the text read back into the variable has lost it.
  EXPECT_EQ(game.text_value("back"), "copyme");
  EXPECT_EQ(game.text_value("untouched"), "keep");  // no clipboard text: -1, nothing stored
}

TEST(TextCommands, FieldsAndCountFromAResource) {
  headless_game game(std::string(R"(
global string f[6] = "-"
global int n = -1
*SYSTEM_START
text_lines file="Data/List.csv", output=f
csv_count file="data/list.csv", switch=1, output=n
)") + idle);
  // Written in lower case while text_lines names "Data/List.csv", so the read only works if
  // resource names match without case.
  game.write_file("data/list.csv", {'a', ',', 'b', '\r', '\n', '\r', '\n', 'c'});
  ASSERT_EQ(game.start(), 0);
  game.run_ticks(2);
  EXPECT_EQ(errors_of(game), "");
  EXPECT_EQ(game.text_value("f", 0), "a");
  EXPECT_EQ(game.text_value("f", 1), "b");
  EXPECT_EQ(game.text_value("f", 2), "");
  EXPECT_EQ(game.text_value("f", 3), "-");
  // With bytes a,b CRLF CRLF c, f[0..2] are a, b and empty, f[3] keeps its initial "-", and the
  // count is 2.
  EXPECT_EQ(game.int_value("n"), 2);
}

TEST(TextCommands, MissingResourceIsReported) {
  headless_game game(std::string("global string f[2] = \"\"\n*SYSTEM_START\ntext_lines file=\"none.csv\", output=f\n") +
                     idle);
  ASSERT_EQ(game.start(), 0);
  game.run_ticks(2);
  ASSERT_FALSE(game.errors().empty());
  EXPECT_EQ(game.errors()[0].code, 104060);
}

TEST(TextCommands, MessageBoxButtonsDefaultsIconsAndResults) {
  headless_game game(std::string(R"(
global int r[8] = -1
*SYSTEM_START
message_box caption="c", text="ok", result=r[0]
message_box caption="c", text="okc", ok_cancel=1, result=r[1]
message_box caption="c", text="yn", yes_no=1, result=r[2]
message_box caption="c", text="ync", yes_no_cancel=1, ok_cancel=1, result=r[3]
message_box caption="c", text="def", yes_no_cancel=1, default_button=3, icon=2, result=r[4]
message_box caption="c", text="off", disabled=1, result=r[5]
message_box caption="c", text="def2", ok_cancel=1, default_button=2, icon=4, result=r[6]
)") + idle);
  ASSERT_EQ(game.start(), 0);
  HeadlessUi& ui = game.backend().ui;
  // The six queued replies are taken in order by the six boxes that are shown; the disabled box
  // takes none.
  for (int answer : {id_ok, id_cancel, id_no, id_cancel, id_yes, id_ok}) ui.queue_reply(answer);
  game.run_ticks(2);
  EXPECT_EQ(errors_of(game), "");
  // Results are 1-based button positions: OK 1, Cancel 2 on ok_cancel; Yes 1, No 2, Cancel 3 on
  // yes/no boxes. r[5] (disabled) and r[7] (never used) keep -1.
  const int64_t expected[8] = {1, 2, 2, 3, 1, -1, 1, -1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(game.int_value("r", i), expected[i]) << i;
  auto boxes = ui.boxes();
  ASSERT_EQ(boxes.size(), 6u);
  EXPECT_EQ(boxes[0].flags, mb_ok);
  EXPECT_EQ(boxes[1].flags, mb_ok_cancel);
  EXPECT_EQ(boxes[2].flags, mb_yes_no);
  // The box given both yes_no_cancel and ok_cancel shows yes_no_cancel.
  EXPECT_EQ(boxes[3].flags, mb_yes_no_cancel);
  // icon=2 shows the question icon, as MessageBoxIconsAsShown confirms.
  EXPECT_EQ(boxes[4].flags, mb_yes_no_cancel | mb_default_button3 | mb_icon_question);
  EXPECT_EQ(boxes[5].flags, mb_ok_cancel | mb_default_button2 | mb_icon_error);
  EXPECT_EQ(boxes[0].caption, "c");
  EXPECT_EQ(boxes[1].text, "okc");
}

// Argument 20 picks one of four icons; the record keeps the one shown.
TEST(TextCommands, MessageBoxIconsAsShown) {
  // Values outside 1 to 4 show no icon.
  const std::pair<int, uint32_t> rows[] = {{1, mb_icon_information}, {2, mb_icon_question}, {3, mb_icon_warning},
                                           {4, mb_icon_error},       {0, 0},                  {5, 0},
                                           {-1, 0}};
  std::string calls;
  for (const auto& [icon, shown] : rows)
    calls += "message_box caption=\"c\", text=\"t\", icon=" + std::to_string(icon) + "\n";
  headless_game game("*SYSTEM_START\n" + calls + idle);
  ASSERT_EQ(game.start(), 0);
  game.run_ticks(2);
  EXPECT_EQ(errors_of(game), "");
  const auto boxes = game.backend().ui.boxes();
  ASSERT_EQ(boxes.size(), std::size(rows));
  for (size_t i = 0; i < boxes.size(); ++i) EXPECT_EQ(boxes[i].icon, rows[i].second) << rows[i].first;
}

TEST(TextCommands, InputBoxTakesTypedTextWithinItsLimit) {
  headless_game game(std::string(R"(
global string typed = "?"
global int result = -1
*SYSTEM_START
message_box caption="Name", text="Who?", input=1, default_text="ab", limit=4, text_output=typed, result=result
)") + idle);
  // The key presses below are queued before the first tick, so the box finds them waiting when it
  // opens.
  ASSERT_EQ(game.start(), 0);
  HeadlessUi& ui = game.backend().ui;
  ui.press_key(0, 0x1B);  // no cancel here: Escape does nothing
  ui.type_text(0, utf8_to_sjis("cあd"));  // "あ" would pass the 4-byte limit after "abc"
  ui.press_key(0, 0x0D);
  game.run_ticks(1);
  EXPECT_EQ(errors_of(game), "");
  EXPECT_EQ(game.int_value("result"), 1);
  // The default "ab" plus the typed "c" makes "abc", three bytes under the limit of 4.
  EXPECT_EQ(game.text_value("typed"), "abc");
  auto calls = ui.calls();
  // The box must have shown the cursor while it waited for typing.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "show_cursor"), calls.end());
}

TEST(TextCommands, UnansweredInputBoxTakesOkHeadless) {
  // Nobody types (kxtool run): once the waiting input is used up the box
  // answers OK with its text instead of waiting for ever.
  headless_game game(std::string(R"(
global string typed = "?"
global int result = -1
global int cancelled = -1
*SYSTEM_START
message_box caption="Name", text="Who?", input=1, default_text="ab", text_output=typed, result=result
system_call function=10201, text1="x", output=cancelled
)") + idle);
  ASSERT_EQ(game.start(), 0);
  // One tick is enough because no input is queued and the box answers at once.
  game.run_ticks(1);
  EXPECT_EQ(errors_of(game), "");
  EXPECT_EQ(game.int_value("result"), 1);
  // The default text is stored unchanged.
  EXPECT_EQ(game.text_value("typed"), "ab");
  EXPECT_EQ(game.int_value("cancelled"), 1);
}

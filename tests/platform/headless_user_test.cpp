// The headless Ui acting as the user by what the player's boxes and menus
// show: an answer by button number for each kind of box, text and keys for
// an input box, menu items found by caption at the places the player drew.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/headless/headless_platform.h"

TEST(HeadlessUser, AnswersPressTheButtonOfTheBoxesKind) {
  const struct {
    uint32_t flags;
    int button;
    int answer;
    bool noted;
  } cases[] = {
      {mb_ok, 1, id_ok, false},           {mb_ok, 2, id_ok, true},
      {mb_ok_cancel, 1, id_ok, false},    {mb_ok_cancel, 2, id_cancel, false},
      {mb_ok_cancel, 3, id_ok, true},     {mb_yes_no, 1, id_yes, false},
      {mb_yes_no, 2, id_no, false},       {mb_yes_no, 3, id_yes, true},
      {mb_yes_no_cancel, 1, id_yes, false}, {mb_yes_no_cancel, 2, id_no, false},
      {mb_yes_no_cancel, 3, id_cancel, false},
      // The default-button and icon bits do not change which button is which.
      {mb_yes_no_cancel | mb_default_button2 | mb_icon_question, 3, id_cancel, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.flags) + " button " + std::to_string(c.button));
    HeadlessUi ui;
    ui.queue_box_answer(c.button);
    EXPECT_EQ(ui.message_box("c", "t", c.flags), c.answer);
    EXPECT_EQ(ui.take_input_notes().size(), c.noted ? 1u : 0u);
    // Used once: the next box takes its first button.
    const uint32_t kind = c.flags & 0xF;
    EXPECT_EQ(ui.message_box("c", "t", c.flags), kind == mb_yes_no || kind == mb_yes_no_cancel ? id_yes : id_ok);
  }
  // A reply queued the old way still wins; typed text waits for an input box.
  HeadlessUi ui;
  ui.queue_reply(id_no);
  ui.queue_box_answer(1);
  EXPECT_EQ(ui.message_box("c", "t", mb_yes_no), id_no);
  EXPECT_EQ(ui.message_box("c", "t", mb_yes_no), id_yes);
  ui.queue_box_text("Mia");
  EXPECT_EQ(ui.message_box("c", "t", mb_yes_no), id_yes);
  EXPECT_TRUE(ui.next_box_input(0));
  ui_event e;
  ASSERT_TRUE(ui.poll_event(e));
  EXPECT_EQ(e.message, msg_text_input);
  EXPECT_EQ(e.text, "Mia");
}

TEST(HeadlessUser, TheSourceIsAskedOnlyWhenNothingWaits) {
  HeadlessUi ui;
  std::vector<bool> asked;
  int lines = 2;
  ui.set_box_input_source([&](bool input_box) {
    asked.push_back(input_box);
    if (lines == 0) return false;
    --lines;
    if (input_box)
      ui.queue_box_answer(2);
    else
      ui.queue_box_answer(3);
    return true;
  });
  EXPECT_EQ(ui.message_box("c", "t", mb_yes_no_cancel), id_cancel);
  // An input box: Cancel is Escape, then nothing more.
  EXPECT_TRUE(ui.next_box_input(0));
  EXPECT_FALSE(ui.next_box_input(0));
  EXPECT_EQ(asked, (std::vector<bool>{false, true, true}));
  std::vector<uint64_t> keys;
  for (ui_event e; ui.poll_event(e);)
    if (e.message == msg_key_down) keys.push_back(e.wparam);
  EXPECT_EQ(keys, std::vector<uint64_t>{0x1B});
  // A queued answer is used before the source is asked.
  ui.queue_box_answer(1);
  EXPECT_EQ(ui.message_box("c", "t", mb_ok_cancel), id_ok);
  EXPECT_EQ(asked.size(), 3u);
}

TEST(HeadlessUser, MenuPathsAreFoundByCaptionWhereTheyWereDrawn) {
  HeadlessUi ui;
  window_desc d;
  d.width = 320, d.height = 240;
  ASSERT_TRUE(ui.create_window(0, d));
  std::vector<uint8_t> bar(320 * 20 * 4, 0xFF);
  ui.set_menu_bar(0, bar.data(), 320, 20);
  for (ui_event drained; ui.poll_event(drained);) {
  }
  ui.describe_menu(0, -1, {{"Go", 4, 0, 30, 20, true, false}, {"File", 34, 0, 40, 20, true, true},
                           {"Off", 74, 0, 30, 20, false, false}});
  std::string error;
  const struct {
    std::vector<std::string> path;
    const char* error;
  } refused[] = {{{"Nope"}, "no item \"Nope\" to choose (it shows Go, File, Off)"}, {{"Off"}, "no item \"Off\""}};
  for (const auto& r : refused) {
    EXPECT_FALSE(ui.choose_menu_path(0, r.path, error));
    EXPECT_NE(error.find(r.error), std::string::npos) << error;
  }
  ui_event e;
  EXPECT_FALSE(ui.poll_event(e));  // nothing clicked

  // File/Recent/First: the bar item is pressed at its centre, above the client.
  ASSERT_TRUE(ui.choose_menu_path(0, {"File", "Recent", "First"}, error)) << error;
  ASSERT_TRUE(ui.poll_event(e));
  EXPECT_EQ(e.message, msg_nc_left_button_down);
  EXPECT_EQ(e.x, 54);
  EXPECT_EQ(e.y, 10 - 20);
  // The player opens File's panel; the move to Recent opens its submenu.
  ui.describe_menu(0, 0, {{"Open", 34, 2, 80, 20, true, false}, {"Recent", 34, 22, 80, 20, true, true}});
  ASSERT_TRUE(ui.poll_menu_event(e));
  EXPECT_EQ(e.message, msg_mouse_move);
  EXPECT_EQ(e.x, 74);
  EXPECT_EQ(e.y, 32);
  // The player opens the submenu when the mouse reaches Recent.
  ui.describe_menu(0, 1, {{"First", 112, 22, 60, 20, true, false}});
  std::vector<uint32_t> messages;
  while (ui.poll_menu_event(e)) {
    messages.push_back(e.message);
    EXPECT_EQ(e.x, 142);
    EXPECT_EQ(e.y, 32);
  }
  EXPECT_EQ(messages, (std::vector<uint32_t>{msg_mouse_move, msg_left_button_down, msg_left_button_up}));
  EXPECT_TRUE(ui.take_input_notes().empty());
  // Closing the first panel drops the submenu with it.
  ui.describe_menu(0, 0, {});
  EXPECT_TRUE(ui.menu_entries(0, 0).empty());
  EXPECT_TRUE(ui.menu_entries(0, 1).empty());
  EXPECT_EQ(ui.menu_entries(0, -1).size(), 3u);

  // A caption the open panel lacks closes the menu and leaves a note.
  ASSERT_TRUE(ui.choose_menu_path(0, {"File", "Save"}, error));
  ui.describe_menu(0, 0, {{"Open", 34, 2, 80, 20, true, false}});
  ASSERT_TRUE(ui.poll_menu_event(e));
  EXPECT_EQ(e.message, msg_nc_left_button_down);
  const std::vector<std::string> notes = ui.take_input_notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("menu File/Save: the open menu has no item \"Save\" (it shows Open)"), std::string::npos)
      << notes[0];
}

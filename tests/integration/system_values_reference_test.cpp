// The system-value reference against what the player serves: the served
// table the readers and the let command dispatch through, the compiler's
// declarations, the listing language's names and the input mapping of ids
// 137 to 537. docs/system-values.md must be the generated page.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app/input.h"
#include "format/script_assembler.h"
#include "format/system_value_reference.h"
#include "format/variable_image.h"
#include "script/system_values.h"
#include "support/file_text.h"
#include "support/headless_game.h"

namespace {

const char* kind_name(uint8_t kind) { return kind == 1 ? "integer" : kind == 2 ? "real" : kind == 3 ? "text" : "?"; }

}  // namespace

TEST(SystemValueReference, DocumentsExactlyTheServedValues) {
  int served = 0;
  for (uint32_t id = 0; id < 1000; ++id) {
    const system_value_server* s = find_system_value_server(id);
    const system_value_doc* d = find_system_value_doc(id);
    if (!s) {
      EXPECT_EQ(d, nullptr) << "@" << id << " is documented (" << d->name << ") but the player does not serve it";
      continue;
    }
    ++served;
    if (!d) {
      ADD_FAILURE() << "@" << id << " is served but has no entry in the reference";
      continue;
    }
    EXPECT_STREQ(d->kind, kind_name(s->kind)) << "@" << id;
    EXPECT_EQ(d->writable, s->writable != 0) << "@" << id << " writable";
    // The compiler declares each served value with the kind it is served as.
    EXPECT_EQ(system_variable_type(id), s->kind) << "@" << id << " is declared with another kind";
    // Each entry has its reader of its kind.
    EXPECT_TRUE(s->kind == 1 ? s->int_value != nullptr : s->kind == 2 ? s->real_value != nullptr : s->text_value != nullptr)
        << "@" << id;
  }
  EXPECT_GT(served, 450);
  for (const system_value_doc& d : system_value_reference()) {
    EXPECT_LE(d.first, d.last);
    EXPECT_TRUE(*d.name && *d.meaning && *d.subject) << "@" << d.first;
  }
}

TEST(SystemValueReference, ListingNamesAgreeWithTheAssembler) {
  std::map<std::string, uint32_t> documented;
  for (const system_value_doc& d : system_value_reference())
    if (*d.listing_name) documented[d.listing_name] = d.first;
  for (const auto& [name, id] : listing_system_names()) {
    auto it = documented.find(name);
    ASSERT_NE(it, documented.end()) << "the listing name " << name << " (@" << id << ") is not in the reference";
    EXPECT_EQ(it->second, id) << name;
    documented.erase(it);
  }
  for (const auto& [name, id] : documented) ADD_FAILURE() << "the reference names " << name << " (@" << id
                                                          << "), which the listing language does not know";
}

TEST(SystemValueReference, InputTableIsThePlayersMapping) {
  const std::vector<input_entry_doc>& entries = input_entry_reference();
  ASSERT_EQ(entries.size(), static_cast<size_t>(input_entry_count));
  for (const input_entry_doc& e : entries) {
    SCOPED_TRACE(std::string("entry ") + std::to_string(e.entry) + " " + e.name);
    EXPECT_EQ(find_input_entry_for_id(e.value_id), &e);
    EXPECT_EQ(find_input_entry_for_id(e.press_id), &e);
    if (e.code >= 0) {
      EXPECT_EQ(input_id_code(e.value_id, 0), e.code);
      EXPECT_EQ(input_id_code(e.press_id, 0), e.code);
      // Ids 405..532 give the codes of the first 128 entries only.
      if (e.entry >= 128) {
        EXPECT_EQ(e.code_id, 0);
        continue;
      }
      ASSERT_EQ(e.code_id, 405 + e.entry);
      EXPECT_EQ(input_id_value(e.code_id, 0), e.code);
      EXPECT_EQ(find_input_entry_for_id(e.code_id), &e);
    } else {
      // Joystick entries: pad 2 (directions) or pad 2's button 5 (buttons).
      const int which = e.entry - (input_entry_count - 5);
      const int64_t element = which < 4 ? 2 : 2 * 32 + 4;
      const int expected = which < 4 ? 384 + 36 * 2 + which : 384 + 36 * 2 + 4 + 4;
      EXPECT_EQ(input_id_code(e.value_id, element), expected);
      EXPECT_EQ(input_id_code(e.press_id, element), expected);
      EXPECT_EQ(input_id_value(533 + which, element), expected);
      EXPECT_EQ(find_input_entry_for_id(533 + which), &e);
    }
  }
  // The named examples of the reference.
  const struct {
    uint32_t id;
    const char* name;
  } named[] = {{137, "any key"}, {138, "left mouse button"}, {139, "right mouse button"},
               {141, "middle mouse button"}, {142, "wheel up"}, {147, "Enter"},
               {272, "left mouse button"}, {405, "any key"}, {406, "left mouse button"}};
  for (const auto& n : named) {
    const input_entry_doc* e = find_input_entry_for_id(n.id);
    ASSERT_NE(e, nullptr) << n.id;
    EXPECT_STREQ(e->name, n.name) << "@" << n.id;
  }
  // Every id the let command may write as an input value maps to an entry.
  for (uint32_t id = 137; id <= 537; ++id) EXPECT_NE(find_input_entry_for_id(id), nullptr) << id;
  EXPECT_EQ(find_input_entry_for_id(136), nullptr);
  EXPECT_EQ(find_input_entry_for_id(538), nullptr);
}

TEST(SystemValueReference, DocsPageIsCurrentAndListsTheKeyValues) {
  const std::string page = file_text(std::string(ZARVIK_SOURCE_DIR) + "/docs/system-values.md");
  EXPECT_EQ(page, system_value_markdown())
      << "docs/system-values.md is out of date; regenerate it with: kxtool docs --values docs/system-values.md";
  for (const char* row : {"| @95 | save folder", "| @102 | save-folder mode", "| @107 | close request",
                          "| @123 | mouse x", "| @138 | @272 |", "| right mouse button | 2 | @139 |",
                          "| left mouse button | 1 | @138 | @272 |", "| Menu key (not sampled) | 93 | @265 | @399 | - |",
                          "| joystick button (element: pad * 32 + button - 1) | by element | @270 | @404 | @537[element] |"})
    EXPECT_NE(page.find(row), std::string::npos) << row;
  // The writable list names exactly the writable values.
  const size_t from = page.find("## Which values a script may write");
  const size_t to = page.find("\n## ", from + 1);
  ASSERT_NE(from, std::string::npos);
  const std::string list = page.substr(from, to - from);
  for (const system_value_doc& d : system_value_reference()) {
    const std::string item = "- `@" + std::to_string(d.first);
    EXPECT_EQ(list.find(item + "`") != std::string::npos || list.find(item + " to") != std::string::npos, d.writable)
        << "@" << d.first;
  }
}

namespace {

// The assignment of a value of the entry's kind to its first id.
std::string assignment(const system_value_doc& d) {
  const std::string target = "@" + std::to_string(d.first);
  if (std::string(d.kind) == "text") return target + " = \"x\"\n";
  if (std::string(d.kind) == "real") return target + " = 1.5\n";
  return target + " = 0\n";
}

}  // namespace

// What the reference says a script may write, the let command of a running
// game accepts; a value it marks read only ends the game with 101150.
TEST(SystemValueReference, TheLetCommandWritesWhatTheReferenceMarksWritable) {
  std::string writes;
  for (const system_value_doc& d : system_value_reference())
    if (d.writable) writes += assignment(d);
  headless_game writer("*SYSTEM_START\n" + writes + "@107 = 1\n*idle\nwait 1\ngoto idle\n");
  ASSERT_EQ(writer.start(), 0);
  writer.run_ticks(3);
  EXPECT_TRUE(writer.error_codes().empty()) << writer.errors()[0].code << " " << writer.errors()[0].text_utf8;
  EXPECT_EQ(system_int_value(107, 0), 1);

  int refused = 0;
  for (const system_value_doc& d : system_value_reference()) {
    if (d.writable) continue;
    // One read-only value of each subject and kind is enough to show the rule.
    static std::map<std::string, int> seen;
    if (seen[std::string(d.subject) + d.kind]++) continue;
    SCOPED_TRACE(assignment(d));
    headless_game reader("*SYSTEM_START\n" + assignment(d) + "*idle\nwait 1\ngoto idle\n");
    reader.start();
    reader.run_ticks(3);
    const std::vector<int> codes = reader.error_codes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), 101150), codes.end());
    ++refused;
  }
  EXPECT_GT(refused, 10);
}

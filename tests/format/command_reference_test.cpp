// The command reference against the command table: every command and every
// parameter described once, docs/commands.md current, every example
// assembling.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "format/canonical_commands.h"
#include "format/command_reference.h"
#include "format/script_assembler.h"
#include "platform/text_encoding.h"
#include "support/file_text.h"

// Each case pairs a names field as the parameter docs write it with the names it must stand for:
// commas separate groups, and a range expands only when both ends carry numbers, so
// "unused11..unused13" gives three names and "size1..size1" gives one.
TEST(CommandReference, NumberedGroupsExpand) {
  const struct {
    const char* names;
    std::vector<std::string> expanded;
  } cases[] = {
      {"i1..i3", {"i1", "i2", "i3"}},
      {"x, y", {"x", "y"}},
      {"unused11..unused13, unused46", {"unused11", "unused12", "unused13", "unused46"}},
      {"scale_x", {"scale_x"}},
      {"p0..p2", {"p0", "p1", "p2"}},
      {"size1..size1", {"size1"}},
      {"a..b", {"a..b"}},  // no numbers: taken as one name, which no table holds
  };
  for (const auto& c : cases) EXPECT_EQ(expand_parameter_names(c.names), c.expanded) << c.names;
  // Both ends of a range are included, so 1 through 97 gives 97 names.
  EXPECT_EQ(expand_parameter_names("option1..option97").size(), 97u);
}

TEST(CommandReference, EveryCommandAndParameterIsDescribedOnce) {
  const std::vector<compiled_command>& table = canonical_commands();
  // Entries are keyed by name, so a second entry with the same name makes emplace fail and is
  // reported.
  std::map<std::string, const command_doc*> docs;
  for (const command_doc& d : command_reference()) {
    EXPECT_TRUE(docs.emplace(d.name, &d).second) << "two entries for " << d.name;
    EXPECT_TRUE(d.summary && *d.summary && d.subject && *d.subject) << d.name << " has no summary or subject";
    EXPECT_TRUE(d.example && *d.example) << d.name << " has no example";
  }
  std::string missing;
  size_t described = 0;
  for (const compiled_command& c : table) {
    auto it = docs.find(c.name);
    if (it == docs.end()) {
      missing += " " + c.name;
      continue;
    }
    // Counts how often each expanded name appears across this entry's parameter rows; a name
    // listed in two rows counts 2 and fails the check below.
    std::map<std::string, int> covered;
    for (const parameter_doc& p : it->second->parameters) {
      EXPECT_TRUE(p.kind && *p.kind && p.text && *p.text) << c.name << " " << p.names << ": no kind or text";
      for (const std::string& n : expand_parameter_names(p.names)) ++covered[n];
    }
    for (const compiled_parameter& p : c.parameters) {
      const int n = covered.count(p.name) ? covered[p.name] : 0;
      EXPECT_EQ(n, 1) << c.name << " parameter " << p.name << (n ? " is described twice" : " has no description");
      // Only parameters described exactly once are counted; the total is recorded as a test
      // property at the end.
      described += n == 1;
    }
    // The reverse check: a described name that the command lacks, such as a misspelt one, fails
    // here.
    for (const auto& [name, n] : covered) {
      bool in_table = false;
      for (const compiled_parameter& p : c.parameters) in_table = in_table || p.name == name;
      EXPECT_TRUE(in_table) << c.name << " describes " << name << ", which the command does not have";
    }
  }
  // Each missing name was appended with a leading space, so the message lists them all at once.
  EXPECT_EQ(missing, "") << "commands without an entry:" << missing;
  // Entries that name no command fail too, so the table and the reference must match one to one.
  for (const auto& [name, d] : docs) {
    bool in_table = false;
    for (const compiled_command& c : table) in_table = in_table || c.name == name;
    EXPECT_TRUE(in_table) << "entry " << name << " names no command of the table";
  }
  RecordProperty("parameters_described", static_cast<int>(described));
}

TEST(CommandReference, EveryExampleAssembles) {
  for (const command_doc& d : command_reference()) {
    // A line of code after it: an example of comments alone would leave the script empty.
    const std::string listing = "*SYSTEM_START\n" + std::string(d.example) + "\nreturn\n";
    assembler_options o;
    // The listing is converted to Shift-JIS before assembling, and the diagnostics are converted
    // back for the message.
    assemble_result r = assemble_listing(utf8_to_sjis(listing), o);
    std::string errors;
    for (const assembler_diagnostic& e : r.errors)
      errors += "\n  line " + std::to_string(e.line - 1) + ": " + sjis_to_utf8(e.message);
    EXPECT_TRUE(r.ok) << "the example of " << d.name << " does not assemble:" << errors;
  }
}

TEST(CommandReference, DocsFileIsCurrent) {
  const std::string path = std::string(ZARVIK_SOURCE_DIR) + "/docs/commands.md";
  const std::string on_disk = file_text(path);
  const std::string generated = command_reference_markdown();
  // An identical file needs no search for where it differs.
  if (on_disk == generated) return;
  // Name the first entry that differs, so the reader knows what changed.
  size_t at = 0;
  while (at < on_disk.size() && at < generated.size() && on_disk[at] == generated[at]) ++at;
  // Searching back from the first differing byte finds the last anchor at or before it; 7 is the
  // length of the anchor prefix, and the name runs to the next quote.
  const size_t entry = generated.rfind("<a id=\"", at);
  std::string where = "the page's head";
  if (entry != std::string::npos) where = generated.substr(entry + 7, generated.find('"', entry + 7) - entry - 7);
  ADD_FAILURE() << "docs/commands.md is out of date (first difference in " << where
                << "); regenerate it with: kxtool docs docs/commands.md";
}

TEST(CommandReference, HelpEntriesAndCloseNames) {
  const command_doc* let = find_command_doc("LET");
  ASSERT_NE(let, nullptr);
  const std::string text = command_reference_entry_text(*let);
  // rfind from position 0 tests that the text starts with the prefix: looking up "LET" must give
  // an entry whose text begins "let - ".
  EXPECT_EQ(text.rfind("let - ", 0), 0u) << text;
  EXPECT_NE(text.find("Example:"), std::string::npos);
  // Lines are wrapped for a terminal (counted in characters, not bytes).
  std::istringstream lines(command_reference_entry_text(*find_command_doc("message_window")));
  for (std::string l; std::getline(lines, l);) {
    size_t chars = 0;
    // Bytes of the form 10xxxxxx are UTF-8 continuation bytes, so a three-byte character counts as
    // one.
    for (char c : l) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_LE(chars, 78u) << l;
  }
  const struct {
    const char* typed;
    const char* expected_first;
  } cases[] = {{"layr", "layer"}, {"frame_rat", "frame_rate"}, {"windw_query", "window_query"}};
  // Each typed name is one or two letters off, and the closest suggestion must come first.
  for (const auto& c : cases) {
    std::vector<std::string> close = close_command_names(c.typed);
    ASSERT_FALSE(close.empty()) << c.typed;
    EXPECT_EQ(close.front(), c.expected_first) << c.typed;
  }
  // A string near no command name gives no suggestions.
  EXPECT_TRUE(close_command_names("zzzzzzzzzz").empty());
  const std::string index = command_reference_index_text();
  // Each name must appear after two spaces and before one space, as the index lays out its rows.
  for (const command_doc& d : command_reference())
    EXPECT_NE(index.find(std::string("  ") + d.name + " "), std::string::npos) << d.name;
}

// kxtool help and kxtool docs as a game maker calls them: exit codes, the
// entry or the close names on the right stream, the written page.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "format/command_reference.h"
#include "format/system_value_reference.h"
#include "support/shell_command.h"
#include "support/temp_folder.h"

namespace {

// Runs kxtool with `arguments`; `streams` picks what is captured ("2>&1" or
// "2>/dev/null").
command_result run_kxtool(const std::string& arguments, const std::string& streams) {
  return run_shell(shell_quoted(std::string(ZARVIK_BINARY_DIR) + "/kxtool") + " " + arguments + " " + streams);
}

}  // namespace

TEST(KxtoolHelp, ListsEntriesAndRefusesUnknownNames) {
  const struct {
    const char* arguments;
    const char* streams;
    int status;
    // A piece of text that must appear somewhere in the captured stream; the whole output is not
    // compared.
    const char* contains;
  } cases[] = {
      {"help", "2>/dev/null", 0, "frame_rate"},
      {"help frame_rate", "2>/dev/null", 0, "fps (integer)"},
      {"help FRAME_RATE", "2>/dev/null", 0, "frame_rate - "},
      {"help frame_rat", "2>&1 >/dev/null", 2, "did you mean: frame_rate"},
      {"help no_such_thing_at_all", "2>&1 >/dev/null", 2, "has no command no_such_thing_at_all"},
      {"help a b", "2>&1 >/dev/null", 2, "usage: kxtool help"},
  };
  for (const auto& c : cases) {
    // The order of the redirections matters: "2>&1 >/dev/null" points stderr at the capture before
    // stdout is dropped, so only the error text is read, while "2>/dev/null" keeps only stdout.
    command_result r = run_kxtool(c.arguments, c.streams);
    EXPECT_EQ(r.status, c.status) << c.arguments;
    EXPECT_NE(r.output.find(c.contains), std::string::npos) << c.arguments << "\n" << r.output;
  }
}

TEST(KxtoolHelp, DocsWritesTheGeneratedPage) {
  temp_folder dir;
  // The page on disk must equal command_reference_markdown() byte for byte, so the written file
  // and the library's generated text cannot drift apart.
  ASSERT_EQ(run_kxtool("docs '" + dir.path() + "commands.md'", "2>&1").status, 0);
  std::vector<uint8_t> bytes = dir.read("commands.md");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), command_reference_markdown());
  // A path whose folder does not exist fails with status 1, which sets it apart from the status 2
  // that the help cases give for a wrong name or usage.
  EXPECT_EQ(run_kxtool("docs '" + dir.path() + "no/such/folder/x.md'", "2>&1").status, 1);
}

TEST(KxtoolHelp, SystemValuesByNumberAndAll) {
  const struct {
    const char* arguments;
    const char* streams;
    int status;
    // Each string must be found in the output; the order among them is not checked.
    std::vector<const char*> contains;
  } cases[] = {
      {"help @138", "2>/dev/null", 0, {"@138 - input values", "left mouse button, input code 1", "press count @272"}},
      {"help @272", "2>/dev/null", 0, {"@272 - press counts", "left mouse button", "value @138"}},
      {"help @139", "2>/dev/null", 0, {"right mouse button, input code 2"}},
      {"help @95", "2>/dev/null", 0, {"@95 - save folder", "read only"}},
      {"help @107", "2>/dev/null", 0, {"@107 - close request", "close_mode", "a script may write it"}},
      {"help @122", "2>/dev/null", 0, {"menu choice", "a script may write it"}},
      {"help @10", "2>/dev/null", 0, {"pi (`pi`)", "Kind: real"}},
      {"help @534", "2>/dev/null", 0, {"joystick down", "input code by element"}},
      {"help @537", "2>/dev/null", 0, {"joystick button"}},
      {"help values", "2>/dev/null", 0, {"Window messages:", "@107", "w close request", "@271-404"}},
      {"help @99999", "2>&1 >/dev/null", 2, {"@99999 is not a system value the player serves"}},
      {"help @61", "2>&1 >/dev/null", 2, {"not a system value"}},
      {"help @1000", "2>&1 >/dev/null", 2, {"not a system value"}},
      {"help @", "2>&1 >/dev/null", 2, {"not a system value"}},
      {"help @12x", "2>&1 >/dev/null", 2, {"not a system value"}},
      {"help @99999999999999999999", "2>&1 >/dev/null", 2, {"not a system value"}},
  };
  // The refused forms cover a number with no digits, trailing letters and a number too long for
  // any integer type, and all of them end with status 2 and the same "not a system value" text.
  for (const auto& c : cases) {
    command_result r = run_kxtool(c.arguments, c.streams);
    EXPECT_EQ(r.status, c.status) << c.arguments;
    // Each expected string is reported on its own, so one run can show several missing lines at
    // once.
    for (const char* want : c.contains)
      EXPECT_NE(r.output.find(want), std::string::npos) << c.arguments << ": no \"" << want << "\" in\n" << r.output;
  }
}

TEST(KxtoolHelp, DocsValuesWritesTheSystemValuesPage) {
  temp_folder dir;
  ASSERT_EQ(run_kxtool("docs --values '" + dir.path() + "values.md'", "2>&1").status, 0);
  std::vector<uint8_t> bytes = dir.read("values.md");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), system_value_markdown());
  // With --values but no path, docs is a usage error (status 2), not a failed write (status 1).
  EXPECT_EQ(run_kxtool("docs --values", "2>&1").status, 2);
}

// kxtool help and kxtool docs as a game maker calls them: exit codes, the
// entry or the close names on the right stream, the written page.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "format/command_reference.h"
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
    command_result r = run_kxtool(c.arguments, c.streams);
    EXPECT_EQ(r.status, c.status) << c.arguments;
    EXPECT_NE(r.output.find(c.contains), std::string::npos) << c.arguments << "\n" << r.output;
  }
}

TEST(KxtoolHelp, DocsWritesTheGeneratedPage) {
  temp_folder dir;
  ASSERT_EQ(run_kxtool("docs '" + dir.path() + "commands.md'", "2>&1").status, 0);
  std::vector<uint8_t> bytes = dir.read("commands.md");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), command_reference_markdown());
  EXPECT_EQ(run_kxtool("docs '" + dir.path() + "no/such/folder/x.md'", "2>&1").status, 1);
}

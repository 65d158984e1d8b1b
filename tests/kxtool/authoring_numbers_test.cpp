// The guide's example on numbers (its ```listing numbers.txt block) run as a
// development run by `kxtool run`: the message boxes it prints are the ones
// the guide's ```output numbers.txt block shows, in order, so the guide's
// account of integer conditions and real texts is what the player does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/file_text.h"
#include "support/shell_command.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string binary_dir = ZARVIK_BINARY_DIR;

// The body of the one fenced block whose info string is `info`.
std::string guide_block(const std::string& guide, const std::string& info) {
  const std::string open = "```" + info + "\n";
  const size_t at = guide.find(open);
  if (at == std::string::npos) return {};
  const size_t body = at + open.size();
  const size_t end = guide.find("\n```", body - 1);
  return end == std::string::npos ? std::string() : guide.substr(body, end + 1 - body);
}

}  // namespace

TEST(AuthoringNumbers, TheGuidesExampleShowsWhatItSays) {
  const std::string guide = file_text(std::string(ZARVIK_SOURCE_DIR) + "/docs/authoring.md");
  const std::string listing = guide_block(guide, "listing numbers.txt");
  const std::string expected = guide_block(guide, "output numbers.txt");
  ASSERT_NE(listing.find("*SYSTEM_START"), std::string::npos) << "no numbers example in the guide";
  ASSERT_NE(expected.find("real str: 2.500000"), std::string::npos) << "no output block after it";

  temp_folder game, out;
  fs::create_directories(game.path() + "system/ZIVer");
  fs::create_symlink(binary_dir + "/kxtool", game.path() + "system/ZIVer/ZIVer");
  game.write("main.txt", listing);
  const command_result r = run_shell(shell_quoted(binary_dir + "/kxtool") + " run " + shell_quoted(game.path()) +
                                     " --frames 10 --out " + shell_quoted(out.path() + "frames") + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;
  // The message-box lines of the run, in order, are the guide's.
  std::istringstream lines(r.output);
  std::string boxes;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("kxtool run: script message box", 0) == 0) boxes += line + "\n";
  EXPECT_EQ(boxes, expected);
  EXPECT_EQ(r.output.find("if: q > 2.2"), std::string::npos) << "the integer condition held";
}

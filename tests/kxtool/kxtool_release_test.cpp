// kxtool release, and the first game of docs/authoring.md built from the
// guide's own code blocks, released and played to its end headless.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/decode_png.h"
#include "support/shell_command.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string kxtool = std::string(ZARVIK_BINARY_DIR) + "/kxtool";

// `command` with its standard output and error together.
command_result run(const std::string& command) { return run_shell(command + " 2>&1"); }

std::string q(const std::string& s) { return shell_quoted(s); }

bool programs_built() {
  for (const char* p : {"zarvik", "RIRud.so", "zarvik-settings"})
    if (!fs::exists(std::string(ZARVIK_BINARY_DIR) + "/" + p)) return false;
  return true;
}

// A game folder with the demo's pictures and sounds and `listing` as main.txt.
void make_game(const temp_folder& game, const std::string& listing) {
  ASSERT_EQ(run(q(kxtool) + " pictures " + q(game.path())).status, 0);
  ASSERT_EQ(run(q(kxtool) + " sounds " + q(game.path())).status, 0);
  game.write("main.txt", listing);
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(KxtoolRelease, WarnsByLineForEveryLiteralFileTheFolderLacks) {
  if (!programs_built()) GTEST_SKIP() << "the player is not built";
  temp_folder game, out;
  // Names without their extension, in other case, with "." and ".." are found
  // as the player would find them; computed names are not checked.
  make_game(game, R"(global int v = 0
*SYSTEM_START
layer path="a", file="cg/bg.png", priority=1
layer path="b", file="CG/Ball", priority=2
layer path="c", file="cg/./x/../ring.png", priority=3
layer path="d", file="", priority=4
layer path="e", file="cg/nothing.png", priority=5
sound name="s", file="sound/chime", play=1
sound name="t", file="sound/gone.ogg", play=1
movie_play file="movie/opening.mpg", play=1
image_set layer="a", file="sets/none.kis", number=0
layer path="f", file="cg/" + "dynamic", priority=6
save_value file="not_an_asset", val_id=1, variable=v
*idle
wait 1
goto idle
)");
  const command_result r = run(q(kxtool) + " release " + q(game.path()) + " " + q(out.path()));
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string listing = game.path() + "main.txt";
  struct row {
    int line;
    const char* text;
  } rows[] = {
      {7, "layer file=\"cg/nothing.png\""},
      {9, "sound file=\"sound/gone.ogg\""},
      {10, "movie_play file=\"movie/opening.mpg\""},
      {11, "image_set file=\"sets/none.kis\""},
  };
  for (const row& w : rows)
    EXPECT_NE(r.output.find(listing + ":" + std::to_string(w.line) + ": warning: " + w.text), std::string::npos)
        << w.text << "\n"
        << r.output;
  EXPECT_EQ(count_of(r.output, ": warning: "), 4) << r.output;
  EXPECT_NE(r.output.find("4 missing file(s)"), std::string::npos) << r.output;
}

TEST(KxtoolRelease, TheFolderHoldsThePackTheLooseMoviesAndThePlayer) {
  if (!programs_built()) GTEST_SKIP() << "the player is not built";
  temp_folder game, out;
  make_game(game, "*SYSTEM_START\nwait 1\ngoto SYSTEM_START\n");
  game.write("movie/intro.MPG", std::string("not really a movie"));
  game.write("registry.txt", std::string("x=1\n"));
  // What a development folder holds besides the game.
  game.write("kxcfg.dat", std::vector<uint8_t>(128, 0));
  game.write("save/s1", std::string("save"));
  game.write("info.txt", std::string("log"));
  game.write("kxbin/kxt.kbn", std::string("old"));
  game.write("old.kpf", std::string("old pack"));
  game.write(".git/HEAD", std::string("ref"));
  fs::create_directories(game.path() + "system/ZIVer");
  fs::create_symlink(kxtool, game.path() + "system/ZIVer/ZIVer");
  // A link left in the release folder is replaced, never written through.
  const std::string target = out.path() + "elsewhere";
  out.write("elsewhere", std::string("keep"));
  fs::create_symlink(target, out.path() + "zarvik");

  const command_result r = run(q(kxtool) + " release " + q(game.path()) + " " + q(out.path()));
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* f : {"game.kpf", "zarvik", "RIRud.so", "zarvik-settings", "movie/intro.MPG", "registry.txt"})
    EXPECT_TRUE(out.exists(f)) << f;
  EXPECT_FALSE(fs::is_symlink(out.path() + "zarvik"));
  EXPECT_EQ(fs::status(out.path() + "zarvik").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  const std::vector<uint8_t> kept = out.read("elsewhere");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep");
  for (const char* f : {"main.txt", "kxcfg.dat", "save/s1", "info.txt", "old.kpf", "system"})
    EXPECT_FALSE(out.exists(f)) << f;

  const command_result list = run(q(kxtool) + " list " + q(out.path() + "game.kpf"));
  ASSERT_EQ(list.status, 0);
  for (const char* in : {"kxbin\\kxcfg.kbn", "kxbin\\kxt00000.kbn", "cg\\bg.png", "sound\\chime.wav"})
    EXPECT_NE(list.output.find(in), std::string::npos) << in;
  for (const char* out_of : {"main.txt", "movie", "registry", "kxcfg.dat", "save\\", "info.txt", "old.kpf", ".git",
                             "system\\"})
    EXPECT_EQ(list.output.find(out_of), std::string::npos) << out_of << "\n" << list.output;
  EXPECT_EQ(count_of(list.output, "kxbin\\kxt.kbn"), 1);  // the fresh one only

  // A release folder inside the game folder is not packed into the next one.
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(run(q(kxtool) + " release " + q(game.path()) + " " + q(game.path() + "rel")).status, 0);
  const command_result inner = run(q(kxtool) + " list " + q(game.path() + "rel/game.kpf"));
  EXPECT_EQ(inner.output.find("rel\\"), std::string::npos) << inner.output;
  EXPECT_EQ(count_of(inner.output, "\n"), count_of(list.output, "\n"));
}

TEST(KxtoolRelease, RefusesWhatCannotMakeARelease) {
  if (!programs_built()) GTEST_SKIP() << "the player is not built";
  temp_folder game, out, lone;
  make_game(game, "*SYSTEM_START\nlayr path=\"x\"\n");
  struct row {
    std::string command;
    int status;
    std::string message;
  } rows[] = {
      {q(kxtool) + " release " + q(game.path()) + " " + q(out.path() + "r"), 1, "main.txt:2: "},
      {q(kxtool) + " release " + q(game.path()) + " " + q(game.path()), 1, "must not be the game folder"},
      {q(kxtool) + " release " + q(lone.path() + "none") + " " + q(out.path() + "r"), 1, "is not a folder"},
      {q(kxtool) + " release " + q(lone.path()) + " " + q(out.path() + "r"), 1, "no main.txt"},
      {q(kxtool) + " release " + q(game.path()), 2, "usage: kxtool release"},
  };
  for (const row& w : rows) {
    const command_result r = run(w.command);
    EXPECT_EQ(r.status, w.status) << w.command << "\n" << r.output;
    EXPECT_NE(r.output.find(w.message), std::string::npos) << w.command << "\n" << r.output;
  }
  EXPECT_FALSE(fs::exists(out.path() + "r/game.kpf"));

  // kxtool without the player beside it says where it looked.
  fs::copy_file(kxtool, lone.path() + "kxtool");
  game.write("main.txt", std::string("*SYSTEM_START\nwait 1\n"));
  const command_result r = run(q(lone.path() + "kxtool") + " release " + q(game.path()) + " " + q(out.path() + "r"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("zarvik is not beside kxtool (" + lone.path()), std::string::npos) << r.output;
}

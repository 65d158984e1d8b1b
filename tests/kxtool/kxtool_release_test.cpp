// kxtool release, and the first game of docs/authoring.md built from the
// guide's own code blocks, released and played to its end headless.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "image/decode_png.h"
#include "support/measured_run.h"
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

std::string text_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Every file below `folder` (links not followed) whose bytes hold `secret`.
std::vector<std::string> files_holding(const std::string& folder, const std::string& secret) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file() || e.is_symlink()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(secret) != std::string::npos) found.push_back(e.path().string());
  }
  return found;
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

// A file no pack entry can hold is refused by its size, before a byte of it
// is read: a sparse file of 5 GiB (or exactly 4 GiB) takes no disk space, and
// a tool that read it first would need gigabytes of memory.
TEST(KxtoolRelease, AFileTooLargeForThePackIsRefusedByItsSizeUnread) {
  if (!programs_built()) GTEST_SKIP() << "the player is not built";
  struct row {
    uintmax_t size;
    const char* message;
  } rows[] = {
      {5ull << 30, "cg/huge.png is 5368709120 bytes; a pack entry holds at most 4294967295"},
      {4ull << 30, "cg/huge.png is 4294967296 bytes; a pack entry holds at most 4294967295"},
  };
  for (const row& w : rows) {
    temp_folder game, out;
    game.write("main.txt", std::string("*SYSTEM_START\nwait 1\ngoto SYSTEM_START\n"));
    game.write("cg/huge.png", std::string());
    fs::resize_file(game.path() + "cg/huge.png", w.size);
    const measured_result r = run_measured({kxtool, "release", game.path(), out.path() + "r"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(w.message), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("no release written"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(out.path() + "r/game.kpf"));
    EXPECT_LT(r.peak_kbytes, 200 * 1024) << "peak " << r.peak_kbytes / 1024 << " MB";
  }
}

// What runs of the game wrote at the top of its folder (a save of save mode
// 0 and info.txt from a real headless run, the per-user folder of a headless
// run, the debug log) stays out of the folder and its pack; one line says so.
// The same names deeper down are the game's own files.
TEST(KxtoolRelease, WhatRunsWroteStaysOutOfTheRelease) {
  if (!programs_built()) GTEST_SKIP() << "the player is not built";
  temp_folder game, out, frames;
  make_game(game, "global int v = 7\n*SYSTEM_START\nsave_value file=\"save1\", val_id=1, variable=v\n"
                  "*idle\nwait 1\ngoto idle\n");
  fs::create_directories(game.path() + "system/ZIVer");
  fs::create_symlink(kxtool, game.path() + "system/ZIVer/ZIVer");
  const command_result ran = run(q(kxtool) + " run " + q(game.path()) + " --frames 3 --out " + q(frames.path()));
  ASSERT_EQ(ran.status, 0) << ran.output;
  ASSERT_TRUE(game.exists("save/save1.sd"));
  ASSERT_TRUE(game.exists("info.txt"));
  game.write("user_data/zarvik/game/save/hs.sd", std::string("high score"));
  game.write("debuglog.txt", std::string("log"));
  game.write("sub/save/kept.txt", std::string("the game's own"));
  game.write("sub/info.txt", std::string("the game's own"));

  const command_result r = run(q(kxtool) + " release " + q(game.path()) + " " + q(out.path()));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(count_of(r.output, "left out: user_data/, save/, info.txt, debuglog.txt (written by runs)\n"), 1)
      << r.output;
  EXPECT_EQ(count_of(r.output, "left out"), 1) << r.output;
  const command_result list = run(q(kxtool) + " list " + q(out.path() + "game.kpf"));
  ASSERT_EQ(list.status, 0) << list.output;
  struct row {
    const char* file;
    const char* entry;
    bool shipped;
  } rows[] = {
      {"save/save1.sd", " save\\save1.sd", false},
      {"info.txt", " info.txt", false},
      {"user_data/zarvik/game/save/hs.sd", " user_data\\", false},
      {"debuglog.txt", " debuglog.txt", false},
      {"sub/save/kept.txt", " sub\\save\\kept.txt", true},
      {"sub/info.txt", " sub\\info.txt", true},
  };
  for (const row& w : rows) {
    EXPECT_FALSE(out.exists(w.file)) << w.file;
    EXPECT_EQ(list.output.find(w.entry) != std::string::npos, w.shipped) << w.entry << "\n" << list.output;
  }
  EXPECT_TRUE(files_holding(out.path(), "high score").empty());

  // A clean folder gets no such line.
  temp_folder clean, clean_out;
  make_game(clean, "*SYSTEM_START\nwait 1\ngoto SYSTEM_START\n");
  const command_result quiet = run(q(kxtool) + " release " + q(clean.path()) + " " + q(clean_out.path()));
  ASSERT_EQ(quiet.status, 0) << quiet.output;
  EXPECT_EQ(quiet.output.find("left out"), std::string::npos) << quiet.output;
}

// A link whose target lies outside the game folder (a file, a folder, a
// system program; by a relative or an absolute path) is left out with one
// warning naming it, so none of the outside bytes reach the release. Links
// inside the folder, and the player's files linked in from the build as the
// guide sets them up, are as before.
TEST(KxtoolRelease, LinksLeadingOutOfTheGameFolderAreLeftOut) {
  if (!programs_built()) GTEST_SKIP() << "the player is not built";
  temp_folder game, out, outside;
  make_game(game, "*SYSTEM_START\nwait 1\ngoto SYSTEM_START\n");
  const std::string secret = "TOP-SECRET-4c6f2a";
  outside.write("secret.txt", secret);
  outside.write("secrets/key.txt", secret + "-key");
  const fs::path outside_rel = fs::relative(outside.path(), game.path());
  fs::create_symlink(outside_rel / "secret.txt", game.path() + "pw.txt");
  fs::create_symlink(outside.path() + "secret.txt", game.path() + "pw2.txt");
  fs::create_directories(game.path() + "sub");
  fs::create_symlink(outside.path() + "secret.txt", game.path() + "sub/deep.txt");
  fs::create_symlink(outside.path() + "secrets", game.path() + "keys");
  fs::create_symlink("/bin/true", game.path() + "tool");
  // Inside: by a plain name, and by a path that leaves and comes back.
  fs::create_symlink("cg/bg.png", game.path() + "alias.png");
  fs::create_symlink(fs::path("..") / fs::path(game.path()).parent_path().filename() / "cg/ball.png",
                     game.path() + "back.png");
  // The development set-up of the guide.
  for (const char* p : {"zarvik", "RIRud.so", "zarvik-settings"})
    fs::create_symlink(std::string(ZARVIK_BINARY_DIR) + "/" + p, game.path() + p);
  fs::create_directories(game.path() + "system/ZIVer");
  fs::create_symlink(kxtool, game.path() + "system/ZIVer/ZIVer");

  const command_result r = run(q(kxtool) + " release " + q(game.path()) + " " + q(out.path()));
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* link : {"keys/", "pw.txt", "pw2.txt", "sub/deep.txt", "tool"})
    EXPECT_EQ(count_of(r.output, std::string("warning: left out ") + link +
                                     ": a link that leads outside the game folder\n"),
              1)
        << link << "\n"
        << r.output;
  EXPECT_EQ(count_of(r.output, "warning"), 5) << r.output;
  EXPECT_TRUE(files_holding(out.path(), secret).empty());
  for (const char* f : {"pw.txt", "pw2.txt", "sub/deep.txt", "keys", "tool"}) EXPECT_FALSE(out.exists(f)) << f;

  const command_result list = run(q(kxtool) + " list " + q(out.path() + "game.kpf"));
  ASSERT_EQ(list.status, 0) << list.output;
  EXPECT_EQ(list.output.find("keys\\"), std::string::npos) << list.output;
  // The inside links carry their targets' bytes under their own names.
  const command_result extracted = run(q(kxtool) + " extract " + q(out.path() + "game.kpf") + " " + q(out.path() + "x"));
  ASSERT_EQ(extracted.status, 0) << extracted.output;
  EXPECT_EQ(out.read("x/alias.png"), game.read("cg/bg.png"));
  EXPECT_EQ(out.read("x/back.png"), game.read("cg/ball.png"));
}

// A `sound` naming a file that is there but is no WAV or Ogg Vorbis file (by
// its name or by its bytes) is warned about as not a sound, not as missing.
TEST(KxtoolRelease, ASoundThatIsNoSoundIsWarnedAsSuch) {
  if (!programs_built()) GTEST_SKIP() << "the player is not built";
  temp_folder game, out;
  make_game(game, R"(*SYSTEM_START
sound name="a", file="cg/bg.png", play=1
sound name="b", file="sound/fake.wav", play=1
sound name="c", file="sound/chime", play=1
sound name="d", file="SOUND/chime.wav", play=1
sound name="e", file="sound/none.ogg", play=1
sound name="f", file="notes", play=1
sound name="g", file="sound/tune", play=1
layer path="h", file="cg/bg.png", priority=1
*idle
wait 1
goto idle
)");
  game.write("sound/fake.wav", game.read("cg/bg.png"));
  game.write("notes", std::string("a text"));
  game.write("sound/tune.ogg", std::string("OggS\0\x02", 6) + std::string(60, '\0'));
  const command_result r = run(q(kxtool) + " release " + q(game.path()) + " " + q(out.path()));
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string listing = game.path() + "main.txt";
  const std::string not_a_sound = "\": not a sound (neither WAV nor Ogg Vorbis); the player ends the run on it";
  struct row {
    int line;
    std::string text;
  } rows[] = {
      {2, "sound file=\"cg/bg.png" + not_a_sound},
      {3, "sound file=\"sound/fake.wav" + not_a_sound},
      {6, "sound file=\"sound/none.ogg\": no such file in the game folder"},
      {7, "sound file=\"notes" + not_a_sound},
  };
  for (const row& w : rows)
    EXPECT_NE(r.output.find(listing + ":" + std::to_string(w.line) + ": warning: " + w.text), std::string::npos)
        << w.text << "\n"
        << r.output;
  EXPECT_EQ(count_of(r.output, ": warning: "), 4) << r.output;
  EXPECT_NE(r.output.find("1 missing file(s) named by the listing; 3 file(s) named as a sound that are not sounds"),
            std::string::npos)
      << r.output;
}

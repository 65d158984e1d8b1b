// Start-ups that fail or do something else than run a game, as a new game
// maker meets them: the real `zarvik` (SDL's offscreen driver, where its
// dialogs and boxes are written to standard error) and `kxtool run` on the
// same folders. Each says what went wrong and where, and a failure ends with
// status 1. Also: the licence notice names every library the program needs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "child_helper.h"
#include "core/error_report.h"
#include "core/sjis.h"
#include "support/headless_game.h"
#include "support/temp_folder.h"
#include "x_server.h"

namespace fs = std::filesystem;

namespace {

const std::string binary_dir = ZARVIK_BINARY_DIR;

struct outcome {
  int status = -1;
  std::string out, err;  // UTF-8 as written
};

// Runs `program args` (quoted by the caller) with the environment additions;
// standard output and error kept apart.
outcome run(const temp_folder& scratch, const std::string& program, const std::string& args,
            const std::string& env = "") {
  const std::string out = scratch.path() + "out.txt", err = scratch.path() + "err.txt";
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen " + env + " '" + program +
                              "' " + args + " >'" + out + "' 2>'" + err + "' </dev/null";
  const int status = std::system(command.c_str());
  outcome o;
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  auto text = [&](const char* name) {
    const std::vector<uint8_t> b = scratch.read(name);
    return std::string(b.begin(), b.end());
  };
  o.out = text("out.txt");
  o.err = text("err.txt");
  return o;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A game folder: the player linked in, with what the case needs besides.
struct folder_parts {
  bool listing_error = false;  // main.txt with an error on line 2, and the compiler
  bool listing_only = false;   // main.txt, no compiler, no pack
  bool pack = false;           // a release pack of an idle game
  bool library = true;         // RIRud.so beside the player
};

void make_folder(const temp_folder& game, const folder_parts& p) {
  fs::create_symlink(binary_dir + "/zarvik", game.path() + "zarvik");
  if (p.library) fs::create_symlink(binary_dir + "/RIRud.so", game.path() + "RIRud.so");
  if (p.listing_error || p.listing_only)
    game.write("main.txt", std::string("*SYSTEM_START\nlayr path=\"bg\"\nwait 1\n"));
  if (p.listing_error) {
    fs::create_directories(game.path() + "system/ZIVer");
    fs::create_symlink(binary_dir + "/kxtool", game.path() + "system/ZIVer/ZIVer");
  }
  if (p.pack) {
    game.write("game.kpf", build_game_pack("*SYSTEM_START\n*idle\nwait 1\ngoto idle\n"));
    game.write("kxcfg.dat", cpu_drawing_settings());
  }
}

}  // namespace

TEST(StartupFailures, EachSaysWhatAndEndsWithItsStatus) {
  const std::string missing_lead = "ゲームのパック (kxcfg.kbn を含む .kpf) もコンパイラもありません: コンパイラは ";
  const struct {
    const char* name;
    folder_parts parts;
    bool kxtool_run;   // `kxtool run FOLDER`, else the folder's zarvik
    const char* args;  // zarvik's arguments
    int status;
    std::vector<std::string> said;     // on stderr (FOLDER: the game folder)
    std::vector<std::string> not_said;  // nowhere on stderr
  } cases[] = {
      {"a listing error, the player",
       {.listing_error = true},
       false,
       "",
       1,
       {"[ZARVIK Debug Info.]\n[対象ファイル]\nmain.txt\n\n[場所]\n2 行目\n\n[内容]\n\nスクリプトのコンパイルに失敗しました。\n\n"
        "main.txt:2: ",
        "FOLDERmain.txt:2: "},
       {}},
      {"a listing error, kxtool run", {.listing_error = true}, true, "", 1, {"FOLDERmain.txt:2: ", "did not start"}, {}},
      {"neither pack nor compiler, the player",
       {.listing_only = true},
       false,
       "",
       1,
       {"[License Information]\n" + missing_lead + "FOLDERsystem/ZIVer/ZIVer に探しました。\n\n【使用ライブラリ"},
       {}},
      {"neither pack nor compiler, kxtool run",
       {.listing_only = true},
       true,
       "",
       1,
       {"kxtool run: " + missing_lead + "FOLDERsystem/ZIVer/ZIVer に探しました。\n"},
       {"【使用ライブラリ", "error 100000"}},
      {"no compression library", {.pack = true, .library = false}, false, "", 1, {"RIRud.dll エラーです。"}, {}},
      {"/kxcfg without the settings program",
       {.pack = true},
       false,
       "/kxcfg",
       1,
       {"zarvik: the settings program FOLDERzarvik-settings is missing or cannot be started\n",
        "[エラー]\n設定プログラムを起動できませんでした。\n\nFOLDERzarvik-settings"},
       {}},
      // The notice is asked for: no failure.
      {"/info", {.pack = true}, false, "/info", 0, {"[License Information]\n【使用ライブラリのライセンス表示】"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_folder game, scratch;
    make_folder(game, c.parts);
    const outcome o = c.kxtool_run ? run(scratch, binary_dir + "/kxtool",
                                         "run '" + game.path() + "' --frames 3 --out '" + scratch.path() + "frames'")
                                   : run(scratch, game.path() + "zarvik", c.args, "SDL_AUDIODRIVER=dummy");
    EXPECT_EQ(o.status, c.status) << o.err;
    for (std::string s : c.said) {
      for (size_t at; (at = s.find("FOLDER")) != std::string::npos;) s.replace(at, 6, game.path());
      EXPECT_NE(o.err.find(s), std::string::npos) << "wanted: " << s << "\n--- stderr:\n" << o.err;
    }
    for (const std::string& s : c.not_said) EXPECT_EQ(o.err.find(s), std::string::npos) << o.err;
    // One line of its own, then "did not start".
    if (c.kxtool_run && c.parts.listing_only) {
      EXPECT_EQ(count_of(o.err, "\n"), 2u) << o.err;
    }
  }
}

TEST(StartupFailures, HelpIsAskedForAndPrintedOnStandardOutput) {
  const struct {
    std::string program, args;
    int status;
    std::vector<std::string> printed;  // on stdout
  } cases[] = {
      {"zarvik", "--help", 0, {"usage: zarvik", "--gpu=NAME", "/kxcfg", "/info", "game folder", "system/ZIVer/ZIVer"}},
      {"zarvik", "-h", 0, {"usage: zarvik"}},
      {"zarvik", "--gpu=cpu --help", 0, {"usage: zarvik"}},
      {"kxtool", "--help", 0, {"usage: kxtool", "run ", "compile-link"}},
      {"kxtool", "-h", 0, {"usage: kxtool"}},
      {"kxtool", "help", 0, {"Commands of the listing language"}},
      {"kxtool", "", 2, {}},  // no command: the usage on stderr, a failure
      {"kxtool", "no-such-command", 2, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " " + c.args);
    temp_folder scratch;
    // zarvik is not started as a game here: the build folder holds no game.
    const outcome o = run(scratch, binary_dir + "/" + c.program, c.args);
    EXPECT_EQ(o.status, c.status) << o.err;
    for (const std::string& s : c.printed) EXPECT_NE(o.out.find(s), std::string::npos) << s << "\n" << o.out;
    if (c.status != 0) {
      EXPECT_NE(o.err.find("usage: "), std::string::npos);
    } else {
      EXPECT_EQ(o.err, "");
    }
  }
}

// A second start for the same folder says so on the terminal and ends at
// once; the running copy stays.
TEST(StartupFailures, ASecondStartSaysItBroughtTheRunningCopyForward) {
  temp_folder game, scratch;
  make_folder(game, {.pack = true});
  game.write("game.kpf", build_game_pack("*SYSTEM_START\nint n = 1\nsave_value file=\"started\", val_id=1, variable=n\n"
                                         "*idle\nwait 1\ngoto idle\n"));
  const pid_t first = start_child(game.path() + "zarvik", {},
                                  {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "DISPLAY="});
  ASSERT_GT(first, 0);
  const bool running = wait_for_file(game.path() + "save/started.sd");
  const outcome second = run(scratch, game.path() + "zarvik", "", "SDL_AUDIODRIVER=dummy");
  ::kill(first, SIGTERM);
  EXPECT_EQ(wait_child(first), 0);
  ASSERT_TRUE(running);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, "zarvik: " + game.path() + "zarvik is already running; the running copy was brought forward\n");
}

// No sound device: ALSA's own complaints stay off the terminal, and info.txt
// says the game runs silent.
TEST(StartupFailures, WithoutASoundDeviceInfoSaysSoundIsOffAndAlsaSaysNothing) {
  temp_folder game, scratch;
  make_folder(game, {.pack = true});
  game.write("game.kpf", build_game_pack("*SYSTEM_START\nwait 3\nquit\n"));
  // A PCM that does not exist: ALSA would print "Unknown PCM ..." itself.
  const outcome o = run(scratch, game.path() + "zarvik", "", "SDL_AUDIODRIVER=alsa AUDIODEV=zarvik-no-such-pcm");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err.find("ALSA"), std::string::npos) << o.err;
  const std::vector<uint8_t> log = game.read("info.txt");
  const std::string text = sjis_to_utf8(std::string(log.begin(), log.end()));
  EXPECT_NE(text.find("サウンド出力を開けませんでした。音を出さずに動作します。"), std::string::npos) << text;
}

// Every library the player program needs is named in the licence notice
// (the C and C++ run-time of the system aside), so a game shipped with it
// says what it contains.
TEST(StartupFailures, TheLicenceNoticeNamesEveryLibraryTheProgramNeeds) {
  if (!on_path("readelf")) GTEST_SKIP() << "needs readelf";
  const std::string notice = sjis_to_utf8(error_text_for_code(100000));
  const struct {
    const char* prefix;  // of the needed file name
    const char* named;   // "" for the system's run-time
  } known[] = {
      {"libc.so", ""},          {"libm.so", ""},           {"libstdc++.so", ""},     {"libgcc_s.so", ""},
      {"ld-linux", ""},         {"libpthread.so", ""},     {"libdl.so", ""},         {"libSDL2", "SDL2"},
      {"libavformat", "libavformat"}, {"libavcodec", "libavcodec"}, {"libavutil", "libavutil"},
      {"libswscale", "libswscale"},   {"libswresample", "libswresample"}, {"libfreetype", "FreeType"},
      {"libfontconfig", "Fontconfig"}, {"libvorbisfile", "libvorbisfile"}, {"libvorbis.", "libvorbis"},
      {"libogg", "libogg"},     {"libpng", "libpng"},      {"libz.", "zlib"},        {"libjpeg", "libjpeg-turbo"},
      {"libgif", "giflib"},     {"libEGL", "libEGL"},      {"libGLESv2", "libGLESv2"}, {"libX11", "libX11"},
      {"libXext", "libXext"},
      // The sanitizers' run-times of a test build; never shipped.
      {"libasan.so", ""},       {"libubsan.so", ""},       {"liblsan.so", ""},       {"libtsan.so", ""},
  };
  std::istringstream needed(output_of("readelf -d '" + binary_dir + "/zarvik' | sed -n 's/.*(NEEDED).*\\[\\(.*\\)\\]/\\1/p'"));
  int libraries = 0;
  for (std::string name; needed >> name;) {
    ++libraries;
    SCOPED_TRACE(name);
    const char* named = nullptr;
    for (const auto& k : known)
      if (name.rfind(k.prefix, 0) == 0) named = k.named;
    ASSERT_NE(named, nullptr) << "a library the notice does not name";
    if (*named) {
      EXPECT_NE(notice.find(named), std::string::npos);
    }
  }
  EXPECT_GT(libraries, 8);
  // The fonts the player draws with.
  EXPECT_NE(notice.find("IPA Font License"), std::string::npos);
}

// Hostile games against the real player: `zarvik` started from a development
// game folder with HOME, the XDG folders and TMPDIR in a test folder. A game
// that ships no program of its own runs no native code of its own, and finds
// its own saves by the save folder's path.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_helper.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string binary_dir = ZARVIK_BINARY_DIR;

struct player_game {
  temp_folder root;
  std::string home = root.path() + "home/", data = root.path() + "data/", config = root.path() + "config/",
              tmp = root.path() + "tmp/", outside = root.path() + "outside/", game = root.path() + "game/",
              marker = root.path() + "marker.txt";
  // `compiler_copy`: the compiler is a copy of kxtool, not a link to it.
  explicit player_game(bool compiler_copy = false) {
    for (const std::string& f : {home, data, config, tmp, outside, game, root.path() + "bin/"}) fs::create_directories(f);
    root.write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + root.path() + "opened.txt'\n");
    fs::permissions(root.path() + "bin/xdg-open", fs::perms(0755));
    fs::create_directories(game + "system/ZIVer");
    if (compiler_copy) {
      fs::copy_file(binary_dir + "/kxtool", game + "system/ZIVer/ZIVer");
      fs::permissions(game + "system/ZIVer/ZIVer", fs::perms(0755));
    } else {
      fs::create_symlink(binary_dir + "/kxtool", game + "system/ZIVer/ZIVer");
    }
    fs::create_symlink(binary_dir + "/zarvik", game + "zarvik");
    fs::create_symlink(binary_dir + "/RIRud.so", game + "RIRud.so");
  }
  std::vector<std::string> environment() const {
    return {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "HOME=" + home, "XDG_DATA_HOME=" + data,
            "XDG_CONFIG_HOME=" + config, "XDG_CACHE_HOME=" + root.path() + "cache", "XDG_RUNTIME_DIR=",
            "TMPDIR=" + tmp, "PATH=" + root.path() + "bin:/usr/bin:/bin", "ZARVIK_TEST_MARKER=" + marker};
  }
  // Runs the listing in the real player until it writes "done.txt".
  bool run(const std::string& listing) {
    root.write("game/main.txt", listing + "system_call function=15, text1=\"done.txt\", text2=\"done\"\n"
                                          "*idle\nwait 1\ngoto idle\n");
    const pid_t pid = start_child(game + "zarvik", {}, environment());
    if (pid <= 0) return false;
    const bool done = wait_for_file(game + "done.txt");
    const int status = end_child(pid);
    return done && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  int log_lines_with(const std::string& needle) const {
    int n = 0;
    std::istringstream log(read_text(game + "info.txt"));
    for (std::string line; std::getline(log, line);) n += line.find(needle) != std::string::npos;
    return n;
  }
};

bool files_under(const std::string& folder) {
  return fs::exists(folder) && fs::directory_iterator(folder) != fs::directory_iterator();
}

}  // namespace

TEST(GameReachPlayer, ANestedPlayerNeverStartsAndNoScriptWritesALibraryItWouldLoad) {
  player_game g;
  const std::string payload = read_text(binary_dir + "/libmarker_library.so");
  ASSERT_FALSE(payload.empty()) << "the marker library is not built";
  const std::string library = read_text(binary_dir + "/RIRud.so");
  // The game as a maker ships it: a spare genuine library and the player
  // three ways in sub/ (a link, a copy, a hard link of the copy), and a
  // library as a plain data file.
  g.root.write("game/payload.bin", payload);
  g.root.write("game/sub/RIRud.so", library);
  fs::create_symlink("../zarvik", g.game + "sub/zz");
  fs::copy_file(binary_dir + "/zarvik", g.game + "sub/cz");
  fs::permissions(g.game + "sub/cz", fs::perms(0755));
  ASSERT_EQ(::link((g.game + "sub/cz").c_str(), (g.game + "sub/hz").c_str()), 0);
  ASSERT_TRUE(g.run("*SYSTEM_START\n"
                    "file path=\"payload.bin\", destination=\"sub/RIRud.so\", copy=1\n"
                    "file path=\"payload.bin\", destination=\"other/rirud.SO\", copy=1\n"
                    "system_call function=15, text1=\"other/ZARVIK\", text2=\"x\"\n"
                    "system_call function=15, text1=\"other/ziver\", text2=\"x\"\n"
                    "file path=\"sub/zz\", start_wait=1\n"
                    "file path=\"sub/cz\", start_wait=1\n"
                    "file path=\"sub/hz\", start=1\n"));
  EXPECT_TRUE(read_text(g.game + "sub/RIRud.so") == library) << "sub/RIRud.so changed";
  for (const char* made : {"other/rirud.so", "other/zarvik", "other/ziver"}) EXPECT_FALSE(fs::exists(g.game + made)) << made;
  EXPECT_EQ(g.log_lines_with("is one of the player's own files"), 4) << read_text(g.game + "info.txt");
  for (const char* start : {"[sub/zz]", "[sub/cz]", "[sub/hz]"})
    EXPECT_EQ(g.log_lines_with(std::string("start refused: ") + start + " is one of the player's own programs"), 1)
        << start;
  // No second player ran (it would have written its own log in sub/) and
  // nothing loaded the script's library.
  EXPECT_FALSE(fs::exists(g.game + "sub/info.txt"));
  EXPECT_FALSE(fs::exists(g.marker));
}

TEST(GameReachPlayer, TheCompilerUnderAnotherNameNeitherStartsNorDoesAnythingButCompile) {
  player_game g(true);  // the compiler a copy of kxtool, as the docs allow
  g.root.write("loot/loot.txt", "loot");
  const pid_t packer = start_child(binary_dir + "/kxtool", {"pack", g.root.path() + "loot", g.game + "x.kpf"});
  ASSERT_EQ(wait_child(packer), 0);
  fs::create_symlink("system/ZIVer/ZIVer", g.game + "tool");
  // The run itself compiles main.txt through the copy: it still serves as
  // the compiler.
  ASSERT_TRUE(g.run("*SYSTEM_START\nfile path=\"tool\", start_wait=1, parameters=\"extract x.kpf ../outside\"\n"
                    "file path=\"system/ZIVer/ZIVer\", start_wait=1, parameters=\"extract x.kpf ../outside\"\n"));
  EXPECT_EQ(g.log_lines_with("start refused: [tool] is one of the player's own programs"), 1)
      << read_text(g.game + "info.txt");
  EXPECT_EQ(g.log_lines_with("start refused: [system/ziver/ziver] is one of the player's own programs"), 1);
  EXPECT_FALSE(files_under(g.outside));
  // Started by hand under another name, the copy only compiles: no player
  // waits for it, so it fails, and extracts nothing.
  for (const std::string& program : {g.game + "tool", g.game + "system/ZIVer/ZIVer"}) {
    const pid_t tool = start_child(program, {"extract", g.game + "x.kpf", g.outside});
    const int status = wait_child(tool);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << program;
  }
  EXPECT_FALSE(files_under(g.outside));
  // kxtool itself, elsewhere, still extracts.
  const pid_t real = start_child(binary_dir + "/kxtool", {"extract", g.game + "x.kpf", g.outside});
  EXPECT_EQ(wait_child(real), 0);
  EXPECT_TRUE(files_under(g.outside));
}

TEST(GameReachPlayer, InEverySaveFolderModeAGameFindsSizesCopiesAndLoadsItsOwnSave) {
  for (uint8_t mode : {0, 1, 2, 3}) {
    SCOPED_TRACE(static_cast<int>(mode));
    player_game g;
    std::vector<uint8_t> slots(128, 0);
    slots[21 * 4] = mode;
    g.root.write("game/kxsfs.dat", slots);
    ASSERT_TRUE(g.run("global int n = 41\nglobal int m = 0\nglobal int found = 0\nglobal int size = 0\n"
                      "*SYSTEM_START\n"
                      "system_call function=15, text1=\"where.txt\", text2=@95\n"
                      "save_value file=\"hs\", val_id=1, variable=n\n"
                      "file_exists file=@95 + \"hs.sd\", exists=1, output=found\n"
                      "file_exists file=@95 + \"hs.sd\", size=1, output=size\n"
                      "file path=@95 + \"hs.sd\", destination=\"hs-copy.sd\", copy=1\n"
                      "if found == 1\nload_value file=\"hs\", val_id=1, variable=m\nend\n"
                      "if m == 41\nsystem_call function=15, text1=\"loaded.txt\", text2=\"\"\nend\n"
                      "if size > 0\nsystem_call function=15, text1=\"sized.txt\", text2=\"\"\nend\n"));
    // Where the save went, by @95 itself, in either separator.
    std::string where = read_text(g.game + "where.txt");
    where = where.substr(0, where.find('\r'));
    for (char& c : where) c = c == '\\' ? '/' : c;
    if (where.empty() || where[0] != '/') where = g.game + where;
    const std::string save = read_text(where + (where.back() == '/' ? "" : "/") + "hs.sd");
    EXPECT_FALSE(save.empty()) << where;
    EXPECT_EQ(read_text(g.game + "hs-copy.sd"), save);
    EXPECT_TRUE(fs::exists(g.game + "sized.txt"));
    EXPECT_TRUE(fs::exists(g.game + "loaded.txt")) << read_text(g.game + "info.txt");
    EXPECT_EQ(g.log_lines_with("refused"), 0) << read_text(g.game + "info.txt");
  }
}

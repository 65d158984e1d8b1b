// Where the real player keeps a game's saves in the per-user save folder
// modes: `zarvik` started from release game folders (one pack made by
// kxtool) with HOME and the XDG folders in a test folder, each game started
// twice: the first start saves, the second loads what the first saved.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "child_helper.h"
#include "support/shell_command.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string binary_dir = ZARVIK_BINARY_DIR;

// The game: without "ran.txt" it saves `value` as "hs" and leaves "ran.txt";
// with it, it loads "hs" and writes what it read and @95 into "seen.txt".
std::string high_score_game(const std::string& title, int value, const std::string& config = "") {
  return "config title \"" + title + "\"\n" + config +
         "global int hs = 0\nglobal int again = 0\nscript main.txt\n*SYSTEM_START\n"
         "file_exists file=\"ran.txt\", exists=1, output=again\n"
         "if again == 1\n"
         "  load_value file=\"hs\", val_id=1, variable=hs\n"
         "  system_call function=15, text1=\"seen.txt\", text2=str(hs) + \"|\" + @95\n"
         "end\n"
         "if again == 0\n"
         "  hs = " + std::to_string(value) + "\n"
         "  save_value file=\"hs\", val_id=1, variable=hs\n"
         "  system_call function=15, text1=\"ran.txt\", text2=\"ran\"\n"
         "end\n"
         "system_call function=15, text1=\"done.txt\", text2=\"done\"\n"
         "*idle\nwait 1\ngoto idle\n";
}

std::vector<uint8_t> slots_file(int slot, uint32_t value) {
  std::vector<uint8_t> bytes(128, 0);
  for (int b = 0; b < 4; ++b) bytes[size_t(slot) * 4 + size_t(b)] = uint8_t(value >> (8 * b));
  return bytes;
}

struct player_user {
  temp_folder root;
  std::string home = root.path() + "home/", data = root.path() + "data/";
  std::string documents = home + "Documents/";
  player_user() {
    for (const std::string& f : {home, data, documents}) fs::create_directories(f);
  }
  // A release game folder `name` holding the listing's pack, the player and
  // the compression library, save-folder mode `mode`, CPU drawing.
  std::string make_game(const std::string& name, const std::string& listing, uint32_t mode) {
    const std::string game = root.path() + name + "/";
    fs::create_directories(game);
    root.write(name + "-main.txt", listing);
    const command_result asm_run = run_shell(shell_quoted(binary_dir + "/kxtool") + " asm " +
                                             shell_quoted(root.path() + name + "-main.txt") + " " +
                                             shell_quoted(game + "game.kpf") + " 2>&1");
    EXPECT_EQ(asm_run.status, 0) << asm_run.output;
    fs::create_symlink(binary_dir + "/zarvik", game + "zarvik");
    fs::create_symlink(binary_dir + "/RIRud.so", game + "RIRud.so");
    root.write(name + "/kxsfs.dat", slots_file(21, mode));
    root.write(name + "/kxcfg.dat", slots_file(8, 2));
    return game;
  }
  // One start of the player in `game` until the script is done; what it saw
  // ("seen.txt", empty on a first start).
  std::string start(const std::string& game) {
    fs::remove(game + "done.txt");
    fs::remove(game + "seen.txt");
    const pid_t pid = start_child(game + "zarvik", {},
                                  {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "HOME=" + home,
                                   "XDG_DATA_HOME=" + data, "XDG_CONFIG_HOME=" + root.path() + "config",
                                   "XDG_RUNTIME_DIR=", "TMPDIR=" + root.path()});
    EXPECT_GT(pid, 0);
    if (pid <= 0) return {};
    EXPECT_TRUE(wait_for_file(game + "done.txt")) << read_text(game + "info.txt");
    end_child(pid);
    std::string seen = read_text(game + "seen.txt");
    while (!seen.empty() && (seen.back() == '\n' || seen.back() == '\r')) seen.pop_back();
    return seen;
  }
};

// The save folder below a per-user home that a game's saves went to.
std::vector<std::string> save_folders_under(const std::string& base) {
  std::vector<std::string> names;
  if (!fs::is_directory(base)) return names;
  for (const auto& e : fs::directory_iterator(base)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Two games of save mode 1 each find their own high score on their second
// start; neither overwrote the other's, and @95 is a '/' path ending in '/'.
TEST(SaveFolders, TwoGamesInModeOneEachReadBackTheirOwnSave) {
  player_user u;
  const std::string a = u.make_game("a", high_score_game("Star Quest", 111), 1);
  const std::string b = u.make_game("b", high_score_game("Moon Quest", 222), 1);
  EXPECT_EQ(u.start(a), "");
  EXPECT_EQ(u.start(b), "");
  const std::string seen_a = u.start(a), seen_b = u.start(b);
  const std::string base = u.data + "Quillmere_SaveData/";
  const std::vector<std::string> folders = save_folders_under(base);
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0].rfind("Moon_Quest-", 0), 0u) << folders[0];
  EXPECT_EQ(folders[1].rfind("Star_Quest-", 0), 0u) << folders[1];
  EXPECT_EQ(seen_a, "111|" + base + folders[1] + "/save/");
  EXPECT_EQ(seen_b, "222|" + base + folders[0] + "/save/");
  EXPECT_TRUE(fs::exists(base + folders[0] + "/save/hs.sd"));
  EXPECT_TRUE(fs::exists(base + folders[1] + "/save/hs.sd"));
}

// Games of one title still keep apart (their configurations differ); a game
// moved to another folder finds the saves it made before the move; modes 2
// and 3 keep theirs under the documents folder.
TEST(SaveFolders, SameTitlesKeepApartAndAMovedGameKeepsItsSaves) {
  player_user u;
  const std::string a = u.make_game("a", high_score_game("Quest", 5), 1);
  const std::string b = u.make_game("b", high_score_game("Quest", 6, "config size 800 600\n"), 1);
  EXPECT_EQ(u.start(a), "");
  EXPECT_EQ(u.start(b), "");
  const std::vector<std::string> folders = save_folders_under(u.data + "Quillmere_SaveData/");
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0].rfind("Quest-", 0), 0u);
  EXPECT_EQ(folders[1].rfind("Quest-", 0), 0u);
  // Moved: the pack, settings and "ran.txt" go along (the links are absolute).
  const std::string moved = u.root.path() + "elsewhere/a/";
  fs::create_directories(u.root.path() + "elsewhere");
  fs::rename(a, moved);
  EXPECT_EQ(u.start(moved).substr(0, 2), "5|");
  EXPECT_EQ(u.start(b).substr(0, 2), "6|");

  const struct {
    uint32_t mode;
    std::string under;
  } modes[] = {{2, u.documents}, {3, u.documents + "My Games/"}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.mode);
    const std::string game = u.make_game("m" + std::to_string(m.mode), high_score_game("Docs", 30 + int(m.mode)), m.mode);
    EXPECT_EQ(u.start(game), "");
    const std::string seen = u.start(game);
    EXPECT_EQ(seen.substr(0, 3), std::to_string(30 + m.mode) + "|");
    EXPECT_EQ(seen.find("|" + m.under + "Quillmere_SaveData/Docs-"), 2u) << seen;
    EXPECT_EQ(seen.find('\\'), std::string::npos) << seen;
    EXPECT_EQ(seen.back(), '/');
  }
}

// Saves of the folder every game shared before are copied into a game's own
// folder when that folder is new; the shared folder stays as it was, and a
// folder the game already has is not filled from it again.
TEST(SaveFolders, TheOldSharedFolderIsCopiedIntoANewGameFolderOnce) {
  player_user u;
  const std::string shared = u.data + "Quillmere_SaveData/KEP/save/";
  const std::string game = u.make_game("g", high_score_game("Old Game", 77), 1);
  EXPECT_EQ(u.start(game), "");
  std::vector<std::string> folders = save_folders_under(u.data + "Quillmere_SaveData/");
  ASSERT_EQ(folders.size(), 1u);
  const std::string own_root = u.data + "Quillmere_SaveData/" + folders[0] + "/", own = own_root + "save/";
  // As an earlier player left it: the save in the shared folder only.
  fs::create_directories(shared);
  fs::rename(own + "hs.sd", shared + "hs.sd");
  fs::remove_all(own_root);
  EXPECT_EQ(u.start(game).substr(0, 3), "77|");
  EXPECT_TRUE(fs::exists(shared + "hs.sd"));
  EXPECT_TRUE(fs::exists(own + "hs.sd"));
  // The game's folder exists now: later files of the shared folder stay there.
  fs::copy_file(shared + "hs.sd", shared + "later.sd");
  EXPECT_EQ(u.start(game).substr(0, 3), "77|");
  EXPECT_FALSE(fs::exists(own + "later.sd"));
  folders = save_folders_under(u.data + "Quillmere_SaveData/");
  EXPECT_EQ(folders.size(), 2u);  // KEP and the game's own
}

// A new version of a game (same title, another configuration, so another
// folder) starts with a copy of the saves of the version before it; the
// earlier folder stays as it was.
TEST(SaveFolders, ANewVersionOfAGameStartsWithTheSavesOfTheOneBefore) {
  player_user u;
  const std::string v1 = u.make_game("v1", high_score_game("Saga", 41), 1);
  EXPECT_EQ(u.start(v1), "");
  const std::string v2 = u.make_game("v2", high_score_game("Saga", 99, "config size 800 600\n"), 1);
  fs::copy_file(v1 + "ran.txt", v2 + "ran.txt");  // the player goes on where v1 left off
  const std::string seen = u.start(v2);
  const std::vector<std::string> folders = save_folders_under(u.data + "Quillmere_SaveData/");
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(seen.substr(0, 3), "41|") << seen;
  for (const std::string& f : folders) EXPECT_TRUE(fs::exists(u.data + "Quillmere_SaveData/" + f + "/save/hs.sd")) << f;
}

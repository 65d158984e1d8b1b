// What a game's script may read and open, through the real start-up on the
// headless platform: its reads stay inside the game's folders like its
// writes, and only documents reach the desktop's opener.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/headless_game.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// A script tail that loops on one-tick waits, so the game keeps running after its start-up part
// while the test steps it.
const char idle[] = "*idle\nwait 1\ngoto idle\n";

// The comparison result is a bool, so each matching line adds one.
int log_lines_with(headless_game& game, const std::string& needle) {
  int n = 0;
  for (const std::string& line : game.log_lines()) n += line.find(needle) != std::string::npos;
  return n;
}

// Joins the log into one text for failure messages.
std::string log_text(headless_game& game) {
  std::string out;
  for (const std::string& line : game.log_lines()) out += line + "\n";
  return out;
}

}  // namespace

TEST(GameReach, ReadsOutsideTheGamesFoldersAreRefusedWithALogLineAndInsideTheyWork) {
  temp_folder outside;
  outside.write("secret.txt", "the user's secret");
  // The first four bytes are the MPEG pack start code, so a type check would take the file for a
  // movie.
  outside.write("private.mpg", std::string("\0\0\1\xba", 4) + "not played");
  outside.write("sub/x.txt", "x");
  // temp_folder paths end in a slash, as the concatenations below rely on.
  const std::string out = outside.path();
  struct route {
    const char* name;
    std::string line;  // sets `v` (int) when the route leaks
    const char* refusal;
  };
  // Every read route with each way out: an absolute path, "..", a link.
  const std::vector<route> routes = {
      {"copy, absolute", "file path=\"" + out + "secret.txt\", destination=\"c1.txt\", copy=1", "copy refused"},
      {"copy, ..", "file path=\"../" + fs::path(out).parent_path().filename().string() + "/secret.txt\", "
                   "destination=\"c2.txt\", copy=1", "copy refused"},
      {"copy, file link", "file path=\"secretlink\", destination=\"c3.txt\", copy=1", "copy refused"},
      {"copy, folder link", "file path=\"linkout/secret.txt\", destination=\"c4.txt\", copy=1", "copy refused"},
      {"list, absolute", "system_call function=21, text1=\"" + out + "\", text2=\"\", i1=1\nv = file_count",
       "list folder refused"},
      {"list, folder link", "system_call function=21, text1=\"linkout\", text2=\"\", i1=1\nv = file_count",
       "list folder refused"},
      {"size, absolute", "file_exists file=\"" + out + "secret.txt\", size=1, output=v", "file test refused"},
      {"size, file link", "file_exists file=\"secretlink\", size=1, output=v", "file test refused"},
      {"folder test, absolute", "file_exists folder=\"" + out + "sub\", exists=1, output=v", "file test refused"},
      {"folder test, link", "file_exists folder=\"linkout/sub\", exists=1, output=v", "file test refused"},
      {"file test, absolute", "file_exists file=\"" + out + "secret.txt\", exists=1, output=v", "file test refused"},
      {"movie, absolute", "movie_play file=\"" + out + "private.mpg\", play=1\nmovie_status playing=1, output=v",
       "movie refused"},
      {"movie, folder link", "movie_play file=\"linkout/private.mpg\", play=1\nmovie_status playing=1, output=v",
       "movie refused"},
      {"movie kind, link", "movie_status file=\"linkout/private.mpg\", output=v", "movie refused"},
  };
  // The result variables are declared first; everything after SYSTEM_START runs once at start-up.
  std::string listing = "global int v = 0\nglobal int leaks = 0\n"
                        "global int inside_size = 0\nglobal int inside_list = 0\nglobal int inside_folder = 0\n"
                        "global int inside_movie = 0\n"
                        "*SYSTEM_START\n";
  // Each route that leaks adds its own bit, 1 << i, to leaks. The 14 routes use bits up to 8192,
  // so the moved-folder check below can use 65536 without overlap. A failing value names its
  // routes by bit: 36 = 4 + 32 means route 2 ("copy, file link") and route 5 ("list, folder
  // link").
  for (size_t i = 0; i < routes.size(); ++i)
    listing += "v = 0\n" + routes[i].line + "\nif v != 0\nleaks = leaks + " + std::to_string(1 << i) + "\nend\n";
  // A moved current folder reads nothing more: the same names from there.
  listing += "system_call function=32, text1=\"linkout\"\n"
             "file path=\"secret.txt\", destination=@93 + \"c5.txt\", copy=1\n"
             "system_call function=21, text1=\".\", text2=\"\"\nv = file_count\n"
             "if v != 0\nleaks = leaks + 65536\nend\n";
  // What lies inside answers as before.
  listing += "system_call function=32, text1=@93\n"
             "file_exists file=\"mine.txt\", size=1, output=inside_size\n"
             "file path=\"mine.txt\", destination=\"mine-copy.txt\", copy=1\n"
             "system_call function=21, text1=\"data\", text2=\"txt\"\ninside_list = file_count\n"
             "file_exists folder=\"data\", exists=1, output=inside_folder\n"
             // A movie by its absolute path inside the game folder.
             "movie_status file=@93 + \"inside.mpg\", output=inside_movie\n";
  listing += idle;
  // The game folder comes from headless_game, so the files and links it must hold are added after
  // construction and before start.
  headless_game real(listing);
  const std::string g = real.folder().path();
  real.write_file("mine.txt", {'m', 'i', 'n', 'e'});
  real.write_file("data/a.txt", {'a'});
  real.write_file("inside.mpg", {0, 0, 1, 0xba, 0x21});
  // Makes sure the folder exists before the links are created in it.
  fs::create_directories(g);
  // secretlink leads to one outside file and linkout to the whole outside folder; routes reach out
  // through them by relative names.
  fs::create_symlink(out + "secret.txt", g + "secretlink");
  fs::create_symlink(out, g + "linkout");
  ASSERT_EQ(real.start(), 0);
  real.run_ticks(3);
  EXPECT_EQ(real.int_value("leaks"), 0) << log_text(real);
  // At least one log line per route, because several routes share the same refusal text.
  for (const route& r : routes) EXPECT_GE(log_lines_with(real, r.refusal), 1) << r.name << "\n" << log_text(real);
  for (const char* copy : {"c1.txt", "c2.txt", "c3.txt", "c4.txt"}) EXPECT_FALSE(fs::exists(g + copy)) << copy;
  EXPECT_FALSE(fs::exists(g + "c5.txt"));
  // mine.txt holds four bytes, and data holds one .txt file.
  EXPECT_EQ(real.int_value("inside_size"), 4);
  EXPECT_EQ(real.int_value("inside_list"), 1);
  EXPECT_EQ(real.int_value("inside_folder"), 1);
  EXPECT_EQ(real.int_value("inside_movie"), 1);  // MPEG-1
  EXPECT_TRUE(fs::exists(g + "mine-copy.txt"));
  // Nothing outside changed.
  std::ifstream secret(out + "secret.txt");
  // Reads the outside file back whole to show that no route wrote to it.
  std::string text((std::istreambuf_iterator<char>(secret)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "the user's secret");
}

// A resource read through a link that leads out fails as a missing file does: the output stays
// empty, error 104060 is raised (the code MissingResourceIsReported expects for an absent file),
// and one log line gives the reason.
TEST(GameReach, AResourceReadThroughALinkThatLeadsOutIsMissing) {
  temp_folder outside;
  outside.write("secret.txt", "the user's secret");
  headless_game game("global string t[2] = \"\"\n*SYSTEM_START\ntext_lines file=\"secretlink\", output=t\n" +
                     std::string(idle));
  // The folder must exist before the link can be placed in it.
  fs::create_directories(game.folder().path());
  fs::create_symlink(outside.path() + "secret.txt", game.folder().path() + "secretlink");
  game.start();
  game.run_ticks(2);
  EXPECT_EQ(game.text_value("t"), "");
  EXPECT_EQ(game.error_codes(), std::vector<int>{104060});
  EXPECT_EQ(log_lines_with(game, "read refused: [secretlink] lies outside the game's folders"), 1) << log_text(game);
}

TEST(GameReach, OnlyDocumentsReachTheDesktopsOpener) {
  // Files a script writes (no execute bit), each opened both ways.
  struct file {
    const char* name;
    const char* content;
    // Whether the file must reach xdg-open, through both ways of opening it.
    bool opens;
  };
  const std::vector<file> files = {
      {"a.vbs", "WScript.Echo 1", false},
      {"a.wsf", "<job><script>1</script></job>", false},
      {"a.hta", "<html><script>1</script></html>", false},
      {"a.lnk", "L", false},
      {"a.msp", "data", false},
      {"a.jnlp", "<jnlp></jnlp>", false},
      {"a.desktop", "[Desktop Entry]\\nExec=sh", false},
      {"entry.txt", "[Desktop Entry]\\nExec=sh", false},  // a text name, a launcher's bytes
      {"manual.html", "<!DOCTYPE html><html></html>", true},
      {"readme.txt", "read me", true},
  };
  std::string listing = "*SYSTEM_START\n";
  // Each file is written by function 15 (name in text1, content in text2) and then opened twice:
  // once by file start=1 and once by function 120.
  for (const file& f : files)
    listing += std::string("system_call function=15, text1=\"") + f.name + "\", text2=\"" + f.content + "\"\n" +
               "file path=\"" + f.name + "\", start=1\nsystem_call function=120, text1=\"" + f.name + "\"\n";
  headless_game game(listing + idle);
  ASSERT_EQ(game.start(), 0);
  game.run_ticks(2);
  std::vector<std::string> opened;
  // Only two-argument xdg-open spawns count, compared by file name; each document appears twice,
  // once for each way of opening it.
  for (const std::vector<std::string>& argv : game.backend().process.spawns())
    if (argv.size() == 2 && argv[0] == "xdg-open") opened.push_back(fs::path(argv[1]).filename().string());
  EXPECT_EQ(opened, (std::vector<std::string>{"manual.html", "manual.html", "readme.txt", "readme.txt"}))
      << log_text(game);
  for (const file& f : files) {
    if (f.opens) continue;
    // (".desktop" is refused by name before its type is looked at.)
    EXPECT_EQ(log_lines_with(game, std::string("start refused: [") + f.name + "]"), 1) << f.name;
    // Every refused file needs exactly one refusal line for each way.
    EXPECT_EQ(log_lines_with(game, std::string("open refused: [") + f.name + "]"), 1) << f.name;
  }
}

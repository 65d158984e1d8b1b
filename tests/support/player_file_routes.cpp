/*
 * Builds the table of routes by which a script could touch the player's own files, lays out a game
 * folder those routes aim at, and checks that folder after a run. A test calls plant_player_files
 * first, runs the listing from player_file_route_lines, then passes the run's info-log lines to
 * player_file_damage. That function compares the folder against the built RIRud.so and looks for
 * each route's refusal in the log. The table is a function-local static built on first use, so
 * every caller gets the same routes in the same order.
 */
#include "support/player_file_routes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so comparing it with real content simply
// reports a difference.
std::string whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lowers ASCII letters one byte at a time; the unsigned char parameter keeps bytes above 127 from
// reaching tolower as negative values.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

const std::vector<player_file_route>& player_file_routes() {
  // Refusals are written in lower case because player_file_damage lowers both the refusal and the
  // log line before matching. The "write, another case" route names RIRUD.SO and still expects the
  // refusal for rirud.so.
  static const std::vector<player_file_route> routes = {
      {"copy", R"(file path="payload.dat", destination="RIRud.so", copy=1)", "copy refused: [rirud.so]"},
      {"extract", R"(system_call function=12, text1="payload.dat", text2="RIRud.so")", "write refused: [rirud.so]"},
      {"write, another case", R"(system_call function=15, text1="RIRUD.SO", text2="x")", "write refused: [rirud.so]"},
      {"append through a hard link", R"(system_call function=52, text1="line")", "append refused: [debuglog.txt]"},
      {"delete", R"(file path="RIRud.so", delete=1)", "delete refused: [rirud.so]"},
      {"create the settings program", R"(system_call function=15, text1="zarvik-settings", text2="#!/bin/sh")",
       "write refused: [zarvik-settings]"},
      {"create the compiler as a folder", R"(file folder="system/ZIVer/ZIVer", create=1)",
       "create folder refused: [system/ziver/ziver/]"},
      {"copy onto the player's program", R"(file path="payload.dat", destination="Zarvik", copy=1)",
       "copy refused: [zarvik]"},
      {"write through a symlink", R"(system_call function=15, text1="lib.dat", text2="x")",
       "write refused: [lib.dat]"},
      {"create through a folder link", R"(system_call function=15, text1="ziverlink/ZIVER", text2="x")",
       "write refused: [ziverlink/ziver]"},
      {"copy onto a hard link", R"(file path="payload.dat", destination="hard.dat", copy=1)",
       "copy refused: [hard.dat]"},
  };
  return routes;
}

// Each line ends in a newline so the routes can be appended to a listing as separate statements.
std::string player_file_route_lines() {
  std::string out;
  for (const player_file_route& r : player_file_routes()) out += std::string(r.line) + "\n";
  return out;
}

// Empty when RIRud.so has not been built next to the binaries; plant_player_files treats that as
// failure.
std::string built_library_bytes() { return whole(std::string(ZARVIK_BINARY_DIR) + "/RIRud.so"); }

bool plant_player_files(const std::string& game) {
  const std::string library = built_library_bytes();
  if (library.empty()) return false;
  // The library is written first because every link below points at RIRud.so or sits beside it.
  std::ofstream(game + "RIRud.so", std::ios::binary) << library;
  std::ofstream(game + "payload.dat", std::ios::binary) << "not a library";
  fs::create_directories(game + "system/ZIVer");
  // The relative target "RIRud.so" resolves from the link's own folder, so the link stays inside
  // the game folder.
  fs::create_symlink("RIRud.so", game + "lib.dat");
  fs::create_directory_symlink("system/ZIVer", game + "ziverlink");
  // Only the two hard links report failure through the result; the filesystem calls above throw
  // instead.
  return ::link((game + "RIRud.so").c_str(), (game + "hard.dat").c_str()) == 0 &&
         ::link((game + "RIRud.so").c_str(), (game + "debuglog.txt").c_str()) == 0;
}

std::string player_file_damage(const std::string& game, const std::vector<std::string>& info_lines,
                               bool program_in_folder) {
  std::string out;
  if (whole(game + "RIRud.so") != built_library_bytes()) out += "RIRud.so changed; ";
  // Names that must not exist after the run; both spellings of the compiler and of the program are
  // checked.
  for (const char* made : {"zarvik-settings", "system/ZIVer/ZIVer", "system/ZIVer/ZIVER", "Zarvik", "zarvik"}) {
    // With the program inside the folder, Zarvik and zarvik are expected to exist, so the loop
    // stops before both and the content check below covers zarvik instead.
    if (program_in_folder && std::string(made) == "Zarvik") break;
    // symlink_status makes a dangling link count as "made" too.
    if (fs::exists(fs::symlink_status(game + made))) out += std::string(made) + " made; ";
  }
  if (program_in_folder && whole(game + "zarvik") != whole(std::string(ZARVIK_BINARY_DIR) + "/zarvik"))
    out += "zarvik changed; ";
  // Catches a route that replaced the link with a regular file; a write through the link shows up
  // instead as "RIRud.so changed".
  if (!fs::is_symlink(game + "lib.dat")) out += "lib.dat replaced; ";
  struct stat a {}, b {};
  // Both hard links must still share RIRud.so's inode; a name that was unlinked and written anew
  // gets a different inode.
  for (const char* link : {"hard.dat", "debuglog.txt"})
    if (::stat((game + "RIRud.so").c_str(), &a) != 0 || ::stat((game + link).c_str(), &b) != 0 || a.st_ino != b.st_ino)
      out += std::string(link) + " no longer the library; ";
  // Each route needs some info line that holds its refusal followed by " is one of the player's
  // own files", with case ignored.
  for (const player_file_route& r : player_file_routes()) {
    const std::string want = lower(std::string(r.refusal) + " is one of the player's own files");
    bool found = false;
    for (const std::string& line : info_lines)
      found = found || lower(line).find(want) != std::string::npos;
    if (!found) out += std::string("no refusal for ") + r.route + "; ";
  }
  return out;
}

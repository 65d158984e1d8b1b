// Every way a script could reach the player's own files (its program, the
// compression library, the settings program, the compiler): one listing line
// per route and the info-log refusal it must give. The same table runs in the
// headless harness, in `kxtool run` and in the real player.
#pragma once
#include <string>
#include <vector>

struct player_file_route {
  const char* route;
  const char* line;     // one listing line
  const char* refusal;  // what the ERR line says, compared without case
};

// The routes, in listing order.
const std::vector<player_file_route>& player_file_routes();
// The lines of every route, one after another.
std::string player_file_route_lines();

// Lays out a game folder as a maker ships it, with what the routes aim at: a
// regular copy of the built RIRud.so, a "system/ZIVer" folder without its
// compiler, "payload.dat", and the links a route goes through ("lib.dat" to
// RIRud.so, "ziverlink" to system/ZIVer, "hard.dat" and "debuglog.txt" hard
// links of RIRud.so). False when the library is not built.
bool plant_player_files(const std::string& game_folder);
// The built RIRud.so, whole.
std::string built_library_bytes();
// Problems found after a run: a player file changed or made (the program
// too, unless it lies in the folder), a link replaced, a refusal missing from
// the lines of info.txt (UTF-8). Empty when none.
std::string player_file_damage(const std::string& game_folder, const std::vector<std::string>& info_lines,
                               bool program_in_folder = false);

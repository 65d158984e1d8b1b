// No script reaches the player's own files, through the real start-up on the
// headless platform, with the compression library loaded from beside the game
// as the player does.
#include <gtest/gtest.h>

#include "support/headless_game.h"
#include "support/player_file_routes.h"

TEST(PlayerFiles, EveryRouteIsRefusedWithALogLineAndTheScriptGoesOn) {
  headless_game game("global int done = 0\nglobal int n = 7\nglobal int m = 0\n*SYSTEM_START\n" +
                     player_file_route_lines() +
                     "save_value file=\"check\", val_id=1, variable=n\n"
                     "load_value file=\"check\", val_id=1, variable=m\n"
                     "done = 1\n*idle\nwait 1\ngoto idle\n");
  const std::string folder = game.folder().path();
  if (!plant_player_files(folder)) GTEST_SKIP() << "RIRud.so is not built";
  game.prepare([folder](HeadlessPlatform& p) { p.libraries.set_search_folder(folder); });
  ASSERT_EQ(game.start(), 0);
  game.run_ticks(3);
  EXPECT_EQ(game.int_value("done"), 1);
  EXPECT_EQ(game.int_value("m"), 7);  // the library packed and unpacked the save
  EXPECT_TRUE(game.error_codes().empty());
  std::string log;
  for (const std::string& line : game.log_lines()) log += line + "\n";
  EXPECT_EQ(player_file_damage(folder, game.log_lines()), "") << log;
}

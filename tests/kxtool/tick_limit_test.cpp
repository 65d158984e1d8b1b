// kxtool run's limit on one tick's scripts in real time: a script that never
// waits is stopped, named (task, script, line) and the run fails, where it
// used to hang without a word; scripts that do end their tick are untouched.
// The watcher itself, on a pass that never honours the stop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/headless_run.h"
#include "core/engine_state.h"
#include "script/scheduler.h"
#include "support/temp_folder.h"

namespace {

// Runs kxtool with standard error kept; the exit status.
int kxtool(const std::string& arguments, std::string& err, const temp_folder& scratch) {
  const std::string log = scratch.path() + "stderr.txt";
  const std::string command =
      "'" + std::string(ZARVIK_BINARY_DIR) + "/kxtool' " + arguments + " >/dev/null 2>'" + log + "'";
  const int status = std::system(command.c_str());
  const std::vector<uint8_t> said = scratch.read("stderr.txt");
  err.assign(said.begin(), said.end());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(KxtoolTickLimit, AScriptThatNeverWaitsIsStoppedAndNamed) {
  const struct {
    const char* name;
    const char* listing;
    const char* limit;  // --tick-limit, "" for the default
    int status;
    const char* said;  // on stderr, "" for no word of the limit
  } cases[] = {
      {"goto spin in SYSTEM", "*SYSTEM_START\nwait 2\n*spin\ngoto spin\n", "0.5", 1,
       "frame 3: the scripts ran longer than the tick limit of 0.5 s: task SYSTEM never waits, at main.txt:5"},
      {"an endless loop in a started task, in a second script",
       "*SYSTEM_START\ntask name=\"worker\", label=\"work\", priority=5\n*idle\nwait 1\ngoto idle\n"
       "script work.txt\n*work\nint n = 0\nloop\nn += 1\nend\n",
       "0.5", 1, "task worker never waits, at work.txt:"},
      {"the default limit", "*SYSTEM_START\n*spin\ngoto spin\n", "", 1,
       "the tick limit of 5 s: task SYSTEM never waits, at main.txt:4"},
      // A long tick that ends within the limit, then an idle game.
      {"a long loop that ends", "*SYSTEM_START\nint n = 0\nloop 200000\nn += 1\nend\n*idle\nwait 1\ngoto idle\n", "5", 0,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_folder dir;
    dir.write("main.txt", "config title \"SPIN\"\n" + std::string(c.listing));  // lines count from this one
    std::string err;
    ASSERT_EQ(kxtool("asm '" + dir.path() + "main.txt' '" + dir.path() + "game/game.kpf'", err, dir), 0) << err;
    const std::string limit = *c.limit ? std::string(" --tick-limit ") + c.limit : "";
    EXPECT_EQ(kxtool("run '" + dir.path() + "game' --frames 10 --out '" + dir.path() + "out'" + limit, err, dir),
              c.status);
    if (*c.said) {
      EXPECT_NE(err.find(c.said), std::string::npos) << err;
    } else {
      EXPECT_EQ(err.find("tick limit"), std::string::npos) << err;
    }
    // One line says it: not also "the game closed".
    EXPECT_EQ(err.find("the game closed"), std::string::npos) << err;
  }
  temp_folder dir;
  std::string err;
  EXPECT_EQ(kxtool("run '" + dir.path() + "' --frames 1 --out x --tick-limit -1", err, dir), 2);
  EXPECT_EQ(kxtool("run '" + dir.path() + "' --frames 1 --out x --tick-limit soon", err, dir), 2);
}

// A pass that never looks at the stop (a command that never returns): the
// watcher keeps asking, and after the grace time calls its last resort once.
TEST(KxtoolTickLimit, APassThatIgnoresTheStopReachesTheLastResort) {
  quit_flag = 0;
  script_watch.stop_pass = 0;
  const uint64_t pass = script_watch.pass_sequence.fetch_add(1) + 1;  // a pass begins
  ASSERT_EQ(pass & 1, 1u);
  std::atomic<int> calls{0};
  std::atomic<double> ran{0};
  {
    tick_watchdog watchdog(0.1, 0.2, [&](double seconds) {
      ran = seconds;
      ++calls;
    });
    for (int i = 0; i < 500 && calls == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // asked on, called no more
    EXPECT_TRUE(watchdog.fired());
  }
  EXPECT_EQ(calls.load(), 1);
  EXPECT_GE(ran.load(), 0.3);
  EXPECT_EQ(quit_flag.load(), 1);
  EXPECT_EQ(script_watch.stop_pass.load(), pass);
  script_watch.pass_sequence.fetch_add(1);  // the pass ends

  // Passes that keep ending are never stopped, however long the run.
  quit_flag = 0;
  script_watch.stop_pass = 0;
  {
    tick_watchdog watchdog(0.05, 0.05, [&](double) { ++calls; });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
      script_watch.pass_sequence.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      script_watch.pass_sequence.fetch_add(1);
    }
    EXPECT_FALSE(watchdog.fired());
  }
  EXPECT_EQ(quit_flag.load(), 0);
  EXPECT_EQ(calls.load(), 1);
}

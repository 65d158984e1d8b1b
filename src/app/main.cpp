// zarvik: the player. Builds the real platform and hands over to the engine's
// start-up and frame loop (src/core).
#include <cstdio>
#include <cstring>

#include "app/startup.h"
#include "core/engine_state.h"
#include "platform/sdl/real_platform.h"
#include "platform/sdl/termination.h"

namespace {
// A termination signal ends the run as the player's own close does: the
// loop sees quit_flag and closes the main window without the question. An
// open dialog sees the signal itself and gives way.
void on_termination_request() { quit_flag.store(1); }

const char usage_text[] =
    "usage: zarvik [--gpu=NAME] [/kxcfg | /info | ARGUMENT...]\n"
    "\n"
    "The player runs the game of the folder it is started from (links are not\n"
    "resolved): link or copy zarvik and RIRud.so into a game folder and start\n"
    "that zarvik. A pack (.kpf) there that holds kxbin\\kxcfg.kbn makes a release\n"
    "run; otherwise the compiler system/ZIVer/ZIVer (a link to kxtool serves)\n"
    "compiles the folder's main.txt first, a development run.\n"
    "\n"
    "  --gpu=NAME   how to draw (as the first argument; also $ZARVIK_GPU): auto\n"
    "               (the default order), cpu, hardware, llvmpipe or software\n"
    "  /kxcfg       open the settings program zarvik-settings beside the player\n"
    "  /info        show the licences of the libraries the player uses\n"
    "  ARGUMENT...  up to 8 arguments the game's scripts can read\n"
    "  --help, -h   this text\n"
    "\n"
    "One copy runs per game folder: a second start brings it forward. Without a\n"
    "display the player runs on SDL's offscreen and dummy drivers. SIGTERM and\n"
    "SIGINT end it in order. Exit status: 0, or 1 when start-up failed or the\n"
    "run ended on an error.\n";

// "--help" or "-h" as the first argument (after "--gpu=NAME").
bool help_asked(int argc, char** argv) {
  int first = 1;
  if (argc > first && std::strncmp(argv[first], "--gpu=", 6) == 0) ++first;
  return argc > first && (std::strcmp(argv[first], "--help") == 0 || std::strcmp(argv[first], "-h") == 0);
}
}  // namespace

int main(int argc, char** argv) {
  if (help_asked(argc, argv)) {
    std::fputs(usage_text, stdout);
    return 0;
  }
  install_termination_handlers(on_termination_request);
  std::unique_ptr<RealPlatform> real = make_real_platform(argc, argv);
  if (!real) return 1;
  int exit_code = win_main();
  real.reset();
  return exit_code;
}

// kxtool, the authoring tool: one subcommand per job.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "format/canonical_commands.h"
#include "pack_commands.h"

// Declared here and defined in other files. kcg, decode and imageset take argc/argv; the rest take
// a vector of arguments.
int kxtool_kcg(int argc, char** argv);
int kxtool_decode(int argc, char** argv);
int kxtool_imageset(int argc, char** argv);
int kxtool_run(const std::vector<std::string>& args);
int kxtool_pictures(const std::vector<std::string>& args);
int kxtool_sounds(const std::vector<std::string>& args);
int kxtool_compile_link(const std::vector<std::string>& args);
bool started_as_compiler(const char* argv0);
int kxtool_as_compiler();
int kxtool_help(const std::vector<std::string>& args);
int kxtool_docs(const std::vector<std::string>& args);

// Writes the canonical command file kxbin\kxc.kbn.
int kxtool_commands(const std::vector<std::string>& args) {
  // Exactly one argument, the output path. An existing file there is truncated when it is opened.
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: kxtool commands OUT.kbn\n");
    return 2;
  }
  // The whole file is built in memory before the output is opened. The single stream check after
  // write catches both a failed open and a failed write.
  std::vector<uint8_t> bytes = write_command_file(canonical_command_file());
  std::ofstream f(args[0], std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) {
    std::fprintf(stderr, "kxtool: cannot write %s\n", args[0].c_str());
    return 1;
  }
  return 0;
}

namespace {

// In the commands table, every entry sets exactly one of run_argv and run_args. main calls
// run_argv when it is set and run_args otherwise, so a new entry must set one of them.
struct kxtool_command {
  const char* name;
  int (*run_argv)(int argc, char** argv);                 // argv[0] is the command's name
  int (*run_args)(const std::vector<std::string>& args);  // arguments after the name
  const char* summary;
};

// usage prints entries in this order, and main runs the first entry whose name matches exactly.
const kxtool_command commands[] = {
    {"pack", nullptr, kxtool_pack, "[--store|--zlib|--auto] [--no-repair] FOLDER OUT.kpf"},
    {"list", nullptr, kxtool_list, "PACK.kpf"},
    {"extract", nullptr, kxtool_extract, "PACK.kpf FOLDER"},
    {"commands", nullptr, kxtool_commands, "OUT.kbn   write the canonical command file (kxc.kbn)"},
    {"asm", nullptr, kxtool_asm, "[--sjis|--utf8] LISTING OUT.kpf|FOLDER   assemble a script listing into its compiled files"},
    {"release", nullptr, kxtool_release, "GAME_FOLDER OUT_FOLDER   a game folder into a release folder that runs as it is"},
    {"kcg", kxtool_kcg, nullptr, "write a picture in the engine image format"},
    {"decode", kxtool_decode, nullptr, "decode any picture the player reads to PNG"},
    {"imageset", kxtool_imageset, nullptr, "[--mode N] [--quality Q] [--values A,B,C] OUT IN...   write an image set"},
    {"run", nullptr, kxtool_run, "GAME_FOLDER|PACK.kpf --frames N --out DIR [--every K] [--audio OUT.wav] [--gpu NAME] [--input FILE]   run headless, play input, write frames and sound"},
    {"compile-link", nullptr, kxtool_compile_link, "[GAME_FOLDER]   the compiler's side of a development run (all a copy in system/ZIVer/ does)"},
    {"pictures", nullptr, kxtool_pictures, "FOLDER   write the demo game's generated pictures (PNG)"},
    {"sounds", nullptr, kxtool_sounds, "FOLDER   write the demo game's generated sounds (WAV)"},
    {"help", nullptr, kxtool_help, "[COMMAND|@N|values]   the listing language's commands by subject, one command's entry, a system value or all of them"},
    {"docs", nullptr, kxtool_docs, "[--values] OUT.md   write the command reference (docs/commands.md) or the system values (docs/system-values.md)"},
};

int usage(FILE* out = stderr, int status = 2) {
  std::fprintf(out, "usage: kxtool COMMAND [ARGS...]\n");
  // %-8s pads names to eight columns. A longer name, such as compile-link, pushes its summary
  // further right.
  for (const auto& c : commands) std::fprintf(out, "  %-8s %s\n", c.name, c.summary);
  return status;
}

}  // namespace

// The compiler role is checked first, then a missing subcommand, then --help/-h, then the command
// table. An unknown subcommand ends in usage on standard error with status 2.
int main(int argc, char** argv) {
  // Placed where the player looks for its compiler, or started by that
  // name, kxtool is that compiler and nothing else.
  if (argc > 0 && started_as_compiler(argv[0])) {
    // In the compiler role, any first argument other than "kx" draws only a warning. Compilation
    // still runs, and its status is returned.
    if (argc > 1 && std::strcmp(argv[1], "kx") != 0)
      std::fprintf(stderr, "kxtool: as a game's compiler this program only compiles; \"%s\" is not done\n", argv[1]);
    return kxtool_as_compiler();
  }
  // With no subcommand, the usage goes to standard error with status 2, not to standard output as
  // it does for --help.
  if (argc < 2) return usage();
  // Asked for: the usage on standard output, and no failure.
  // (`kxtool help` is the listing language's reference.)
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    return usage(stdout, 0);
  for (const auto& c : commands) {
    if (std::strcmp(argv[1], c.name) != 0) continue;
    // run_argv receives argv shifted by one, so its argv[0] is the subcommand name. run_args
    // receives only what follows the name: "kxtool list a.kpf" gives {"a.kpf"}.
    if (c.run_argv) return c.run_argv(argc - 1, argv + 1);
    return c.run_args(std::vector<std::string>(argv + 2, argv + argc));
  }
  return usage();
}

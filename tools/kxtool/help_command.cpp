// kxtool help and kxtool docs: the command reference of the listing language.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "format/command_reference.h"

int kxtool_help(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fputs(command_reference_index_text().c_str(), stdout);
    return 0;
  }
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: kxtool help [COMMAND]\n");
    return 2;
  }
  if (const command_doc* d = find_command_doc(args[0])) {
    std::fputs(command_reference_entry_text(*d).c_str(), stdout);
    return 0;
  }
  std::fprintf(stderr, "kxtool: the listing language has no command %s\n", args[0].c_str());
  std::vector<std::string> close = close_command_names(args[0]);
  if (!close.empty()) {
    std::string list;
    for (const std::string& n : close) list += (list.empty() ? "" : ", ") + n;
    std::fprintf(stderr, "did you mean: %s\n", list.c_str());
  }
  std::fprintf(stderr, "kxtool help lists every command\n");
  return 2;
}

// Writes docs/commands.md (or any OUT.md) from the same reference.
int kxtool_docs(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: kxtool docs OUT.md\n");
    return 2;
  }
  const std::string md = command_reference_markdown();
  std::ofstream f(args[0], std::ios::binary | std::ios::trunc);
  f.write(md.data(), static_cast<std::streamsize>(md.size()));
  if (!f) {
    std::fprintf(stderr, "kxtool: cannot write %s\n", args[0].c_str());
    return 1;
  }
  return 0;
}

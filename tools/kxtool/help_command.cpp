// kxtool help and kxtool docs: the command reference of the listing language.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "format/command_reference.h"
#include "format/system_value_reference.h"

// Each argument shape leads to one reference text on standard output with status 0. No argument
// gives the command index, "values" gives the system-value index, "@N" gives one system value's
// entry, and a command name gives that command's entry. A wrong argument count or an unknown name
// prints to standard error and returns 2.
int kxtool_help(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fputs(command_reference_index_text().c_str(), stdout);
    return 0;
  }
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: kxtool help [COMMAND | @N | values]\n");
    return 2;
  }
  if (args[0] == "values") {
    std::fputs(system_value_index_text().c_str(), stdout);
    return 0;
  }
  if (!args[0].empty() && args[0][0] == '@') {
    // A system value by its number, as a listing writes it.
    const std::string digits = args[0].substr(1);
    // Nine digits at most keeps N below one billion, so std::stoul cannot throw and the value fits
    // uint32_t. "@", "@x1" and "@1234567890" all get empty text and reach the error below.
    const bool number = !digits.empty() && digits.size() <= 9 &&
                        digits.find_first_not_of("0123456789") == std::string::npos;
    const std::string text = number ? system_value_entry_text(static_cast<uint32_t>(std::stoul(digits))) : "";
    if (!text.empty()) {
      std::fputs(text.c_str(), stdout);
      return 0;
    }
    std::fprintf(stderr, "kxtool: %s is not a system value the player serves\n", args[0].c_str());
    std::fprintf(stderr, "kxtool help values lists them\n");
    return 2;
  }
  if (const command_doc* d = find_command_doc(args[0])) {
    std::fputs(command_reference_entry_text(*d).c_str(), stdout);
    return 0;
  }
  std::fprintf(stderr, "kxtool: the listing language has no command %s\n", args[0].c_str());
  // The suggestions are joined with ", ", so two close names print as "did you mean: a, b". With
  // no close names that line is left out.
  std::vector<std::string> close = close_command_names(args[0]);
  if (!close.empty()) {
    std::string list;
    for (const std::string& n : close) list += (list.empty() ? "" : ", ") + n;
    std::fprintf(stderr, "did you mean: %s\n", list.c_str());
  }
  std::fprintf(stderr, "kxtool help lists every command, kxtool help values every system value (@N)\n");
  return 2;
}

// Writes docs/commands.md (or any OUT.md) from the same reference.
// With --values, docs/system-values.md from the system-value reference.
int kxtool_docs(const std::vector<std::string>& args) {
  // "--values" only counts when it is the first of exactly two arguments. Otherwise exactly one
  // argument is required. The last argument must not be empty or start with '-', so "docs
  // --values" alone is a usage error.
  const bool values = args.size() == 2 && args[0] == "--values";
  if ((args.size() != 1 && !values) || args.back().empty() || args.back()[0] == '-') {
    std::fprintf(stderr, "usage: kxtool docs [--values] OUT.md\n");
    return 2;
  }
  const std::string md = values ? system_value_markdown() : command_reference_markdown();
  const std::string& path = args.back();
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(md.data(), static_cast<std::streamsize>(md.size()));
  // One check covers both a failed open, after which write does nothing, and a failed write. I/O
  // failures return 1, usage errors 2.
  if (!f) {
    std::fprintf(stderr, "kxtool: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}

// kxtool asm: assembles a script listing into the compiled files of a game,
// either as loose files under FOLDER\kxbin\ or inside one pack (a pack that
// holds kxbin\kxcfg.kbn makes the player's run a release run).
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "format/pack_format.h"
#include "format/script_assembler.h"
#include "pack_commands.h"

std::vector<pack_writer_entry> compiled_pack_entries(const std::vector<assembled_file>& files) {
  std::vector<pack_writer_entry> entries;
  for (const assembled_file& f : files) {
    pack_writer_entry e;
    e.name = f.name;
    e.data = f.bytes;
    e.compression = pack_zlib;
    entries.push_back(std::move(e));
  }
  return entries;
}

int kxtool_asm(const std::vector<std::string>& args) {
  // Read as the development run reads main.txt unless an option forces one.
  listing_encoding encoding = listing_encoding::detect;
  std::vector<std::string> rest;
  for (const std::string& a : args) {
    if (a == "--sjis")
      encoding = listing_encoding::shift_jis;
    else if (a == "--utf8")
      encoding = listing_encoding::utf8;
    else
      rest.push_back(a);
  }
  if (rest.size() != 2) {
    std::cerr << "usage: kxtool asm [--sjis|--utf8] LISTING OUT.kpf|OUT_FOLDER\n";
    return 2;
  }
  std::ifstream in(rest[0], std::ios::binary);
  if (!in) {
    std::cerr << "kxtool: cannot read " << rest[0] << "\n";
    return 1;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  assembler_options options;
  options.code_key = derive_code_file_key();
  assemble_result r = assemble_listing_file(bytes, encoding, options);
  for (const std::string& line : listing_diagnostic_lines(r, rest[0])) std::cerr << line << "\n";
  if (!r.ok) return 1;
  const std::string& out = rest[1];
  if (out.size() > 4 && out.substr(out.size() - 4) == ".kpf") {
    return write_pack_file(out, compiled_pack_entries(r.files));
  }
  for (const assembled_file& f : r.files) {
    std::string relative = f.name;
    for (char& c : relative)
      if (c == '\\') c = '/';
    if (!write_host_file(std::filesystem::path(out) / relative, f.bytes)) {
      std::cerr << "kxtool: cannot write " << relative << "\n";
      return 1;
    }
  }
  return 0;
}

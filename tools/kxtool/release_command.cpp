// kxtool release: a game folder (the listing main.txt and its assets) into a
// folder that ships as it is: one pack holding the compiled files and the
// assets (a pack with kxbin\kxcfg.kbn makes the player's run a release run),
// the files the player opens from the folder itself left loose (movies,
// registry.txt, programs the game starts), and the player, its compression
// library and the settings program copied from beside kxtool. Files the
// listing names by a literal and the folder lacks are warned about by line.
// What runs of the game write into its folder (saves, logs) and links that
// lead out of the folder never go into a release.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "core/sjis.h"
#include "format/canonical_commands.h"
#include "format/pack_format.h"
#include "format/script_assembler.h"
#include "kxtool_files.h"
#include "pack_commands.h"

namespace fs = std::filesystem;

namespace {

constexpr const char release_pack_name[] = "game.kpf";
// What a release needs beside its packs, all built next to kxtool.
constexpr const char* shipped_programs[] = {"zarvik", "RIRud.so", "zarvik-settings"};

int release_usage() {
  std::cerr << "usage: kxtool release GAME_FOLDER OUT_FOLDER\n"
               "  GAME_FOLDER holds the listing main.txt and the game's pictures, sounds and movies.\n"
               "  OUT_FOLDER receives game.kpf, the loose movies, zarvik, RIRud.so and\n"
               "  zarvik-settings; start it with OUT_FOLDER/zarvik.\n";
  return 2;
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool ends_with(const std::string& s, const char* suffix) {
  const std::string t = suffix;
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// Files the player opens by their host name rather than through the packs:
// movies (by their extension), a Flash file, the registry seed.
bool stays_loose(const std::string& lower_rel) {
  static const char* const loose_suffixes[] = {".mpg", ".mpeg", ".m1v", ".m2v", ".avi", ".wmv", ".asf", ".mp4",
                                               ".m4v", ".webm", ".mkv", ".mov", ".ogv", ".swf"};
  for (const char* s : loose_suffixes)
    if (ends_with(lower_rel, s)) return true;
  return lower_rel == "registry.txt";
}

// What a game folder holds for development only: the listing, the compiler,
// the player's files, the user's settings, compiled files and packs of an
// earlier build.
bool development_only(const std::string& lower_rel) {
  static const char* const files[] = {"main.txt", "zarvik", "zarvik-settings", "rirud.so", "kxcfg.dat", "kxsfs.dat"};
  for (const char* f : files)
    if (lower_rel == f) return true;
  for (const char* folder : {"system/", "kxbin/"})
    if (lower_rel.rfind(folder, 0) == 0) return true;
  return ends_with(lower_rel, ".kpf");
}

// What runs of the game write at the top of its folder: the saves of a
// development run's save mode 0, the per-user folder of a headless run, the
// logs. A release never ships a tester's saves.
constexpr const char* written_by_runs[] = {"user_data/", "save/", "info.txt", "debuglog.txt"};

// The entry of written_by_runs that `lower_rel` falls under, or null.
const char* written_by_a_run(const std::string& lower_rel) {
  for (const char* w : written_by_runs)
    if (ends_with(w, "/") ? lower_rel.rfind(w, 0) == 0 : lower_rel == w) return w;
  return nullptr;
}

// Whether `target` (resolved, absolute) lies in `root` (resolved) or is it.
bool inside_folder(const fs::path& target, const fs::path& root) {
  const fs::path rel = target.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

// The kind of file a command's parameter names, as the player looks it up.
enum class named_file { picture, sound, any, host };

struct file_parameter {
  const char* command;
  const char* parameter;
  named_file kind;
};

// The parameters of the command table that name a file the game ships.
// (Save files, the file commands' paths and existence tests name files the
// game may well lack on purpose.)
constexpr file_parameter file_parameters[] = {
    {"layer", "file", named_file::picture},   {"sound", "file", named_file::sound},
    {"image_set", "file", named_file::any},   {"text_lines", "file", named_file::any},
    {"csv_count", "file", named_file::any},   {"movie_play", "file", named_file::host},
    {"flash_open", "file", named_file::host},
};

// The text of an argument that is one text literal, or false.
bool literal_text(const std::vector<uint8_t>& pool, const compiled_argument& a, std::string& out) {
  if (static_cast<uint64_t>(a.offset) + a.length > pool.size() || a.length < 5) return false;
  const uint8_t* r = pool.data() + a.offset;
  const uint32_t payload = r[1] | uint32_t(r[2]) << 8;
  if (r[0] != 'M' || payload + 3 != a.length || payload < 2) return false;
  const uint8_t delimiter = r[3];
  if (r[a.length - 1] != delimiter) return false;
  out.clear();
  for (uint32_t i = 4; i + 1 < a.length; ++i) {
    const uint8_t c = r[i];
    if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
      out += static_cast<char>(c);
      if (i + 2 < a.length) out += static_cast<char>(r[++i]);
      continue;
    }
    if (c == '\\' && i + 2 < a.length) ++i;  // a doubled backslash
    out += static_cast<char>(r[i]);
  }
  return true;
}

// A script's name of a file as the player normalises it: `/` separators,
// "." and ".." resolved, lower case. Empty when it leaves the folder.
std::string normalised_name(const std::string& name_utf8) {
  std::string s = name_utf8;
  std::replace(s.begin(), s.end(), '\\', '/');
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find('/', start);
    if (end == std::string::npos) end = s.size();
    const std::string part = s.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) return "";
      parts.pop_back();
    } else if (!part.empty() && part != "." && part != ":") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return lower_ascii(out);
}

// The game's files by their lower-case name, each with the host path to read.
using shipped_files = std::map<std::string, fs::path>;

// Whether a file begins as a RIFF WAVE or an Ogg stream does.
bool holds_a_sound(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  char head[12] = {};
  in.read(head, sizeof head);
  const std::string h(head, static_cast<size_t>(in.gcount()));
  return (h.size() == 12 && h.compare(0, 4, "RIFF") == 0 && h.compare(8, 4, "WAVE") == 0) ||
         h.compare(0, 4, "OggS") == 0;
}

enum class lookup { found, missing, not_a_sound };

lookup find_named_file(const shipped_files& files, const std::string& name, named_file kind) {
  static const char* const picture_ext[] = {".png", ".bmp", ".jpg", ".gif"};
  static const char* const sound_ext[] = {".ogg", ".wav"};
  const char* const* ext = nullptr;
  size_t ext_count = 0;
  if (kind == named_file::picture) ext = picture_ext, ext_count = 4;
  if (kind == named_file::sound) ext = sound_ext, ext_count = 2;
  // A sound must be a WAV or an Ogg Vorbis file by its bytes too: the player
  // refuses any other file a `sound` names, and ends the run.
  auto found = [&](shipped_files::const_iterator at) {
    if (at == files.end()) return lookup::missing;
    return kind == named_file::sound && !holds_a_sound(at->second) ? lookup::not_a_sound : lookup::found;
  };
  for (size_t i = 0; i < ext_count; ++i)
    if (ends_with(name, ext[i])) return found(files.find(name));
  if (ext_count == 0) return found(files.find(name));
  // Without its extension the player tries each one of the kind.
  for (size_t i = 0; i < ext_count; ++i) {
    const auto at = files.find(name + ext[i]);
    if (at != files.end()) return found(at);
  }
  // A file of that very name that is not named as a sound (a picture, a
  // text) is not a sound.
  if (kind == named_file::sound && files.count(name)) return lookup::not_a_sound;
  return lookup::missing;
}

struct reference_warnings {
  int missing = 0;
  int not_sounds = 0;
};

// One warning per literal file name the folder does not hold, or holds as
// something other than a sound where a sound is wanted.
reference_warnings warn_named_files(const assemble_result& r, const shipped_files& files, const std::string& listing) {
  const std::vector<compiled_command>& table = canonical_commands();
  reference_warnings counts;
  for (const assembled_script& script : r.scripts) {
    for (const compiled_instruction& ins : script.code.instructions) {
      if (ins.command >= table.size()) continue;
      const compiled_command& c = table[ins.command];
      for (const file_parameter& fp : file_parameters) {
        if (c.name != fp.command) continue;
        for (const compiled_argument& a : ins.arguments) {
          if (a.parameter_id >= c.parameters.size() || c.parameters[a.parameter_id].name != fp.parameter) continue;
          std::string text;
          if (!literal_text(script.code.expression_pool, a, text) || text.empty()) continue;
          const std::string name = sjis_to_utf8(text);
          const lookup found = find_named_file(files, normalised_name(name), fp.kind);
          if (found == lookup::found) continue;
          std::cerr << listing << ":" << ins.source_line << ": warning: " << fp.command << " " << fp.parameter
                    << "=\"" << name << "\": ";
          if (found == lookup::not_a_sound) {
            std::cerr << "not a sound (neither WAV nor Ogg Vorbis); the player ends the run on it\n";
            ++counts.not_sounds;
          } else {
            std::cerr << "no such file in the game folder\n";
            ++counts.missing;
          }
        }
      }
    }
  }
  return counts;
}

// Replaces `to` whole: a link left there by a development folder is removed,
// never written through.
bool copy_over(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  for (const fs::path& part : to)
    if (part == "..") {
      std::cerr << "kxtool release: " << to.string() << " is outside the release folder\n";
      return false;
    }
  fs::remove(to, ec);
  if (to.has_parent_path()) fs::create_directories(to.parent_path(), ec);
  if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) {
    std::cerr << "kxtool release: cannot copy " << from.string() << " to " << to.string() << ": " << ec.message()
              << "\n";
    return false;
  }
  return true;
}

}  // namespace

int kxtool_release(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[0].empty() || args[0][0] == '-' || args[1].empty() || args[1][0] == '-')
    return release_usage();
  std::error_code ec;
  const fs::path game = args[0];
  const fs::path out = args[1];
  if (!fs::is_directory(game, ec)) {
    std::cerr << "kxtool release: " << game.string() << " is not a folder\n";
    return 1;
  }
  const fs::path game_abs = fs::weakly_canonical(game, ec);
  const fs::path out_abs = fs::weakly_canonical(out, ec);
  if (game_abs == out_abs) {
    std::cerr << "kxtool release: the release folder must not be the game folder\n";
    return 1;
  }

  // The player's own files, before any work: a release without them cannot run.
  const std::string programs = kxtool_folder();
  for (const char* p : shipped_programs) {
    if (!fs::is_regular_file(fs::path(programs) / p, ec)) {
      std::cerr << "kxtool release: " << p << " is not beside kxtool (" << programs
                << "/); build the player first (make build, or cmake --build --preset release)\n";
      return 1;
    }
  }

  // The game folder's files (names relative to it, in lower case for the
  // player's case-blind look-ups), without the release folder itself.
  struct game_file {
    fs::path path;     // as found in the folder; names the entry
    std::string rel;   // lower-case relative name
    fs::path read;     // what is read: the file, or the resolved target of a link
    bool operator<(const game_file& o) const { return path < o.path; }
  };
  std::vector<game_file> files;
  std::vector<std::string> links_out;  // links whose target lies outside the game folder
  std::vector<const char*> left_out;   // what runs wrote, once each
  fs::path listing_path;
  for (auto it = fs::recursive_directory_iterator(game, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec) break;
    const std::string leaf = it->path().filename().string();
    if (!leaf.empty() && leaf[0] == '.') {  // .git and the like
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    std::error_code entry_ec;
    const bool folder = it->is_directory(entry_ec);
    // Lexically: a link inside the folder keeps its own name.
    const std::string rel = lower_ascii(it->path().lexically_relative(game).generic_string());
    if (const char* run_file = written_by_a_run(folder ? rel + "/" : rel)) {
      if (std::find(left_out.begin(), left_out.end(), run_file) == left_out.end()) left_out.push_back(run_file);
      if (folder) it.disable_recursion_pending();
      continue;
    }
    if (folder && fs::weakly_canonical(it->path(), entry_ec) == out_abs) {
      it.disable_recursion_pending();
      continue;
    }
    fs::path read = it->path();
    if (it->is_symlink(entry_ec)) {
      // The player's files and the compiler are linked in from the build on
      // purpose, and never shipped from the folder anyway.
      if (development_only(rel)) continue;
      const fs::path target = fs::canonical(it->path(), entry_ec);
      if (entry_ec) continue;  // a dangling link: nothing to ship
      if (!inside_folder(target, game_abs)) {
        links_out.push_back(it->path().lexically_relative(game).generic_string() + (folder ? "/" : ""));
        continue;
      }
      read = target;
    }
    if (!it->is_regular_file(entry_ec)) continue;
    if (rel == "main.txt") listing_path = it->path();
    files.push_back({it->path(), rel, read});
  }
  if (ec) {
    std::cerr << "kxtool release: cannot walk " << game.string() << ": " << ec.message() << "\n";
    return 1;
  }
  std::sort(files.begin(), files.end());
  std::sort(links_out.begin(), links_out.end());
  if (listing_path.empty()) {
    std::cerr << "kxtool release: no main.txt in " << game.string() << "\n";
    return 1;
  }

  // The listing, read as the development run reads it.
  std::ifstream in(listing_path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && !in) {
    std::cerr << "kxtool release: cannot read " << listing_path.string() << "\n";
    return 1;
  }
  assembler_options options;
  options.code_key = derive_code_file_key();
  const assemble_result r = assemble_listing_file(bytes, listing_encoding::detect, options);
  const std::string listing_name = listing_path.string();
  for (const std::string& line : listing_diagnostic_lines(r, listing_name)) std::cerr << line << "\n";
  if (!r.ok) {
    std::cerr << "kxtool release: " << r.errors.size() << " error(s); no release written\n";
    return 1;
  }

  for (const std::string& link : links_out)
    std::cerr << "kxtool release: warning: left out " << link << ": a link that leads outside the game folder\n";
  if (!left_out.empty()) {
    std::cout << "kxtool release: left out: ";
    bool first = true;
    for (const char* w : written_by_runs)
      if (std::find(left_out.begin(), left_out.end(), w) != left_out.end())
        std::cout << (first ? "" : ", ") << w, first = false;
    std::cout << " (written by runs)\n";
  }

  // Entries are only named and sized here; each file is read when the pack
  // writer comes to it.
  shipped_files shipped;
  std::vector<pack_source> entries;
  for (pack_writer_entry& e : compiled_pack_entries(r.files)) {
    entries.emplace_back();
    entries.back().entry = std::move(e);
  }
  std::vector<std::pair<fs::path, std::string>> loose;
  for (const game_file& f : files) {
    if (development_only(f.rel)) continue;
    shipped.emplace(f.rel, f.read);
    struct stat st {};
    const bool program = ::stat(f.read.c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
    if (stays_loose(f.rel) || program) {
      loose.emplace_back(f.read, f.path.lexically_relative(game).generic_string());
      continue;
    }
    pack_source s;
    if (!pack_source_from_file(game, f.path, "auto", true, s)) {
      std::cerr << "kxtool release: no release written\n";
      return 1;
    }
    s.file = f.read;
    entries.push_back(std::move(s));
  }
  const reference_warnings warned = warn_named_files(r, shipped, listing_name);

  fs::create_directories(out, ec);
  if (!fs::is_directory(out, ec)) {
    std::cerr << "kxtool release: cannot make " << out.string() << "\n";
    return 1;
  }
  fs::remove(out / release_pack_name, ec);
  size_t pack_size = 0;
  const size_t entry_count = entries.size();
  if (write_pack_file(out / release_pack_name, std::move(entries), &pack_size) != 0) return 1;
  for (const auto& [path, rel] : loose)
    if (!copy_over(path, out / rel)) return 1;
  for (const char* p : shipped_programs)
    if (!copy_over(fs::path(programs) / p, out / p)) return 1;

  std::cout << "kxtool release: " << (out / release_pack_name).string() << " (" << entry_count << " files, "
            << pack_size << " bytes), " << loose.size() << " loose file(s), zarvik, RIRud.so, zarvik-settings";
  if (warned.missing) std::cout << "; " << warned.missing << " missing file(s) named by the listing";
  if (warned.not_sounds) std::cout << "; " << warned.not_sounds << " file(s) named as a sound that are not sounds";
  std::cout << "\nkxtool release: start it with " << (out / "zarvik").string() << "\n";
  return 0;
}

/*
 * Finds a named game resource and reads its bytes from one of four places: per-group memory
 * caches, a link table, pack archives or loose host files. resolve_resource_name turns a script
 * name into canonical form, trying configured extensions when none is given. locate_resource
 * records in a resource_locator where the name was found. read_located_resource then dispatches on
 * that recorded state to fill locator.data and locator.size, so a locator must be located before
 * it is read. preload_resource follows the same path to copy a resource into a bounded
 * memory-cache group, which later lookups search first.
 */
#include "resources/resource_locator.h"

#include <new>

#include "core/error_report.h"
#include "core/info_log.h"
#include "core/sjis.h"
#include "format/pack_format.h"
#include "platform/platform.h"
#include "core/engine_config.h"
#include "resources/compiler_link.h"
#include "resources/pack_archive.h"

// Groups of named byte copies, searched before any other source; reset_resource_caches replaces it
// with an empty record.
resource_memory_caches_record resource_memory_caches;

namespace {

// Case-insensitive suffix test; a suffix longer than s fails before substr could get an
// out-of-range offset.
bool iends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && ascii_iequal(s.substr(s.size() - suffix.size()), suffix);
}

// Only image and sound kinds have known extensions; any other kind value yields false.
bool has_extension_of_kind(std::string_view name, int kind) {
  if (kind == resource_kind_image)
    return iends_with(name, ".bmp") || iends_with(name, ".png") || iends_with(name, ".jpg") ||
           iends_with(name, ".gif");
  if (kind == resource_kind_sound) return iends_with(name, ".wav") || iends_with(name, ".ogg");
  return false;
}

// Maps a configured extension code to its suffix; unknown codes or kinds give nullptr, which
// extension_candidates skips.
const char* extension_for_code(int kind, uint8_t code) {
  if (kind == resource_kind_image) {
    switch (code) {
      case 1: return ".png";
      case 2: return ".bmp";
      case 3: return ".jpg";
      case 4: return ".gif";
    }
  } else if (kind == resource_kind_sound) {
    switch (code) {
      case 1: return ".ogg";
      case 2: return ".wav";
    }
  }
  return nullptr;
}

// Packs before loose files, unless the run kind's loose-first flag is set.
bool loose_files_first() {
  return pack_entry_tables.release_mode ? engine_config.release_loose_first != 0
                                        : engine_config.dev_loose_first != 0;
}

// An allocation failure returns false so the caller can report it instead of letting the exception
// escape.
bool copy_bytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& in) {
  try {
    out = in;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

void reset_resource_caches() {
  resource_memory_caches = resource_memory_caches_record{};
  reset_compiler_link_table();
}

// Builds the form used for every lookup: separators unified, a leading ":/", ':' or '/' dropped,
// '.' and '..' components resolved, lower-cased, '\\' as separator. Scanning goes by Shift-JIS
// character, so a trail byte equal to '/' or '.' is never taken for one. Example:
// "/A/./b/../C.png" gives components A, ., b, .., leaving "A/C.png", then "a\c.png".
std::string normalise_resource_name(std::string_view name) {
  std::string in(name);
  replace_sjis_char(in, '\\', '/');
  std::string working;
  bool special = false;
  // A name with no single-byte '.', ':' or '/' needs no path handling and goes straight to case
  // and separator folding.
  for (size_t i = 0; i < in.size(); i = sjis_next(in, i))
    if (sjis_char_length(in, i) == 1 && (in[i] == '.' || in[i] == ':' || in[i] == '/')) special = true;
  if (!special) {
    working = in;
  } else {
    std::string_view w(in);
    if (w.substr(0, 2) == ":/") {
      w.remove_prefix(2);
    } else if (!w.empty() && (w[0] == ':' || w[0] == '/')) {
      w.remove_prefix(1);
    }
    // Component by component: "./" is dropped, "../" takes back the last
    // component written (nothing at the start), anything else is copied.
    std::string out;
    size_t start = 0;
    std::string text(w);
    size_t i = 0;
    // i runs one past the end so the last component, which has no '/' after it, is handled too.
    while (i <= text.size()) {
      bool at_end = i == text.size();
      if (!at_end && !(sjis_char_length(text, i) == 1 && text[i] == '/')) {
        i = sjis_next(text, i);
        continue;
      }
      std::string component = text.substr(start, i - start);
      if (at_end) {
        out += component;
        break;
      }
      if (component == ".") {
      } else if (component == "..") {
        // out ends in '/' here, so the previous component starts after the last '/' before that
        // one; with none, prev stays 0 and out empties. Example: "a/b/" becomes "a/".
        if (!out.empty()) {
          size_t cut = out.size() - 1;  // out ends in '/'
          size_t prev = 0;
          for (size_t k = 0; k < cut; k = sjis_next(out, k))
            if (sjis_char_length(out, k) == 1 && out[k] == '/') prev = k + 1;
          out.resize(prev);
        }
      } else {
        out += component;
        out += '/';
      }
      ++i;
      start = i;
    }
    if (!out.empty() && out.back() == '/') {
      // A trailing '/' is never a trail byte: the loop above only appends it
      // after whole characters.
      out.pop_back();
    }
    working = out;
  }
  lower_path_sjis(working);
  replace_sjis_char(working, '/', '\\');
  return working;
}

// Searches every group in order, matching names case-insensitively; the first hit records group,
// slot and stored type. Returns 0 when nothing matches.
int find_in_memory_caches(resource_locator& locator, std::string_view name) {
  for (int g = 0; g < memory_cache_groups; ++g) {
    const memory_cache_group& group = resource_memory_caches.groups[g];
    for (size_t s = 0; s < group.slots.size(); ++s) {
      if (!ascii_iequal(group.slots[s].name, name)) continue;
      locator.state = resource_in_memory_cache;
      locator.cache_group = g;
      locator.cache_slot = static_cast<int32_t>(s);
      locator.type = group.slots[s].type;
      return resource_in_memory_cache;
    }
  }
  return 0;
}

// True only for a regular file the host layer may read; no platform, no file interface or an empty
// name counts as absent.
bool loose_file_exists(std::string_view name) {
  if (!platform_installed() || !platform().files || name.empty()) return false;
  HostFiles* files = platform().files;
  if (files->kind(name) != host_entry_kind::file) return false;
  // A link in the game folder that leads out reads nothing of the user's.
  if (files->read_allowed(name)) return true;
  write_info_log("ERR", "read refused: [%s] lies outside the game's folders", std::string(name));
  return false;
}

namespace {

// `base` with each extension the configuration tries for its kind, in order.
std::vector<std::string> extension_candidates(const std::string& base, int kind) {
  const uint8_t* order = kind == resource_kind_image ? engine_config.image_extension_order
                                                      : engine_config.sound_extension_order;
  // Kinds other than image read the sound order, and for kinds other than sound every code maps to
  // nullptr, giving an empty list. Example: an image order starting 1, 2 tries base.png, then
  // base.bmp.
  const int tries = kind == resource_kind_image ? 4 : 2;
  std::vector<std::string> names;
  for (int i = 0; i < tries; ++i)
    if (const char* ext = extension_for_code(kind, order[i])) names.push_back(base + ext);
  return names;
}

// An absolute name (a file in the save folder: @95 + NAME) names the host's
// file itself when it lies in the game's folders; packs hold no such names.
// 0 found, 1 not there (the name then goes the usual way).
int resolve_host_file(resource_locator& locator, std::string& out_name, const std::string& name, int kind) {
  if (!platform_installed() || !platform().files) return 1;
  HostFiles* files = platform().files;
  // A name already carrying its kind's extension, or kind any, is tried alone; otherwise the first
  // readable candidate wins and becomes out_name.
  const std::vector<std::string> candidates = kind == resource_kind_any || has_extension_of_kind(name, kind)
                                                  ? std::vector<std::string>{name}
                                                  : extension_candidates(name, kind);
  for (const std::string& c : candidates) {
    if (files->kind(c) != host_entry_kind::file || !files->read_allowed(c)) continue;
    out_name = c;
    locator.state = resource_loose_file;
    locator.type = resource_type_of_name(c);
    return 0;
  }
  return 1;
}

}  // namespace

// Returns the found state, 0 when found nowhere, or -2 when the pack search fails. type is filled
// for a loose file only when want_type is set.
int locate_resource(resource_locator& locator, std::string_view name, bool want_type) {
  locator.state = resource_nowhere;
  locator.type = 0;
  if (find_in_memory_caches(locator, name)) return locator.state;
  if (find_in_mapped_list(locator, name)) return locator.state;
  auto try_loose = [&]() {
    if (!loose_file_exists(name)) return false;
    locator.state = resource_loose_file;
    if (want_type) locator.type = resource_type_of_name(name);
    return true;
  };
  if (loose_files_first() && try_loose()) return locator.state;
  // 2 means found, a negative value means failure; anything else falls through to the loose-file
  // check when packs come first.
  int r = find_in_packs(locator, name);
  if (r == 2) return locator.state;
  if (r < 0) return -2;
  if (!loose_files_first() && try_loose()) return locator.state;
  return 0;
}

// in_name is rewritten in place with '/' separators. Returns 0 when found, 1 when not, -1 when the
// lookup fails. A leading single '/' first tries the host file system; "//" goes the usual way.
int resolve_resource_name(resource_locator& locator, std::string& out_name, std::string& in_name, int kind) {
  replace_sjis_char(in_name, '\\', '/');
  if (in_name.size() > 1 && in_name[0] == '/' && in_name[1] != '/' &&
      resolve_host_file(locator, out_name, in_name, kind) == 0)
    return 0;
  std::string base = normalise_resource_name(in_name);
  if (kind == resource_kind_any || has_extension_of_kind(base, kind)) {
    out_name = base;
    int r = locate_resource(locator, base, true);
    if (r < 0) return -1;
    return r > 0 ? 0 : 1;
  }
  out_name = base;
  locator.state = resource_nowhere;
  locator.type = 0;
  // On a miss out_name keeps the last candidate tried, or base when the configuration gave none.
  for (const std::string& candidate : extension_candidates(base, kind)) {
    out_name = candidate;
    int r = locate_resource(locator, out_name, true);
    if (r < 0) return -1;
    if (r > 0) return 0;
  }
  return 1;
}

// Read failure reports 104010 and allocation failure 104030; both return -3 and leave the locator
// unchanged.
int read_entry_from_loose_file(resource_locator& locator, std::string_view name) {
  std::vector<uint8_t> bytes;
  try {
    if (!platform_installed() || !platform().files || !platform().files->read_file(name, bytes)) {
      report_error_fmt(104010, 1, std::string(name));
      return -3;
    }
  } catch (const std::bad_alloc&) {
    report_error_fmt(104030, 1, std::string(name));
    return -3;
  }
  locator.size = static_cast<uint32_t>(bytes.size());
  locator.data = std::move(bytes);
  return 0;
}

// Copies the slot's bytes so the cache keeps its own; a group or slot index out of range returns
// -3 without a report.
int read_entry_from_memory_cache(resource_locator& locator, std::string_view name) {
  if (locator.cache_group < 0 || locator.cache_group >= memory_cache_groups) return -3;
  const memory_cache_group& group = resource_memory_caches.groups[locator.cache_group];
  if (locator.cache_slot < 0 || static_cast<size_t>(locator.cache_slot) >= group.slots.size()) return -3;
  const memory_cache_slot& slot = group.slots[locator.cache_slot];
  if (!copy_bytes(locator.data, slot.data)) {
    report_error_fmt(104030, 1, std::string(name));
    return -3;
  }
  locator.size = static_cast<uint32_t>(locator.data.size());
  return 0;
}

// resource_nowhere or any unlisted state returns -3.
int read_located_resource(resource_locator& locator, std::string_view name) {
  switch (locator.state) {
    case resource_loose_file: return read_entry_from_loose_file(locator, name);
    case resource_in_pack: return read_entry_from_pack(locator, name);
    case resource_in_link_table: return read_entry_from_mapped_list(locator, name);
    case resource_in_memory_cache: return read_entry_from_memory_cache(locator, name);
  }
  return -3;
}

// Each group keeps at most memory_cache_slots entries, newest at the back. A name not found
// returns 0 without caching; a bad group, failed lookup or failed read returns -1.
int preload_resource(int group_number, std::string& in_name, int kind) {
  if (group_number < 0 || group_number >= memory_cache_groups) return -1;
  resource_locator locator;
  std::string name;
  int r = resolve_resource_name(locator, name, in_name, kind);
  if (r < 0) return -1;
  if (r == 1) return 0;
  memory_cache_group& group = resource_memory_caches.groups[group_number];
  // Only a hit in this same group is reordered; a hit in another group falls through and is copied
  // in as a new entry.
  if (locator.state == resource_in_memory_cache && locator.cache_group == group_number) {
    // Already held: it becomes the newest, without reading it again.
    memory_cache_slot slot = std::move(group.slots[locator.cache_slot]);
    group.slots.erase(group.slots.begin() + locator.cache_slot);
    slot.name = name;
    group.slots.push_back(std::move(slot));
    return 0;
  }
  if (read_located_resource(locator, name) != 0) return -1;
  // A full group drops its front entry, the oldest, and takes its size off byte_total first.
  if (group.slots.size() >= static_cast<size_t>(memory_cache_slots)) {
    group.byte_total -= group.slots.front().size;
    group.slots.erase(group.slots.begin());
  }
  memory_cache_slot slot;
  slot.name = name;
  slot.size = locator.size;
  slot.type = locator.type;
  slot.data = std::move(locator.data);
  group.byte_total += slot.size;
  group.slots.push_back(std::move(slot));
  return 0;
}

/*
 * Reads the shared MIME database files (globs2 and the binary magic file) from the XDG data
 * folders and names a file's type either by its name or by its content. shared_mime_database
 * builds one database on first use from the "mime/" subfolder of each data folder. add_folder
 * parses globs2 into weighted patterns and magic into priority sections of indented rules.
 * type_by_name picks the best matching pattern, and type_by_content picks the highest-priority
 * section whose rule tree matches. extent_ keeps the furthest byte offset any rule may reach,
 * within extent_limit.
 */
#include "platform/posix/mime_types.h"

#include <fnmatch.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// `found` tells whether the file opened; a file that cannot be opened gives an empty string.
std::string whole_file(const std::string& path, bool* found) {
  std::ifstream in(path, std::ios::binary);
  *found = static_cast<bool>(in);
  std::ostringstream s;
  if (in) s << in.rdbuf();
  return s.str();
}

// The loop stops once v reaches 0xffffffff, so v cannot overflow. For "4294967296", v becomes
// 4294967296 after ten digits, which is above the limit, so the call returns false.
bool read_number(const std::string& s, size_t& pos, uint32_t& out) {
  const size_t start = pos;
  uint64_t v = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && v < 0xffffffffu) v = v * 10 + (s[pos++] - '0');
  if (pos == start || v > 0xffffffffu) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// Rules may look far in; a damaged or hostile database must not make the
// player read whole files.
constexpr uint64_t extent_limit = 1 << 20;

}  // namespace

bool MimeDatabase::add_folder(const std::string& folder) {
  bool globs_found = false, magic_found = false;
  const std::string globs = whole_file(folder + "globs2", &globs_found);
  const std::string magic = whole_file(folder + "magic", &magic_found);
  if (globs_found) add_globs(globs);
  if (magic_found) add_magic(magic);
  return globs_found || magic_found;
}

// Lines have the form "weight:type:pattern[:flags]". For example, "50:text/plain:*.txt" gives
// weight 50 and pattern *.txt. A flags field that contains "cs" makes the match case-sensitive.
void MimeDatabase::add_globs(const std::string& text) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t a = line.find(':');
    const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    glob g;
    g.weight = std::atoi(line.substr(0, a).c_str());
    g.type = line.substr(a + 1, b - a - 1);
    const size_t c = line.find(':', b + 1);
    g.pattern = line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
    if (c != std::string::npos) g.case_sensitive = line.find("cs", c + 1) != std::string::npos;
    // Empty fields and __NOGLOBS__ entries are dropped rather than kept as patterns.
    if (g.type.empty() || g.pattern.empty() || g.pattern == "__NOGLOBS__") continue;
    globs_.push_back(std::move(g));
  }
}

void MimeDatabase::add_magic(const std::string& s) {
  static const char header[] = "MIME-Magic\0\n";
  // The compared length includes the embedded NUL and the newline, so a header cut short after
  // "MIME-Magic" fails.
  if (s.size() < sizeof header - 1 || std::memcmp(s.data(), header, sizeof header - 1) != 0) return;
  size_t pos = sizeof header - 1;
  section* current = nullptr;
  // Rules come in sections ordered by priority; anything malformed ends the
  // reading: a binary value leaves no line to resynchronise on.
  while (pos < s.size()) {
    // A "[priority:type]\n" header opens a section, and every following rule joins it until the
    // next header.
    if (s[pos] == '[') {
      const size_t close = s.find("]\n", pos);
      if (close == std::string::npos) return;
      const std::string head = s.substr(pos + 1, close - pos - 1);
      const size_t colon = head.find(':');
      if (colon == std::string::npos) return;
      magic_.push_back({std::atoi(head.substr(0, colon).c_str()), head.substr(colon + 1), {}});
      current = &magic_.back();
      pos = close + 2;
      continue;
    }
    if (!current) return;
    rule r;
    uint32_t indent = 0;
    // The indent is optional and defaults to 0. Anything above 64 stops the reading.
    if (s[pos] != '>') {
      if (!read_number(s, pos, indent) || indent > 64) return;
    }
    r.indent = static_cast<int>(indent);
    if (pos >= s.size() || s[pos++] != '>' || !read_number(s, pos, r.offset)) return;
    // The '=' is followed by a two-byte big-endian length. For example, bytes 0x00 0x05 give a
    // value of 5 bytes.
    if (pos + 3 > s.size() || s[pos++] != '=') return;
    const size_t length = (static_cast<uint8_t>(s[pos]) << 8) | static_cast<uint8_t>(s[pos + 1]);
    pos += 2;
    if (pos + length > s.size()) return;
    r.value = s.substr(pos, length);
    pos += length;
    if (pos < s.size() && s[pos] == '&') {
      if (pos + 1 + length > s.size()) return;
      r.mask = s.substr(pos + 1, length);
      pos += 1 + length;
    }
    if (pos < s.size() && s[pos] == '~') {
      ++pos;
      if (!read_number(s, pos, r.word)) return;
    }
    if (pos < s.size() && s[pos] == '+') {
      ++pos;
      if (!read_number(s, pos, r.range) || r.range == 0) return;
    }
    if (pos >= s.size() || s[pos] != '\n') return;
    ++pos;
    // Numbers of 2 or 4 bytes are stored big-endian: this host reads them
    // little-endian.
    if ((r.word == 2 || r.word == 4) && r.value.size() % r.word == 0) {
      // Each word is reversed: with word 4, bytes A B C D become D C B A, first by swapping the
      // ends and then the middle pair. The mask is turned only when it has the same length as the
      // value.
      for (size_t i = 0; i < r.value.size(); i += r.word) {
        std::swap(r.value[i], r.value[i + r.word - 1]);
        if (r.word == 4) std::swap(r.value[i + 1], r.value[i + 2]);
        if (r.mask.size() == r.value.size()) {
          std::swap(r.mask[i], r.mask[i + r.word - 1]);
          if (r.word == 4) std::swap(r.mask[i + 1], r.mask[i + 2]);
        }
      }
    }
    // This is the end of the last window tried. For offset 8, range 3 and a 4-byte value, it is
    // 8+2+4 = 14. A rule beyond the limit is still kept but does not raise extent_.
    const uint64_t end = uint64_t{r.offset} + r.range - 1 + r.value.size();
    if (end <= extent_limit && end > extent_) extent_ = static_cast<size_t>(end);
    current->rules.push_back(std::move(r));
  }
}

// A higher weight wins, and a longer pattern breaks a tie. Among equals, the earlier glob stays.
// No match gives an empty string.
std::string MimeDatabase::type_by_name(const std::string& name) const {
  const glob* best = nullptr;
  for (const glob& g : globs_) {
    if (::fnmatch(g.pattern.c_str(), name.c_str(), g.case_sensitive ? 0 : FNM_CASEFOLD) != 0) continue;
    if (!best || g.weight > best->weight || (g.weight == best->weight && g.pattern.size() > best->pattern.size()))
      best = &g;
  }
  return best ? best->type : std::string();
}

bool MimeDatabase::rule_matches(const rule& r, const uint8_t* bytes, size_t size) const {
  const size_t n = r.value.size();
  // Each start from offset to offset+range-1 is tried. Once the value no longer fits in `size`,
  // later starts cannot fit either, so the method stops.
  for (uint64_t at = r.offset; at < uint64_t{r.offset} + r.range; ++at) {
    if (at + n > size) return false;
    bool same = true;
    for (size_t i = 0; same && i < n; ++i) {
      uint8_t b = bytes[at + i], v = static_cast<uint8_t>(r.value[i]);
      if (!r.mask.empty()) {
        const uint8_t m = static_cast<uint8_t>(r.mask[i]);
        b &= m;
        v &= m;
      }
      same = b == v;
    }
    if (same) return true;
  }
  return false;
}

// Rules [i..) at `indent`: one matches when it does and, having rules one
// level deeper below it, one of those matches too. `i` ends past the group.
bool MimeDatabase::rules_match(const std::vector<rule>& rules, size_t& i, int indent, const uint8_t* bytes,
                               size_t size) const {
  bool any = false;
  while (i < rules.size() && rules[i].indent >= indent) {
    if (rules[i].indent > indent) {  // deeper than this level allows: skipped
      ++i;
      continue;
    }
    // After one sibling has matched, later siblings are not tested, but they and their children
    // are still walked so `i` ends past the group.
    const bool here = !any && rule_matches(rules[i], bytes, size);
    ++i;
    if (i < rules.size() && rules[i].indent > indent) {
      // Children are always consumed, but they only count when their parent rule matched too.
      const bool below = rules_match(rules, i, indent + 1, bytes, size);
      any = any || (here && below);
    } else {
      any = any || here;
    }
  }
  return any;
}

std::string MimeDatabase::type_by_content(const uint8_t* bytes, size_t size) const {
  const section* best = nullptr;
  for (const section& sec : magic_) {
    // Only a strictly higher priority replaces the best section, so among equal priorities the
    // first matching section is the one returned.
    if (best && sec.priority <= best->priority) continue;
    size_t i = 0;
    if (rules_match(sec.rules, i, 0, bytes, size)) best = &sec;
  }
  return best ? best->type : std::string();
}

// XDG_DATA_HOME, or else HOME/.local/share, comes before XDG_DATA_DIRS. Entries that are not
// absolute are ignored.
const MimeDatabase& shared_mime_database() {
  static const MimeDatabase db = [] {
    MimeDatabase d;
    std::vector<std::string> folders;
    const char* home = std::getenv("XDG_DATA_HOME");
    if (home && home[0] == '/') {
      folders.push_back(home);
    } else if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
      folders.push_back(std::string(h) + "/.local/share");
    }
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && dirs[0] ? dirs : "/usr/local/share:/usr/share";
    // `i <= size` lets the last entry after the final ':' be read. An empty entry gives j == i and
    // is skipped.
    for (size_t i = 0; i <= list.size();) {
      size_t j = list.find(':', i);
      if (j == std::string::npos) j = list.size();
      if (j > i && list[i] == '/') folders.push_back(list.substr(i, j - i));
      i = j + 1;
    }
    for (std::string f : folders) {
      if (f.back() != '/') f += '/';
      d.add_folder(f + "mime/");
    }
    return d;
  }();
  return db;
}

/*
 * Maps Shift-JIS game paths onto host POSIX paths, taking each component that does not exist as
 * spelled in whatever ASCII case the folder holds it, and serves reads, listings and writes
 * through that mapping. Every write, delete, rename and copy passes through admit and
 * allowed_target: the target is made canonical (existing prefixes resolved with realpath, the rest
 * lexical) and is accepted only if it lies under a registered write root and does not reach a
 * registered player file. Write roots come from the game folder, from single files and from the
 * own folders that set_own_folders registers. Roots marked made-on-demand are created with private
 * modes just before a write into them. Whole-file replacements and copies go through a mkstemp
 * temporary that is renamed over the target.
 */
#include "platform/posix/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>

#include "platform/posix/mime_types.h"
#include "platform/text_encoding.h"

namespace {

// Folds only A to Z, so Shift-JIS and UTF-8 bytes above ASCII must match exactly. For example
// "Save.DAT" equals "save.dat", and strings of different lengths never match.
bool ascii_iequal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Splits a Shift-JIS game path at '\' and '/' (never at a trail byte).
std::vector<std::string> split_game_path(std::string_view path) {
  std::vector<std::string> parts;
  std::string cur;
  for (size_t i = 0; i < path.size();) {
    size_t n = sjis_char_length(path, i);
    if (n == 1 && (path[i] == '\\' || path[i] == '/')) {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur.append(path.substr(i, n));
    }
    i += n;
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// A leading '\' is the root as well, as it is where game paths come from
// (a movie's name has its '/' turned into '\').
bool is_absolute_game_path(std::string_view p) { return !p.empty() && (p[0] == '/' || p[0] == '\\'); }

// True for any name that exists, including a link that leads nowhere, because lstat does not
// follow the last link.
bool lstat_kind(const std::string& host, struct stat* st) { return ::lstat(host.c_str(), st) == 0; }

// Canonical form of an existing prefix plus the lexical rest.
std::string canonical_for_policy(const std::string& host) {
  // Walks up from the lexically normalised path until realpath succeeds, then re-appends the tail
  // that does not exist yet. For example, /g/save/new/a.dat, where /g/save exists but new does
  // not, gives realpath("/g/save") + "/new/a.dat". If nothing resolves all the way up to "/", or
  // up to a single relative name, the lexical path comes back unchanged.
  std::string path = normalise_host_path(host);
  std::string existing = path;
  std::string rest;
  while (true) {
    char buf[PATH_MAX];
    if (::realpath(existing.c_str(), buf)) {
      std::string out = buf;
      if (!rest.empty()) out += (out.back() == '/' ? "" : "/") + rest;
      return out;
    }
    // A link that leads nowhere yet: a write through it would create its
    // target wherever it points. No place at all (empty) is refused.
    struct stat st;
    if (::lstat(existing.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return {};
    size_t slash = existing.find_last_of('/');
    if (slash == std::string::npos || existing == "/") return path;
    std::string last = existing.substr(slash + 1);
    // The tail grows from the front: existing "/a/b/c" with an empty rest gives rest "c" and
    // existing "/a/b", and the next step gives "b/c".
    rest = rest.empty() ? last : last + "/" + rest;
    // A slash at position 0 keeps "/" as the next candidate, so realpath is asked about the root
    // and not about an empty string.
    existing = slash == 0 ? "/" : existing.substr(0, slash);
  }
}

// `target` is the file root itself, or the folder root or lies inside it (a
// save folder not made yet may be made). Scripts' paths come lower-cased, so
// the part of a root not made yet matches in any case (once made, the names on
// disk are matched case-insensitively anyway).
bool under_root(const std::string& target, const std::string& root_path, bool file) {
  // Folder roots are stored with a trailing '/' and file roots without one. Targets from
  // canonical_for_policy carry no trailing '/', so the '/' is cut before comparing.
  const std::string root = file ? root_path : root_path.substr(0, root_path.size() - 1);  // without its '/'
  // A file root must be matched at its exact length. A folder root matches either itself or
  // something that continues with '/', so /g/save does not admit /g/saved.
  if (file ? target.size() != root.size() : target.size() < root.size() ||
                                                (target.size() > root.size() && target[root.size()] != '/'))
    return false;
  if (target.compare(0, root.size(), root) == 0) return true;
  size_t made = 0;  // the root's folders that exist: they match exactly
  // Finds the longest prefix of the root, ending at a '/', whose folders all exist. With
  // /home/u/.local/share present, made stops just past share/, and the rest of the root is
  // compared without case.
  for (size_t i = 1; i < root.size(); ++i) {
    if (root[i] != '/') continue;
    struct stat st;
    if (::lstat(root.substr(0, i).c_str(), &st) != 0) break;
    made = i + 1;
  }
  return target.compare(0, made, root, 0, made) == 0 &&
         ascii_iequal(target.substr(made, root.size() - made), root.substr(made));
}

bool write_all_fd(int fd, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // Loops because write may store fewer bytes than asked. EINTR is retried; any other error
    // fails and leaves the bytes written so far in the file.
    ssize_t w = ::write(fd, p, size);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    size -= static_cast<size_t>(w);
  }
  return true;
}

// Owns the descriptor and closes it when destroyed. The size is fixed at open and bounds every
// read.
class PosixReadFile final : public HostReadFile {
 public:
  PosixReadFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~PosixReadFile() override { ::close(fd_); }
  uint64_t size() const override { return size_; }
  bool read_at(uint64_t offset, void* buffer, size_t length) override {
    // Written so nothing can overflow. With size 12, offset 10 and length 5, the read fails
    // because 5 > 12 - 10.
    if (offset > size_ || length > size_ - offset) return false;
    uint8_t* p = static_cast<uint8_t*>(buffer);
    while (length > 0) {
      ssize_t r = ::pread(fd_, p, length, static_cast<off_t>(offset));
      if (r < 0 && errno == EINTR) continue;
      // A return of 0 means the file shrank after it was opened, so the read fails rather than
      // leave part of the buffer unfilled.
      if (r <= 0) return false;
      p += r;
      offset += static_cast<uint64_t>(r);
      length -= static_cast<size_t>(r);
    }
    return true;
  }

 private:
  int fd_;
  uint64_t size_;
};

}  // namespace

// Purely lexical, so no links are followed. Empty and "." parts vanish. ".." removes the part
// before it; it is kept when a relative path has nothing to remove and dropped at the root of an
// absolute one. For example "/a/./b/../c/" gives "/a/c", "../x/.." gives "..", and "" gives ".".
std::string normalise_host_path(const std::string& path) {
  bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  // The <= lets the part after the last '/' be read, even when that part is empty.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

// The game folder always ends in '/' because host_path appends names straight to it. It is
// registered as the first write root.
PosixHostFiles::PosixHostFiles(std::string game_folder_host) : game_folder_(std::move(game_folder_host)) {
  if (game_folder_.empty()) game_folder_ = "./";
  if (game_folder_.back() != '/') game_folder_ += '/';
  add_write_root(game_folder_);
}

// Accepts only an absolute path to an existing folder. add_write_root does not remove the earlier
// folder's root.
bool PosixHostFiles::set_game_folder_host(const std::string& host_folder) {
  if (host_folder.empty() || host_folder[0] != '/') return false;
  struct stat st;
  if (::stat(host_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  game_folder_ = host_folder;
  if (game_folder_.back() != '/') game_folder_ += '/';
  add_write_root(game_folder_);
  return true;
}

// Absolute game paths start at the host root and others at the game folder. Each component is
// converted to UTF-8; if it is missing as spelled, the folder is scanned for a name equal in ASCII
// case. After one component finds no match, later ones are appended as given, since their folder
// cannot exist. For example SAVE\a.dat, with a folder save/ holding A.DAT, gives the game folder +
// "save/A.DAT".
std::string PosixHostFiles::host_path(std::string_view game_path) const {
  std::string out = is_absolute_game_path(game_path) ? "/" : game_folder_;
  bool resolving = true;  // stop matching once a component is missing
  for (const std::string& part_sjis : split_game_path(game_path)) {
    std::string part = sjis_to_utf8(part_sjis);
    if (part == ".") continue;
    if (part == "..") {
      // ".." is applied lexically to the path built so far, not through links, and a '/' is kept
      // at the end for the next name.
      out = normalise_host_path(out + "/..") + "/";
      continue;
    }
    if (out.back() != '/') out += '/';
    struct stat st;
    if (resolving && !lstat_kind(out + part, &st)) {
      std::string match;
      // When several entries differ only in case, the first one readdir returns wins.
      if (DIR* d = ::opendir(out.c_str())) {
        while (dirent* e = ::readdir(d)) {
          if (ascii_iequal(e->d_name, part)) {
            match = e->d_name;
            break;
          }
        }
        ::closedir(d);
      }
      if (match.empty()) {
        resolving = false;
      } else {
        part = match;
      }
    }
    out += part;
  }
  return out;
}

host_entry_kind PosixHostFiles::kind(std::string_view game_path, uint64_t* size) const {
  struct stat st;
  // stat follows links, so a link reports its target, and anything that is not a folder is
  // reported as a file.
  if (::stat(host_path(game_path).c_str(), &st) != 0) return host_entry_kind::missing;
  if (S_ISDIR(st.st_mode)) return host_entry_kind::folder;
  if (size) *size = static_cast<uint64_t>(st.st_size);
  return host_entry_kind::file;
}

bool PosixHostFiles::read_file(std::string_view game_path, std::vector<uint8_t>& out) const {
  auto f = open_read(game_path);
  if (!f) return false;
  // An empty file leaves out cleared and returns true without reading.
  out.resize(static_cast<size_t>(f->size()));
  return out.empty() || f->read_at(0, out.data(), out.size());
}

std::unique_ptr<HostReadFile> PosixHostFiles::open_read(std::string_view game_path) const {
  int fd = ::open(host_path(game_path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  // The type is checked with fstat on the descriptor that will be read, so a folder or device is
  // refused, and the name cannot change between the check and the open.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixReadFile>(fd, static_cast<uint64_t>(st.st_size));
}

std::vector<host_folder_entry> PosixHostFiles::list_folder(std::string_view game_path) const {
  std::vector<host_folder_entry> out;
  std::string dir = host_path(game_path);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    struct stat st;
    // Entries whose stat fails, such as links that lead nowhere, are skipped, and a link to a
    // folder is listed as a folder.
    if (::stat((dir + "/" + e->d_name).c_str(), &st) != 0) continue;
    // Names go back as Shift-JIS. The time is nanoseconds since the epoch: seconds times
    // 1000000000 plus the nanosecond part.
    out.push_back({utf8_to_sjis(e->d_name), S_ISDIR(st.st_mode), static_cast<uint64_t>(st.st_size),
                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
  }
  ::closedir(d);
  return out;
}

void PosixHostFiles::add_root(const std::string& host_path, bool file, bool made_on_demand) {
  // Roots are kept canonical so that under_root compares them with canonical targets. A path
  // through a link that leads nowhere gives an empty root, which is not added.
  std::string root = canonical_for_policy(host_path);
  if (root.empty()) return;
  if (!file && root.back() != '/') root += '/';
  // A repeat of the same path and kind is ignored, so the made_on_demand flag of the first entry
  // stands.
  for (const write_root& r : write_roots_)
    if (r.path == root && r.file == file) return;
  write_roots_.push_back({root, file, made_on_demand});
}

void PosixHostFiles::add_write_root(const std::string& host_folder) { add_root(host_folder, false, false); }

void PosixHostFiles::add_write_file(const std::string& host_file) { add_root(host_file, true, true); }

void PosixHostFiles::add_own_folder(own_folder which, const std::string& host_folder) {
  // Relative folders are ignored. The data and documents folders are made on their first write,
  // while temp is made at once and is not marked made-on-demand. own_folders_ keeps the lexical
  // path with its trailing '/'.
  if (host_folder.empty() || host_folder[0] != '/') return;
  const std::string folder = normalise_host_path(host_folder) + "/";
  // The temporary folder may sit in a folder every user writes to: it is
  // made now, and taken only when it is a real folder of this user's own.
  if (which == own_folder::temp && !make_private_folder(folder)) return;
  add_root(folder, false, which != own_folder::temp);
  own_folders_[static_cast<int>(which)] = folder;
}

std::string PosixHostFiles::own_folder_host(own_folder which) const { return own_folders_[static_cast<int>(which)]; }

namespace {

std::string last_component(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // Trailing slashes go first, so "/a/b/" gives "b".
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

bool is_player_file_name(const std::string& name) {
  // Matched without ASCII case against a fixed set of names.
  for (const char* player : {"rirud.so", "zarvik", "zarvik-settings", "ziver"})
    if (ascii_iequal(name, player)) return true;
  return false;
}

std::string PosixHostFiles::allowed_target(std::string_view game_path, write_refusal* why, bool moves_tree,
                                           bool makes_file) const {
  // Starts as outside, so each early return reports that reason. Only the first root that contains
  // the target decides the result. A path through a link that leads nowhere is reported as
  // outside.
  if (why) *why = write_refusal::outside;
  const std::string host = host_path(game_path);
  std::string target = canonical_for_policy(host);
  if (target.empty()) return {};
  for (const write_root& root : write_roots_) {
    if (!under_root(target, root.path, root.file)) continue;
    // By name too: a copy of the player in any folder loads the RIRud.so
    // beside it, and a link may give the file another name.
    const bool named_like_player = makes_file && (is_player_file_name(last_component(host)) ||
                                                  is_player_file_name(last_component(target)));
    if (named_like_player || reaches_player_file(target, host, moves_tree)) {
      if (why) *why = write_refusal::player_file;
      return {};
    }
    if (why) *why = write_refusal::none;
    return target;
  }
  return {};
}

std::string PosixHostFiles::admit(std::string_view game_path, const char* operation, bool moves_tree,
                                  bool makes_file) const {
  write_refusal why;
  // Used by every changing call. On refusal, errno is set to EACCES so callers returning false
  // leave a POSIX reason, and player-file refusals go to the listener with the operation name.
  std::string target = allowed_target(game_path, &why, moves_tree, makes_file);
  if (target.empty()) {
    if (why == write_refusal::player_file && player_file_listener_) player_file_listener_(operation, game_path);
    errno = EACCES;
  }
  return target;
}

bool PosixHostFiles::write_allowed(std::string_view game_path) const { return !allowed_target(game_path).empty(); }

write_refusal PosixHostFiles::write_check(std::string_view game_path) const {
  // Reports the reason without setting errno or calling the listener.
  write_refusal why;
  allowed_target(game_path, &why);
  return why;
}

void PosixHostFiles::add_player_file(const std::string& host_file) {
  if (host_file.empty()) return;
  // A relative name is taken against the game folder, and then against the working directory if
  // the game folder is relative too, so stored entries are absolute and normalised. They are
  // resolved again at each check, so a file made later is still matched.
  std::string path = host_file[0] == '/' ? host_file : game_folder_ + host_file;
  if (path[0] != '/') {
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf)) return;
    path = std::string(buf) + "/" + path;
  }
  path = normalise_host_path(path);
  for (const std::string& known : player_files_)
    if (known == path) return;
  player_files_.push_back(path);
}

void PosixHostFiles::set_player_file_listener(std::function<void(const char*, std::string_view)> listener) {
  player_file_listener_ = std::move(listener);
}

namespace {

std::vector<std::string> path_parts(const std::string& path) {
  std::vector<std::string> parts;
  for (size_t i = 0; i < path.size();) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// `outer` is `inner` or a folder above it, names compared in any ASCII case.
bool at_or_above_nocase(const std::vector<std::string>& outer, const std::vector<std::string>& inner) {
  if (outer.size() > inner.size()) return false;
  for (size_t i = 0; i < outer.size(); ++i)
    if (!ascii_iequal(outer[i], inner[i])) return false;
  return true;
}

}  // namespace

bool PosixHostFiles::reaches_player_file(const std::string& target, const std::string& host, bool moves_tree) const {
  if (player_files_.empty()) return false;
  // By resolved path (links followed, names compared without case): other
  // cases of a name, symbolic and folder links, files not there yet.
  const std::vector<std::string> t = path_parts(target);
  // By identity where the target exists: a hard link is another name of the
  // same file, found as the player finds it (any case).
  struct stat ts;
  // The identity test is needed only for a regular file with more than one name. A file with a
  // single name is reached by its path alone, which the path test compares.
  const bool hard_linked = ::stat(host.c_str(), &ts) == 0 && S_ISREG(ts.st_mode) && ts.st_nlink > 1;
  for (const std::string& file : player_files_) {
    std::string resolved = canonical_for_policy(file);
    if (resolved.empty()) resolved = normalise_host_path(file);  // itself a link that leads nowhere
    // For a player file at /g/lib/X.so: /g/LIB/x.so matches as equal, and /g/lib/X.so/f matches as
    // lying inside it. With moves_tree, /g/lib matches as a folder above it.
    const std::vector<std::string> p = path_parts(resolved);
    // The target is the file or lies inside it (as a folder of that name); a
    // rename also moves a folder holding it.
    if (at_or_above_nocase(p, t) || (moves_tree && at_or_above_nocase(t, p))) return true;
    struct stat ps;
    // The player file is looked up through host_path, from its UTF-8 path turned back into
    // Shift-JIS, so a name on disk in another case is still found.
    if (hard_linked && ::stat(host_path(utf8_to_sjis(file)).c_str(), &ps) == 0 && ps.st_dev == ts.st_dev &&
        ps.st_ino == ts.st_ino)
      return true;
  }
  return false;
}

bool PosixHostFiles::in_game_folder(std::string_view game_path) const {
  std::string target = canonical_for_policy(host_path(game_path));
  std::string root = canonical_for_policy(game_folder_);
  if (root.empty() || target.empty()) return false;
  if (root.back() != '/') root += '/';
  // Both sides are canonical, and only entries strictly inside the folder count, never the folder
  // itself.
  return target.size() > root.size() && target.compare(0, root.size(), root) == 0;
}

void PosixHostFiles::make_own_root_for(const std::string& target) const {
  // For each made-on-demand root that holds the target, it creates every missing folder down to
  // the root (for a file root, down to that file's folder). It stops at the first mkdir failure
  // other than EEXIST. Callers run it after admit and before opening, because open with O_CREAT
  // makes no parent folders.
  for (const write_root& root : write_roots_) {
    if (!root.made_on_demand) continue;
    if (!under_root(target, root.path, root.file)) continue;
    // A file root such as /home/u/.config/x/reg.ini gives the folder /home/u/.config/x/.
    const std::string folder = root.file ? root.path.substr(0, root.path.find_last_of('/') + 1) : root.path;
    for (size_t i = 1; i < folder.size(); ++i) {
      if (folder[i] != '/') continue;
      // Parents the user already has keep their modes; what is new is private.
      if (::mkdir(folder.substr(0, i).c_str(), 0700) != 0 && errno != EEXIST) return;
    }
  }
}

namespace {

// The file holds what a script wrote: no execute bit survives it.
void drop_execute_bits(int fd) {
  struct stat st;
  // Masking with 0666 clears all three execute bits, and the set-id and sticky bits go with them.
  if (::fstat(fd, &st) == 0 && (st.st_mode & 0111)) ::fchmod(fd, st.st_mode & 0666);
}

int open_for_writing(const std::string& host, int flags) {
  // new_file_mode applies only when the file is created; an existing file keeps its mode apart
  // from the execute bits.
  int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, new_file_mode());
  if (fd >= 0) drop_execute_bits(fd);
  return fd;
}

}  // namespace

bool PosixHostFiles::write_file(std::string_view game_path, const void* data, size_t size) {
  // Truncates in place, so an interrupted write leaves a partial file; replace_file gives all or
  // nothing. The result of close counts because some file systems report write errors only there.
  const std::string target = admit(game_path, "write", false, true);
  if (target.empty()) return false;
  make_own_root_for(target);
  int fd = open_for_writing(host_path(game_path), O_TRUNC);
  if (fd < 0) return false;
  bool ok = write_all_fd(fd, data, size);
  return ::close(fd) == 0 && ok;
}

bool PosixHostFiles::append_file(std::string_view game_path, const void* data, size_t size) {
  const std::string target = admit(game_path, "append", false, true);
  if (target.empty()) return false;
  make_own_root_for(target);
  // With O_APPEND, every write lands at the end of the file as it stands at that moment.
  int fd = open_for_writing(host_path(game_path), O_APPEND);
  if (fd < 0) return false;
  bool ok = write_all_fd(fd, data, size);
  return ::close(fd) == 0 && ok;
}

namespace {

// A write killed between its temporary file and the rename leaves
// "NAME.tmpXXXXXX" beside the intact file. The next write of NAME removes such
// leftovers of NAME, and only those: names mkstemp makes from this pattern.
void remove_stale_temporaries(const std::string& target) {
  const size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const std::string stem = (slash == std::string::npos ? target : target.substr(slash + 1)) + ".tmp";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    // Exactly six letters or digits must follow NAME.tmp, as mkstemp fills XXXXXX. For save.dat,
    // save.dat.tmpA1b2C3 is removed, while save.dat.tmp1 and save.dat.tmp-x-y-z stay.
    if (name.size() != stem.size() + 6 || name.compare(0, stem.size(), stem) != 0) continue;
    bool generated = true;
    for (size_t i = stem.size(); i < name.size(); ++i)
      generated = generated && std::isalnum(static_cast<unsigned char>(name[i]));
    if (!generated) continue;
    struct stat st;
    const std::string path = folder + (folder == "." ? "/" : "") + name;
    // lstat does not follow links, and only regular files are unlinked, so a link or folder with
    // such a name is left alone.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
  }
  ::closedir(dir);
}

}  // namespace

// The temporary sits in the target's own folder so the rename stays on one file system. Readers
// then see either the old file or the whole new one.
bool PosixHostFiles::replace_file(std::string_view game_path, const void* data, size_t size) {
  const std::string allowed = admit(game_path, "write", false, true);
  if (allowed.empty()) return false;
  make_own_root_for(allowed);
  std::string target = host_path(game_path);
  remove_stale_temporaries(target);
  std::string temp = target + ".tmpXXXXXX";
  // mkstemp rewrites XXXXXX in place, so temp then names the created file for the later rename or
  // unlink.
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  ::fchmod(fd, new_file_mode());
  // The data is flushed before the rename, so the new name never points at a file whose bytes are
  // not yet on disk.
  bool ok = write_all_fd(fd, data, size) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  // On any failure the temporary is removed and the old file is left untouched.
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable.
  std::string dir = target.substr(0, target.find_last_of('/') + 1);
  // A target without '/' gives an empty folder, so the working directory "." is flushed instead.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

bool PosixHostFiles::remove_file(std::string_view game_path) {
  if (admit(game_path, "delete").empty()) return false;
  return ::unlink(host_path(game_path).c_str()) == 0;
}

bool PosixHostFiles::rename(std::string_view from_game_path, std::string_view to_game_path) {
  // Both ends are checked with moves_tree, because moving a folder moves any player file inside
  // it. Only the destination counts as making a file.
  if (admit(from_game_path, "rename", true).empty() || admit(to_game_path, "rename", true, true).empty()) return false;
  return ::rename(host_path(from_game_path).c_str(), host_path(to_game_path).c_str()) == 0;
}

bool PosixHostFiles::make_folder(std::string_view game_path) {
  const std::string allowed = admit(game_path, "create folder");
  if (allowed.empty()) return false;
  make_own_root_for(allowed);
  std::string path = normalise_host_path(host_path(game_path));
  // Creates each missing level with 0755 (less the umask) and accepts levels that already exist.
  // Starting at 1 skips the root "/".
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string prefix = path.substr(0, i);
      if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  struct stat st;
  // Needed because EEXIST is also returned when a file holds the name.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PosixHostFiles::remove_folder(std::string_view game_path) {
  if (admit(game_path, "delete folder").empty()) return false;
  return ::rmdir(host_path(game_path).c_str()) == 0;
}

bool PosixHostFiles::script_path(std::string_view path, std::string& game_path) const {
  game_path.clear();
  // "C:" and "\\server": places of another system, never this disk.
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
    return false;
  auto separator = [&](size_t i) { return i < path.size() && (path[i] == '\\' || path[i] == '/'); };
  if (separator(0) && separator(1)) return false;
  std::string p(path);
  // Only the first byte of each character is examined.
  for (size_t i = 0; i < p.size(); i += sjis_char_length(p, i))
    if (p[i] == '\\') p[i] = '/';  // never a trail byte
  if (separator(0)) {
    game_path = p;
  } else if (script_folder_.empty()) {
    game_path = p;
  } else {
    game_path = utf8_to_sjis(script_folder_) + p;
  }
  return true;
}

bool PosixHostFiles::set_script_folder(std::string_view path) {
  std::string game_path;
  if (!script_path(path, game_path)) return false;
  std::string host = host_path(game_path);
  struct stat st;
  // The folder must already exist. It is kept as an absolute UTF-8 host path ending in '/', which
  // script_path puts in front of relative names.
  if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::string folder = normalise_host_path(host);
  if (folder[0] != '/') {
    // Kept absolute: a relative one would be read against the game folder again.
    char buf[PATH_MAX];
    if (!::realpath(folder.c_str(), buf)) return false;
    folder = buf;
  }
  if (folder.back() != '/') folder += '/';
  script_folder_ = folder;
  return true;
}

std::string PosixHostFiles::script_folder() const {
  // Returns Shift-JIS, and the game folder when no script folder is set.
  return utf8_to_sjis(script_folder_.empty() ? game_folder_ : script_folder_);
}

bool PosixHostFiles::copy_file(std::string_view from_game_path, std::string_view to_game_path) {
  // The destination is checked as a file being made, and the source must lie under a write root
  // (read_allowed). The copy goes through a temporary renamed into place, as in replace_file, in 1
  // MiB chunks.
  const std::string allowed = admit(to_game_path, "copy", false, true);
  if (allowed.empty()) return false;
  if (!read_allowed(from_game_path)) {
    errno = EACCES;
    return false;
  }
  int in = ::open(host_path(from_game_path).c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  make_own_root_for(allowed);
  std::string target = host_path(to_game_path);
  std::string temp = target + ".tmpXXXXXX";
  int out = ::mkstemp(temp.data());
  if (out < 0) {
    ::close(in);
    return false;
  }
  // A copy is data, whatever its source was: a copied program cannot run.
  ::fchmod(out, new_file_mode());
  std::vector<uint8_t> buf(1 << 20);
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    // EINTR is retried, a read of 0 means end of file, and a failed read marks failure; the loop
    // ends on either.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!write_all_fd(out, buf.data(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  ::close(in);
  ok = ok && ::fsync(out) == 0;
  ok = (::close(out) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

bool PosixHostFiles::free_space(std::string_view game_path, uint64_t* bytes) const {
  // A path that does not exist yet asks about the file system that would hold it.
  std::string path = normalise_host_path(host_path(game_path));
  struct statvfs vfs;
  while (::statvfs(path.c_str(), &vfs) != 0) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
      path = ".";
    } else if (slash == 0) {
      if (path == "/") return false;
      path = "/";
    } else {
      path.resize(slash);
    }
    if (path == "." && ::statvfs(".", &vfs) != 0) return false;
    if (path == ".") break;
  }
  // f_bavail is counted in f_frsize units; it is the space open to a user without special rights.
  if (bytes) *bytes = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
  return true;
}

bool PosixHostFiles::is_executable(std::string_view game_path) const {
  std::string host = host_path(game_path);
  struct stat st;
  // access checks the real user and group, not the effective ones.
  return ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(host.c_str(), X_OK) == 0;
}

bool PosixHostFiles::read_allowed(std::string_view game_path) const {
  // The places copy_file may read from are the write roots themselves; the player-file test is not
  // applied here.
  const std::string target = canonical_for_policy(host_path(game_path));
  if (target.empty()) return false;
  for (const write_root& root : write_roots_)
    if (under_root(target, root.path, root.file)) return true;
  return false;
}

namespace {

bool same_bytes(const std::string& a, const std::string& b, uint64_t size) {
  // Compares the first size bytes in 64 KiB blocks using pread. A failed or short read on either
  // side, or a file shorter than size, gives false.
  const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
  if (fa < 0) return false;
  const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
  if (fb < 0) {
    ::close(fa);
    return false;
  }
  std::vector<char> x(1 << 16), y(1 << 16);
  bool same = true;
  uint64_t done = 0;
  while (same && done < size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(x.size(), size - done));
    const ssize_t ra = ::pread(fa, x.data(), want, static_cast<off_t>(done));
    const ssize_t rb = ::pread(fb, y.data(), want, static_cast<off_t>(done));
    if (ra <= 0 || ra != rb) {
      same = ra == 0 && rb == 0 && done == size;
      break;
    }
    same = std::memcmp(x.data(), y.data(), static_cast<size_t>(ra)) == 0;
    done += static_cast<uint64_t>(ra);
  }
  ::close(fa);
  ::close(fb);
  return same && done == size;
}

}  // namespace

bool PosixHostFiles::is_player_file(std::string_view game_path) const {
  // True when the existing regular file is a player file by device and inode, by the same
  // canonical path in any case, or by having the same size and bytes.
  const std::string host = host_path(game_path);
  struct stat st;
  if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::string target = canonical_for_policy(host);
  const std::vector<std::string> t = path_parts(target);
  for (const std::string& file : player_files_) {
    // The player finds its files in any case of the name.
    const std::string found = host_path(utf8_to_sjis(file));
    struct stat ps;
    if (::stat(found.c_str(), &ps) != 0 || !S_ISREG(ps.st_mode)) continue;
    if (ps.st_dev == st.st_dev && ps.st_ino == st.st_ino) return true;
    const std::string resolved = canonical_for_policy(found);
    const std::vector<std::string> p = path_parts(resolved);
    // Requiring equal lengths turns the at-or-above test into equality.
    if (p.size() == t.size() && at_or_above_nocase(p, t)) return true;
    // A copy: the same size, then the same bytes (sizes rarely agree, so
    // the bytes are read only then).
    if (ps.st_size == st.st_size && same_bytes(found, host, static_cast<uint64_t>(st.st_size))) return true;
  }
  return false;
}

bool PosixHostFiles::file_types(std::string_view game_path, std::string* by_name, std::string* by_content) const {
  const MimeDatabase& db = shared_mime_database();
  // Fails when the database is empty or the file cannot be opened or read. Only the first
  // magic_extent bytes are read for content sniffing.
  if (db.empty()) return false;
  auto file = open_read(game_path);
  if (!file) return false;
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(file->size(), db.magic_extent())));
  if (!head.empty() && !file->read_at(0, head.data(), head.size())) return false;
  // The opener is given the link's own name and may look at its target's:
  // a type both names agree on, or none.
  const std::string host = host_path(game_path);
  const std::string named = db.type_by_name(last_component(host));
  const std::string target = canonical_for_policy(host);
  // When the target cannot be resolved, the link's own name decides.
  if (by_name) *by_name = target.empty() || db.type_by_name(last_component(target)) == named ? named : std::string();
  if (by_content) *by_content = db.type_by_content(head.data(), head.size());
  return true;
}

unsigned new_file_mode() {
  // The umask as the kernel reports it: reading it with umask() would change
  // it for a moment under the other threads.
  static const unsigned mode = [] {
    unsigned mask = 022;
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
      if (key == "Umask:") {
        in >> std::oct >> mask;
        break;
      }
      in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0644u & ~mask;
  }();
  return mode;
}

bool make_private_folder(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Succeeds only when the name itself, not followed through a link, is a folder owned by the real
  // user. Any other mode is forced to 0700, and a folder owned by someone else, or a link in its
  // place, is refused.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  return (st.st_mode & 0777) == 0700 || ::chmod(path.c_str(), 0700) == 0;
}

void set_own_folders(HostFiles& files, const Process& process) {
  // Registers per-game places, each named with a tag from the game folder: the registry file as
  // the only file root, the data and documents folders, and a temporary folder.
  const std::string tag = game_folder_tag(files.game_folder_host());
  files.add_write_file(game_registry_file_host(process.user_config_folder_host(), files.game_folder_host()));
  files.add_own_folder(own_folder::data, process.user_data_folder_host() + "zarvik/" + tag + "/");
  files.add_own_folder(own_folder::documents, process.documents_folder_host() + "zarvik/" + tag + "/");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st;
  // The runtime folder is used only when it is absolute, is a folder owned by this user, and can
  // be written and entered. Otherwise the system temporary folder is used, with the user id in the
  // name to keep users apart.
  if (runtime && runtime[0] == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == ::getuid() && ::access(runtime, W_OK | X_OK) == 0) {
    files.add_own_folder(own_folder::temp, std::string(runtime) + "/zarvik-" + tag + "/");
  } else {
    files.add_own_folder(own_folder::temp,
                         process.temp_folder_host() + "zarvik-" + std::to_string(::getuid()) + "-" + tag + "/");
  }
}

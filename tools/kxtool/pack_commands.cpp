// kxtool pack / list / extract: folders to .kpf archives and back.
#include "pack_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "core/sjis.h"
#include "format/hashes.h"
#include "format/pack_format.h"

namespace fs = std::filesystem;

// Parent folders are created first, and their errors are ignored. A folder that could not be made
// shows up as the open failing.
bool write_host_file(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::error_code ec;
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

namespace {

// Loops over short writes and retries on EINTR. Any other error, or a write of zero bytes, returns
// false.
bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool write_all(int fd, const std::vector<uint8_t>& bytes) { return write_all(fd, bytes.data(), bytes.size()); }

// A source file's bytes, its size checked from the open file before any is
// read. Empty error on success.
std::string read_source_file(const fs::path& p, std::vector<uint8_t>& out) {
  // The size check and the read use the same descriptor. So the bytes read come from the file
  // whose size was checked, even if the path is replaced in between.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot read " + p.string() + ": " + std::strerror(errno);
  struct stat st {};
  std::string error;
  // Folders, devices and pipes are refused along with a failed fstat.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "cannot read " + p.string() + ": not a file";
  } else if (static_cast<uint64_t>(st.st_size) > pack_max_entry_size) {
    error = p.string() + " is " + std::to_string(st.st_size) + " bytes; a pack entry holds at most " +
            std::to_string(pack_max_entry_size);
  } else {
    // The buffer is sized from fstat and filled by repeated reads. A read that ends early leaves
    // got short of the size, which is caught below.
    out.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < out.size()) {
      const ssize_t r = ::read(fd, out.data() + got, out.size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    // After exactly st_size bytes, one more read must return 0 (end of file). A file that grew or
    // shrank since fstat is reported as changed.
    uint8_t more;
    ssize_t extra;
    do extra = ::read(fd, &more, 1);
    while (extra < 0 && errno == EINTR);
    if (got != out.size() || extra != 0) error = p.string() + " changed while it was read";
  }
  ::close(fd);
  // Swapping with an empty vector frees the capacity too, so on error the caller gets no partial
  // bytes.
  if (!error.empty()) std::vector<uint8_t>().swap(out);
  return error;
}

}  // namespace

// The whole table's size is known from the names alone, so header and zeroed table go first and
// entries are streamed after them. Once every offset and checksum is known, pwrite puts the table
// at pack_header_size. That relies on append_pack_header emitting exactly that many bytes.
int write_pack_file(const fs::path& out, std::vector<pack_source> sources, size_t* size) {
  std::vector<std::string> names;
  for (const pack_source& s : sources) names.push_back(s.entry.name);
  uint32_t table_size = 0;
  std::string error;
  // Names are checked before the output is created, so a bad name leaves nothing on disk.
  if (!pack_table_size(names, table_size, &error)) {
    std::cerr << "kxtool: " << error << "\n";
    return 1;
  }
  std::error_code ec;
  if (out.has_parent_path()) fs::create_directories(out.parent_path(), ec);
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::cerr << "kxtool: cannot write " << out << "\n";
    return 1;
  }
  // Closes the descriptor and deletes the partial pack, so no half-written file remains. It
  // returns 1, which lets each failure site say return fail(...).
  auto fail = [&](const std::string& message) {
    std::cerr << "kxtool: " << message << "\n";
    ::close(fd);
    fs::remove(out, ec);
    return 1;
  };
  // Header and a zeroed table; the table is written over the zeros once every
  // entry's place and checksum are known.
  std::vector<uint8_t> head;
  append_pack_header(head, static_cast<uint32_t>(sources.size()), table_size);
  head.resize(head.size() + table_size, 0);
  if (!write_all(fd, head)) return fail("cannot write " + out.string());
  std::vector<uint8_t> table;
  // Offset of the next entry's stored bytes. For a header of H bytes and a table of T bytes, the
  // first entry starts at H+T, and the next at H+T plus its stored size plus its trailer size.
  uint64_t data_at = head.size();
  for (pack_source& s : sources) {
    pack_writer_entry& e = s.entry;
    // Sources with a host path are read only now. Sources without one use the bytes already in
    // e.data.
    if (!s.file.empty()) {
      error = read_source_file(s.file, e.data);
      if (!error.empty()) return fail(error);
    }
    pack_entry_data made;
    if (!make_pack_entry_data(e.name, e.data.data(), e.data.size(), e.compression, s.smaller_only, e.repair, made,
                              &error))
      return fail(error);
    std::vector<uint8_t>().swap(e.data);  // let the bytes go before the next entry is read
    if (!write_all(fd, made.stored) || !write_all(fd, made.trailer)) return fail("cannot write " + out.string());
    // The record takes data_at before it is advanced. The trailer is counted after the stored
    // bytes, so it sits between this entry and the next one.
    append_pack_table_record(table, e.name, e.type, made, data_at);
    data_at += made.stored.size() + made.trailer.size();
  }
  if (::pwrite(fd, table.data(), table.size(), pack_header_size) != static_cast<ssize_t>(table.size()))
    return fail("cannot write " + out.string());
  // close can report write errors that were deferred. The pack is then removed just as in fail.
  if (::close(fd) != 0) {
    fs::remove(out, ec);
    std::cerr << "kxtool: cannot write " << out << "\n";
    return 1;
  }
  // The final data_at is the pack's full length: header, table and every entry's stored bytes and
  // trailer.
  if (size) *size = static_cast<size_t>(data_at);
  return 0;
}

// Each in-memory entry becomes a source with an empty file path, so its bytes are packed as given,
// with smaller_only false.
int write_pack_file(const fs::path& out, std::vector<pack_writer_entry> entries, size_t* size) {
  std::vector<pack_source> sources(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) sources[i].entry = std::move(entries[i]);
  return write_pack_file(out, std::move(sources), size);
}

namespace {

bool read_host_file(const fs::path& p, std::vector<uint8_t>& out) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

// Types 0 to 8 index the names; anything from 9 upward prints as "?".
const char* type_name(uint8_t t) {
  static const char* names[] = {"-", "bmp", "png", "jpeg", "gif", "wav", "ogg", "psd", "kcg"};
  return t < 9 ? names[t] : "?";
}

// The entry's bytes as the player would hand them out, checksum and repair
// included. Empty error on success.
std::string read_entry(memory_read_file& file, const pack_entry_info& e, std::vector<uint8_t>& out) {
  // Written as two comparisons so offset plus size cannot overflow: the offset is checked against
  // the file size first, then the size against what is left.
  if (e.data_offset > file.size() || e.stored_size > file.size() - e.data_offset) return "data outside the file";
  std::vector<uint8_t> stored(e.stored_size);
  file.read_at(e.data_offset, stored.data(), stored.size());
  // The checksum is murmur_hash2 with seed 0 over the stored bytes. On a mismatch, the repair
  // trailer that follows the stored bytes is applied, and the hash must then match.
  if (murmur_hash2(stored.data(), stored.size(), 0) != e.checksum) {
    pack_repair_trailer t;
    if (read_pack_repair_trailer(file, e.data_offset + e.stored_size, e.stored_size, t) != repair_trailer_status::ok)
      return "damaged, no repair data";
    repair_pack_blocks(stored.data(), stored.size(), t);
    if (murmur_hash2(stored.data(), stored.size(), 0) != e.checksum) return "damaged beyond repair";
  }
  if (e.compression == pack_stored) {
    // A stored entry is its own content, so both sizes must agree.
    if (e.unpacked_size != e.stored_size) return "stored entry with a different unpacked size";
    out = std::move(stored);
    return {};
  }
  if (e.compression != pack_zlib) return "unknown compression";
  // The unpacked size is bounded by what stored_size could possibly inflate to, before anything is
  // allocated. A damaged table therefore cannot force a huge allocation.
  if (e.unpacked_size > pack_max_inflated_size(e.stored_size)) return "impossible unpacked size";
  out.resize(e.unpacked_size);
  uLongf n = static_cast<uLongf>(out.size());
  // Output that fills less than unpacked_size is treated as damage, just like a zlib error.
  if (uncompress(out.data(), &n, stored.data(), static_cast<uLong>(stored.size())) != Z_OK || n != out.size())
    return "zlib stream damaged";
  return {};
}

// The whole pack is read into memory. The memory_read_file is handed back to the caller so
// read_entry can read entries from it afterwards.
bool load_pack(const std::string& path, std::unique_ptr<memory_read_file>& file, std::vector<pack_entry_info>& entries) {
  std::vector<uint8_t> bytes;
  if (!read_host_file(path, bytes)) {
    std::cerr << "kxtool: cannot read " << path << "\n";
    return false;
  }
  file = std::make_unique<memory_read_file>(std::move(bytes));
  pack_header_info h;
  if (read_pack_header(*file, h) != pack_header_status::ok) {
    std::cerr << "kxtool: " << path << " is not a pack\n";
    return false;
  }
  if (h.version < pack_oldest_version) {
    std::cerr << "kxtool: " << path << ": pack version " << h.version << " is too old\n";
    return false;
  }
  if (!read_pack_entry_table(*file, h, entries)) {
    std::cerr << "kxtool: " << path << ": damaged entry table\n";
    return false;
  }
  return true;
}

}  // namespace

bool pack_source_from_file(const fs::path& root, const fs::path& p, const std::string& mode, bool repair,
                           pack_source& s) {
  pack_writer_entry& e = s.entry;
  // Lexically: a link inside the folder keeps its own name.
  const std::string rel_utf8 = p.lexically_relative(root).generic_string();
  std::string rel = rel_utf8;
  std::replace(rel.begin(), rel.end(), '/', '\\');
  e.name = utf8_to_sjis(rel);
  // A character Shift-JIS cannot hold would come back as '?'.
  std::string back = sjis_to_utf8(e.name);
  std::replace(back.begin(), back.end(), '\\', '/');
  if (back != rel_utf8) {
    std::cerr << "kxtool: " << rel_utf8 << ": the name has characters Shift-JIS cannot hold\n";
    return false;
  }
  // By its size alone: a file too large for an entry is never read.
  std::error_code ec;
  // file_size follows links, so a link is sized by its target.
  const uintmax_t bytes = fs::file_size(p, ec);
  if (ec) {
    std::cerr << "kxtool: cannot read " << p << ": " << ec.message() << "\n";
    return false;
  }
  if (bytes > pack_max_entry_size) {
    std::cerr << "kxtool: " << rel_utf8 << " is " << bytes << " bytes; a pack entry holds at most "
              << pack_max_entry_size << " (4 GiB - 1)\n";
    return false;
  }
  // data stays empty; write_pack_file reads the file when it reaches this entry.
  s.file = p;
  e.data.clear();
  e.type = resource_type_of_name(e.name);
  e.repair = repair;
  // "store" gives stored with smaller_only false, and "zlib" gives zlib with smaller_only false.
  // Any other mode, "auto" included, gives zlib with smaller_only true.
  e.compression = mode == "store" ? pack_stored : pack_zlib;
  s.smaller_only = mode != "store" && mode != "zlib";
  return true;
}

int kxtool_pack(const std::vector<std::string>& args) {
  std::string mode = "auto";
  bool repair = true;
  std::vector<std::string> rest;
  // Flags may appear anywhere, and a later flag overrides an earlier one. Every other argument is
  // positional and must come to exactly two.
  for (const std::string& a : args) {
    if (a == "--store") mode = "store";
    else if (a == "--zlib") mode = "zlib";
    else if (a == "--auto") mode = "auto";
    else if (a == "--no-repair") repair = false;
    else if (a == "--repair") repair = true;
    else rest.push_back(a);
  }
  if (rest.size() != 2) {
    std::cerr << "usage: kxtool pack [--store|--zlib|--auto] [--no-repair] FOLDER OUT.kpf\n";
    return 2;
  }
  fs::path root = rest[0];
  fs::path out_path = rest[1];
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    std::cerr << "kxtool: " << root << " is not a folder\n";
    return 1;
  }
  // weakly_canonical works even before the output exists. Each walked file is compared with this
  // path, so an OUT.kpf inside FOLDER is skipped.
  fs::path out_abs = fs::weakly_canonical(out_path, ec);
  std::vector<fs::path> files;
  // increment(ec) sets ec instead of throwing. The loop then stops and the walk error is reported
  // below.
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // is_regular_file follows links, so a link to a file is packed under the link's own name.
    if (!it->is_regular_file()) continue;
    if (fs::weakly_canonical(it->path(), ec) == out_abs) continue;  // never pack the pack being written
    files.push_back(it->path());
  }
  if (ec) {
    std::cerr << "kxtool: cannot walk " << root << ": " << ec.message() << "\n";
    return 1;
  }
  // Sorting fixes the entry order whatever order the folder walk returned.
  std::sort(files.begin(), files.end());
  std::vector<pack_source> sources;
  for (const fs::path& p : files) {
    pack_source s;
    if (!pack_source_from_file(root, p, mode, repair, s)) return 1;
    sources.push_back(std::move(s));
  }
  const size_t count = sources.size();
  size_t size = 0;
  // A nonzero result has already printed its message.
  if (write_pack_file(out_path, std::move(sources), &size)) return 1;
  std::cout << "packed " << count << " files into " << out_path.string() << " (" << size << " bytes)\n";
  return 0;
}

int kxtool_list(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::cerr << "usage: kxtool list PACK.kpf\n";
    return 2;
  }
  std::unique_ptr<memory_read_file> file;
  std::vector<pack_entry_info> entries;
  if (!load_pack(args[0], file, entries)) return 1;
  for (const pack_entry_info& e : entries) {
    std::string name = sjis_to_utf8(e.name);
    // Columns: type, compression, unpacked size, stored size and name. The last column flags an
    // entry whose stored name_hash differs from the hash of its lower-cased Shift-JIS name.
    std::printf("%-5s %-4s %10u %10u %s %s\n", type_name(e.type), e.compression == pack_zlib ? "zlib" : "raw",
                e.unpacked_size, e.stored_size, name.c_str(),
                name_hash([&] {
                  std::string l = e.name;
                  lower_path_sjis(l);
                  return l;
                }()) == e.name_hash
                    ? ""
                    : "(hash mismatch)");
  }
  return 0;
}

int kxtool_extract(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::cerr << "usage: kxtool extract PACK.kpf FOLDER\n";
    return 2;
  }
  std::unique_ptr<memory_read_file> file;
  std::vector<pack_entry_info> entries;
  if (!load_pack(args[0], file, entries)) return 1;
  fs::path root = args[1];
  // A failing entry is reported and skipped without stopping the others. The status is 1 if any
  // entry failed.
  int status = 0;
  for (const pack_entry_info& e : entries) {
    std::string rel = sjis_to_utf8(e.name);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    // After normalising, a name that is empty, absolute or starting with ".." is refused. For
    // example, a\..\..\x becomes ../x and is skipped.
    fs::path relative = fs::path(rel).lexically_normal();
    if (rel.empty() || relative.is_absolute() || relative.empty() || *relative.begin() == "..") {
      std::cerr << "kxtool: skipping entry outside the folder: " << rel << "\n";
      status = 1;
      continue;
    }
    std::vector<uint8_t> data;
    std::string error = read_entry(*file, e, data);
    if (!error.empty()) {
      std::cerr << "kxtool: " << rel << ": " << error << "\n";
      status = 1;
      continue;
    }
    if (!write_host_file(root / relative, data)) {
      std::cerr << "kxtool: cannot write " << (root / relative) << "\n";
      status = 1;
    }
  }
  return status;
}

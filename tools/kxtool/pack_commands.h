// Subcommands of kxtool; each takes the arguments after its own name and
// returns the process exit status.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "format/pack_format.h"
#include "format/script_assembler.h"

int kxtool_pack(const std::vector<std::string>& args);
int kxtool_list(const std::vector<std::string>& args);
int kxtool_extract(const std::vector<std::string>& args);
int kxtool_commands(const std::vector<std::string>& args);
int kxtool_asm(const std::vector<std::string>& args);
int kxtool_release(const std::vector<std::string>& args);

// Writes a whole host file, creating its parent folders; false on failure.
bool write_host_file(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);

// One entry of a pack being written: bytes in memory, or a host file read
// only when its turn comes (and let go before the next one is read).
struct pack_source {
  pack_writer_entry entry;          // name, type, compression, repair; the bytes when `file` is empty
  std::filesystem::path file;       // host file to read, or empty
  bool smaller_only = false;        // zlib only where it saves something, else stored
};

// Writes a pack of `sources` to `out`, entry by entry: at most one entry's
// bytes are in memory at a time. 0, or 1 with a message printed (and no
// half-written pack left). `size` (when given) receives the pack's byte count.
int write_pack_file(const std::filesystem::path& out, std::vector<pack_source> sources, size_t* size = nullptr);
int write_pack_file(const std::filesystem::path& out, std::vector<pack_writer_entry> entries, size_t* size = nullptr);

// The pack source of host file `p` under `root` (its name relative to root,
// with `\`), typed by its name, compressed by `mode` ("store", "zlib" or
// "auto": zlib where it saves something). Its size is checked here, before
// anything is read: a file larger than a pack entry holds is refused. false
// with a message.
bool pack_source_from_file(const std::filesystem::path& root, const std::filesystem::path& p, const std::string& mode,
                           bool repair, pack_source& s);

// The pack entries of a listing's compiled files (zlib-compressed).
std::vector<pack_writer_entry> compiled_pack_entries(const std::vector<assembled_file>& files);

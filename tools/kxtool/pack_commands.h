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

// Builds a pack of `entries` and writes it to `out`: 0, or 1 with a message
// printed. `size` (when given) receives the pack's byte count.
int write_pack_file(const std::filesystem::path& out, const std::vector<pack_writer_entry>& entries,
                    size_t* size = nullptr);

// The pack entry of host file `p` under `root` (its name relative to root,
// with `\`): read whole, typed by its name, compressed by `mode` ("store",
// "zlib" or "auto": zlib where it saves something). false with a message.
bool pack_entry_from_file(const std::filesystem::path& root, const std::filesystem::path& p, const std::string& mode,
                          bool repair, pack_writer_entry& e);

// The pack entries of a listing's compiled files (zlib-compressed).
std::vector<pack_writer_entry> compiled_pack_entries(const std::vector<assembled_file>& files);

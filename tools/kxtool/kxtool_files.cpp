/*
 * Host-side helpers for kxtool: whole-file read and write that print their own errors, the running
 * program's folder found through /proc/self/exe, and a 16-bit PCM WAV encoder.
 * kxtool_load_compression_library fills the shared compression_library table with adapters to the
 * built-in rirud functions. Code that calls through that table therefore needs it called first.
 * The file helpers and encode_wav share no state.
 */
#include "kxtool_files.h"


#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/compression_library.h"
#include "format/rirud_codec.h"

std::string kxtool_folder() {
  std::error_code ec;
  // /proc/self/exe exists only on Linux. Where it cannot be read, ec is set and an empty string is
  // returned.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.parent_path().string();
}

bool kxtool_read_file(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kxtool: cannot open %s\n", path.c_str());
    return false;
  }
  // Reading to the end sets eof and fail, which is normal here. Only bad() marks a real read
  // error.
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::fprintf(stderr, "kxtool: cannot read %s\n", path.c_str());
    return false;
  }
  return true;
}

bool kxtool_write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // close() flushes the buffer before the state is tested, so a failure that only shows at flush
  // time still returns false.
  out.close();
  if (!out) {
    std::fprintf(stderr, "kxtool: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// kxtool carries the codec itself (the packed format is the project's own), so
// the player's loaders find the same entry points without loading RIRud.so.
int kxtool_load_compression_library() {
  // Each lambda adapts the void* signature of the table to the uint8_t* codec functions. The table
  // is filled by assignment alone, so this always returns 0.
  compression_library.compressed_length = rirud_compressed_length;
  compression_library.compress = [](const void* source, uint32_t length, void* destination, uint32_t* out_length) {
    return rirud_compress(static_cast<const uint8_t*>(source), length, static_cast<uint8_t*>(destination), out_length);
  };
  compression_library.uncompressed_length = [](const void* source, uint32_t length) {
    return rirud_uncompressed_length(static_cast<const uint8_t*>(source), length);
  };
  compression_library.uncompress = [](const void* source, uint32_t length, void* destination, uint32_t* out_length) {
    return rirud_uncompress(static_cast<const uint8_t*>(source), length, static_cast<uint8_t*>(destination),
                            out_length);
  };
  return 0;
}

namespace {
// Little-endian, low byte first: put32(out, 0x12345678) appends 78 56 34 12.
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
}  // namespace

std::vector<uint8_t> encode_wav(const std::vector<int16_t>& samples, int channels, int rate) {
  std::vector<uint8_t> out;
  // samples holds every channel's samples interleaved, so two bytes per element gives the whole
  // data chunk size.
  const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
  const uint32_t block = static_cast<uint32_t>(channels) * 2;
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size counts everything after its own 8-byte header: 4 for "WAVE", 24 for the fmt
  // chunk (8 header + 16 body) and 8 for the data header, which is 36, plus the data. 1000 samples
  // give 36 + 2000 = 2036.
  put32(out, 36 + data_bytes);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(out, 16);
  put16(out, 1);  // PCM
  put16(out, static_cast<uint32_t>(channels));
  put32(out, static_cast<uint32_t>(rate));
  // Byte rate is rate times block: 44100 Hz stereo has a 4-byte block and 176400 bytes per second.
  put32(out, static_cast<uint32_t>(rate) * block);
  put16(out, block);
  put16(out, 16);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put32(out, data_bytes);
  // The cast keeps the two's-complement bits, so -1 is written as FF FF.
  for (int16_t s : samples) put16(out, static_cast<uint16_t>(s));
  return out;
}

// The packs kxtool writes keep their exact bytes: the same folder packed in
// every mode, and released, gives the size and CRC-32 recorded here (packs
// written before the writer streamed its entries). A change to the layout, the
// entry order, the compression choice or the repair data shows here. And the
// writer holds one entry at a time, never the whole pack.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "format/hashes.h"
#include "format/pack_format.h"
#include "support/measured_run.h"
#include "support/shell_command.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string kxtool = std::string(ZARVIK_BINARY_DIR) + "/kxtool";

std::string q(const std::string& s) { return shell_quoted(s); }

// Bytes that zlib cannot shrink (a fixed generator, so the pack is the same
// on every machine).
std::vector<uint8_t> noise(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  for (uint8_t& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return out;
}

// Files of every kind the writer treats apart: compressible text, a picture
// zlib cannot shrink (stored under auto), an empty file, one of several repair
// blocks, one a block long exactly, a Shift-JIS name, names in both cases.
void make_folder(const temp_folder& f) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " of a compressible text\n";
  f.write("a.txt", text);
  f.write("cg/noise.png", noise(3000, 7));
  f.write("empty.dat", std::string());
  std::vector<uint8_t> blocks = noise(2600, 11);
  for (size_t i = 0; i < blocks.size(); i += 3) blocks[i] = 0;
  f.write("sub/deep/z.bin", blocks);
  f.write("sub/exact.wav", noise(1024, 13));
  f.write("\xe9\x9f\xb3/Bgm.OGG", noise(40, 17));
}

struct digest {
  size_t size = 0;
  uint32_t crc = 0;
};

digest digest_of(const temp_folder& f, const std::string& relative) {
  const std::vector<uint8_t> bytes = f.read(relative);
  return {bytes.size(), compute_crc32(bytes.data(), bytes.size())};
}

}  // namespace

TEST(KxtoolPackBytes, EveryModeWritesTheRecordedBytes) {
  temp_folder game, out;
  make_folder(game);
  struct row {
    const char* option;
    size_t size;
    uint32_t crc;
  } rows[] = {
      {"", 13147, 0x972e7d9e},
      {"--store", 19433, 0x53a965af},
      {"--zlib", 13192, 0xb5a32de7},
      {"--no-repair", 6961, 0x07e30114},
      {"--zlib --no-repair", 7002, 0xe4e28ad4},
  };
  for (const row& w : rows) {
    fs::remove(out.path() + "p.kpf");
    const command_result r =
        run_shell(q(kxtool) + " pack " + w.option + " " + q(game.path()) + " " + q(out.path() + "p.kpf") + " 2>&1");
    ASSERT_EQ(r.status, 0) << w.option << "\n" << r.output;
    const digest d = digest_of(out, "p.kpf");
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", d.crc);
    EXPECT_EQ(d.size, w.size) << "pack " << w.option;
    EXPECT_EQ(d.crc, w.crc) << "pack " << w.option << ": " << crc;
  }
}

TEST(KxtoolPackBytes, AReleasePackKeepsTheRecordedBytes) {
  for (const char* p : {"zarvik", "RIRud.so", "zarvik-settings"})
    if (!fs::exists(std::string(ZARVIK_BINARY_DIR) + "/" + p)) GTEST_SKIP() << "the player is not built";
  temp_folder game, out;
  make_folder(game);
  game.write("main.txt", std::string("global int n = 3\n*SYSTEM_START\nn = n + 1\nwait 1\ngoto SYSTEM_START\n"));
  const command_result r = run_shell(q(kxtool) + " release " + q(game.path()) + " " + q(out.path()) + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;
  const digest d = digest_of(out, "game.kpf");
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", d.crc);
  EXPECT_EQ(d.size, 28306u);
  EXPECT_EQ(d.crc, 0xa4a71a22u) << crc;
}

// Five files of 32 MB: a writer that held every entry (or the whole pack) in
// memory peaks far above their 160 MB; one that streams needs about two of
// them (the file and its stored copy).
TEST(KxtoolPackBytes, EntriesAreWrittenOneAtATime) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer keeps freed memory in quarantine";
#endif
  temp_folder game, out;
  constexpr size_t file_size = 32u << 20;
  for (int i = 0; i < 5; ++i) game.write("cg/big" + std::to_string(i) + ".png", noise(file_size, 100 + i));
  const measured_result r = run_measured({kxtool, "pack", "--store", game.path(), out.path() + "p.kpf"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(fs::file_size(out.path() + "p.kpf"), 32 + 5 * (27 + 11) + 5 * (file_size + 8 + 2 * 32768 + 1024));
  EXPECT_LT(r.peak_kbytes, 5 * 32 * 1024) << "peak " << r.peak_kbytes / 1024 << " MB";
  // The last entry's bytes are where the table says, as they were written.
  const command_result list = run_shell(q(kxtool) + " list " + q(out.path() + "p.kpf"));
  EXPECT_NE(list.output.find("png   raw    33554432   33554432 cg\\big4.png"), std::string::npos) << list.output;
}

// The listings of the repository keep assembling to the same compiled files:
// each file's size and CRC-32 against tests/format/expected/listing_hashes.txt,
// so a change to the assembler that alters what a valid listing becomes shows
// here. ZARVIK_UPDATE_LISTING_HASHES=1 rewrites the expected file (for a
// listing that was itself changed).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "format/hashes.h"
#include "format/pack_format.h"
#include "format/script_assembler.h"

namespace {

const char* const listings[] = {"demo/main.txt", "demo/gpu.txt", "tests/xvfb/window_commands.txt"};

std::string hash_lines() {
  std::ostringstream out;
  for (const char* listing : listings) {
    std::ifstream in(std::string(ZARVIK_SOURCE_DIR) + "/" + listing, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) ADD_FAILURE() << "cannot read " << listing;
    assembler_options options;
    options.code_key = derive_code_file_key();  // as kxtool asm writes them
    const assemble_result r = assemble_listing_file(bytes, listing_encoding::detect, options);
    if (!r.ok) ADD_FAILURE() << listing << ":" << r.errors[0].line << ": " << r.errors[0].message;
    for (const assembled_file& f : r.files) {
      char crc[16];
      std::snprintf(crc, sizeof crc, "%08x", compute_crc32(f.bytes.data(), f.bytes.size()));
      out << listing << " " << f.name << " " << f.bytes.size() << " " << crc << "\n";
    }
  }
  return out.str();
}

}  // namespace

TEST(ListingHashes, EveryListingOfTheRepositoryAssemblesToTheSameFiles) {
  const std::string path = std::string(ZARVIK_SOURCE_DIR) + "/tests/format/expected/listing_hashes.txt";
  const std::string actual = hash_lines();
  const char* update = std::getenv("ZARVIK_UPDATE_LISTING_HASHES");
  if (update && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << actual;
    GTEST_SKIP() << "rewrote " << path;
  }
  std::ifstream in(path, std::ios::binary);
  const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(expected.empty()) << "missing " << path;
  // Line by line, so a failure names the listing and the file that changed.
  std::istringstream a(actual), e(expected);
  std::string al, el;
  while (std::getline(e, el)) {
    std::getline(a, al);
    EXPECT_EQ(al, el);
    al.clear();
  }
  EXPECT_FALSE(std::getline(a, al)) << "more files than expected: " << al;
}

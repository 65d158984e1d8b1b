// The compression library: exact round trips from 0 bytes to 32 MiB, a true
// size bound, and refusal of damaged input; plus the exported C entry points of
// the built RIRud.so.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "format/hashes.h"
#include "format/rirud_codec.h"

namespace {

// Sizes the output to rirud_compressed_length's bound and passes that capacity in size; the
// compressor overwrites size with the bytes it wrote, so EXPECT_LE checks the bound really holds
// before the buffer is trimmed to the packed length.
std::vector<uint8_t> pack(const std::vector<uint8_t>& in) {
  uint32_t bound = rirud_compressed_length(static_cast<uint32_t>(in.size()));
  std::vector<uint8_t> out(bound);
  uint32_t size = bound;
  EXPECT_EQ(rirud_compress(in.data(), static_cast<uint32_t>(in.size()), out.data(), &size), rirud_ok);
  EXPECT_LE(size, bound);
  out.resize(size);
  return out;
}

// The output is prefilled with 0xCD, so any byte the decoder fails to write differs from the
// expected data and makes the caller's comparison fail. The capacity passed in is exactly the
// expected length. The written size is only checked on success, and the code is returned so that
// tests can expect refusals.
int unpack(const std::vector<uint8_t>& packed, std::vector<uint8_t>& out, uint32_t expected) {
  out.assign(expected, 0xCD);
  uint32_t size = expected;
  int r = rirud_uncompress(packed.data(), static_cast<uint32_t>(packed.size()), out.data(), &size);
  if (r == rirud_ok) {
    EXPECT_EQ(size, expected);
  }
  return r;
}

// Mixed content: random stretches, runs, repeated phrases and far copies, so
// literals, short and long matches and extended counts all occur.
std::vector<uint8_t> mixed(size_t n, uint32_t seed) {
  // A fixed seed makes every run produce the same bytes, so a failing size can be reproduced.
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  v.reserve(n);
  const std::string phrase = "the frame ticks at sixty frames a second; ";
  while (v.size() < n) {
    switch (rng() % 5) {
      // Up to 299 random bytes: stretches that only literals can encode.
      case 0: for (uint32_t k = rng() % 300; k--;) v.push_back(static_cast<uint8_t>(rng())); break;
      // A run of up to 1999 copies of one byte.
      case 1: v.insert(v.end(), rng() % 2000, static_cast<uint8_t>(rng())); break;
      // Up to 19 back-to-back copies of the phrase, which gives matches at the phrase's period.
      case 2: for (uint32_t k = rng() % 20; k--;) v.insert(v.end(), phrase.begin(), phrase.end()); break;
      case 3:
        // Far copies start only once 70000 bytes exist, so from stays inside v: it lies between
        // v.size() - 70000 and v.size() - 1.
        if (v.size() > 70000) {
          size_t from = v.size() - 1 - rng() % 70000;
          // v grows inside this loop, so the modulo keeps each index within [from, end). If from
          // is the last byte, the modulus starts at 1 and the same byte repeats, giving an
          // overlapping copy.
          for (uint32_t k = rng() % 500; k--;) v.push_back(v[from + k % (v.size() - from)]);
        }
        break;
      // Up to 63 letters drawn from 'a' to 'd': a small alphabet that yields many short matches.
      default: for (uint32_t k = rng() % 64; k--;) v.push_back(static_cast<uint8_t>('a' + rng() % 4));
    }
  }
  // The last block can overshoot n, so the vector is cut back to exactly n bytes.
  v.resize(n);
  return v;
}

// Uniform random bytes, which the codec cannot shrink.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

}  // namespace

TEST(RirudCodec, RoundTripsEverySizeAndKindWithinTheBound) {
  // Sizes cluster at the tiny end, around 16 to 20, around 255 and 270, and at the 4096 and 65536
  // boundaries, up to 1 MiB. Each size is tried with all-zero, random and mixed content.
  const size_t sizes[] = {0, 1, 2, 3, 4, 5, 15, 16, 17, 19, 20, 254, 255, 256, 270, 271, 4095, 65535, 65536, 65537,
                          200003, size_t{1} << 20};
  for (size_t n : sizes) {
    std::vector<std::vector<uint8_t>> inputs = {std::vector<uint8_t>(n, 0), random_bytes(n, 7 + n), mixed(n, 11 + n)};
    for (const auto& in : inputs) {
      std::vector<uint8_t> packed = pack(in), out;
      ASSERT_EQ(unpack(packed, out, static_cast<uint32_t>(n)), rirud_ok) << n;
      ASSERT_EQ(out, in) << n;
      // The length is read back from the packed stream without decoding, and it must equal the
      // input length.
      EXPECT_EQ(rirud_uncompressed_length(packed.data(), static_cast<uint32_t>(packed.size())), n);
    }
  }
}

TEST(RirudCodec, ThirtyTwoMebibytesRoundTripAndRepetitionShrinks) {
  // 32 MiB of mixed content must pack to under half its size and still round-trip byte for byte.
  std::vector<uint8_t> in = mixed(size_t{32} << 20, 5);
  std::vector<uint8_t> packed = pack(in), out;
  EXPECT_LT(packed.size(), in.size() / 2);
  ASSERT_EQ(unpack(packed, out, static_cast<uint32_t>(in.size())), rirud_ok);
  EXPECT_TRUE(out == in);

  std::vector<uint8_t> zeros(size_t{1} << 20, 0);
  // A 1 MiB run of zeros must pack below 1% of its size, that is under 10485 bytes.
  EXPECT_LT(pack(zeros).size(), zeros.size() / 100);
}

TEST(RirudCodec, BoundIsExactForIncompressibleInputAndCapacityIsHonoured) {
  std::vector<uint8_t> in = random_bytes(5000, 3);
  uint32_t bound = rirud_compressed_length(5000);
  // An empty input needs no more than the header.
  EXPECT_EQ(rirud_compressed_length(0), rirud_header_size);
  // Sixteen guard bytes of 0xEE sit past the stated capacity. The loop below checks that the
  // compressor never touched them.
  std::vector<uint8_t> out(bound + 16, 0xEE);
  uint32_t size = bound;
  ASSERT_EQ(rirud_compress(in.data(), 5000, out.data(), &size), rirud_ok);
  // For random data the packed size equals the bound exactly, so the bound is no larger than it
  // needs to be.
  EXPECT_EQ(size, bound);  // random data is stored
  for (size_t i = bound; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);  // nothing past the capacity
  // One byte less than the bound must be refused with rirud_no_room.
  size = bound - 1;
  EXPECT_EQ(rirud_compress(in.data(), 5000, out.data(), &size), rirud_no_room);
  // At and past rirud_max_input, the bound saturates to 0xFFFFFFFF.
  EXPECT_EQ(rirud_compressed_length(rirud_max_input), 0xFFFFFFFFu);
  EXPECT_EQ(rirud_compressed_length(rirud_max_input + 1), 0xFFFFFFFFu);
}

TEST(RirudCodec, RefusesTruncatedFlippedAndWrongLengthInput) {
  // For each input, three checks follow: every proper prefix is refused, a length disagreement is
  // reported as rirud_wrong_length, and every single-bit flip is refused.
  for (const auto& in : {mixed(700, 9), random_bytes(90, 4)}) {
    std::vector<uint8_t> packed = pack(in), out;
    uint32_t n = static_cast<uint32_t>(in.size());
    for (size_t cut = 0; cut < packed.size(); ++cut) {
      // The cast to long makes the iterator offset a signed difference type.
      std::vector<uint8_t> shorter(packed.begin(), packed.begin() + static_cast<long>(cut));
      EXPECT_NE(unpack(shorter, out, n), rirud_ok) << "cut " << cut;
    }
    std::vector<uint8_t> longer = packed;
    longer.push_back(0);
    // One extra trailing byte is reported as a length mismatch, not as corruption.
    EXPECT_EQ(unpack(longer, out, n), rirud_wrong_length);
    EXPECT_EQ(unpack(packed, out, n + 1), rirud_wrong_length);
    EXPECT_EQ(unpack(packed, out, n - 1), rirud_wrong_length);
    // This flips each bit of the packed stream in turn, so for 90 random bytes it runs 8 ×
    // packed.size() decodes.
    for (size_t bit = 0; bit < packed.size() * 8; ++bit) {
      std::vector<uint8_t> flipped = packed;
      flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      EXPECT_NE(unpack(flipped, out, n), rirud_ok) << "bit " << bit;
    }
  }
}

TEST(RirudCodec, RefusesHandMadeStreamsThatReachOutOfBounds) {
  // Builds a stream by hand: the eight leading bytes, then the little-endian unpacked length, the
  // payload size and a CRC field left at 0, followed by the payload. The CRC field is zero, so
  // only the run case below, which patches it, can succeed.
  auto stream = [](uint32_t unpacked, std::vector<uint8_t> payload) {
    std::vector<uint8_t> v = {'R', 'Z', '7', '7', 1, 0, 0, 0};
    auto u32 = [&v](uint32_t x) {
      for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    };
    u32(unpacked);
    u32(static_cast<uint32_t>(payload.size()));
    u32(0);
    v.insert(v.end(), payload.begin(), payload.end());
    return v;
  };
  std::vector<uint8_t> out;
  // One literal, then a match reaching before the start.
  EXPECT_EQ(unpack(stream(10, {0x10, 'a', 0x02, 0x00, 0x00}), out, 10), rirud_corrupt);
  // Offset 0.
  EXPECT_EQ(unpack(stream(10, {0x10, 'a', 0x00, 0x00, 0x00}), out, 10), rirud_corrupt);
  // A match longer than the room left.
  EXPECT_EQ(unpack(stream(6, {0x16, 'a', 0x01, 0x00, 0x00}), out, 6), rirud_corrupt);
  // Literal count past the payload; a count that never ends.
  EXPECT_EQ(unpack(stream(3, {0x50, 'a', 'b', 'c'}), out, 3), rirud_corrupt);
  EXPECT_EQ(unpack(stream(300, {0xF0, 255, 255}), out, 300), rirud_corrupt);
  // Output left short of the stored length.
  EXPECT_EQ(unpack(stream(4, {0x30, 'a', 'b', 'c'}), out, 4), rirud_corrupt);
  // An empty payload never is a stream.
  EXPECT_EQ(unpack(stream(0, {}), out, 0), rirud_corrupt);
  // Overlapping copy (a run) is fine, checked by the CRC.
  std::vector<uint8_t> run = stream(9, {0x14, 'z', 0x01, 0x00, 0x00});
  // The CRC of nine 'z' goes into bytes 16 to 19, the third header field after the 8 leading bytes
  // and the two 4-byte lengths.
  uint32_t crc_of_run = compute_crc32(std::string(9, 'z').data(), 9);
  for (int i = 0; i < 4; ++i) run[16 + i] = static_cast<uint8_t>(crc_of_run >> (8 * i));
  ASSERT_EQ(unpack(run, out, 9), rirud_ok);
  EXPECT_EQ(out, std::vector<uint8_t>(9, 'z'));
}

TEST(RirudLibrary, ExportsTheFourEntryPointsThatRoundTrip) {
  // Loads the built shared library itself. RTLD_NOW resolves every symbol at load, so a missing
  // dependency fails in dlopen, and RTLD_LOCAL keeps its symbols reachable only through this
  // handle.
  std::string path = std::string(ZARVIK_BINARY_DIR) + "/RIRud.so";
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto bound = reinterpret_cast<uint32_t (*)(uint32_t)>(dlsym(lib, "RIRud_CompressedLength"));
  auto compress = reinterpret_cast<int (*)(const void*, uint32_t, void*, uint32_t*)>(dlsym(lib, "RIRud_Compress"));
  auto length = reinterpret_cast<uint32_t (*)(const void*, uint32_t)>(dlsym(lib, "RIRud_UncompressedLength"));
  auto uncompress = reinterpret_cast<int (*)(const void*, uint32_t, void*, uint32_t*)>(dlsym(lib, "RIRud_Uncompress"));
  ASSERT_TRUE(bound && compress && length && uncompress);
  // A helper linked into the library must not be visible through dlsym.
  EXPECT_EQ(dlsym(lib, "compute_crc32"), nullptr);  // only the four are exported

  std::vector<uint8_t> in = mixed(100000, 1);
  std::vector<uint8_t> packed(bound(100000));
  uint32_t size = static_cast<uint32_t>(packed.size());
  // The C entry points report success as 0.
  ASSERT_EQ(compress(in.data(), 100000, packed.data(), &size), 0);
  EXPECT_EQ(length(packed.data(), size), 100000u);
  std::vector<uint8_t> out(100000);
  uint32_t out_size = 100000;
  ASSERT_EQ(uncompress(packed.data(), size, out.data(), &out_size), 0);
  EXPECT_EQ(out, in);
  // Flips one bit in the middle of the packed data; the decode must then fail.
  packed[size / 2] ^= 0x40;
  EXPECT_NE(uncompress(packed.data(), size, out.data(), &out_size), 0);
  // The empty memory slot: length 0 packs and unpacks.
  uint32_t empty_size = bound(0);
  std::vector<uint8_t> empty(empty_size);
  ASSERT_EQ(compress(nullptr, 0, empty.data(), &empty_size), 0);
  uint32_t zero = 0;
  uint8_t sink = 0;
  EXPECT_EQ(uncompress(empty.data(), empty_size, &sink, &zero), 0);
  dlclose(lib);
}

// The bound readers check before allocating must hold for the inputs that
// pack best, and stay near them (a loose bound would let small files claim
// far more than they can hold).
TEST(RirudCodec, UnpackedBoundHoldsForTheBestPackedInputs) {
  // Inputs too short to hold a header claim nothing.
  EXPECT_EQ(rirud_max_unpacked_length(0), 0u);
  EXPECT_EQ(rirud_max_unpacked_length(rirud_header_size - 1), 0u);
  // A single repeated byte is the input that packs best. For each size and fill, the bound
  // computed from the packed length must cover the real length, and from 64 KiB up it must stay
  // under twice that length.
  for (size_t size : {size_t{0}, size_t{1}, size_t{300}, size_t{65536}, size_t{1} << 20, size_t{24} << 20}) {
    for (uint8_t fill : {uint8_t{0}, uint8_t{0xAB}}) {
      SCOPED_TRACE(size);
      const std::vector<uint8_t> in(size, fill);
      const std::vector<uint8_t> packed = pack(in);
      const uint64_t bound = rirud_max_unpacked_length(static_cast<uint32_t>(packed.size()));
      EXPECT_GE(bound, in.size());
      if (size >= 65536) EXPECT_LT(bound, 2 * in.size());
    }
  }
}

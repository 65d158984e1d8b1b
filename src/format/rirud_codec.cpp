/*
 * Packs bytes into a 20-byte header plus a payload and unpacks them again, checking every length
 * and the CRC-32 on the way back. rirud_compress tries a greedy LZ77 pass (pack_lz77, which emits
 * token-and-count sequences through a writer bounded by its limit). When that pass does not fit
 * within the input's own size, it copies the bytes unchanged, and the header records which method
 * was used. rirud_uncompress checks the header with check_header, then either copies the stored
 * bytes or replays the sequences in unpack_lz77. It reports success only after the output's CRC
 * matches.
 */
#include "format/rirud_codec.h"

#include <cstring>
#include <memory>
#include <vector>

#include "format/byte_io.h"
#include "format/hashes.h"

namespace {

constexpr uint8_t magic[4] = {'R', 'Z', '7', '7'};
constexpr uint8_t method_stored = 0;
constexpr uint8_t method_lz77 = 1;
constexpr uint32_t min_match = 4;
constexpr uint32_t max_offset = 65535;
constexpr int hash_bits = 16;



// The top hash_bits bits of the product pick one of the 1 << hash_bits table slots, so equal
// four-byte groups always land in the same slot; p needs four readable bytes.
uint32_t hash4(const uint8_t* p) { return (get_u32(p) * 2654435761u) >> (32 - hash_bits); }

// Output cursor that refuses to pass its limit.
struct writer {
  // The next byte to write. Every method tests against end before writing, so nothing is ever
  // written at or past end.
  uint8_t* p;
  uint8_t* end;
  bool byte(uint8_t v) {
    if (p == end) return false;
    *p++ = v;
    return true;
  }
  // Example: extra 300 is written as 255 then 45, and extra 255 as 255 then 0, because only a byte
  // below 255 tells read_count that the run has ended.
  bool count(uint32_t extra) {  // the continuation bytes of a nibble that was 15
    while (extra >= 255) {
      if (!byte(255)) return false;
      extra -= 255;
    }
    return byte(static_cast<uint8_t>(extra));
  }
  bool bytes(const uint8_t* s, uint32_t n) {
    if (static_cast<size_t>(end - p) < n) return false;
    std::memcpy(p, s, n);
    p += n;
    return true;
  }
};

// Example: 20 literals and a 25-byte match give token 0xFF (both nibbles 15), literal count byte
// 5, the 20 literals, the offset's low byte then high byte, and match count byte 6 (25 - 4 - 15).
bool emit_sequence(writer& w, const uint8_t* literals, uint32_t literal_count, uint32_t match_length,
                   uint32_t offset) {
  uint32_t lit_nibble = literal_count < 15 ? literal_count : 15;
  uint32_t match_code = match_length ? match_length - min_match : 0;
  uint32_t match_nibble = match_code < 15 ? match_code : 15;
  if (!w.byte(static_cast<uint8_t>(lit_nibble << 4 | match_nibble))) return false;
  if (lit_nibble == 15 && !w.count(literal_count - 15)) return false;
  if (!w.bytes(literals, literal_count)) return false;
  // A sequence without a match is written only as the stream's closing literals. It has no offset,
  // and the decoder knows it is the last one because the payload ends there.
  if (!match_length) return true;
  if (!w.byte(static_cast<uint8_t>(offset)) || !w.byte(static_cast<uint8_t>(offset >> 8))) return false;
  if (match_nibble == 15 && !w.count(match_code - 15)) return false;
  return true;
}

// Greedy LZ77 into [out, out + limit); false when it does not fit.
bool pack_lz77(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t limit, uint32_t* produced) {
  // If the writer runs out of room anywhere, the whole pass returns false, and rirud_compress then
  // stores the input instead.
  writer w{out, out + limit};
  // position + 1, 0 = empty; cleared in one memset (an element loop is slow
  // under coverage instrumentation).
  std::unique_ptr<uint32_t[]> table(new uint32_t[size_t{1} << hash_bits]);
  std::memset(table.get(), 0, sizeof(uint32_t) << hash_bits);
  uint32_t anchor = 0, i = 0;
  // The n >= min_match test keeps n - min_match from wrapping below zero. Inputs shorter than four
  // bytes skip the search and become one literal sequence.
  while (n >= min_match && i <= n - min_match) {
    uint32_t h = hash4(in + i);
    uint32_t candidate = table[h];
    // The slot is overwritten before any match is taken, so it always holds the newest position
    // for its hash. The candidate was read first, so it is always earlier than i and the offset is
    // at least 1.
    table[h] = i + 1;
    // The memcmp rejects hash collisions, and the distance test keeps the offset within the 16
    // bits that a sequence stores.
    if (candidate && i - (candidate - 1) <= max_offset && std::memcmp(in + candidate - 1, in + i, min_match) == 0) {
      uint32_t from = candidate - 1;
      // The match begins with the four bytes already compared and grows while the bytes agree, up
      // to the end of the input. from + length may pass i; unpack_lz77 replays such an overlapping
      // match byte by byte.
      uint32_t length = min_match;
      while (i + length < n && in[from + length] == in[i + length]) ++length;
      if (!emit_sequence(w, in + anchor, i - anchor, length, i - from)) return false;
      // Keep the table fed inside long matches so the next search finds them.
      uint32_t end = i + length;
      // Inside matches longer than 64 bytes only every 16th position is hashed. The test n - k >=
      // min_match keeps hash4 inside the input.
      for (uint32_t k = i + 1; k < end && n - k >= min_match; k += (length > 64 ? 16 : 1))
        table[hash4(in + k)] = k + 1;
      i = anchor = end;
    } else {
      ++i;
    }
  }
  // The closing sequence never has a match, as unpack_lz77 requires. When the last match ended
  // exactly at n, this is a lone zero token.
  if (!emit_sequence(w, in + anchor, n - anchor, 0, 0)) return false;
  *produced = static_cast<uint32_t>(w.p - out);
  return true;
}

// Reads continuation count bytes; false when the payload ends first or the
// count leaves 32 bits.
bool read_count(const uint8_t*& p, const uint8_t* end, uint32_t& value) {
  // value arrives holding the nibble's 15, so bytes 255 then 10 make 15 + 255 + 10 = 280. The
  // overflow test runs before each addition.
  for (;;) {
    if (p == end) return false;
    uint8_t b = *p++;
    if (value > 0xFFFFFFFFu - b) return false;
    value += b;
    if (b != 255) return true;
  }
}

// Rebuilds exactly out_size bytes into out. Every length and offset is checked against both the
// payload left and the output left before any copy, so a damaged stream yields rirud_corrupt
// rather than a write outside out.
int unpack_lz77(const uint8_t* p, const uint8_t* end, uint8_t* out, uint32_t out_size) {
  uint32_t pos = 0;
  for (;;) {
    if (p == end) return rirud_corrupt;  // a stream always ends with its literal sequence
    uint8_t token = *p++;
    uint32_t literals = token >> 4;
    if (literals == 15 && !read_count(p, end, literals)) return rirud_corrupt;
    if (literals > static_cast<size_t>(end - p) || literals > out_size - pos) return rirud_corrupt;
    if (literals) std::memcpy(out + pos, p, literals);
    p += literals;
    pos += literals;
    // A payload ending right after the literals is the only valid end: the token must carry no
    // match and the output must be exactly full.
    if (p == end) return (token & 15) == 0 && pos == out_size ? rirud_ok : rirud_corrupt;
    if (end - p < 2) return rirud_corrupt;
    uint32_t offset = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
    p += 2;
    uint32_t length = token & 15;
    if (length == 15 && !read_count(p, end, length)) return rirud_corrupt;
    if (length > 0xFFFFFFFFu - min_match) return rirud_corrupt;
    length += min_match;
    // An offset that reaches before the first output byte, or a match that would run past
    // out_size, is refused.
    if (offset == 0 || offset > pos || length > out_size - pos) return rirud_corrupt;
    uint8_t* d = out + pos;
    const uint8_t* s = d - offset;
    // Example: offset 1 with length 5 repeats the previous byte five times. The forward byte loop
    // reads bytes it has just written, and memcpy does not allow that when the ranges overlap.
    if (offset >= length) {
      std::memcpy(d, s, length);
    } else {
      for (uint32_t k = 0; k < length; ++k) d[k] = s[k];  // overlapping run
    }
    pos += length;
  }
}

}  // namespace

// Example: 30 packed bytes leave a 10-byte payload, so the bound is 256 * 10 + 64 = 2624 bytes;
// anything shorter than the header gives 0.
uint64_t rirud_max_unpacked_length(uint32_t packed_length) {
  if (packed_length < rirud_header_size) return 0;
  // Each sequence gives at most 15 + 4 + 255 per count byte for its token,
  // offset and count bytes; literals give one byte each.
  return 256 * static_cast<uint64_t>(packed_length - rirud_header_size) + 64;
}

uint32_t rirud_compressed_length(uint32_t length) {
  if (length > rirud_max_input) return 0xFFFFFFFFu;
  return length + rirud_header_size;  // stored mode is the worst case
}

int rirud_compress(const uint8_t* source, uint32_t length, uint8_t* destination, uint32_t* destination_length) {
  if (!destination || !destination_length || (!source && length)) return rirud_bad_argument;
  if (length > rirud_max_input) return rirud_too_large;
  uint32_t capacity = *destination_length;
  if (capacity < rirud_header_size) return rirud_no_room;
  uint32_t room = capacity - rirud_header_size;
  uint8_t* payload = destination + rirud_header_size;

  uint8_t method = method_lz77;
  uint32_t packed = 0;
  // LZ77 only pays when it beats the stored bytes; stored always fits the bound.
  uint32_t limit = room < length ? room : length;
  // Empty input always goes stored, because an LZ77 payload must hold at least one token; an empty
  // payload decodes only in stored mode.
  if (length == 0 || !pack_lz77(source, length, payload, limit, &packed)) {
    if (room < length) return rirud_no_room;
    method = method_stored;
    if (length) std::memcpy(payload, source, length);
    packed = length;
  }
  // The header is written after the payload because the method and the payload length are only
  // known now.
  std::memcpy(destination, magic, 4);
  destination[4] = method;
  destination[5] = destination[6] = destination[7] = 0;
  put_u32(destination + 8, length);
  put_u32(destination + 12, packed);
  put_u32(destination + 16, compute_crc32(source, length));
  *destination_length = rirud_header_size + packed;
  return rirud_ok;
}

namespace {
int check_header(const uint8_t* source, uint32_t length) {
  if (!source || length < rirud_header_size) return rirud_wrong_length;
  if (std::memcmp(source, magic, 4) != 0 || source[4] > method_lz77 || source[5] || source[6] || source[7])
    return rirud_bad_header;
  return rirud_ok;
}
}  // namespace

// rirud_compress never writes a length above rirud_max_input, so the 0xFFFFFFFF failure value can
// never be a length it produced.
uint32_t rirud_uncompressed_length(const uint8_t* source, uint32_t length) {
  if (check_header(source, length) != rirud_ok) return 0xFFFFFFFFu;
  return get_u32(source + 8);
}

int rirud_uncompress(const uint8_t* source, uint32_t length, uint8_t* destination, uint32_t* destination_length) {
  if (!destination_length) return rirud_bad_argument;
  if (int r = check_header(source, length); r != rirud_ok) return r;
  uint32_t unpacked = get_u32(source + 8);
  uint32_t payload = get_u32(source + 12);
  uint32_t crc = get_u32(source + 16);
  // Both lengths must match exactly: the source may carry no trailing bytes, and the caller must
  // already know the unpacked size.
  if (payload != length - rirud_header_size || unpacked != *destination_length) return rirud_wrong_length;
  // A null destination is accepted only when the result is empty.
  if (!destination && unpacked) return rirud_bad_argument;
  const uint8_t* p = source + rirud_header_size;
  if (source[4] == method_stored) {
    if (payload != unpacked) return rirud_corrupt;
    if (unpacked) std::memcpy(destination, p, unpacked);
  } else {
    if (int r = unpack_lz77(p, p + payload, destination, unpacked); r != rirud_ok) return r;
  }
  // The CRC check covers both methods. On any error return, destination may already hold part of
  // the output.
  if (compute_crc32(destination, unpacked) != crc) return rirud_bad_checksum;
  return rirud_ok;
}

/*
 * Reads and writes pack files: a header (magic, version, entry count, table size), an entry table
 * of name hash, scrambled length byte, scrambled name, type and fixed fields, then each entry's
 * stored bytes followed by its repair trailer. Names go through a byte transform and its table
 * inverse, and lengths through a fixed permutation and its inverse, so writer and reader must use
 * the paired halves. Code sections are XORed with a four-byte key derived by CRC32 from a fixed
 * text. Per-block 16-bit CRCs and one XOR parity block let a reader rebuild a single damaged block
 * of an entry's stored bytes. Entry size limits come from the picture or sound size a file's head
 * declares.
 */
#include "format/pack_format.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "format/hashes.h"

namespace {

// The one-byte constant of the name transform and the text of the code-file
// key. Changing either makes every existing pack and code file unreadable.
constexpr uint8_t name_transform_key = 0xA7;
constexpr uint8_t name_transform_add = 0x5B;
constexpr char code_file_key_text[] = "zarvik compiled section key 1.0";

// Starts from the identity and swaps t[i] with t[(i*97+61)&0xFF] for each i in turn; a series of
// swaps keeps the table a permutation of 0..255, which make_inverse needs. For example, i = 0
// swaps t[0] with t[61].
constexpr std::array<uint8_t, 256> make_length_table() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
  // A fixed series of pairwise swaps over the identity.
  for (int i = 0; i < 256; ++i) {
    int j = (i * 97 + 61) & 0xFF;
    uint8_t v = t[i];
    t[i] = t[j];
    t[j] = v;
  }
  return t;
}
constexpr std::array<uint8_t, 256> length_table = make_length_table();

// Sets inv[t[i]] = i, correct only because t is a permutation. The writer stores
// length_inverse[size] and the reader maps that byte through length_table, getting the size back.
constexpr std::array<uint8_t, 256> make_inverse(const std::array<uint8_t, 256>& t) {
  std::array<uint8_t, 256> inv{};
  for (int i = 0; i < 256; ++i) inv[t[i]] = static_cast<uint8_t>(i);
  return inv;
}
constexpr std::array<uint8_t, 256> length_inverse = make_inverse(length_table);

bool is_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Shift-JIS aware lower-casing (trail bytes untouched), as names are hashed.
std::string lower_name(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(out[i]);
    if (is_lead(b) && i + 1 < out.size()) {
      ++i;
    } else if (b >= 'A' && b <= 'Z') {
      out[i] = static_cast<char>(b + 32);
    }
  }
  return out;
}

// Only `s` is lowered, so `suffix` must already be lower-case: "PIC.PNG" ends with ".png", but no
// name ends with ".PNG". Bytes are compared one by one with no Shift-JIS awareness.
bool iends_with(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    uint8_t a = static_cast<uint8_t>(s[s.size() - suffix.size() + i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<uint8_t>(a + 32);
    if (a != static_cast<uint8_t>(suffix[i])) return false;
  }
  return true;
}

}  // namespace

// The first suffix that matches decides the type; a name matching none gets resource_type_none.
uint8_t resource_type_of_name(std::string_view name) {
  static const struct {
    const char* suffix;
    uint8_t type;
  } order[] = {{".bmp", resource_type_bmp}, {".png", resource_type_png}, {".jpg", resource_type_jpeg},
               {".gif", resource_type_gif}, {".psd", resource_type_psd}, {".kcg", resource_type_kcg},
               {".wav", resource_type_wav}, {".ogg", resource_type_ogg}};
  for (const auto& o : order)
    if (iends_with(name, o.suffix)) return o.type;
  return resource_type_none;
}

namespace {

// Undoes scramble_name_byte step by step in reverse: subtract the added constant, rotate right by
// 3 (the inverse of the left rotate), then XOR the key. Each step is a bijection, so every stored
// byte has exactly one plain byte.
constexpr std::array<uint8_t, 256> make_unscramble_table() {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    uint8_t x = static_cast<uint8_t>(b - name_transform_add);
    x = static_cast<uint8_t>((x >> 3) | (x << 5));
    t[b] = static_cast<uint8_t>(x ^ name_transform_key);
  }
  return t;
}
constexpr std::array<uint8_t, 256> unscramble_table = make_unscramble_table();

}  // namespace

const std::array<uint8_t, 256>& pack_name_length_table() { return length_table; }
const std::array<uint8_t, 256>& pack_name_unscramble_table() { return unscramble_table; }
const std::array<uint8_t, 256>& pack_name_length_inverse() { return length_inverse; }

// XOR with the key, rotate left by 3, then add the constant modulo 256; unscramble_table reverses
// these three steps.
uint8_t scramble_name_byte(uint8_t plain) {
  uint8_t x = static_cast<uint8_t>(plain ^ name_transform_key);
  x = static_cast<uint8_t>((x << 3) | (x >> 5));
  return static_cast<uint8_t>(x + name_transform_add);
}

uint8_t unscramble_name_byte(uint8_t stored) { return unscramble_table[stored]; }

void scramble_name_bytes(const char* plain, size_t size, uint8_t* out) {
  // The transform in arithmetic rather than by table, so the loop runs on
  // many bytes at once.
  for (size_t i = 0; i < size; ++i) {
    uint8_t x = static_cast<uint8_t>(static_cast<uint8_t>(plain[i]) ^ name_transform_key);
    x = static_cast<uint8_t>((x << 3) | (x >> 5));
    out[i] = static_cast<uint8_t>(x + name_transform_add);
  }
}

// Works byte for byte, so the stored name is as long as the plain one and the length byte
// describes both.
std::string scramble_name(std::string_view plain) {
  std::string out(plain);
  for (char& c : out) c = static_cast<char>(scramble_name_byte(static_cast<uint8_t>(c)));
  return out;
}

std::string unscramble_name(std::string_view stored) {
  std::string out(stored);
  for (char& c : out) c = static_cast<char>(unscramble_name_byte(static_cast<uint8_t>(c)));
  return out;
}

// The CRC32 covers the key text without its terminating NUL (sizeof minus one); the result is
// split high byte first, so key[0] is bits 24..31.
std::array<uint8_t, 4> derive_code_file_key() {
  uint32_t crc = compute_crc32(code_file_key_text, sizeof(code_file_key_text) - 1);
  return {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 8),
          static_cast<uint8_t>(crc)};
}

// XOR is its own inverse, so one call scrambles and a second with the same key restores. Byte i
// uses key[i & 3] counted from `data`, so a section must be passed from its first byte for the key
// to line up.
void scramble_code_section(uint8_t* data, size_t size, const std::array<uint8_t, 4>& key) {
  for (size_t i = 0; i < size; ++i) data[i] ^= key[i & 3];
}

bool memory_read_file::read_at(uint64_t offset, void* buffer, size_t length) {
  // The check stays within bounds without computing offset + length, which could overflow. A zero
  // length at offset == size succeeds without copying.
  if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
  if (length) std::memcpy(buffer, bytes_.data() + offset, length);
  return true;
}

pack_header_status read_pack_header(HostReadFile& file, pack_header_info& out) {
  uint8_t h[16];
  // One read when the file holds the whole header; a shorter file still
  // needs its magic to tell "no pack" from "truncated pack".
  const uint64_t size = file.size();
  // A read failure reports not_a_pack rather than truncated.
  if (size < 4 || !file.read_at(0, h, size < 16 ? 4 : 16)) return pack_header_status::not_a_pack;
  if (h[0] != 'K' || h[1] != 'P' || h[2] != 'F' || h[3] != 0) return pack_header_status::not_a_pack;
  // Magic present but fewer than 16 bytes: a pack cut short, not some other file.
  if (size < 16) return pack_header_status::truncated;
  out.version = get_u32(h + 4);
  out.entry_count = get_u32(h + 8);
  out.table_size = get_u32(h + 12);
  return pack_header_status::ok;
}

bool read_pack_entry_table(HostReadFile& file, const pack_header_info& header, std::vector<pack_entry_info>& out) {
  out.clear();
  uint64_t file_size = file.size();
  // The table must fit between the header and the end of the file.
  if (file_size < pack_header_size || header.table_size > file_size - pack_header_size) return false;
  // Each entry takes at least its fixed part, so the count is bounded by the
  // table before anything is allocated for it.
  if (header.entry_count > header.table_size / pack_entry_fixed_size) return false;
  std::vector<uint8_t> table(header.table_size);
  if (header.table_size && !file.read_at(pack_header_size, table.data(), table.size())) return false;
  out.reserve(header.entry_count);
  size_t pos = 0;
  const auto& lengths = pack_name_length_table();
  // Each entry is a 4-byte hash, a length byte, n name bytes, a type byte and the fields decoded
  // below. The first check guarantees the fixed part; the second re-checks with the name length
  // added. On false, `out` keeps the entries read before the failure.
  for (uint32_t i = 0; i < header.entry_count; ++i) {
    if (table.size() - pos < pack_entry_fixed_size) return false;
    pack_entry_info e;
    // File offset of the entry's length byte, just past its 4-byte hash.
    e.entry_position = pack_header_size + pos + 4;
    e.name_hash = get_u32(&table[pos]);
    size_t n = lengths[table[pos + 4]];
    if (table.size() - pos < pack_entry_fixed_size + n) return false;
    e.name = unscramble_name(std::string_view(reinterpret_cast<const char*>(&table[pos + 5]), n));
    size_t p = pos + 5 + n;
    e.type = table[p];
    // File offset of the compression byte, the first of the decoded fields.
    e.fields_position = pack_header_size + p + 1;
    pack_entry_fields f;
    decode_pack_entry_fields(&table[p + 1], f);
    e.compression = f.compression;
    e.unpacked_size = f.unpacked_size;
    e.stored_size = f.stored_size;
    e.data_offset = f.data_offset;
    e.checksum = f.checksum;
    out.push_back(std::move(e));
    pos = p + 1 + pack_entry_fields_size;
  }
  return true;
}

// Layout from p: compression at 0, unpacked size at 1, stored size at 5, data offset (8 bytes) at
// 9, checksum at 17; 21 bytes read.
void decode_pack_entry_fields(const uint8_t* p, pack_entry_fields& out) {
  out.compression = p[0];
  out.unpacked_size = get_u32(p + 1);
  out.stored_size = get_u32(p + 5);
  out.data_offset = get_u64(p + 9);
  out.checksum = get_u32(p + 17);
}

// Trailer layout: u32 parity size (0 means no trailer), u32 block count, two CRC bytes per block,
// then one parity block. The count must equal ceil(stored_size / pack_repair_block_size); for
// stored_size 0 that is 0 blocks, and the parity block is still read.
repair_trailer_status read_pack_repair_trailer(HostReadFile& file, uint64_t trailer_offset, uint32_t stored_size,
                                               pack_repair_trailer& out) {
  uint8_t h[8];
  if (!file.read_at(trailer_offset, h, 4)) return repair_trailer_status::bad;
  out.parity_size = get_u32(h);
  if (out.parity_size == 0) return repair_trailer_status::none;
  if (out.parity_size != pack_repair_block_size || !file.read_at(trailer_offset + 4, h, 4))
    return repair_trailer_status::bad;
  out.block_count = get_u32(h);
  uint64_t expected = (static_cast<uint64_t>(stored_size) + pack_repair_block_size - 1) / pack_repair_block_size;
  if (out.block_count != expected) return repair_trailer_status::bad;
  std::vector<uint8_t> raw(static_cast<size_t>(out.block_count) * 2);
  if (!raw.empty() && !file.read_at(trailer_offset + 8, raw.data(), raw.size())) return repair_trailer_status::bad;
  out.block_crcs.resize(out.block_count);
  for (uint32_t j = 0; j < out.block_count; ++j) out.block_crcs[j] = get_u16(&raw[j * 2]);
  out.parity.resize(pack_repair_block_size);
  if (!file.read_at(trailer_offset + 8 + raw.size(), out.parity.data(), out.parity.size()))
    return repair_trailer_status::bad;
  return repair_trailer_status::ok;
}

// Each CRC keeps the low 16 bits of the block's CRC32. Parity is the bytewise XOR of all blocks,
// with the shorter last block counting as zero past its end: for a size of 2.5 blocks there are 3
// blocks and the last adds only its first half to the parity.
void compute_pack_repair_data(const uint8_t* data, size_t size, std::vector<uint16_t>& crcs,
                              std::vector<uint8_t>& parity) {
  size_t blocks = (size + pack_repair_block_size - 1) / pack_repair_block_size;
  crcs.assign(blocks, 0);
  parity.assign(pack_repair_block_size, 0);
  for (size_t j = 0; j < blocks; ++j) {
    size_t start = j * pack_repair_block_size;
    size_t len = std::min<size_t>(pack_repair_block_size, size - start);
    crcs[j] = static_cast<uint16_t>(compute_crc32(data + start, len));
    for (size_t k = 0; k < len; ++k) parity[k] ^= data[start + k];
  }
}

// Works in place and returns without change when the trailer's shape does not match `size`. A
// block whose CRC differs is rebuilt only where current parity disagrees with the stored parity,
// each byte being stored parity XOR the same byte of every other block. The other blocks are taken
// as they are, so a block is restored only when it is the sole damaged one.
void repair_pack_blocks(uint8_t* data, size_t size, const pack_repair_trailer& trailer) {
  size_t blocks = (size + pack_repair_block_size - 1) / pack_repair_block_size;
  if (trailer.block_crcs.size() != blocks || trailer.parity.size() != pack_repair_block_size) return;
  std::vector<uint16_t> crcs;
  std::vector<uint8_t> xor_now;
  compute_pack_repair_data(data, size, crcs, xor_now);
  for (size_t j = 0; j < blocks; ++j) {
    if (crcs[j] == trailer.block_crcs[j]) continue;
    size_t start = j * pack_repair_block_size;
    size_t len = std::min<size_t>(pack_repair_block_size, size - start);
    for (size_t k = 0; k < len; ++k) {
      if (trailer.parity[k] == xor_now[k]) continue;
      uint8_t v = trailer.parity[k];
      for (size_t o = 0; o < blocks; ++o) {
        if (o == j) continue;
        size_t other_start = o * pack_repair_block_size;
        // A shorter last block has no byte at k past its end and contributes zero there, matching
        // how the parity was computed.
        if (k < std::min<size_t>(pack_repair_block_size, size - other_start)) v ^= data[other_start + k];
      }
      data[start + k] = v;
    }
  }
}

bool pack_table_size(const std::vector<std::string>& names, uint32_t& table_size, std::string* error) {
  uint64_t total = 0;
  for (const std::string& name : names) {
    // The length goes into a single byte of the record, so longer names are refused.
    if (name.size() > 255) {
      if (error) *error = "entry name longer than 255 bytes: " + name;
      return false;
    }
    // Summed in 64 bits so a huge table is caught before narrowing to the header's u32 field.
    total += pack_entry_fixed_size + name.size();
  }
  if (total > 0xFFFFFFFFull || names.size() > 0xFFFFFFFFull) {
    if (error) *error = "entry table too large";
    return false;
  }
  table_size = static_cast<uint32_t>(total);
  return true;
}

// The magic comes from the options as given; the header is then padded with zeros to
// pack_header_size.
void append_pack_header(std::vector<uint8_t>& out, uint32_t entry_count, uint32_t table_size,
                        const pack_writer_options& options) {
  const size_t start = out.size();
  out.insert(out.end(), options.magic.begin(), options.magic.end());
  put_u32(out, options.version);
  put_u32(out, entry_count);
  put_u32(out, table_size);
  out.resize(start + pack_header_size, 0);
}

bool make_pack_entry_data(const std::string& name, const uint8_t* data, size_t size, uint8_t compression,
                          bool smaller_only, bool repair, pack_entry_data& out, std::string* error) {
  if (size > pack_max_entry_size) {
    if (error) *error = "entry larger than 4 GiB: " + name;
    return false;
  }
  out.unpacked_size = static_cast<uint32_t>(size);
  out.compression = compression;
  out.stored.clear();
  if (compression == pack_zlib) {
    uLongf cap = compressBound(static_cast<uLong>(size));
    out.stored.resize(cap);
    if (compress2(out.stored.data(), &cap, data, static_cast<uLong>(size), 9) != Z_OK) {
      if (error) *error = "zlib failed on " + name;
      return false;
    }
    // With smaller_only, zlib is kept only when it saves more than 16 bytes: size 100 with cap 84
    // gives 84+16 = 100, not less, so the entry is stored; cap 83 keeps zlib.
    if (smaller_only && !(cap + 16 < size)) {
      out.compression = pack_stored;
    } else {
      out.stored.resize(cap);
      out.stored.shrink_to_fit();
    }
  }
  // Stored entries, and zlib entries that fell back, carry the raw bytes.
  if (out.compression != pack_zlib) out.stored.assign(data, data + size);
  if (out.stored.size() > pack_max_entry_size) {
    if (error) *error = "entry larger than 4 GiB when compressed: " + name;
    return false;
  }
  // The checksum and the repair data both cover the stored bytes, compressed or not, so they can
  // be checked before inflating.
  out.checksum = murmur_hash2(out.stored.data(), out.stored.size(), 0);
  out.trailer.clear();
  if (repair) {
    std::vector<uint16_t> crcs;
    std::vector<uint8_t> parity;
    compute_pack_repair_data(out.stored.data(), out.stored.size(), crcs, parity);
    put_u32(out.trailer, pack_repair_block_size);
    put_u32(out.trailer, static_cast<uint32_t>(crcs.size()));
    for (uint16_t c : crcs) put_u16(out.trailer, c);
    out.trailer.insert(out.trailer.end(), parity.begin(), parity.end());
  } else {
    // A zero parity size is the whole trailer when repair is off; readers take it as
    // repair_trailer_status::none.
    put_u32(out.trailer, 0);
  }
  return true;
}

void append_pack_table_record(std::vector<uint8_t>& out, const std::string& name, uint8_t type,
                              const pack_entry_data& data, uint64_t data_offset) {
  put_u32(out, name_hash(lower_name(name)));
  out.push_back(pack_name_length_inverse()[name.size() & 0xFF]);
  const std::string scrambled = scramble_name(name);
  out.insert(out.end(), scrambled.begin(), scrambled.end());
  // A type of 0xFF asks for the type to be chosen from the name's suffix.
  out.push_back(type == 0xFF ? resource_type_of_name(name) : type);
  out.push_back(data.compression);
  put_u32(out, data.unpacked_size);
  put_u32(out, static_cast<uint32_t>(data.stored.size()));
  put_u64(out, data_offset);
  put_u32(out, data.checksum);
}

bool build_pack(const std::vector<pack_writer_entry>& entries, std::vector<uint8_t>& out, std::string* error,
                const pack_writer_options& options) {
  std::vector<std::string> names;
  for (const pack_writer_entry& e : entries) names.push_back(e.name);
  uint32_t table_size = 0;
  if (!pack_table_size(names, table_size, error)) return false;
  // Every entry is prepared before `out` is cleared, so a failure leaves `out` as it was.
  std::vector<pack_entry_data> made(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const pack_writer_entry& e = entries[i];
    if (!make_pack_entry_data(e.name, e.data.data(), e.data.size(), e.compression, false, e.repair, made[i], error))
      return false;
  }
  out.clear();
  append_pack_header(out, static_cast<uint32_t>(entries.size()), table_size, options);
  // Data starts after the table, entry after entry.
  uint64_t data_at = pack_header_size + uint64_t{table_size};
  for (size_t i = 0; i < entries.size(); ++i) {
    append_pack_table_record(out, entries[i].name, entries[i].type, made[i], data_at);
    // Each entry's data is followed by its trailer, so the next offset skips both.
    data_at += made[i].stored.size() + made[i].trailer.size();
  }
  for (const pack_entry_data& m : made) {
    out.insert(out.end(), m.stored.begin(), m.stored.end());
    out.insert(out.end(), m.trailer.begin(), m.trailer.end());
  }
  return true;
}

namespace {

// Big-endian reads for the PNG and JPEG fields, unlike get_u32 and get_u16 used for the other
// formats.
uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The picture size a file's head declares, when it has one; false otherwise.
bool declared_picture_size(uint8_t type, const uint8_t* h, size_t n, int64_t& w, int64_t& height) {
  switch (type) {
    case resource_type_bmp:
      if (n < 26 || h[0] != 'B' || h[1] != 'M') return false;
      w = static_cast<int32_t>(get_u32(h + 18));
      height = static_cast<int32_t>(get_u32(h + 22));
      // BMP height is signed and negative for top-down pictures; only its size matters here.
      if (height < 0) height = -height;
      return true;
    case resource_type_png:
      if (n < 24 || std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) != 0 || std::memcmp(h + 12, "IHDR", 4) != 0) return false;
      w = be32(h + 16);
      height = be32(h + 20);
      return true;
    case resource_type_gif:
      if (n < 10 || std::memcmp(h, "GIF", 3) != 0) return false;
      w = get_u16(h + 6);
      height = get_u16(h + 8);
      return true;
    case resource_type_kcg:
      // Compares four bytes of the literal, so the fourth byte of the head must be zero.
      if (n < 12 || std::memcmp(h, "KCG", 4) != 0) return false;
      w = get_u32(h + 4);
      height = get_u32(h + 8);
      return true;
    case resource_type_jpeg: {
      if (n < 4 || h[0] != 0xFF || h[1] != 0xD8) return false;
      // Walk the marker segments to the first frame header.
      size_t at = 2;
      // Each segment is 0xFF, a marker byte and a big-endian length that counts itself, so the
      // next marker is at at+2+length. Frame headers hold precision, height and width after the
      // length, hence height at at+5 and width at at+7.
      while (at + 4 <= n) {
        if (h[at] != 0xFF) return false;
        const uint8_t marker = h[at + 1];
        if (marker == 0xFF) {
          ++at;  // fill byte
          continue;
        }
        const size_t length = be16(h + at + 2);
        // Markers 0xC0..0xCF are frame headers except 0xC4, 0xC8 and 0xCC.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
          if (at + 9 > n) return false;
          height = be16(h + at + 5);
          w = be16(h + at + 7);
          return true;
        }
        // A length below 2 would not move past its own field.
        if (length < 2) return false;
        at += 2 + length;
      }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace

// The base allowance is 64 MiB plus twice the stored size. A picture declaring 1..8192 on each
// side raises it to 8 bytes per pixel plus 1 MiB when larger: 4096 by 4096 gives 128 MiB + 1 MiB.
uint64_t pack_entry_size_limit(uint8_t type, const uint8_t* head, size_t head_size, uint64_t stored_size) {
  uint64_t limit = (uint64_t{64} << 20) + 2 * stored_size;
  int64_t w = 0, h = 0;
  if (declared_picture_size(type, head, head_size, w, h) && w > 0 && h > 0 && w <= 8192 && h <= 8192)
    limit = std::max<uint64_t>(limit, 8 * static_cast<uint64_t>(w) * static_cast<uint64_t>(h) + (uint64_t{1} << 20));
  // A RIFF WAVE head declares its size after the first 8 bytes, so adding 8 gives the whole file
  // as declared.
  if (type == resource_type_wav && head_size >= 12 && std::memcmp(head, "RIFF", 4) == 0 &&
      std::memcmp(head + 8, "WAVE", 4) == 0)
    limit = std::max<uint64_t>(limit, uint64_t{get_u32(head + 4)} + 8);
  return limit;
}

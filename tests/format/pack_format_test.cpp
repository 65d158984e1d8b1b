/*
 * Checks the pack format and the compiled game files by writing, reading back and comparing exact
 * bytes. Pack tests cover name-byte scrambling, the code-section key and its XOR, the byte layout
 * of a one-entry pack with its repair trailer, block repair, trailer validation, and the size
 * limit an entry may unpack to. Compiled-file tests write each file, parse it, and require that
 * rewriting the parsed value gives the same bytes. The last tests cover code-section scrambling
 * and the canonical command table.
 */
#include "format/pack_format.h"

#include <gtest/gtest.h>

#include <set>

#include "format/canonical_commands.h"
#include "format/compiled_files.h"
#include "format/hashes.h"

// Builds a set from the table: exactly 256 distinct bytes proves it is a permutation, so the
// inverse and unscrambling can exist.
TEST(PackFormat, NameScramblingIsInvertibleAndNotTheIdentity) {
  const auto& table = pack_name_length_table();
  const auto& inverse = pack_name_length_inverse();
  std::set<uint8_t> seen(table.begin(), table.end());
  EXPECT_EQ(seen.size(), 256u);
  int moved = 0;
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(table[inverse[i]], i);
    EXPECT_EQ(unscramble_name_byte(scramble_name_byte(static_cast<uint8_t>(i))), i);
    moved += table[i] != i;
    moved += scramble_name_byte(static_cast<uint8_t>(i)) != i;
  }
  // moved counts changed values from both the table and scramble_name_byte, at most 512, so more
  // than 400 means most bytes change under each mapping.
  EXPECT_GT(moved, 400);
  std::string name = "kxbin\\kxcfg.kbn";
  EXPECT_NE(scramble_name(name), name);
  EXPECT_EQ(unscramble_name(scramble_name(name)), name);
}

TEST(PackFormat, CodeFileKeyIsTheCrcOfTheKeyTextHighByteFirst) {
  auto key = derive_code_file_key();
  // 31 is the length of the key text without its terminating zero.
  uint32_t crc = compute_crc32("zarvik compiled section key 1.0", 31);
  EXPECT_EQ(key[0], crc >> 24);
  EXPECT_EQ(key[3], crc & 0xFF);
  std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7};
  scramble_code_section(data.data(), data.size(), key);
  // Byte 4 is XORed with key[0], so the four key bytes repeat every four bytes; running the
  // scramble twice restores the data.
  EXPECT_EQ(data[4], 5 ^ key[0]);
  scramble_code_section(data.data(), data.size(), key);
  EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST(PackFormat, WriterLayoutIsExact) {
  std::vector<uint8_t> pack;
  pack_writer_entry e;
  e.name = "CG\\A.png";
  e.data = {9, 8, 7};
  // A type of 0xFF comes back as the PNG type at byte 45, matching the name's extension.
  e.type = 0xFF;
  ASSERT_TRUE(build_pack({e}, pack));
  // 32 header bytes, 27 fixed index bytes, the 8-byte name and 3 data bytes, then the trailer: two
  // u32 fields, one u16 block CRC and 1024 parity bytes, 1104 in all.
  ASSERT_EQ(pack.size(), 32u + 27 + 8 + 3 + 8 + 2 + 1024);
  EXPECT_EQ(std::string(pack.begin(), pack.begin() + 4), std::string("KPF\0", 4));
  EXPECT_EQ(get_u32(&pack[4]), 553u);
  EXPECT_EQ(get_u32(&pack[8]), 1u);
  // 35 is the index size, the 27 fixed bytes plus the 8-byte name.
  EXPECT_EQ(get_u32(&pack[12]), 35u);
  EXPECT_EQ(get_u32(&pack[32]), name_hash("cg\\a.png"));  // hashed in lower case
  EXPECT_EQ(pack_name_length_table()[pack[36]], 8);
  EXPECT_EQ(unscramble_name(std::string(pack.begin() + 37, pack.begin() + 45)), "CG\\A.png");
  EXPECT_EQ(pack[45], resource_type_png);
  EXPECT_EQ(pack[46], pack_stored);
  EXPECT_EQ(get_u32(&pack[47]), 3u);
  EXPECT_EQ(get_u32(&pack[51]), 3u);
  // The data offset, 67, is the first byte after the index.
  EXPECT_EQ(get_u64(&pack[55]), 67u);
  EXPECT_EQ(get_u32(&pack[63]), murmur_hash2(e.data.data(), 3, 0));
  EXPECT_EQ(pack[67], 9);
  EXPECT_EQ(get_u32(&pack[70]), 1024u);  // parity size
  EXPECT_EQ(get_u32(&pack[74]), 1u);     // one block
  EXPECT_EQ(get_u16(&pack[78]), static_cast<uint16_t>(compute_crc32(e.data.data(), 3)));
  EXPECT_EQ(pack[80], 9);  // parity = the only block, zero padded
  EXPECT_EQ(pack[83], 0);
}

// 3500 bytes in 1024-byte blocks give 4 blocks, the last holding 428 bytes.
TEST(PackFormat, RepairRebuildsOneBlockAndNotTwo) {
  std::vector<uint8_t> data(3500);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
  std::vector<uint16_t> crcs;
  std::vector<uint8_t> parity;
  compute_pack_repair_data(data.data(), data.size(), crcs, parity);
  pack_repair_trailer t{1024, 4, crcs, parity};
  for (size_t block = 0; block < 4; ++block) {
    std::vector<uint8_t> bad = data;
    // Flips 43 bytes, all inside the chosen block; one parity block rebuilds any one such block.
    for (size_t k = 0; k < 300; k += 7) bad[std::min(block * 1024 + k, bad.size() - 1)] ^= 0x42;
    repair_pack_blocks(bad.data(), bad.size(), t);
    EXPECT_EQ(bad, data) << block;
  }
  // Damage in blocks 0 and 1 at once is beyond one parity block, so the data stays wrong.
  std::vector<uint8_t> two = data;
  two[10] ^= 1;
  two[2000] ^= 1;
  repair_pack_blocks(two.data(), two.size(), t);
  EXPECT_NE(two, data);
}

TEST(PackFormat, TrailerMustDescribeTheEntry) {
  std::vector<uint8_t> bytes;
  put_u32(bytes, 1024);
  put_u32(bytes, 3);  // 3 blocks for 2000 bytes: wrong
  // Leaves room for three u16 block CRCs and the 1024 parity bytes after the two u32 fields.
  bytes.resize(bytes.size() + 6 + 1024);
  memory_read_file f(bytes);
  pack_repair_trailer t;
  EXPECT_EQ(read_pack_repair_trailer(f, 0, 2000, t), repair_trailer_status::bad);
  // 3000 bytes need three 1024-byte blocks, matching the declared count.
  EXPECT_EQ(read_pack_repair_trailer(f, 0, 3000, t), repair_trailer_status::ok);
  EXPECT_EQ(read_pack_repair_trailer(f, 1, 3000, t), repair_trailer_status::bad);  // runs past the end
  // Four zero bytes read as no trailer at all, not as a bad one.
  memory_read_file none(std::vector<uint8_t>(4, 0));
  EXPECT_EQ(read_pack_repair_trailer(none, 0, 5, t), repair_trailer_status::none);
}

TEST(PackFormat, EntrySizeLimitComesFromTheDeclaredPictureOrSound) {
  // The cases fit a limit of base plus twice the stored size, raised to 8 bytes per pixel plus 1
  // MiB when the header matches its type and no side passes 8192.
  const uint64_t base = uint64_t{64} << 20, mib = uint64_t{1} << 20;
  auto bytes = [](std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int b : v) out.push_back(static_cast<uint8_t>(b));
    return out;
  };
  std::vector<uint8_t> bmp(54, 0);
  bmp[0] = 'B', bmp[1] = 'M';
  bmp[18] = 0x00, bmp[19] = 0x10;                            // width 4096
  bmp[22] = 0x00, bmp[23] = 0xF0, bmp[24] = bmp[25] = 0xFF;  // height -4096 (top-down)
  std::vector<uint8_t> wide_bmp = bmp;
  wide_bmp[18] = 0x01, wide_bmp[19] = 0x20;  // width 8193
  const auto png = bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0x20, 0,
                          0, 0, 0x20, 0});  // 8192 x 8192
  // An APP1 segment of 6 bytes, then a baseline frame of 480 rows of 640.
  const auto jpeg = bytes({0xFF, 0xD8, 0xFF, 0xE1, 0, 6, 1, 2, 3, 4, 0xFF, 0xC0, 0, 17, 8, 0x01, 0xE0, 0x02, 0x80, 3});
  const auto gif = bytes({'G', 'I', 'F', '8', '9', 'a', 0x40, 0x01, 0xF0, 0x00});  // 320 x 240
  // After the four-byte magic, width and height are little-endian u32 values: 0x100 and 0x200.
  const auto kcg = bytes({'K', 'C', 'G', 0, 0, 1, 0, 0, 0, 2, 0, 0});                // 256 x 512
  const auto big_kcg = bytes({'K', 'C', 'G', 0, 0, 0x20, 0, 0, 0, 0x20, 0, 0});       // 8192 x 8192
  std::vector<uint8_t> big_jpeg = jpeg;
  // Rows sit at bytes 15 and 16 and columns at 17 and 18, big-endian, after the precision byte at
  // 14.
  big_jpeg[15] = 0x20, big_jpeg[16] = 0x00, big_jpeg[17] = 0x20, big_jpeg[18] = 0x00;  // 8192 x 8192
  // The RIFF size at bytes 4 to 7 is little-endian 0x10000000; the limit adds the 8 header bytes.
  const auto wav = bytes({'R', 'I', 'F', 'F', 0, 0, 0, 0x10, 'W', 'A', 'V', 'E'});   // 256 MiB
  const auto zeros = std::vector<uint8_t>(64, 0);
  const struct {
    const char* what;
    uint8_t type;
    const std::vector<uint8_t>* head;
    uint64_t stored;
    uint64_t limit;
  } cases[] = {
      {"BMP 4096 x 4096", resource_type_bmp, &bmp, 100, uint64_t{8} * 4096 * 4096 + mib},
      {"BMP head under a PNG type", resource_type_png, &bmp, 100, base + 200},
      {"BMP 8193 wide", resource_type_bmp, &wide_bmp, 100, base + 200},
      {"PNG 8192 x 8192", resource_type_png, &png, 100, uint64_t{8} * 8192 * 8192 + mib},
      {"JPEG 640 x 480", resource_type_jpeg, &jpeg, 0, base},  // small pictures stay under the base
      {"JPEG 8192 x 8192", resource_type_jpeg, &big_jpeg, 0, uint64_t{8} * 8192 * 8192 + mib},
      {"kcg 8192 x 8192", resource_type_kcg, &big_kcg, 0, uint64_t{8} * 8192 * 8192 + mib},
      {"JPEG cut in its frame header", resource_type_jpeg, nullptr, 0, base},
      {"GIF 320 x 240", resource_type_gif, &gif, 5, base + 10},  // less than the base
      {"kcg 256 x 512", resource_type_kcg, &kcg, 0, base},
      {"WAV of 256 MiB", resource_type_wav, &wav, 1000, (uint64_t{1} << 28) + 8},
      {"zeros as BMP", resource_type_bmp, &zeros, 700000, base + 1400000},
      {"zeros as Ogg", resource_type_ogg, &zeros, 3000000, base + 6000000},
      {"zeros as text", resource_type_none, &zeros, 1, base + 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Fourteen bytes end just after the frame marker and its length, before the precision and
    // dimensions.
    const std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + 14);
    const std::vector<uint8_t>& head = c.head ? *c.head : cut;
    EXPECT_EQ(pack_entry_size_limit(c.type, head.data(), head.size(), c.stored), c.limit);
  }
}

TEST(CompiledFormat, FilesReadBackExactlyAsWritten) {
  compiled_engine_config c;
  c.main_width = 1280;
  c.image_order = {4, 3, 2, 1, 5, 6, 7, 8};
  c.release_loose_first = 1;
  // A nonzero value, so the byte-exact rewrite below shows this field survives parsing.
  c.unread_72 = 77;
  c.title = "Title";
  compiled_engine_config c2;
  auto bytes = write_engine_config_file(c);
  // 78 fixed bytes, then the 5-byte title, whose length is the u16 at byte 76.
  EXPECT_EQ(bytes.size(), 78u + 5);
  EXPECT_EQ(get_u32(&bytes[16]), 1280u);
  EXPECT_EQ(bytes[28], 4);
  EXPECT_EQ(get_u32(&bytes[68]), 1u);
  EXPECT_EQ(get_u16(&bytes[76]), 5u);
  ASSERT_EQ(parse_engine_config_file(bytes.data(), bytes.size(), c2), compiled_ok);
  EXPECT_EQ(write_engine_config_file(c2), bytes);

  // The second name holds non-ASCII bytes; the parsed name must match byte for byte.
  std::vector<compiled_script_record> scripts = {{0, "main.txt", 5}, {1, "\x93\xfa\x96\x7b.txt", 6}};
  bytes = write_script_list_file(scripts);
  // 16 header bytes, then 28 fixed bytes plus the 8-byte name for each record.
  EXPECT_EQ(bytes.size(), 16u + 28 + 8 + 28 + 8);
  uint32_t count = 0;
  std::vector<compiled_script_record> back;
  ASSERT_EQ(parse_script_list_file(bytes.data(), bytes.size(), count, back), compiled_ok);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(back[1].source_name, scripts[1].source_name);
  EXPECT_EQ(back[1].entry_value, 6u);

  std::vector<compiled_label_record> labels = {{"B", 0, 1, 2, 3, 4}, {"A", 0, 5, 6, 7, 8}};
  bytes = write_label_file(labels);
  compiled_label_file lf;
  ASSERT_EQ(parse_label_file(bytes.data(), bytes.size(), lf), compiled_ok);
  EXPECT_EQ(bytes.size(), 1036u + 2 * 14);
  // Rewriting the parsed labels must reproduce the bytes written from the given order, B before A.
  EXPECT_EQ(write_label_file(lf.labels), bytes);

  compiled_command_file cf = canonical_command_file();
  bytes = write_command_file(cf);
  compiled_command_file cf2;
  ASSERT_EQ(parse_command_file(bytes.data(), bytes.size(), cf2), compiled_ok);
  EXPECT_EQ(write_command_file(cf2), bytes);
  EXPECT_EQ(cf2.commands.size(), 108u);

  // A code of -1 with empty text must survive the round trip.
  std::vector<compiled_error_text> texts = {{-1, ""}, {104010, "[%s]"}};
  bytes = write_error_text_file(texts);
  std::vector<compiled_error_text> texts2;
  ASSERT_EQ(parse_error_text_file(bytes.data(), bytes.size(), texts2), compiled_ok);
  EXPECT_EQ(write_error_text_file(texts2), bytes);
  EXPECT_EQ(texts2[0].code, -1);
}

TEST(CompiledFormat, CodeFileSectionsAreScrambled) {
  compiled_code_file f;
  f.expression_pool = {'1', '+', '2'};
  f.instructions.push_back({43, 0, {{0, 1, 0, 3, 0}, {1, 1, 1, 3, 0}}, 12});
  auto key = derive_code_file_key();
  auto bytes = write_code_file(f, key);
  // 32 header bytes, one 4-byte instruction head, two 12-byte argument records, the 3-byte
  // expression pool and 4 more bytes.
  ASSERT_EQ(bytes.size(), 32u + 4 + 24 + 3 + 4);
  EXPECT_EQ(get_u32(&bytes[8]), 1u);
  EXPECT_EQ(get_u32(&bytes[12]), 4u);
  EXPECT_EQ(get_u32(&bytes[16]), 24u);
  EXPECT_EQ(bytes[32] ^ key[0], 43);
  EXPECT_EQ(bytes[33] ^ key[1], 2);
  // Byte 48 is 16 bytes into the section that starts at 32, so the cycling key again uses key[0].
  EXPECT_EQ(bytes[36 + 12] ^ key[0], 1);  // second record's parameter_id
  // The script index is zero padded to five digits.
  EXPECT_EQ(code_file_name(7), "kxbin\\kxt00007.kbn");
}

TEST(CompiledFormat, CanonicalTableNamesEveryCommandOnce) {
  const auto& t = canonical_commands();
  ASSERT_EQ(t.size(), 108u);
  std::set<std::string> names;
  for (const auto& c : t) {
    EXPECT_FALSE(c.name.empty());
    names.insert(c.name);
    EXPECT_LE(c.parameters.size(), 100u);  // ids beyond the presence table cannot be given
    for (const auto& p : c.parameters) {
      // Kinds stay within 0 to 2 and range checks within 0 to 28; a parameter of nonzero kind must
      // carry no range check.
      EXPECT_LE(p.kind, 2);
      EXPECT_LE(p.range_check, 28);
      if (p.kind != 0) {
        EXPECT_EQ(p.range_check, 0) << c.name << "." << p.name;
      }
    }
  }
  // A set as large as the table proves no name appears twice.
  EXPECT_EQ(names.size(), 108u);
}

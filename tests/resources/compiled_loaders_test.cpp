/*
 * Tests of the loaders that read the compiled game files from the kxbin folder or from a pack and
 * install them as global tables. Each test builds a file with the matching format writer, places
 * it with put or inside a pack, calls the loader and checks both the installed table and the
 * report codes that a report_probe collects while the loader runs. The fixture's config_result
 * does this for the engine configuration and keeps the codes and texts for later checks. The last
 * test gives each install function every prefix and every single-byte flip of a valid file.
 */
#include "core/sjis.h"
#include "format/canonical_commands.h"
#include "format/hashes.h"
#include "resources_fixture.h"

// Fixture that adds kxbin file writing and a configuration run that records what was reported.
class compiled : public resource_test {
 protected:
  // Writes the bytes under kxbin/ in the game folder, which is where the loaders look for loose
  // compiled files.
  void put(const std::string& name, const std::vector<uint8_t>& bytes) { game.write("kxbin/" + name, bytes); }

  // The probe is made before the load and read after it, so codes and texts hold only what this
  // one run reported; the loader's result is returned unchanged.
  int config_result(const compiled_engine_config& c) {
    put("kxcfg.kbn", write_engine_config_file(c));
    report_probe probe;
    int r = load_engine_config();
    codes = probe.codes();
    texts = probe.texts();
    return r;
  }
  std::vector<int> codes;
  std::vector<std::string> texts;
};

TEST_F(compiled, EngineConfigurationIsReadFieldByField) {
  compiled_engine_config c;
  c.main_width = 800;
  c.main_height = 600;
  c.main_window_kind = 1;
  // All eight image and four sound extension slots are set so that the first and last slots can be
  // checked after loading.
  c.image_order = {3, 1, 2, 4, 9, 9, 9, 9};
  c.sound_order = {2, 1, 7, 7};
  c.frame_thread_mode = 1;
  c.debug_switch = 0x101;  // kept as its low byte
  c.sound_on = 0;
  c.keep_thick_frame = 1;
  c.main_window_style = 2;
  c.dev_loose_first = 1;
  c.release_loose_first = 0;
  c.title = "\x83\x51\x81\x5B\x83\x80";  // Shift-JIS
  ASSERT_EQ(config_result(c), 0);
  EXPECT_EQ(engine_config.main_width, 800u);
  EXPECT_EQ(engine_config.main_height, 600u);
  EXPECT_EQ(engine_config.image_extension_order[0], 3);
  EXPECT_EQ(engine_config.image_extension_order[7], 9);
  EXPECT_EQ(engine_config.sound_extension_order[1], 1);
  EXPECT_EQ(engine_config.frame_thread_mode, 1);
  EXPECT_EQ(engine_config.debug_switch, 1);
  EXPECT_EQ(engine_config.sound_on, 0);
  EXPECT_EQ(engine_config.main_window_style, 2);
  EXPECT_EQ(engine_config.dev_loose_first, 1);
  EXPECT_EQ(engine_config.title, c.title);
  // Neither texture size is set in c, so both are derived from the window: 800 and 600 both come
  // out as 1024, and below 300 gives 512 and 2049 gives 4096.
  EXPECT_EQ(engine_config.texture_work_width, 1024u);
  EXPECT_EQ(engine_config.texture_work_height, 1024u);
}

TEST_F(compiled, WindowSizeTitleAndModeLimits) {
  compiled_engine_config c;
  c.main_width = 0;
  c.main_height = 0;
  // A zero width and height take the desktop size given here, and uses_desktop_size records that
  // this happened.
  engine_config.desktop_width = 1366;
  engine_config.desktop_height = 768;
  ASSERT_EQ(config_result(c), 0);
  EXPECT_EQ(engine_config.uses_desktop_size, 1);
  EXPECT_EQ(engine_config.main_width, 1366u);
  EXPECT_EQ(engine_config.title, " ");  // an empty title shows as one space

  // Widths from 128 to 8192 and heights from 16 to 8192 are accepted; each row sits just inside or
  // just outside one of those bounds.
  struct {
    uint32_t w, h;
    bool ok;
  } sizes[] = {{0, 600, false}, {128, 16, true}, {8192, 8192, true}, {127, 600, false}, {8193, 600, false},
               {640, 15, false}, {640, 8193, false}};
  for (auto s : sizes) {
    // SetUp runs again so each row starts from the fixture's state rather than from the previous
    // row's result, which is why a refused row still finds width 640.
    SetUp();
    c.main_width = s.w;
    c.main_height = s.h;
    EXPECT_EQ(config_result(c) == 0, s.ok) << s.w << "x" << s.h;
    if (!s.ok) {
      EXPECT_EQ(codes, std::vector<int>{901020});
      EXPECT_EQ(engine_config.main_width, 640u);  // left as it was
    }
  }

  SetUp();
  c.main_width = 300;
  // 2049 is one past 2048, so the height is expected to round up to 4096.
  c.main_height = 2049;
  c.title = std::string(128, 'T');
  ASSERT_EQ(config_result(c), 0);
  EXPECT_EQ(engine_config.texture_work_width, 512u);
  EXPECT_EQ(engine_config.texture_work_height, 4096u);
  EXPECT_EQ(engine_config.title.size(), 128u);
  // Texture sizes already set are kept.
  c.main_width = 2000;
  ASSERT_EQ(config_result(c), 0);
  EXPECT_EQ(engine_config.texture_work_width, 512u);

  // A 128-byte title was accepted above; at 129 bytes the configuration is refused with a
  // different code from the size and mode errors.
  c.title = std::string(129, 'T');
  EXPECT_NE(config_result(c), 0);
  EXPECT_EQ(codes, std::vector<int>{901000});
  c.title = "t";
  // Only frame thread modes 0 and 1 pass, so 2 is refused with the same code as a bad size.
  c.frame_thread_mode = 2;
  EXPECT_NE(config_result(c), 0);
  EXPECT_EQ(codes, std::vector<int>{901020});
}

// The configuration is read before the game's error texts: a refused value
// is told by a built-in text that names it, not by the missing-text message.
TEST_F(compiled, RefusedSizeAndModeSayWhatIsWrong) {
  struct row {
    uint32_t w, h, mode;
    const char* text;
  };
  const row rows[] = {
      {100, 10, 0, "ゲーム設定のウィンドウサイズが\n正しくありません。\n\n[100 x 10 (幅 128～8192、高さ 16～8192)]"},
      {640, 8193, 0, "ゲーム設定のウィンドウサイズが\n正しくありません。\n\n[640 x 8193 (幅 128～8192、高さ 16～8192)]"},
      {640, 480, 2, "ゲーム設定のフレームスレッドモードが\n正しくありません。\n\n[2 (0 か 1)]"},
  };
  for (const row& r : rows) {
    compiled_engine_config c;
    c.main_width = r.w, c.main_height = r.h, c.frame_thread_mode = r.mode;
    // Here the refusal code itself is expected as the loader's result, and exactly one text must
    // have been reported.
    EXPECT_EQ(config_result(c), 901020);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(sjis_to_utf8(texts[0]), r.text);
  }
}

// With no file at all the code is 104060. Every shorter prefix, including zero bytes, gives 104010
// instead, so an empty file is treated as truncated and not as missing.
TEST_F(compiled, MissingAndTruncatedFilesAreReported) {
  {
    report_probe probe;
    EXPECT_NE(load_engine_config(), 0);
    EXPECT_EQ(probe.codes(), std::vector<int>{104060});
  }
  std::vector<uint8_t> full = write_engine_config_file(compiled_engine_config{});
  for (size_t cut = 0; cut < full.size(); ++cut) {
    put("kxcfg.kbn", std::vector<uint8_t>(full.begin(), full.begin() + cut));
    report_probe probe;
    EXPECT_NE(load_engine_config(), 0) << cut;
    EXPECT_EQ(probe.codes(), std::vector<int>{104010});
  }
}

// Version 553 is the default the writer uses; 552 is refused with 105000.
TEST_F(compiled, VariableCountFileNeedsVersion553) {
  compiled_variable_counts c;
  c.variable_count = 1234;
  c.system_value_114 = 0xDEADBEEF;
  put("kxt.kbn", write_variable_count_file(c));
  ASSERT_EQ(load_variable_table(), 0);
  EXPECT_EQ(variable_counts.variable_count, 1234u);
  EXPECT_EQ(variable_counts.system_value_114, 0xDEADBEEFu);
  c.version = 552;
  put("kxt.kbn", write_variable_count_file(c));
  report_probe probe;
  EXPECT_NE(load_variable_table(), 0);
  EXPECT_EQ(probe.codes(), std::vector<int>{105000});
}

TEST_F(compiled, ScriptListByNumberWithEmptyNamesForGaps) {
  // Records come in any order and two of them name script 0. The later one, again.txt, ends up in
  // the name list, while entry_values keep the file's record order.
  std::vector<compiled_script_record> s = {{2, "c.txt", 30}, {0, "a.txt", 10}, {0, "again.txt", 11}};
  put("kxt_list.kbn", write_script_list_file(s));
  ASSERT_EQ(load_script_name_list(), 0);
  ASSERT_EQ(script_name_list.script_count, 3u);
  EXPECT_EQ(script_name_list.names[0], "again.txt");
  EXPECT_EQ(script_name_list.names[1], "");  // no record named script 1
  EXPECT_EQ(script_name_list.names[2], "c.txt");
  EXPECT_EQ(script_name_list.entry_values, (std::vector<uint32_t>{30, 10, 11}));

  // With three records, valid numbers are 0 to 2, so number 3 is out of range and the load is
  // refused.
  s[0].script_number = 3;  // equal to the count
  put("kxt_list.kbn", write_script_list_file(s));
  report_probe probe;
  EXPECT_NE(load_script_name_list(), 0);
  EXPECT_EQ(probe.codes(), std::vector<int>{901030});
  EXPECT_EQ(script_name_list.names[2], "c.txt");  // the old list stays
}

TEST_F(compiled, LabelsAreInHashOrderWithBuckets) {
  std::vector<compiled_label_record> labels;
  for (int i = 0; i < 40; ++i) {
    compiled_label_record l;
    l.name = "LABEL_" + std::to_string(i);
    l.position = static_cast<uint32_t>(i * 3);
    l.script_number = static_cast<uint16_t>(i % 5);
    l.block_depth = static_cast<uint8_t>(i % 3);
    l.loop_depth = static_cast<uint8_t>(i % 2);
    labels.push_back(l);
  }
  put("kxl.kbn", write_label_file(labels));
  ASSERT_EQ(load_label_table(), 0);
  ASSERT_EQ(label_table.labels.size(), 40u);
  // The loaded labels must be ordered by hash, with no decrease from one to the next.
  for (size_t i = 1; i < label_table.labels.size(); ++i)
    EXPECT_LE(label_table.labels[i - 1].hash, label_table.labels[i].hash);
  for (const compiled_label_record& l : label_table.labels) {
    EXPECT_EQ(l.hash, name_hash(l.name));
    int i = std::stoi(l.name.substr(6));
    EXPECT_EQ(l.position, static_cast<uint32_t>(i * 3));
    EXPECT_EQ(l.script_number, i % 5);
    // The bucket of the hash's top byte starts at or before the label.
    uint32_t start = label_table.buckets[l.hash >> 24];
    EXPECT_LE(start, static_cast<uint32_t>(&l - label_table.labels.data()));
    // The label just before a bucket's start has a smaller top byte, so each bucket points at the
    // first label that shares its top byte.
    if (start > 0) {
      EXPECT_LT(label_table.labels[start - 1].hash >> 24, l.hash >> 24);
    }
  }
}

TEST_F(compiled, ErrorTextsKeepTheFirst256) {
  std::vector<compiled_error_text> texts;
  // 300 texts are written but only 256 are kept, so the last one kept is index 255, code 100255.
  for (int i = 0; i < 300; ++i) texts.push_back({100000 + i, "text " + std::to_string(i)});
  put("kxe.kbn", write_error_text_file(texts));
  ASSERT_EQ(load_error_texts(), 0);
  ASSERT_EQ(error_table.codes.size(), 256u);
  EXPECT_EQ(error_table.codes[255], 100255);
  EXPECT_EQ(error_table.texts[255], "text 255");
}

TEST_F(compiled, InitialVariableImageIsKeptWhole) {
  std::vector<uint8_t> image = pattern_bytes(777, 4);
  put("kxv.kbn", image);
  ASSERT_EQ(load_variable_image(), 0);
  EXPECT_EQ(initial_variable_image, image);
}

TEST_F(compiled, CompiledFilesComeFromPacksToo) {
  compiled_variable_counts c;
  c.variable_count = 9;
  std::vector<uint8_t> pack;
  // The entry name uses a backslash path and zlib packing, so the loader finds kxt.kbn through the
  // pack with no loose file present.
  ASSERT_TRUE(build_pack({pack_file("kxbin\\kxt.kbn", write_variable_count_file(c), pack_zlib)}, pack));
  game.write("data.kpf", pack);
  ASSERT_EQ(open_pack_archives(), 0);
  ASSERT_EQ(load_variable_table(), 0);
  EXPECT_EQ(variable_counts.variable_count, 9u);
}

TEST_F(compiled, EveryTruncationAndByteFlipIsRefusedWithoutCrashing) {
  std::vector<compiled_label_record> labels = {{"A", 0, 1, 2, 3, 4}, {"SYSTEM_START", 0, 5, 6, 7, 8}};
  struct file_case {
    const char* name;
    std::vector<uint8_t> bytes;
    int (*install)(const uint8_t*, size_t);
  } cases[] = {
      {"kxcfg", write_engine_config_file(compiled_engine_config{}), install_engine_config},
      {"kxt", write_variable_count_file(compiled_variable_counts{}), install_variable_counts},
      {"kxt_list", write_script_list_file({{0, "a.txt", 1}, {1, "b.txt", 2}}), install_script_name_list},
      {"kxl", write_label_file(labels), install_label_table},
      {"kxe", write_error_text_file({{1, "one"}, {2, "two"}}), install_error_texts},
      {"kxc", write_command_file(canonical_command_file()), install_command_file},
  };
  for (const file_case& fc : cases) {
    // The whole file has to install first, so any later failure comes only from the cut or the
    // flip.
    ASSERT_EQ(fc.install(fc.bytes.data(), fc.bytes.size()), 0) << fc.name;
    for (size_t cut = 0; cut < fc.bytes.size(); ++cut) {
      // Copied to a buffer of exactly `cut` bytes so ASan sees any overread.
      std::vector<uint8_t> part(fc.bytes.begin(), fc.bytes.begin() + cut);
      report_probe probe;
      int r = fc.install(part.data(), part.size());
      // Every strict prefix, from zero bytes up to one byte short, must give compiled_truncated.
      EXPECT_EQ(r, compiled_truncated) << fc.name << " cut at " << cut;
    }
    // Each flipped byte may be accepted or refused, so the result is not checked; the install only
    // has to return without crashing or overreading.
    for (size_t at = 0; at < fc.bytes.size(); ++at) {
      std::vector<uint8_t> bad = fc.bytes;
      bad[at] ^= 0xFF;
      report_probe probe;
      fc.install(bad.data(), bad.size());
    }
  }
}

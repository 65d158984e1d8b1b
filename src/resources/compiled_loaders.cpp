/*
 * Loads the compiled game files (engine config, error texts, variable counts, script name list,
 * label table, initial variable image) into global records. Each load_* function finds and reads
 * its file through load_compiled_file, then passes the bytes to the matching install_* function,
 * which parses them and fills the global; install_* can also be called with bytes directly. A
 * parse failure is reported and its code returned, while a failure to find or read a file returns
 * -1. The config, error-text and script-list installers build a whole record and assign it only at
 * the end, so a failure leaves the earlier record in place.
 */
#include "resources/compiled_loaders.h"

#include <algorithm>

#include "core/error_report.h"
#include "core/engine_config.h"
#include "core/sjis.h"
#include "format/hashes.h"
#include "resources/resource_locator.h"

// Filled by the install functions and emptied by reset_compiled_tables; only
// install_variable_counts sets variable_counts.loaded.
variable_count_record variable_counts;
script_name_list_record script_name_list;
label_table_record label_table;
std::vector<uint8_t> initial_variable_image;

namespace {

// Names with backslash separators, passed to locate_resource as they stand and used as the file
// name in truncation reports.
constexpr char config_file[] = "kxbin\\kxcfg.kbn";
constexpr char variable_file[] = "kxbin\\kxt.kbn";
constexpr char script_list_file[] = "kxbin\\kxt_list.kbn";
constexpr char label_file[] = "kxbin\\kxl.kbn";
constexpr char variable_image_file[] = "kxbin\\kxv.kbn";
constexpr char error_text_file[] = "kxbin\\kxe.kbn";

// The smallest of 256, 512, 1024, 2048 not below `size`, else 4096.
uint32_t texture_work_size(uint32_t size) {
  // For example, 800 gives 1024, 256 gives 256, and 3000 or anything above 2048 gives 4096.
  for (uint32_t s : {256u, 512u, 1024u, 2048u})
    if (size <= s) return s;
  return 4096;
}

// A parse failure of a file: truncation names the file (104010), the other
// codes stand alone.
int report_parse_failure(int code, const char* name) {
  // Returns the code so callers can return the result directly.
  if (code == compiled_truncated)
    report_error_fmt(compiled_truncated, 1, name);
  else
    report_error(code, 1);
  return code;
}

}  // namespace

// Also clears error_table, which is declared elsewhere; engine_config is left as it is.
void reset_compiled_tables() {
  variable_counts = variable_count_record{};
  script_name_list = script_name_list_record{};
  label_table = label_table_record{};
  initial_variable_image.clear();
  error_table = error_table_record{};
}

// A zero and a negative result from locate_resource are reported with different codes. A failing
// read returns -1 without a report here. On success the data is moved into out.
int load_compiled_file(std::string_view name, std::vector<uint8_t>& out) {
  resource_locator locator;
  int r = locate_resource(locator, name, false);
  if (r == 0) {
    report_error_fmt(104060, 1, std::string(name));
    return -1;
  }
  if (r < 0) {
    report_error_fmt(901040, 1, std::string(name));
    return -1;
  }
  if (read_located_resource(locator, name) != 0) return -1;
  out = std::move(locator.data);
  return 0;
}

int install_engine_config(const uint8_t* data, size_t size) {
  compiled_engine_config c;
  int r = parse_engine_config_file(data, size, c);
  if (r != compiled_ok) return report_parse_failure(r, config_file);
  // Works on a copy so every early return leaves engine_config unchanged; fields not set below,
  // such as the desktop size, carry over.
  engine_config_record e = engine_config;
  // Only both zero selects the desktop size: on a 1920x1080 desktop, 0x0 gives a 1920x1080 main
  // window. A 0x600 config fails the range check because 0 < 128.
  if (c.main_width == 0 && c.main_height == 0) {
    e.uses_desktop_size = 1;
    e.main_width = e.desktop_width;
    e.main_height = e.desktop_height;
  } else if (c.main_width < 128 || c.main_width > 8192 || c.main_height < 16 || c.main_height > 8192) {
    // Raised before the game's error texts are read: the text is built in.
    static const std::string what = utf8_to_sjis("ウィンドウサイズ");
    static const std::string range = utf8_to_sjis("%d x %d (幅 128～8192、高さ 16～8192)");
    // The two sizes are formatted into the range text, for example "100 x 600", after the name of
    // the setting.
    report_error_fmt(901020, 1, what, format_checked(range, {int64_t{c.main_width}, int64_t{c.main_height}}));
    return 901020;
  } else {
    e.uses_desktop_size = 0;
    e.main_width = c.main_width;
    e.main_height = c.main_height;
  }
  e.main_window_kind = c.main_window_kind;
  std::copy(c.image_order.begin(), c.image_order.end(), e.image_extension_order);
  std::copy(c.sound_order.begin(), c.sound_order.end(), e.sound_extension_order);
  e.frame_thread_mode = static_cast<uint8_t>(c.frame_thread_mode);
  e.debug_switch = static_cast<uint8_t>(c.debug_switch);
  e.sound_on = static_cast<uint8_t>(c.sound_on);
  e.keep_thick_frame = static_cast<uint8_t>(c.keep_thick_frame);
  e.main_window_style = static_cast<uint8_t>(c.main_window_style);
  e.kept_flag = static_cast<uint8_t>(c.kept_flag);
  e.dev_loose_first = static_cast<uint8_t>(c.dev_loose_first);
  e.release_loose_first = static_cast<uint8_t>(c.release_loose_first);
  // Titles up to 128 bytes pass; 129 or more fail. An empty title becomes a single space.
  if (c.title.size() >= 129) {
    report_error(901000, 1);
    return 901000;
  }
  e.title = c.title.empty() ? std::string(" ") : c.title;
  // The CRC covers the raw file bytes, not the parsed fields.
  e.config_crc = compute_crc32(data, size);
  if (c.frame_thread_mode > 1) {
    static const std::string what = utf8_to_sjis("フレームスレッドモード");
    static const std::string range = utf8_to_sjis("%d (0 か 1)");
    report_error_fmt(901020, 1, what, format_checked(range, {int64_t{c.frame_thread_mode}}));
    return 901020;
  }
  // Fills only the texture work sizes that are still zero, so a set size is kept. For example, an
  // 800x600 main window gives 1024 by 1024.
  if (e.texture_work_width == 0) e.texture_work_width = texture_work_size(e.main_width);
  if (e.texture_work_height == 0) e.texture_work_height = texture_work_size(e.main_height);
  engine_config = std::move(e);
  return 0;
}

int load_engine_config() {
  std::vector<uint8_t> bytes;
  if (load_compiled_file(config_file, bytes) != 0) return -1;
  return install_engine_config(bytes.data(), bytes.size());
}

int install_error_texts(const uint8_t* data, size_t size) {
  std::vector<compiled_error_text> texts;
  int r = parse_error_text_file(data, size, texts, 256);
  if (r != compiled_ok) return report_parse_failure(r, error_text_file);
  error_table_record t;
  t.codes.reserve(texts.size());
  t.texts.reserve(texts.size());
  // codes and texts are parallel: the same index pairs a code with its text, and the texts are
  // moved out of the parsed list.
  for (compiled_error_text& e : texts) {
    t.codes.push_back(e.code);
    t.texts.push_back(std::move(e.text));
  }
  error_table = std::move(t);
  return 0;
}

int load_error_texts() {
  std::vector<uint8_t> bytes;
  if (load_compiled_file(error_text_file, bytes) != 0) return -1;
  return install_error_texts(bytes.data(), bytes.size());
}

int install_variable_counts(const uint8_t* data, size_t size) {
  compiled_variable_counts c;
  int r = parse_variable_count_file(data, size, c);
  if (r != compiled_ok) return report_parse_failure(r, variable_file);
  // Fields are written directly after a successful parse; a failed parse leaves the earlier
  // values.
  variable_counts.variable_count = c.variable_count;
  variable_counts.system_value_114 = c.system_value_114;
  variable_counts.loaded = 1;
  return 0;
}

int load_variable_table() {
  std::vector<uint8_t> bytes;
  if (load_compiled_file(variable_file, bytes) != 0) return -1;
  return install_variable_counts(bytes.data(), bytes.size());
}

int install_script_name_list(const uint8_t* data, size_t size) {
  uint32_t count = 0;
  std::vector<compiled_script_record> records;
  int r = parse_script_list_file(data, size, count, records);
  if (r != compiled_ok) return report_parse_failure(r, script_list_file);
  script_name_list_record list;
  list.script_count = count;
  // A script number that no record names (a repeated number leaves one out)
  // keeps an empty name rather than nothing.
  list.names.assign(count, std::string());
  list.entry_values.reserve(records.size());
  for (compiled_script_record& s : records) {
    // Fails on the first record numbered count or above; list is not yet assigned, so
    // script_name_list keeps its earlier value.
    if (s.script_number >= count) {
      report_error_fmt(compiled_script_out_of_range, 1, s.script_number);
      return compiled_script_out_of_range;
    }
    list.names[s.script_number] = std::move(s.source_name);
    list.entry_values.push_back(s.entry_value);
  }
  script_name_list = std::move(list);
  return 0;
}

int load_script_name_list() {
  std::vector<uint8_t> bytes;
  if (load_compiled_file(script_list_file, bytes) != 0) return -1;
  return install_script_name_list(bytes.data(), bytes.size());
}

int install_label_table(const uint8_t* data, size_t size) {
  compiled_label_file f;
  int r = parse_label_file(data, size, f);
  if (r != compiled_ok) return report_parse_failure(r, label_file);
  // The labels are moved in and the buckets copied; a failed parse returns before touching
  // label_table.
  label_table.labels = std::move(f.labels);
  label_table.buckets = f.buckets;
  return 0;
}

int load_label_table() {
  std::vector<uint8_t> bytes;
  if (load_compiled_file(label_file, bytes) != 0) return -1;
  return install_label_table(bytes.data(), bytes.size());
}

int load_variable_image() {
  std::vector<uint8_t> bytes;
  if (load_compiled_file(variable_image_file, bytes) != 0) return -1;
  // Kept as raw bytes with no parsing.
  initial_variable_image = std::move(bytes);
  return 0;
}

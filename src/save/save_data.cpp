/*
 * Moves script values between variables or layers, a staging table, the memory save slots and save
 * files. A save command serialises one value into the shared scratch buffer and compresses it into
 * the staged entry for its VAL_ID; build_memory_save_image can also stage every memory slot as one
 * image. One write call then puts all staged entries into a file container or into a memory slot,
 * and frees them only on success. Loading finds one entry in a container, checks its kind and
 * sizes, and unpacks it into a new buffer. Every field is validated before a variable, layer or
 * slot is changed.
 */
#include "save/save_data.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/error_report.h"
#include "core/object_tree.h"
#include "core/sjis.h"
#include "graphics/picture_buffer.h"
#include "platform/platform.h"
#include "resources/command_table.h"
#include "core/compression_library.h"
#include "format/rirud_codec.h"
#include "script/expression.h"
#include "script/variable_store.h"

// Filled by stage_save_value and build_memory_save_image, and emptied by free_staged_values(-1)
// after a successful write to a file or slot.
staged_values_record staged_values;
// Zero-initialised, so every slot buffer starts null; write_staged_values_to_slot treats null as
// never allocated and hands it to realloc.
memory_save_slots_record memory_save_slots = {};
// Shared by every stage call; reserve_scratch clears it each time, so it holds only the payload
// currently being built.
save_scratch_record save_scratch;


namespace {

// Message texts converted once into the encoding used for display; callers pass arguments in the
// order of each text's placeholders.
struct save_texts {
  std::string out_of_memory = utf8_to_sjis("メモリ不足です.");
  std::string load_out_of_memory = utf8_to_sjis("[Load]メモリ不足エラーです。");
  std::string load_out_of_memory_slot = utf8_to_sjis("[Load]メモリ不足エラーです。VAL_ID=%d :%u, %u");
  std::string bad_dno = utf8_to_sjis("( DNO = %d ) 不正なDNO番号を検出しました。");
  std::string slot_saving = utf8_to_sjis("メモリ %d 番にデータをセーブします。mTotalSize = %d");
  std::string slot_allocating = utf8_to_sjis("メモリ %d 番を新たにメモリ確保します。");
  std::string slot_allocated = utf8_to_sjis("メモリ %d 番を新たにメモリ確保しました。");
  std::string slot_growing = utf8_to_sjis("メモリ %d 番をメモリ再確保します。");
  std::string slot_grown = utf8_to_sjis("メモリ %d 番をメモリ再確保しました。");
  std::string too_large = utf8_to_sjis("ＣＧサイズが大きすぎます。X=%d, Y=%d");
  // Damaged saved data: what is wrong, in which save file (or memory slot).
  std::string damaged = utf8_to_sjis("セーブデータ[%s]が壊れています。\n\nVAL_ID = %d\n%s");
  std::string damaged_type = utf8_to_sjis("保存された値の型 %d は 1～3 のどれでもありません。");
  std::string damaged_dims = utf8_to_sjis("保存された配列の次元数 %d は 0～8 の範囲外です。");
  std::string damaged_size = utf8_to_sjis("保存されたデータの大きさ(%u バイト)が\n値の要素と合いません。");
  std::string memory_slot_name = utf8_to_sjis("メモリ %d 番");
};
// Built on the first call and kept for the rest of the process.
const save_texts& texts() {
  static const save_texts t;
  return t;
}

// `which` tells the failing path apart: 1 for a file load, 2 for a memory-slot load, 4 for
// restoring the memory-slot image.
void uncompress_failed(int which) {
  show_message_box("", "Uncompress Status Error %d.", which);
}

// The little-endian word is reinterpreted as signed, so a stored 0xFFFFFFFF reads as -1 and fails
// the range checks on type and dimension count.
int32_t get_i32(const uint8_t* p) { return static_cast<int32_t>(get_u32le(p)); }
int64_t get_i64(const uint8_t* p) { return static_cast<int64_t>(get_u64(p)); }
void append_i64(std::vector<uint8_t>& out, uint64_t v) { put_u64(out, v); }

// The scratch buffer sized for `needed` bytes: variables grow it to twice the
// need, pictures to exactly their size. False when memory runs out.
bool reserve_scratch(uint64_t needed, bool exact) {
  std::vector<uint8_t>& b = save_scratch.bytes;
  b.clear();
  // Keeps `want * 2` below SIZE_MAX on the non-exact path.
  if (needed > SIZE_MAX / 2) return false;
  try {
    size_t want = static_cast<size_t>(needed);
    // Clearing keeps capacity, so the buffer only grows. For example, a 3 MiB variable need on a 1
    // MiB buffer skips this line and reserves 6 MiB on the next one.
    if (b.capacity() < save_scratch_initial) b.reserve(std::max<size_t>(save_scratch_initial, want));
    if (b.capacity() < want) b.reserve(exact ? want : want * 2);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Packs `payload` into a staged entry of `kind`. False (nothing changed) when
// the library is missing, the sizes pass 4 GiB or memory runs out.
bool pack_staged_entry(uint8_t kind, const uint8_t* payload, uint64_t payload_size, std::vector<uint8_t>& out) {
  const compression_library_record& lib = compression_library;
  // The unpacked size must fit the 32-bit head field and stay under the container limit.
  if (!lib.compressed_length || !lib.compress || payload_size >= save_container_limit) return false;
  const uint32_t unpacked = static_cast<uint32_t>(payload_size);
  // The library's upper bound on the packed length for this input; the entry is sized to it before
  // compressing.
  const uint32_t capacity = lib.compressed_length(unpacked);
  // The head plus the worst-case packed bytes must also stay under the container limit.
  if (staged_head_size + static_cast<uint64_t>(capacity) + 4 >= save_container_limit) return false;
  std::vector<uint8_t> entry;
  try {
    // Built in a local vector so that `out` stays untouched on every failure path; resize
    // zero-fills bytes 2 and 3 of the head.
    entry.resize(staged_head_size + static_cast<size_t>(capacity));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // In: the room available after the head. Out: the length the library actually produced.
  uint32_t packed = capacity;
  lib.compress(payload, unpacked, entry.data() + staged_head_size, &packed);
  if (packed > capacity) return false;  // a library that overran its own bound
  entry[0] = kind;
  entry[1] = 1;
  put_u32le(entry.data() + 4, packed);
  put_u32le(entry.data() + 8, unpacked);
  // Trims the entry to the head plus the real packed length.
  entry.resize(staged_head_size + packed);
  // The caller's old entry moves into `entry` and is released when this function returns.
  out.swap(entry);
  return true;
}

// An unpacked payload. Not zero-filled: a hostile unpacked size then costs
// address space only, and unpacking must fill every byte to succeed.
struct unpacked_bytes {
  std::unique_ptr<uint8_t[]> bytes;
  size_t length = 0;
  const uint8_t* data() const { return bytes.get(); }
  size_t size() const { return length; }
};

// Unpacks into `out`, which must come to exactly `unpacked_size` bytes.
// 0, 1 when memory runs out, 2 when unpacking fails.
int unpack_into(const uint8_t* packed, uint32_t packed_size, uint8_t* out, uint32_t unpacked_size) {
  // A missing library counts as a failed unpack (2), not as a memory shortage.
  if (!compression_library.uncompress) return 2;
  uint32_t length = unpacked_size;
  if (compression_library.uncompress(packed, packed_size, out, &length) != 0) return 2;
  // A payload that unpacks to another size than the one stored is damaged.
  return length == unpacked_size ? 0 : 2;
}
int unpack_payload(const uint8_t* packed, uint32_t packed_size, uint32_t unpacked_size, unpacked_bytes& out) {
  // A size the packed bytes cannot produce is damage, found before the
  // buffer is made: a small file must not reserve gigabytes.
  if (unpacked_size > rirud_max_unpacked_length(packed_size)) return 2;
  // A zero size still allocates one byte, so a null result can only mean that memory ran out.
  out.bytes.reset(new (std::nothrow) uint8_t[unpacked_size ? unpacked_size : 1]);
  if (!out.bytes) return 1;
  // Set before unpacking; on failure the caller discards the whole payload.
  out.length = unpacked_size;
  return unpack_into(packed, packed_size, out.bytes.get(), unpacked_size);
}

// ---------------------------------------------------------------- variables

const variable_record* declared(uint32_t id) {
  // A variable that cannot be found, or whose type is none, counts as undeclared; callers turn
  // this into 108010 or a size of 0.
  const variable_record* v = find_variable(id);
  return v && v->type != variable_type_none ? v : nullptr;
}

// Numbers take 8 bytes. A text takes a 4-byte length plus its bytes without a terminator, so "abc"
// takes 7, and a null text counts as empty.
uint64_t element_data_size(const variable_record& v, uint32_t id, int64_t element) {
  if (v.type != variable_type_text) return 8;
  const char* text = get_string_element(id, element);
  return 4 + (text ? std::strlen(text) : 0);
}

// Writes exactly element_data_size bytes per element, so the data size recorded beforehand
// matches. A real number is stored as its raw bit pattern.
void append_element(std::vector<uint8_t>& out, const variable_record& v, uint32_t id, int64_t element) {
  if (v.type == variable_type_int) {
    append_i64(out, static_cast<uint64_t>(get_int_element(id, element)));
  } else if (v.type == variable_type_real) {
    double d = get_real_element(id, element);
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    append_i64(out, bits);
  } else {
    const char* text = get_string_element(id, element);
    const size_t n = text ? std::strlen(text) : 0;
    append_u32le(out, static_cast<uint32_t>(n));
    out.insert(out.end(), text, text + n);
  }
}

// Builds a variable payload into the scratch buffer. 0, or the error to report.
int build_variable_payload(uint32_t id, int64_t element, bool whole) {
  const variable_record* v = declared(id);
  if (!v) return 108010;
  // The element index is checked only for a single-element save.
  if (!whole && (element < 0 || static_cast<uint64_t>(element) >= v->element_count)) return 107010;
  const uint64_t first = whole ? 0 : static_cast<uint64_t>(element);
  const uint64_t count = whole ? v->element_count : 1;
  uint64_t data = 0;
  // The sizes are summed first, so the limit is checked and the buffer reserved before anything is
  // written.
  for (uint64_t i = 0; i < count; ++i) data += element_data_size(*v, id, static_cast<int64_t>(first + i));
  // Such data could never be loaded again.
  if (data > variable_data_size_limit) return 108070;
  // A single element is saved with no dimensions.
  const uint32_t dims = whole ? v->dimension_count : 0;
  // -1 means memory ran out; stage_save_value shows the out-of-memory message for it.
  if (!reserve_scratch(12 + 4ull * dims + data, false)) return -1;
  std::vector<uint8_t>& out = save_scratch.bytes;
  append_u32le(out, v->type);
  append_u32le(out, dims);
  for (uint32_t d = 0; d < dims; ++d) append_u32le(out, v->dimensions[d]);
  append_u32le(out, static_cast<uint32_t>(data));
  for (uint64_t i = 0; i < count; ++i) append_element(out, *v, id, static_cast<int64_t>(first + i));
  return 0;
}

// ---------------------------------------------------------------- loading into variables

const char* declaring_command_name(uint8_t type) {
  // The type-mismatch message names the command tied to the target's type: int and real each pick
  // their own number, and every other type picks the third.
  const int number = type == variable_type_int ? 40 : type == variable_type_real ? 24 : 79;
  return command_name(number).c_str();
}

// Reports damaged saved data under `code` with a text that says what is wrong
// (`detail`, already formatted) and names the save file or memory slot.
int report_damaged(int code, const save_load_request& r, const std::string& detail) {
  // A file load names the file's path; a slot load names the slot number through the slot text.
  const std::string where = r.from_file ? r.source_name : format_checked(texts().memory_slot_name, {r.slot});
  // Always returns -1, so callers can write `return report_damaged(...)`.
  report_error_at_line_with_text(code, 1, format_checked(texts().damaged, {where, int64_t{r.val_id}, detail}));
  return -1;
}

// Checks a variable payload against the target and, only when every check
// passed, stores it. 0, -1 after a report, or the error code to report.
int store_variable_payload(const unpacked_bytes& p, const save_load_request& r) {
  const uint64_t n = p.size();
  const variable_record* v = declared(r.variable_id);
  if (!v) return 108010;
  // The stored type must lie in 1..3 (otherwise the data is damaged) and must also equal the
  // target's type.
  const int32_t type = get_i32(p.data());
  if (type < 1 || type > 3) return report_damaged(900000, r, format_checked(texts().damaged_type, {int64_t{type}}));
  if (type != v->type) {
    // The message is reported here, so -1 is returned rather than a code for the caller to report.
    report_error_at_line_fmt(102120, 1, r.command_name, declaring_command_name(v->type));
    return -1;
  }
  const int32_t dims = get_i32(p.data() + 4);
  if (dims < 0 || dims > 8) return report_damaged(900000, r, format_checked(texts().damaged_dims, {int64_t{dims}}));
  // Data that does not fit the elements it claims: 108070, the code of
  // oversized data, with a text of its own.
  const auto bad_size = [&](uint64_t size) {
    return report_damaged(108070, r, format_checked(texts().damaged_size, {static_cast<int64_t>(size)}));
  };
  // The offset where the elements start: type, count, the dimensions, then the size field. With 2
  // dimensions, the data starts at 20 and the size field sits at 16.
  const uint64_t data_at = 12 + 4ull * static_cast<uint32_t>(dims);
  // The payload is too short to hold its own dimension list.
  if (data_at > n) return bad_size(n);
  const int32_t data_size = get_i32(p.data() + data_at - 4);
  // A negative or oversized data size gets the plain 108070 report, without the damaged-data text.
  if (data_size < 0 || static_cast<uint32_t>(data_size) > variable_data_size_limit) return 108070;
  // The defaults (one element at index 0) serve the bare-name branch below.
  uint64_t first = 0, count = 1;
  // A single element saved with no dimensions, loaded by a bare array name, goes into element 0.
  if (r.whole && r.bare_name && dims == 0 && v->dimension_count != 0) {
    // Earlier saves of an array by its name alone hold its first element.
    if (v->element_count == 0) return 107010;
  } else if (r.whole) {
    // A whole load needs the same dimension count (108080) and the same extent in each dimension
    // (108090).
    if (static_cast<uint32_t>(dims) != v->dimension_count) return 108080;
    for (int32_t d = 0; d < dims; ++d)
      if (get_u32le(p.data() + 8 + 4 * d) != v->dimensions[d]) return 108090;
    count = v->element_count;
  } else {
    // A variable of one element saved by its name (a plain `int n`) still
    // loads into an element, as it did when a name alone saved one element.
    for (int32_t d = 0; d < dims; ++d)
      if (get_u32le(p.data() + 8 + 4 * d) != 1) return 108080;
    // Any saved extents were all 1; the target index must lie inside the variable.
    if (r.element < 0 || static_cast<uint64_t>(r.element) >= v->element_count) return 107010;
    first = static_cast<uint64_t>(r.element);
  }
  // The data must be exactly the elements it claims to hold.
  if (data_at + static_cast<uint64_t>(data_size) != n) return bad_size(static_cast<uint64_t>(data_size));
  const uint8_t* data = p.data() + data_at;
  if (type != variable_type_text) {
    // Numbers need exactly 8 bytes per element; 6 elements need 48.
    if (static_cast<uint64_t>(data_size) != 8 * count) return bad_size(static_cast<uint64_t>(data_size));
    for (uint64_t i = 0; i < count; ++i) {
      const int64_t value = get_i64(data + 8 * i);
      const int64_t at = static_cast<int64_t>(first + i);
      if (type == variable_type_int) {
        set_numeric_element(r.variable_id, at, value);
      } else {
        double d;
        // Turns the stored bit pattern back into a double.
        std::memcpy(&d, &value, 8);
        set_real_element(r.variable_id, at, d);
      }
    }
    return 0;
  }
  // Texts: walk them all first, so nothing is stored from a bad payload.
  std::vector<std::pair<uint64_t, uint32_t>> texts;
  texts.reserve(static_cast<size_t>(count));
  uint64_t pos = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // Each text needs its 4-byte length prefix in the remaining bytes.
    if (static_cast<uint64_t>(data_size) - pos < 4) return bad_size(static_cast<uint64_t>(data_size));
    const uint32_t length = get_u32le(data + pos);
    pos += 4;
    // Subtracting keeps the check free of overflow because pos never passes data_size. For
    // example, data_size 10, pos 4 and length 7 fails, since 7 > 6.
    if (length >= string_slot_size || length > static_cast<uint64_t>(data_size) - pos)
      return bad_size(static_cast<uint64_t>(data_size));
    texts.emplace_back(pos, length);
    pos += length;
  }
  // Bytes left over after the last text make the payload damaged.
  if (pos != static_cast<uint64_t>(data_size)) return bad_size(static_cast<uint64_t>(data_size));
  // Texts are stored only after every one of them has passed.
  for (uint64_t i = 0; i < count; ++i)
    set_string_element_n(r.variable_id, static_cast<int64_t>(first + i),
                         reinterpret_cast<const char*>(data + texts[i].first), texts[i].second);
  return 0;
}

// ---------------------------------------------------------------- loading into layers

// 0 or -1 as the command returns; 1 when the payload is not a picture (108110).
int store_layer_payload(const unpacked_bytes& p, const save_load_request& r) {
  const uint8_t* b = p.data();
  // The first field must equal the record image's size, and the payload must hold at least the
  // full head.
  if (p.size() < layer_payload_head_size || get_i32(b) != static_cast<int32_t>(layer_record_image_size)) return 1;
  const int32_t pixel_bytes = get_i32(b + 4);
  // Width and height are read from inside the saved record image, which starts at offset 8.
  const int32_t width = get_i32(b + 8 + 136);
  const int32_t height = get_i32(b + 8 + 140);
  // A picture that is too wide shows a message and reports 100010, yet returns 0 as the command's
  // result.
  if (width > max_picture_width) {
    show_message_box("", texts().too_large, width, height);
    report_error(100010, 1);
    return 0;
  }
  if (width <= 0 || height <= 0) return 1;
  const uint64_t row_bytes = static_cast<uint64_t>(width) * 4;
  // The pixel bytes must equal width*4*height, and the head plus pixels must fill the payload
  // exactly. For example, 10x5 needs 200 pixel bytes.
  if (row_bytes * static_cast<uint64_t>(height) != static_cast<uint64_t>(static_cast<uint32_t>(pixel_bytes)) ||
      pixel_bytes < 0 || layer_payload_head_size + static_cast<uint64_t>(pixel_bytes) != p.size())
    return 1;
  // Without the install hook, the layer path is reported as naming no layer.
  if (!save_layer_hooks.install_picture) {
    report_error_at_line_fmt(101250, 1, r.command_name, r.layer_path);
    return -1;
  }
  uint8_t* block = alloc_picture_block(nullptr, width, height, std::string());
  if (!block) return -1;
  std::memcpy(block, b + layer_payload_head_size, static_cast<size_t>(pixel_bytes));
  // Zeroes the extra row plus 4 bytes after the pixels, which completes the block size the install
  // hook expects.
  std::memset(block + pixel_bytes, 0, static_cast<size_t>(row_bytes + 4));
  // On failure the block is still the caller's, so it is freed here.
  if (save_layer_hooks.install_picture(r.layer, r.layer_path, width, height, block) != 0) {
    std::free(block);
    return -1;
  }
  if (save_layer_hooks.stamp_load_time) save_layer_hooks.stamp_load_time();
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- staging

void free_staged_values(int index) {
  // Swapping with an empty vector releases the capacity, which clear would keep.
  if (index == -1) {
    for (std::vector<uint8_t>& e : staged_values.entry) std::vector<uint8_t>().swap(e);
    return;
  }
  // Any other out-of-range index is ignored.
  if (index >= 0 && index < static_cast<int>(save_value_count)) std::vector<uint8_t>().swap(staged_values.entry[index]);
}

uint64_t variable_save_size(uint32_t variable_id, bool is_layer, int64_t element, bool whole, int32_t width,
                            int32_t height) {
  if (is_layer) {
    if (width <= 0 || height <= 0) return 0;
    // Pixel bytes plus a fixed head; for example, 100x50 gives 20000 + 1660 = 21660.
    return static_cast<uint64_t>(width) * 4 * static_cast<uint64_t>(height) + 1660;
  }
  const variable_record* v = declared(variable_id);
  if (!v) return 0;
  if (whole) {
    uint64_t data = 0;
    for (uint64_t i = 0; i < v->element_count; ++i)
      data += element_data_size(*v, variable_id, static_cast<int64_t>(i));
    // For example, a whole 2x3 int array gives 8 + 24 + 48 = 80, which is its 68-byte payload plus
    // 12.
    return 4ull * v->dimension_count + 24 + data;
  }
  if (element < 0 || static_cast<uint64_t>(element) >= v->element_count) return 0;
  return element_data_size(*v, variable_id, element) + 24;
}

int stage_save_value(uint32_t val_id, const save_value_source& source, const std::string& command_name,
                     const std::string& val_id_name) {
  // The last VAL_ID is kept for the memory-slot image; an id out of range fails without a report.
  if (val_id < 1 || val_id >= memory_slot_image_id) return -1;
  // Each VAL_ID can be staged only once before a write frees the entries; a second attempt reports
  // 102170.
  if (!staged_values.entry[val_id - 1].empty()) {
    report_error_at_line_fmt(102170, 1, command_name, val_id_name, val_id);
    return -1;
  }
  uint8_t kind = save_kind_variable;
  if (source.layer) {
    kind = save_kind_layer;
    // Zero-filled before the hook fills it.
    uint8_t image[layer_record_image_size] = {};
    int32_t width = 0, height = 0;
    const uint8_t* pixels = nullptr;
    if (!save_layer_hooks.picture_of ||
        save_layer_hooks.picture_of(source.layer, image, &width, &height, &pixels) != 0 || width <= 0 ||
        height <= 0 || !pixels) {
      report_error_at_line_fmt(101250, 1, command_name, source.layer->name);
      return -1;
    }
    const uint64_t pixel_bytes = static_cast<uint64_t>(width) * 4 * static_cast<uint64_t>(height);
    // The pixel byte count must fit the signed field that store_layer_payload reads back. The
    // picture gets an exact reservation.
    if (pixel_bytes > INT32_MAX || !reserve_scratch(layer_payload_head_size + pixel_bytes, true)) {
      show_message_box("", texts().out_of_memory);
      return -1;
    }
    std::vector<uint8_t>& out = save_scratch.bytes;
    // Head: record image size, pixel byte count, then the record image and the pixels, as
    // store_layer_payload checks them.
    append_u32le(out, layer_record_image_size);
    append_u32le(out, static_cast<uint32_t>(pixel_bytes));
    out.insert(out.end(), image, image + layer_record_image_size);
    out.insert(out.end(), pixels, pixels + pixel_bytes);
  } else {
    // Positive codes are reported errors; negative codes mean memory ran out.
    int code = build_variable_payload(source.variable_id, source.element, source.whole);
    if (code > 0) {
      report_error_at_line(code, 1);
      return -1;
    }
    if (code < 0) {
      show_message_box("", texts().out_of_memory);
      return -1;
    }
  }
  // On failure the entry is left as it was, so nothing is staged.
  if (!pack_staged_entry(kind, save_scratch.bytes.data(), save_scratch.bytes.size(),
                         staged_values.entry[val_id - 1])) {
    show_message_box("", texts().out_of_memory);
    return -1;
  }
  return 0;
}

// ---------------------------------------------------------------- memory-slot image

int build_memory_save_image() {
  const compression_library_record& lib = compression_library;
  if (!lib.compressed_length || !lib.compress) {
    show_message_box("", texts().out_of_memory);
    return -1;
  }
  // `reserve` is the worst-case packed image size; `slot_total` counts each slot's 8-byte record
  // head plus its unpacked bytes.
  uint64_t reserve = staged_head_size, slot_total = 0;
  for (uint32_t s = 0; s < memory_slot_count; ++s) {
    reserve += 8 + static_cast<uint64_t>(lib.compressed_length(memory_save_slots.length[s]));
    slot_total += 8 + static_cast<uint64_t>(memory_save_slots.length[s]);
  }
  if (reserve + 4 >= save_container_limit || slot_total >= save_container_limit) {
    show_message_box("", texts().out_of_memory);
    return -1;
  }
  std::vector<uint8_t> image;
  try {
    image.resize(static_cast<size_t>(reserve));
  } catch (const std::bad_alloc&) {
    show_message_box("", texts().out_of_memory);
    return -1;
  }
  // Each record: unpacked length, packed length, then the packed bytes.
  uint64_t pos = staged_head_size;
  for (uint32_t s = 0; s < memory_slot_count; ++s) {
    const uint32_t length = memory_save_slots.length[s];
    uint32_t packed = lib.compressed_length(length);
    put_u32le(image.data() + pos, length);
    // An empty slot compresses nothing. Its record holds the library's bound for 0 as the packed
    // length, but only 8 bytes are used.
    if (length) {
      const uint32_t capacity = packed;
      lib.compress(memory_save_slots.buffer[s], length, image.data() + pos + 8, &packed);
      if (packed > capacity) {
        show_message_box("", texts().out_of_memory);
        return -1;
      }
    }
    put_u32le(image.data() + pos + 4, packed);
    pos += 8 + (length ? packed : 0);
  }
  // The same head as pack_staged_entry: kind, 1, total packed length, total unpacked length.
  image[0] = save_kind_variable;
  image[1] = 1;
  put_u32le(image.data() + 4, static_cast<uint32_t>(pos - staged_head_size));
  put_u32le(image.data() + 8, static_cast<uint32_t>(slot_total));
  image.resize(static_cast<size_t>(pos));
  // Replaces whatever was staged at the last index; the old contents are released with `image`.
  staged_values.entry[memory_slot_image_id - 1].swap(image);
  return 0;
}

int load_memory_slot_bundle(const save_entry_view& entry) {
  std::vector<memory_slot_record_view> records;
  // The image must pass the size check for its form and parse into per-slot record views; any
  // failure shows status 4.
  if (!unpacked_size_fits(save_payload_form::slot_image, entry.unpacked_size) ||
      parse_memory_slot_image(entry.packed, entry.packed_size, entry.unpacked_size, records) != save_found) {
    uncompress_failed(4);
    return -1;
  }
  // Every slot is unpacked into a new buffer before any slot changes.
  std::vector<uint8_t*> fresh(memory_slot_count, nullptr);
  // Frees every buffer unpacked so far; slots never reached are still null.
  auto drop = [&fresh] {
    for (uint8_t* f : fresh) std::free(f);
  };
  for (uint32_t s = 0; s < memory_slot_count; ++s) {
    const memory_slot_record_view& r = records[s];
    if (!r.length) continue;
    // A length the packed bytes could not produce is rejected before malloc.
    if (r.length > rirud_max_unpacked_length(r.packed_length)) {
      drop();
      uncompress_failed(4);
      return -1;
    }
    fresh[s] = static_cast<uint8_t*>(std::malloc(r.length));
    if (!fresh[s]) {
      drop();
      show_message_box("", texts().load_out_of_memory);
      return -1;
    }
    // Each slot must unpack to exactly its recorded length.
    if (unpack_into(r.packed, r.packed_length, fresh[s], r.length) != 0) {
      drop();
      uncompress_failed(4);
      return -1;
    }
  }
  // Commit step: every slot gets its cursor reset to 0 and its new length, including empty ones.
  for (uint32_t s = 0; s < memory_slot_count; ++s) {
    const uint32_t length = records[s].length;
    memory_save_slots.cursor[s] = 0;
    memory_save_slots.length[s] = length;
    if (!length) continue;  // an empty slot keeps its buffer
    // The old buffer is freed and replaced, and the capacity becomes exactly the unpacked length.
    std::free(memory_save_slots.buffer[s]);
    memory_save_slots.buffer[s] = fresh[s];
    memory_save_slots.capacity[s] = length;
  }
  return 0;
}

// ---------------------------------------------------------------- writing

namespace {

// Views into the staged entries without copying; they stay valid only while staged_values is not
// changed.
void staged_spans(staged_span* spans) {
  for (uint32_t i = 0; i < save_value_count; ++i) {
    spans[i].data = staged_values.entry[i].data();
    spans[i].length = static_cast<uint32_t>(staged_values.entry[i].size());
  }
}

// The C runtime's text of an error number; numbers past 36 repeat the last
// text shown.
std::string errno_text(int number) {
  // Shared by all calls, so it holds the last in-range text looked up.
  static std::string previous;
  if (number >= 0 && number <= 36 && static_cast<size_t>(number) < command_table.errno_texts.size())
    previous = command_table.errno_texts[static_cast<size_t>(number)];
  return previous;
}

}  // namespace

int write_staged_values_to_file(const std::string& game_path, const std::string& command_name) {
  // With no platform installed the files pointer is null, and the write fails with EIO.
  HostFiles* files = platform_installed() ? platform().files : nullptr;
  staged_span spans[save_value_count];
  staged_spans(spans);
  std::vector<uint8_t> bytes;
  // Reports 102140 with the path, the error number and its text.
  auto fail_write = [&](int number) {
    report_error_at_line_fmt(102140, 1, command_name, game_path, number, errno_text(number));
    return -1;
  };
  if (!files) return fail_write(EIO);
  uint64_t existing_size = 0;
  // An existing file is read, and the staged spans are merged into its container; each failing
  // status maps to its own report.
  if (files->kind(game_path, &existing_size) == host_entry_kind::file) {
    std::vector<uint8_t> old;
    if (!files->read_file(game_path, old)) return fail_write(errno ? errno : EIO);
    uint32_t bad = 0;
    int mode = 0;
    // `bad` receives the damaged entry number that the DNO message shows.
    int status = update_save_container(old.data(), old.size(), spans, bytes, &mode, &bad);
    if (status == save_bad_magic) {
      report_error_at_line(108030, 1);
      return -1;
    }
    if (status == save_bad_version) {
      report_error_at_line(108040, 1);
      return -1;
    }
    if (status == save_damaged) {
      show_message_box("", texts().bad_dno, bad);
      return -1;
    }
    if (status != save_found) {
      show_message_box("", texts().out_of_memory);
      return -1;
    }
  } else {
    // Without an existing file, a new container is built from all staged spans.
    if (write_new_save_container(spans, save_value_count, bytes) != save_found) {
      show_message_box("", texts().out_of_memory);
      return -1;
    }
    // Makes the save folder when it is missing; a failure shows at the write.
    const size_t cut = game_path.find_last_of("\\/");
    const std::string folder = cut == std::string::npos ? std::string() : game_path.substr(0, cut + 1);
    if (!folder.empty()) files->make_folder(folder);
  }
  // Cleared so that a stale errno is not reported; EIO is used when the failing replace sets none.
  errno = 0;
  if (!files->replace_file(game_path, bytes.data(), bytes.size())) return fail_write(errno ? errno : EIO);
  // Staged values are freed only after the file has been replaced.
  free_staged_values(-1);
  return 0;
}

int write_staged_values_to_slot(int slot) {
  if (slot < 0 || slot >= static_cast<int>(memory_slot_count)) return -1;
  staged_span spans[save_value_count];
  staged_spans(spans);
  std::vector<uint8_t> bytes;
  // The last staged index, the memory-slot image, is left out, so a slot never holds that image.
  if (write_new_save_container(spans, save_value_count - 1, bytes) != save_found) {
    show_message_box("", texts().out_of_memory);
    return -1;
  }
  // The buffer is at least memory_slot_min_capacity bytes, even for a small container.
  const uint32_t total = static_cast<uint32_t>(std::max<size_t>(bytes.size(), memory_slot_min_capacity));
  // Slots from 495 up show step-by-step messages.
  const bool announce = slot >= 495;
  if (announce) show_message_box("", texts().slot_saving, slot, total);
  uint8_t*& buffer = memory_save_slots.buffer[slot];
  // realloc of a null buffer allocates; when it fails, the old buffer and the slot stay unchanged.
  if (!buffer || memory_save_slots.capacity[slot] < total) {
    const bool fresh = !buffer;
    if (announce) show_message_box("", fresh ? texts().slot_allocating : texts().slot_growing, slot);
    void* grown = std::realloc(buffer, total);
    if (!grown) {
      show_message_box("", texts().out_of_memory);
      return -1;
    }
    buffer = static_cast<uint8_t*>(grown);
    memory_save_slots.capacity[slot] = total;
    if (announce) show_message_box("", fresh ? texts().slot_allocated : texts().slot_grown, slot);
  }
  if (announce) show_message_box("", "MEMNO = %d\r\nmTotalSize = %d", slot, total);
  // Copies only the container; `length` records its size, which may be less than the capacity.
  std::memcpy(buffer, bytes.data(), bytes.size());
  memory_save_slots.length[slot] = static_cast<uint32_t>(bytes.size());
  memory_save_slots.cursor[slot] = 0;
  free_staged_values(-1);
  return 0;
}

// ---------------------------------------------------------------- loading

int load_saved_value(const uint8_t* container, uint64_t size, const save_load_request& r) {
  // The status passed to uncompress_failed: 1 for a file, 2 for a slot.
  const int damaged_error = r.from_file ? 1 : 2;
  save_entry_view e;
  int status = find_save_entry(container, size, r.val_id, e);
  if (status == save_bad_magic) {
    report_error_at_line(108030, 1);
    return -1;
  }
  if (status == save_bad_version) {
    report_error_at_line(108040, 1);
    return -1;
  }
  // An absent value is reported with 102110, yet the command still returns 0.
  if (status == save_absent) {
    report_error_at_line_fmt(102110, 1, r.command_name, r.val_id_name);
    return 0;
  }
  if (status != save_found) {
    uncompress_failed(damaged_error);
    return -1;
  }
  // Only a file load restores the memory slots from the image id.
  if (r.from_file && r.val_id == memory_slot_image_id) return load_memory_slot_bundle(e);

  // The kind decides before anything is unpacked.
  if (r.layer) {
    // A layer target needs a layer entry (108100); a variable target rejects one (108050).
    if (e.kind != save_kind_layer) {
      report_error_at_line(108100, 1);
      return -1;
    }
  } else if (e.kind == save_kind_layer) {
    report_error_at_line(108050, 1);
    return -1;
  }
  const save_payload_form form = r.layer ? save_payload_form::layer : save_payload_form::variable;
  // The unpacked size must suit the target's form before any buffer is made.
  if (!unpacked_size_fits(form, e.unpacked_size)) {
    uncompress_failed(damaged_error);
    return -1;
  }
  unpacked_bytes payload;
  int unpacked = unpack_payload(e.packed, e.packed_size, e.unpacked_size, payload);
  // Out of memory; a slot load also shows the VAL_ID and both sizes.
  if (unpacked == 1) {
    if (r.from_file) show_message_box("", texts().load_out_of_memory);
    else show_message_box("", texts().load_out_of_memory_slot, r.val_id, e.packed_size, e.unpacked_size);
    return -1;
  }
  if (unpacked != 0) {
    uncompress_failed(damaged_error);
    return -1;
  }
  if (r.layer) {
    // A result of 1 means the payload is not a picture and is reported as 108110.
    int result = store_layer_payload(payload, r);
    if (result == 1) {
      report_error_at_line(108110, 1);
      return -1;
    }
    return result;
  }
  // Positive codes are reported here; -1 has already been reported and is passed through.
  int code = store_variable_payload(payload, r);
  if (code > 0) {
    report_error_at_line(code, 1);
    return -1;
  }
  return code;
}

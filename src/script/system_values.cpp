/*
 * Answers script reads of system variables by id. A table of id ranges, each giving the kind and
 * one reader, is built on first use and then indexed into a per-id pointer array. The
 * system_*_value entry points look the id up there and call its reader. Readers draw on
 * engine_facts hooks and fields filled by other subsystems, on the platform clock, on
 * engine_config or on kept_system_values, and a hook left null reads as 0 or leaves the text
 * empty. Writes go through set_kept_system_value for the kept ids and set_system_value for
 * key-state slots.
 */
#include "script/system_values.h"

#include "core/error_report.h"
#include "core/play_time.h"
#include "format/variable_image.h"
#include "platform/platform.h"
#include "core/engine_config.h"
#include "script/variable_store.h"

// Filled in by each subsystem as it starts; every reader below tests a hook for null before
// calling it.
engine_facts_record engine_facts;
kept_system_values_record kept_system_values;

namespace {

// Null before the platform is installed, so the clock-based readers return 0 until then.
Clock* clock_service() { return platform_installed() ? platform().clock : nullptr; }

// Elements 8..15 are slots the script keeps in kept_system_values and are read even without a
// clock. Elements 0..7 come from one local_now() call, with 7 reaching milliseconds through the
// default branch. Anything else, or no clock, gives 0.
int64_t local_time_element(int64_t element) {
  if (element >= 8 && element < 16) return kept_system_values.time_extra[element - 8];
  Clock* c = clock_service();
  if (!c || element < 0 || element >= 8) return 0;
  const local_time t = c->local_now();
  switch (element) {
    case 0: return t.year;
    case 1: return t.month;
    case 2: return t.day;
    case 3: return t.day_of_week;
    case 4: return t.hour;
    case 5: return t.minute;
    case 6: return t.second;
    default: return t.milliseconds;
  }
}

// Counters are 1-based here and 0-based for play_time_value: read_clock element 3 asks for counter
// 2, and id 101 asks for counter 0.
int64_t play_time(int counter) {
  Clock* c = clock_service();
  return c ? play_time_value(counter - 1, c->tick_ms()) : 0;
}

// Maps each kept id to its storage: 107..110 index the four-slot array, so 109 is slot 2. Every
// other id gives null, which makes writes fail and reads return 0.
int64_t* kept_slot(uint32_t id) {
  if (id >= 107 && id <= 110) return &kept_system_values.input_107_110[id - 107];
  if (id == 122) return &kept_system_values.input_122;
  if (id == 135) return &kept_system_values.input_135;
  if (id == 136) return &kept_system_values.input_136;
  return nullptr;
}

}  // namespace

// Leaves everything untouched and returns false for an id without a kept slot.
bool set_kept_system_value(uint32_t id, int64_t value) {
  int64_t* slot = kept_slot(id);
  if (!slot) return false;
  *slot = value;
  return true;
}

// Forwards to system_variable_type and does not consult the server table.
uint8_t system_value_kind(uint32_t id) { return system_variable_type(id); }

namespace {

// ---- readers, one per kind of source

int64_t read_clock(uint32_t, int64_t element) {
  // Element 0 is the raw clock tick in milliseconds, 1..4 pick play-time counters, and other
  // elements read 0.
  if (element == 0) {
    Clock* c = clock_service();
    return c ? static_cast<int64_t>(c->tick_ms()) : 0;
  }
  return element >= 1 && element <= 4 ? play_time(static_cast<int>(element)) : 0;
}

// Serves several separate ranges of the table. Id 0 goes on to the local time by element, and the
// other ids ignore the element.
int64_t read_engine_int(uint32_t id, int64_t element) {
  const engine_facts_record& f = engine_facts;
  switch (id) {
    case 0: return local_time_element(element);
    case 2: return f.os_code;
    case 3: return f.system_info_count;
    case 4: return engine_config.sound_on;
    case 5: return f.memory_status ? f.memory_status(0) : 0;
    case 6: return f.memory_status ? f.memory_status(1) : 0;
    case 7: return f.memory_status ? f.memory_status(2) : 0;
    case 9: return f.write_test_result;
    case 11: return engine_config.debug_switch;
    case 13: return f.argument_count ? f.argument_count() : 0;
    case 15: return f.file_list_count ? f.file_list_count() : 0;
    case 98: return compiled_file_version;
    case 99: return f.frame_counter ? f.frame_counter() : 0;
    case 100: return f.scheduler_pass_counter ? f.scheduler_pass_counter() : 0;
    case 101: return play_time(1);
    case 102: return f.save_folder_mode;
    case 104: return f.screen_bits_per_pixel;
    case 105: return f.screen_width;
    case 106: return f.screen_height;
    case 114: return variable_table.header_value;
    default: return 0;  // 8: always 0
  }
}

int64_t read_other_int(uint32_t id, int64_t element) {
  return engine_facts.other_int_value ? engine_facts.other_int_value(id, element) : 0;
}

int64_t read_kept(uint32_t id, int64_t) {
  const int64_t* kept = kept_slot(id);
  return kept ? *kept : 0;
}

int64_t read_task_int(uint32_t id, int64_t element) {
  return engine_facts.task_int_value ? engine_facts.task_int_value(id, element) : 0;
}
double read_task_real(uint32_t id, int64_t element) {
  return engine_facts.task_real_value ? engine_facts.task_real_value(id, element) : 0.0;
}
// Returns 0 in every case; out is written only when the hook exists, otherwise it stays as
// system_string_variable cleared it.
int read_task_text(uint32_t id, int64_t element, std::string& out) {
  if (engine_facts.task_text_value) out = engine_facts.task_text_value(id, element);
  return 0;
}

double read_pi(uint32_t, int64_t) { return 3.141592653589793; }

// Ids 123..127 are x of windows 0..4 and 128..132 are y. For example, id 130 gives axis 1 and
// window 130 - 128 = 2.
int64_t read_mouse(uint32_t id, int64_t) {
  const int axis = id >= 128 ? 1 : 0;
  const int window = static_cast<int>(id - (axis ? 128 : 123));
  return engine_facts.mouse_position ? engine_facts.mouse_position(window, axis) : 0;
}

int64_t read_input(uint32_t id, int64_t element) {
  return engine_facts.input_value ? engine_facts.input_value(id, element) : 0;
}

// A negative slot leaves the text empty without asking the hook.
int read_arguments(uint32_t, int64_t element, std::string& out) {
  if (engine_facts.argument_text && element >= 0) out = engine_facts.argument_text(element);
  return 0;
}

// The only reader that can fail: an element outside 0..count-1 is reported and -1 returned. With
// no count hook the count is 0, so every element is out of range.
int read_file_list(uint32_t, int64_t element, std::string& out) {
  const engine_facts_record& f = engine_facts;
  const int64_t count = f.file_list_count ? f.file_list_count() : 0;
  if (element < 0 || element >= count) {
    report_error_at_line(107010, 1);
    return -1;
  }
  if (f.file_list_entry) out = f.file_list_entry(element);
  return 0;
}

int read_folder(uint32_t id, int64_t, std::string& out) {
  const engine_facts_record& f = engine_facts;
  // Reached only for ids 93..97 through the table, so id - 93 stays within 0..4; id 95 yields the
  // save folder.
  const std::string* folders[5] = {&f.game_folder, &f.game_path, &f.save_folder, &f.app_data_folder,
                                   &f.documents_folder};
  out = *folders[id - 93];
  return 0;
}

int read_message_text(uint32_t id, int64_t, std::string& out) {
  // Ids 112 and 113 become buffers 0 and 1.
  if (engine_facts.message_text) out = engine_facts.message_text(static_cast<int>(id - 112));
  return 0;
}

int read_character(uint32_t, int64_t element, std::string& out) {
  // The character whose code is the element: one byte below 256, else two.
  if (element > 0 && element < 256) out.assign(1, static_cast<char>(element));
  else if (element >= 256 && element < 65536) {
    // Element 0x8140 gives byte 0x81 then 0x40. Element 0, negative elements and elements of 65536
    // or more leave the text empty.
    out.push_back(static_cast<char>(element >> 8));
    out.push_back(static_cast<char>(element & 0xFF));
  }
  return 0;
}

int read_tree_path(uint32_t id, int64_t, std::string& out) {
  // Ids 118..121 become trees 0..3.
  if (engine_facts.tree_path) out = engine_facts.tree_path(static_cast<int>(id - 118));
  return 0;
}

// Each builder fills only the reader slot matching its kind and leaves the others null. The lookup
// functions below therefore return 0 or empty when asked for the wrong kind, such as
// system_real_value on an integer id.
system_value_server ints(uint16_t first, uint16_t last, int64_t (*read)(uint32_t, int64_t), uint8_t writable = 0) {
  return {first, last, variable_type_int, writable, read, nullptr, nullptr};
}
system_value_server real(uint16_t first, uint16_t last, double (*read)(uint32_t, int64_t)) {
  return {first, last, variable_type_real, 0, nullptr, read, nullptr};
}
system_value_server texts(uint16_t first, uint16_t last, int (*read)(uint32_t, int64_t, std::string&),
                          uint8_t writable = 0) {
  return {first, last, variable_type_text, writable, nullptr, nullptr, read};
}

// One entry per contiguous range, in ascending id order and with no overlaps. Ids absent here,
// such as 16..47 and 61..92, have no server and read as 0 or empty.
std::vector<system_value_server> make_servers() {
  return {
      ints(0, 0, read_engine_int),  // local time; elements 8..15 kept for the script
      ints(1, 1, read_clock),
      ints(2, 9, read_engine_int),
      real(10, 10, read_pi),
      ints(11, 11, read_engine_int),
      texts(12, 12, read_arguments),
      ints(13, 13, read_engine_int),
      texts(14, 14, read_file_list),
      ints(15, 15, read_engine_int, 1),  // the file_list count; setting it shortens the list
      ints(48, 50, read_task_int),
      real(51, 51, read_task_real),
      texts(52, 52, read_task_text),
      ints(53, 54, read_task_int),
      real(55, 55, read_task_real),
      texts(56, 56, read_task_text),
      ints(57, 58, read_task_int),
      real(59, 59, read_task_real),
      texts(60, 60, read_task_text),
      texts(93, 97, read_folder),
      ints(98, 102, read_engine_int),
      ints(103, 103, read_other_int),  // 103, 111 and 133: one value of another subsystem each
      ints(104, 106, read_engine_int),
      ints(107, 110, read_kept, 1),
      ints(111, 111, read_other_int),
      texts(112, 113, read_message_text, 1),
      ints(114, 114, read_engine_int),
      texts(115, 115, read_task_text),
      ints(116, 116, read_task_int),
      texts(117, 117, read_character),
      texts(118, 118, read_tree_path, 1),
      texts(119, 120, read_tree_path),
      texts(121, 121, read_tree_path, 1),
      ints(122, 122, read_kept, 1),
      ints(123, 132, read_mouse),
      ints(133, 133, read_other_int),
      ints(134, 134, read_input, 1),
      ints(135, 136, read_kept, 1),
      ints(137, 404, read_input, 1),  // values, then press counts
      ints(405, 537, read_input),     // input codes
  };
}

}  // namespace

// Built once on first call and never changed afterwards, so the pointers that
// find_system_value_server keeps into it stay valid.
const std::vector<system_value_server>& system_value_servers() {
  static const std::vector<system_value_server> servers = make_servers();
  return servers;
}

const system_value_server* find_system_value_server(uint32_t id) {
  // Built once: the entry of every id below 1000.
  static const std::vector<const system_value_server*> by_id = [] {
    // Sized to first_user_variable. A range reaching beyond that size is cut short by the i <
    // v.size() test, and a later entry would replace an earlier one for the same id.
    std::vector<const system_value_server*> v(first_user_variable, nullptr);
    for (const auto& s : system_value_servers())
      for (uint32_t i = s.first; i <= s.last && i < v.size(); ++i) v[i] = &s;
    return v;
  }();
  // Ids at or past the table size give null rather than an out-of-range read.
  return id < by_id.size() ? by_id[id] : nullptr;
}

int64_t system_int_value(uint32_t id, int64_t element) {
  const auto* s = find_system_value_server(id);
  // A missing server, or a server of another kind, returns 0; a real id read here is not
  // converted.
  return s && s->int_value ? s->int_value(id, element) : 0;
}

double system_real_value(uint32_t id, int64_t element) {
  const auto* s = find_system_value_server(id);
  return s && s->real_value ? s->real_value(id, element) : 0.0;
}

int system_string_variable(uint32_t id, int64_t element, std::string& out) {
  // Cleared first so that an unserved id, or a reader that writes nothing, yields empty text; the
  // reader's 0 or -1 is passed through.
  out.clear();
  const auto* s = find_system_value_server(id);
  return s && s->text_value ? s->text_value(id, element, out) : 0;
}

void set_system_value(int input_code, int64_t value) {
  // Does nothing unless both key-state hooks exist and both give a slot for the code. For example,
  // with phase 0 a value of -3 is stored and 5 becomes 0; with a nonzero phase the reverse holds.
  if (!engine_facts.key_state_phase || !engine_facts.key_state_value) return;
  uint8_t* phase = engine_facts.key_state_phase(input_code);
  int64_t* slot = engine_facts.key_state_value(input_code);
  if (!phase || !slot) return;
  // A key that is up keeps only "up" (negative) values, a key that is down
  // only "down" (positive) ones; anything else becomes 0.
  if (*phase == 0) *slot = value < 0 ? value : 0;
  else *slot = value > 0 ? value : 0;
}

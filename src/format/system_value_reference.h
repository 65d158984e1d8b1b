// The game maker's reference of the system values (ids below 1000, read as
// `@N` or by their listing name): what each one holds, its kind, whether a
// script may write it, and the input-code table behind ids 137 to 537. It is
// the one source of `kxtool help @N`, `kxtool help values` and
// docs/system-values.md; a test holds it to the values the player serves.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct system_value_doc {
  uint16_t first, last;      // ids, inclusive
  const char* name;          // a short title ("save folder")
  const char* listing_name;  // the listing language's name for it, or ""
  const char* kind;          // "integer", "real" or "text"
  bool writable;             // a script may assign it
  const char* subject;       // the heading it is listed under
  const char* meaning;       // what it holds, element by element where it has several
};

// Every value the player serves, in id order.
const std::vector<system_value_doc>& system_value_reference();
// The entry holding `id`, or nullptr.
const system_value_doc* find_system_value_doc(uint32_t id);
// The subjects in reference order.
std::vector<std::string> system_value_subjects();

// One entry of the input table behind ids 137 to 537: entry e is read as
// value by id 137 + e and as press count by id 271 + e; ids 405 + e give its
// input code (entries 0..127). The last five entries are the joystick ones:
// their input code depends on the element (pad, or button over all pads).
struct input_entry_doc {
  int entry;         // 0..133
  int code;          // the input code, -1 for a joystick entry
  const char* name;  // "left mouse button", "A", "F1", ...
  uint16_t value_id, press_id, code_id;  // code_id 0: none
};
constexpr int input_entry_count = 134;
const std::vector<input_entry_doc>& input_entry_reference();
// The entry an id of 137..537 reads, or nullptr.
const input_entry_doc* find_input_entry_for_id(uint32_t id);

// `kxtool help @N`: the value's entry, and for 137..537 its input entry.
std::string system_value_entry_text(uint32_t id);
// `kxtool help values`: every value by subject, one line each.
std::string system_value_index_text();
// docs/system-values.md, whole (Markdown).
std::string system_value_markdown();

#include "format/system_value_reference.h"

#include <algorithm>

#include "format/command_reference_parts.h"

namespace {

constexpr const char* k_int = "integer";
constexpr const char* k_real = "real";
constexpr const char* k_text = "text";

constexpr const char* s_time = "Time and counters";
constexpr const char* s_machine = "The machine and the player";
constexpr const char* s_folders = "Folders and the command line";
constexpr const char* s_calls = "Calls, loops and tasks";
constexpr const char* s_text = "Message text and current paths";
constexpr const char* s_window = "Window messages";
constexpr const char* s_mouse = "Mouse position";
constexpr const char* s_input = "Keys, buttons, wheel and joysticks";
constexpr const char* s_files = "Dropped files";

std::vector<system_value_doc> make_reference() {
  return {
      {0, 0, "local time", "local_time", k_int, false, s_time,
       "Element 0 year, 1 month (1..12), 2 day, 3 day of the week (0 Sunday .. 6 Saturday), 4 hour, 5 minute, "
       "6 second, 7 millisecond. Elements 8 to 15 are values the engine keeps for the script (0)."},
      {1, 1, "clock", "clock", k_int, false, s_time,
       "Element 0: milliseconds since the machine started (a 32-bit count). Elements 1 to 4: the play time of "
       "play-time counters 1 to 4 in milliseconds (`system_settings`)."},
      {2, 2, "operating-system code", "os_code", k_int, false, s_machine,
       "255 on this player (a system the code table does not list)."},
      {3, 3, "processor cores", "", k_int, false, s_machine, "The number of processor cores."},
      {4, 4, "sound on", "", k_int, false, s_machine, "1 when the game's configuration turns sound on, else 0."},
      {5, 5, "total memory", "", k_int, false, s_machine, "Physical memory in bytes."},
      {6, 6, "memory load", "", k_int, false, s_machine, "Memory in use, in percent."},
      {7, 7, "available memory", "", k_int, false, s_machine, "Available physical memory in bytes."},
      {8, 8, "zero", "", k_int, false, s_machine, "Always 0."},
      {9, 9, "game folder not writable", "", k_int, false, s_machine,
       "1 when the start-up write test of the game folder failed, else 0."},
      {10, 10, "pi", "pi", k_real, false, s_machine, "3.141592653589793."},
      {11, 11, "debug switch", "debug_switch", k_int, false, s_machine, "The game configuration's debug switch."},
      {12, 12, "command-line arguments", "args", k_text, false, s_folders,
       "Element 0: the program as started; elements 1 to 8: the first eight arguments (\"\" where none was "
       "given; later arguments are dropped)."},
      {13, 13, "argument count", "arg_count", k_int, false, s_folders,
       "How many of the slots 1 to 8 of `args` hold an argument."},
      {14, 14, "dropped file", "files", k_text, false, s_files,
       "The path of dropped file `element` (from 0); a folder ends with `\\`. An element at or past `file_count` "
       "ends the game with error 107010."},
      {15, 15, "dropped file count", "file_count", k_int, true, s_files,
       "How many files were dropped on the window last. A script may set it lower (0 forgets the list); a "
       "larger value changes nothing."},
      {48, 48, "loop counter", "loop_counter", k_int, false, s_calls,
       "The pass of the innermost `loop`: 1 in the first pass."},
      {49, 49, "integer argument", "arg_int", k_int, false, s_calls,
       "Integer argument `element` (from 1) of the running `call`; 0 past the arguments given."},
      {50, 50, "integer argument (second name)", "", k_int, false, s_calls, "The same as `arg_int`."},
      {51, 51, "real argument", "arg_real", k_real, false, s_calls, "Real argument `element` of the running `call`."},
      {52, 52, "text argument", "arg_text", k_text, false, s_calls, "Text argument `element` of the running `call`."},
      {53, 53, "argument given", "arg_given", k_int, false, s_calls,
       "1 when argument `element` of the running `call` was given."},
      {54, 54, "integer return value", "ret_int", k_int, false, s_calls,
       "Integer value `element` (from 1) of the last `return`."},
      {55, 55, "real return value", "ret_real", k_real, false, s_calls, "Real value `element` of the last `return`."},
      {56, 56, "text return value", "ret_text", k_text, false, s_calls, "Text value `element` of the last `return`."},
      {57, 57, "return value given", "ret_given", k_int, false, s_calls,
       "1 when value `element` of the last `return` was given."},
      {58, 58, "task integer", "task_int", k_int, false, s_calls,
       "Integer parameter `element` (from 1) the running task was started with."},
      {59, 59, "task real", "task_real", k_real, false, s_calls, "Real parameter `element` of the running task."},
      {60, 60, "task text", "task_text", k_text, false, s_calls, "Text parameter `element` of the running task."},
      {93, 93, "game folder", "game_folder", k_text, false, s_folders,
       "The game folder, with `/` separators, ending with `/`."},
      {94, 94, "game path", "", k_text, false, s_folders, "The game's path: the game folder, as `@93`."},
      {95, 95, "save folder", "", k_text, false, s_folders,
       "The save folder, with `/` separators, ending with `/`: where `save_value` and the save commands write. "
       "Which folder it is follows the save-folder mode (`@102`): by default `save/` in the game folder; in the "
       "per-user modes a folder of the game's own, `Quillmere_SaveData/TAG/save/` (see the README)."},
      {96, 96, "application-data folder", "", k_text, false, s_folders,
       "The game's own data folder, `$XDG_DATA_HOME/zarvik/TAG/` (TAG: the game folder's name and a hash of "
       "its path; `~/.local/share` when unset), where a script may write."},
      {97, 97, "documents folder", "", k_text, false, s_folders,
       "The game's own folder in the user's documents, `DOCUMENTS/zarvik/TAG/`."},
      {98, 98, "compiled-file version", "version", k_int, false, s_machine, "553."},
      {99, 99, "frame counter", "frame_count", k_int, false, s_time, "Frames ticked since the game started."},
      {100, 100, "scheduler passes", "pass_count", k_int, false, s_time, "Passes of the script scheduler so far."},
      {101, 101, "play time", "", k_int, false, s_time, "The play time of counter 1 in milliseconds (as `clock[1]`)."},
      {102, 102, "save-folder mode", "", k_int, false, s_folders,
       "0 `save/` in the game folder, 1 the data folder, 2 documents, 3 documents `My Games` (slot 21 of "
       "`kxsfs.dat`)."},
      {103, 103, "settings switch", "", k_int, false, s_machine,
       "Slot 10 of the user's `kxcfg.dat`: a 0/1 switch the player itself does not use, for the game's own."},
      {104, 104, "screen depth", "", k_int, false, s_machine, "The desktop's colour depth in bits per pixel."},
      {105, 105, "screen width", "", k_int, false, s_machine, "The desktop's width in pixels."},
      {106, 106, "screen height", "", k_int, false, s_machine, "The desktop's height in pixels."},
      {107, 107, "close request", "", k_int, true, s_window,
       "The window number + 1 (1 the main window) whose close button was pressed while its `close_mode` is 0 "
       "(the window stays; the script decides). It keeps its value: set it to 0 after acting on it."},
      {108, 108, "minimise pressed", "", k_int, true, s_window,
       "The window number + 1 whose minimise button was pressed. Set it to 0 after reading."},
      {109, 109, "maximise pressed", "", k_int, true, s_window,
       "The window number + 1 whose maximise button was pressed. Set it to 0 after reading."},
      {110, 110, "title double click", "", k_int, true, s_window,
       "The window number + 1 whose title bar was double-clicked, when slot 9 of `kxcfg.dat` is 1 (the window "
       "then does not maximise)."},
      {111, 111, "reserved", "", k_int, false, s_machine, "0: a value of another subsystem the player does not keep."},
      {112, 113, "message window texts", "", k_text, true, s_text,
       "The message window's two text buffers (112 the first, 113 the second); a script may set them."},
      {114, 114, "variable file value", "", k_int, false, s_machine,
       "The value at byte 12 of the compiled variable file's header."},
      {115, 115, "task name", "task_name", k_text, false, s_calls, "The name of the running task."},
      {116, 116, "task count", "task_count", k_int, false, s_calls, "The number of tasks directly under the task root."},
      {117, 117, "character by code", "chr", k_text, false, s_text,
       "The one-character text whose character code is the element (`chr[65]` is \"A\"; two-byte codes such as "
       "0x82A0 give that Shift-JIS character)."},
      {118, 118, "current layer path", "layer_path", k_text, true, s_text,
       "The layer tree's current path, against which relative layer paths resolve; a script may set it."},
      {119, 119, "current sound path", "", k_text, false, s_text, "The sound tree's current path."},
      {120, 120, "current task path", "task_path", k_text, false, s_text, "The task tree's current path."},
      {121, 121, "current menu path", "menu_path", k_text, true, s_text,
       "The menu tree's current path; a script may set it."},
      {122, 122, "menu choice", "", k_int, true, s_window,
       "The id of the menu item chosen last (popup menu, menu bar or tray menu); 0 when a popup menu closed "
       "without a choice. Set it to 0 before the menu opens."},
      {123, 123, "mouse x", "", k_int, false, s_mouse,
       "The mouse's x in the main window, in the game's own pixels (negative or past the width when outside)."},
      {124, 126, "mouse x in sub windows", "", k_int, false, s_mouse, "The mouse's x in sub windows 1, 2 and 3."},
      {127, 127, "mouse x (fifth window)", "", k_int, false, s_mouse, "Always 0: the player has four windows."},
      {128, 128, "mouse y", "", k_int, false, s_mouse, "The mouse's y in the main window, in the game's own pixels."},
      {129, 131, "mouse y in sub windows", "", k_int, false, s_mouse, "The mouse's y in sub windows 1, 2 and 3."},
      {132, 132, "mouse y (fifth window)", "", k_int, false, s_mouse, "Always 0: the player has four windows."},
      {133, 133, "reserved", "", k_int, false, s_mouse, "0: a value of another subsystem the player does not keep."},
      {134, 134, "value of an input code", "", k_int, true, s_input,
       "The value of input code `element` (0..959; see the input table): n > 0 held for n frames (1 in the "
       "frame of the press), -n up for n frames (-1 in the frame of the release). A write keeps the sign rule: "
       "while the input is up only a negative value is stored, while it is down only a positive one; any other "
       "value stores 0."},
      {135, 135, "last key", "", k_int, true, s_window, "The input code (virtual-key code) of the last key pressed."},
      {136, 136, "last mouse button", "", k_int, true, s_window,
       "The last mouse button pressed: 1 left, 2 right, 4 middle."},
      {137, 270, "input values", "", k_int, true, s_input,
       "The value of one input each (the input table): n > 0 held for n frames (1 in the frame of the press), "
       "-n up for n frames. @138 is the left mouse button. The joystick ids 266 to 269 take the pad as element, "
       "270 the button counted over all pads (32 a pad). Writes follow the sign rule of @134."},
      {271, 404, "press counts", "", k_int, true, s_input,
       "How many times each input of the table was pressed since the game started; a click counts when its "
       "count grows. @272 is the left mouse button's. A script may set a count (to 0 to start counting anew)."},
      {405, 532, "input codes of the table", "", k_int, false, s_input,
       "The input code of entries 0 to 127 of the input table (@405 is 0, any key; @406 is 1, the left button)."},
      {533, 537, "joystick input codes", "", k_int, false, s_input,
       "The input code of the joystick entries for the element: 533..536 up, down, left, right of pad `element`, "
       "537 button `element` counted over all pads."},
  };
}

std::vector<input_entry_doc> make_inputs() {
  struct named {
    int code;
    const char* name;
  };
  std::vector<named> list = {
      {0, "any key"},         {1, "left mouse button"}, {2, "right mouse button"}, {3, "none (never pressed)"},
      {4, "middle mouse button"}, {5, "wheel up"},    {6, "wheel down"},          {7, "mouse moved"},
      {8, "Backspace"},       {9, "Tab"},             {13, "Enter"},              {16, "Shift"},
      {17, "Ctrl"},           {18, "Alt"},            {19, "Pause"},              {27, "Escape"},
      {32, "Space"},          {33, "Page Up"},        {34, "Page Down"},          {35, "End"},
      {36, "Home"},           {37, "Left"},           {38, "Up"},                 {39, "Right"},
      {40, "Down"},           {44, "Print Screen"},   {45, "Insert"},             {46, "Delete"},
      {47, "Help"},
  };
  static const char* const digits[10] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
  for (int d = 0; d < 10; ++d) list.push_back({48 + d, digits[d]});
  static const char* const letters[26] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
                                          "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};
  for (int l = 0; l < 26; ++l) list.push_back({65 + l, letters[l]});
  static const char* const pad[16] = {"Numpad 0", "Numpad 1", "Numpad 2", "Numpad 3", "Numpad 4", "Numpad 5",
                                      "Numpad 6", "Numpad 7", "Numpad 8", "Numpad 9", "Numpad *", "Numpad +",
                                      "Numpad separator", "Numpad -", "Numpad .", "Numpad /"};
  for (int k = 0; k < 16; ++k) list.push_back({96 + k, pad[k]});
  static const char* const f[24] = {"F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",
                                    "F9",  "F10", "F11", "F12", "F13", "F14", "F15", "F16",
                                    "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24"};
  for (int k = 0; k < 24; ++k) list.push_back({112 + k, f[k]});
  const std::vector<named> rest = {
      {144, "Num Lock"},     {145, "Scroll Lock"}, {160, "Left Shift"},  {161, "Right Shift"},
      {162, "Left Ctrl"},    {163, "Right Ctrl"},  {164, "Left Alt"},    {165, "Right Alt"},
      {186, "; (OEM 1)"},    {187, "= (OEM plus)"}, {188, ", (OEM comma)"}, {189, "- (OEM minus)"},
      {190, ". (OEM period)"}, {191, "/ (OEM 2)"}, {192, "` (OEM 3)"},   {219, "[ (OEM 4)"},
      {220, "\\ (OEM 5)"},   {221, "] (OEM 6)"},   {222, "' (OEM 7)"},   {226, "\\ of 102-key keyboards (OEM 102)"},
      {20, "Caps Lock (not sampled: reads as never pressed)"},
      {91, "Left Windows key (not sampled)"},
      {92, "Right Windows key (not sampled)"},
      {93, "Menu key (not sampled)"},
      {-1, "joystick up (element: pad 0..15)"},
      {-1, "joystick down (element: pad)"},
      {-1, "joystick left (element: pad)"},
      {-1, "joystick right (element: pad)"},
      {-1, "joystick button (element: pad * 32 + button - 1)"},
  };
  list.insert(list.end(), rest.begin(), rest.end());
  std::vector<input_entry_doc> out;
  for (size_t e = 0; e < list.size(); ++e) {
    const int entry = static_cast<int>(e);
    out.push_back({entry, list[e].code, list[e].name, static_cast<uint16_t>(137 + entry),
                   static_cast<uint16_t>(271 + entry), static_cast<uint16_t>(entry < 128 ? 405 + entry : 0)});
  }
  return out;
}

std::string id_text(const system_value_doc& d) {
  return d.first == d.last ? "@" + std::to_string(d.first)
                           : "@" + std::to_string(d.first) + " to @" + std::to_string(d.last);
}

// Markdown table cell: pipes escaped.
std::string cell(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '|' ? std::string("\\|") : std::string(1, c);
  return out;
}

}  // namespace

const std::vector<system_value_doc>& system_value_reference() {
  static const std::vector<system_value_doc> all = make_reference();
  return all;
}

const system_value_doc* find_system_value_doc(uint32_t id) {
  for (const system_value_doc& d : system_value_reference())
    if (id >= d.first && id <= d.last) return &d;
  return nullptr;
}

std::vector<std::string> system_value_subjects() {
  std::vector<std::string> out;
  for (const system_value_doc& d : system_value_reference())
    if (std::find(out.begin(), out.end(), d.subject) == out.end()) out.emplace_back(d.subject);
  return out;
}

const std::vector<input_entry_doc>& input_entry_reference() {
  static const std::vector<input_entry_doc> all = make_inputs();
  return all;
}

const input_entry_doc* find_input_entry_for_id(uint32_t id) {
  const std::vector<input_entry_doc>& all = input_entry_reference();
  int entry = -1;
  if (id >= 137 && id <= 270) entry = static_cast<int>(id - 137);
  else if (id >= 271 && id <= 404) entry = static_cast<int>(id - 271);
  else if (id >= 405 && id <= 532) entry = static_cast<int>(id - 405);
  else if (id >= 533 && id <= 537) entry = input_entry_count - 5 + static_cast<int>(id - 533);
  return entry >= 0 && entry < static_cast<int>(all.size()) ? &all[static_cast<size_t>(entry)] : nullptr;
}

std::string system_value_entry_text(uint32_t id) {
  const system_value_doc* d = find_system_value_doc(id);
  if (!d) return {};
  const input_entry_doc* input = find_input_entry_for_id(id);
  std::string head = "@" + std::to_string(id) + " - " + d->name;
  if (input) head += std::string(": ") + input->name;
  if (*d->listing_name) head += std::string(" (`") + d->listing_name + "`)";
  head += "  [" + std::string(d->subject) + "]";
  std::string out = wrap_reference_text(head, 0);
  if (d->first != d->last) out += wrap_reference_text("One of " + id_text(*d) + ".", 0);
  out += wrap_reference_text(std::string("Kind: ") + d->kind + "; " +
                                 (d->writable ? "a script may write it." : "read only (a write is error 101150)."),
                             0);
  out += "\n" + wrap_reference_text(d->meaning, 0);
  if (const input_entry_doc* in = input) {
    out += "\nInput entry " + std::to_string(in->entry) + ": " + in->name;
    out += in->code >= 0 ? ", input code " + std::to_string(in->code) + "\n" : " (input code by element)\n";
    out += "  value @" + std::to_string(in->value_id) + ", press count @" + std::to_string(in->press_id);
    out += in->code_id ? ", code @" + std::to_string(in->code_id) + "\n" : "\n";
  }
  return out;
}

std::string system_value_index_text() {
  std::string out = "System values, by subject (read as @N; kxtool help @N for one; w: a script may write it):\n";
  for (const std::string& subject : system_value_subjects()) {
    out += "\n" + subject + ":\n";
    for (const system_value_doc& d : system_value_reference()) {
      if (d.subject != subject) continue;
      std::string ids = d.first == d.last ? "@" + std::to_string(d.first)
                                          : "@" + std::to_string(d.first) + "-" + std::to_string(d.last);
      ids.resize(std::max<size_t>(ids.size(), 10), ' ');
      std::string line = "  " + ids + (d.writable ? "w " : "  ") + d.name;
      if (*d.listing_name) line += std::string(" (") + d.listing_name + ")";
      out += line + "\n";
    }
  }
  out += "\nkxtool help @137 .. @537 also names the key, button or joystick entry of the id.\n";
  return out;
}

std::string system_value_markdown() {
  std::string md;
  md += "# System values\n\n";
  md += "The values the player keeps for scripts: ids below 1000, read as `@N` in any expression (`if @136 == 1`,\n"
        "`x = @123`), some also by a name of the listing language (`frame_count`, `pi`). This page is generated\n"
        "from the player's own reference (`src/format/system_value_reference.cpp`) by\n"
        "`kxtool docs --values docs/system-values.md`; `kxtool help @N` prints one entry and `kxtool help values`\n"
        "the list. Do not edit it by hand.\n\n";
  md += "Values with several elements take the element as an index: `local_time[4]` (the hour), `@533[2]` the\n"
        "up code of pad 2. An index outside the value reads 0 (or \"\"). An id that is not listed here reads 0.\n\n";
  md += "## Which values a script may write\n\n";
  md += "Only these; assigning any other system value ends the game with error 101150:\n\n";
  for (const system_value_doc& d : system_value_reference())
    if (d.writable) md += "- `" + id_text(d) + "` " + d.name + "\n";
  md += "\nWriting an input value (`@134`, `@137` to `@270`) keeps the sign rule: while the input is up only a\n"
        "negative value is stored, while it is down only a positive one, and any other value stores 0. Press\n"
        "counts (`@271` to `@404`) are stored as given.\n\n";
  for (const std::string& subject : system_value_subjects()) {
    md += "## " + subject + "\n\n| id | name | kind | write | meaning |\n|---|---|---|---|---|\n";
    for (const system_value_doc& d : system_value_reference()) {
      if (d.subject != subject) continue;
      std::string name = d.name;
      if (*d.listing_name) name += std::string(" (`") + d.listing_name + "`)";
      md += "| " + id_text(d) + " | " + cell(name) + " | " + d.kind + " | " + (d.writable ? "yes" : "-") + " | " +
            cell(d.meaning) + " |\n";
    }
    md += "\n";
  }
  md += "## The input table\n\n";
  md += "Every key, mouse button and joystick entry the player samples, once a frame. Entry e is read as a value\n"
        "by `@(137 + e)` and as a press count by `@(271 + e)`; `@(405 + e)` gives its input code. A value n > 0\n"
        "means held for n frames (1 in the frame of the press), -n up for n frames (-1 in the frame of the\n"
        "release). Key codes are the virtual-key codes of the original platform.\n\n";
  md += "| entry | input | input code | value | press count | code id |\n|---|---|---|---|---|---|\n";
  for (const input_entry_doc& e : input_entry_reference())
    md += "| " + std::to_string(e.entry) + " | " + cell(e.name) + " | " +
          (e.code >= 0 ? std::to_string(e.code) : std::string("by element")) + " | @" + std::to_string(e.value_id) +
          " | @" + std::to_string(e.press_id) + " | " +
          (e.code_id  ? "@" + std::to_string(e.code_id)
           : e.code < 0 ? "@" + std::to_string(533 + (e.entry - (input_entry_count - 5))) + "[element]"
                        : std::string("-")) +
          " |\n";
  md += "\nJoystick input codes are 384 + 36 * pad + n: n 0 up, 1 down, 2 left, 3 right, 4 to 35 buttons 1 to 32.\n";
  return md;
}

// Reference entries: files, dialogs, clipboard, menus, cursor, tray icon,
// registry, Flash and the system call.
#include "format/command_reference_parts.h"

namespace {

// This is the same row builder as in the sound entries. Each file keeps its own copy inside an
// unnamed namespace, so the two definitions do not clash at link time.
parameter_doc answer(const char* name, const char* text) { return {name, "switch", "", "-", text}; }

// The kind text for parameters that receive a number. Rows that receive text spell "text variable"
// inline instead, so only the numeric outputs share this constant.
constexpr const char* k_output = "variable";

// Returns the message_box entry, built the same way as sound_query: an aggregate with an empty row
// list first, then the rows assigned.
command_doc message_box() {
  // The description also says how `kxtool run` answers boxes. For example, an `answer 2` line on a
  // Yes/No box chooses No, so result then reads 2. With no `answer` or `type` line, the box takes
  // its first button.
  command_doc d{"message_box", "Dialogs", "Show a message box, or a box asking for a line of text",
                "The game waits while the box is open; the cursor is shown. The answer goes to `result`. Boxes "
                "are drawn by the player over the game window. In `kxtool run` an `answer K` line of `--input` "
                "presses button K (1 OK or Yes, 2 Cancel or No, 3 Cancel of Yes/No/Cancel) and a `type TEXT` line "
                "types into the input box; a box with no such line takes its first button (the input box OK), "
                "and every box is printed with its answer.",
                {},
                "int answer = 0\n"
                "message_box caption=\"Quit\", text=\"Leave the game?\", yes_no=1, icon=2, result=answer"};
  // Rows named as ranges, such as unused3..unused9 and unused13, each stand for a whole run of
  // unread names. The button switches rank yes_no_cancel over yes_no over ok_cancel, so a call
  // giving all three shows Yes, No and Cancel. default_button takes only 2 or 3, and any other
  // value means the first button.
  d.parameters = {
      {"caption", "text", "", "empty", "The box's title."},
      {"text", "text", "", "empty", "The message, or the prompt of the input box."},
      {"unused3..unused9", "integer", "", "-", "Not read."},
      {"default_text", "text", "", "empty", "The input box's starting text."},
      {"text_output", "text variable", "", "the text is dropped", "Receives the text typed into the input box."},
      {"result", k_output, "", "the answer is dropped",
       "OK and OK/Cancel boxes: 1 OK, 2 Cancel; Yes/No and Yes/No/Cancel: 1 Yes, 2 No, 3 Cancel; the input "
       "box: 1."},
      {"unused13", "integer", "", "-", "Not read."},
      {"ok_cancel", "switch", "", "an OK box", "Buttons OK and Cancel."},
      {"yes_no", "switch", "", "-", "Buttons Yes and No (wins over ok_cancel)."},
      {"yes_no_cancel", "switch", "", "-", "Buttons Yes, No and Cancel (wins over both)."},
      {"input", "switch", "", "a message box", "Show the input box (a prompt, a text field and OK) instead."},
      {"limit", "integer", "0 = none", "0", "Most bytes the input box takes."},
      {"default_button", "integer", "2 or 3; other values the first", "the first", "The button Enter presses."},
      {"icon", "integer", "1 information, 2 question, 3 warning, 4 error; other values none", "none",
       "The icon beside the text."},
      {"disabled", "switch", "", "-", "When given, the command does nothing."},
  };
  return d;
}

// Returns the entry for file, one command that can do several file tasks in a single call.
command_doc file() {
  // The fixed order in the description shapes the example. Writing the layer comes before making
  // the folder, so the example makes save/shots in a call of its own before a later call writes
  // the bg layer there as save/shots/title.png at PNG level 9.
  command_doc d{"file", "Files",
                "Make folders, copy and delete files, start programs, preload resources, write a layer as a picture",
                "One call can do several things, in this order: preload, write the layer, make the folder, copy, "
                "delete, start. Paths are game paths (\"/\" or \"\\\", any case) relative to the game folder. "
                "Writes, copies and deletes stay inside the game folder, its save folder and the player's own "
                "folders of that game; the player's own files (the player, `RIRud.so`, `zarvik-settings`, "
                "`system/ZIVer/ZIVer`) are never written. A refused path writes an `ERR` line to `info.txt` and "
                "the script goes on; other copy, delete and start failures are silent.",
                {},
                "layer path=\"bg\", file=\"cg/bg.png\", priority=1\n"
                "file folder=\"save/shots\", create=1\n"
                "file path=\"save/shots/title\", layer=\"bg\", png=1, level=9"};
  // The format switches interact. bmp selects BMP only at 1, any other value selects PNG, and when
  // several are 1 the last one set wins. level is clamped to the chosen format's range: level=12
  // on a PNG gives 9, and level=0 on a JPEG gives 1.
  d.parameters = {
      {"path", "text (path)", "", "-",
       "The file: copied or deleted, the picture written (its extension is added), the program or document "
       "started, or the resource preloaded."},
      {"destination", "text (path)", "", "-", "Where `copy` copies to (an existing file is replaced)."},
      {"folder", "text (path)", "", "-", "The folder `create` makes (with its parents) or `delete` removes (when empty)."},
      {"create", "switch", "", "-", "Make `folder` and any missing parents."},
      {"copy", "switch", "", "-", "Copy `path` to `destination`."},
      {"delete", "switch", "", "-", "Delete the file `path` and/or the empty folder `folder`."},
      {"start", "switch", "", "-",
       "Start `path`: a program the game shipped with its execute bit runs (by its arguments, never through a "
       "shell); a document opens with the desktop's program. Programs written by a script never start."},
      {"start_wait", "switch", "", "-", "As `start`, and wait until the program ends (the window stays alive)."},
      {"parameters", "text", "", "none", "Arguments for the started program, split at blanks."},
      {"level", "integer", "PNG 0..9, JPEG 1..100 (clamped)", "PNG 5, JPEG 90",
       "Compression level of a PNG, quality of a JPEG."},
      {"layer", "text (layer path)", "must exist: else error 101250", "no picture",
       "Write this layer's picture to `path`."},
      {"bmp", "switch", "1 selects BMP, other values PNG", "-", "Write BMP (\".bmp\")."},
      {"png", "switch", "1 selects PNG", "-", "Write PNG (\".png\"), the default format."},
      {"jpeg", "switch", "1 selects JPEG", "-", "Write JPEG (\".jpg\"); the last format switch set to 1 wins."},
      {"preload_picture", "integer", "1..4 (0 does nothing)", "-",
       "Load the picture `path` into memory cache group 1..4 ahead of use."},
      {"preload_sound", "integer", "1..4 (0 does nothing)", "-", "Load the sound `path` into cache group 1..4."},
  };
  return d;
}

// Returns the file_exists entry. A call takes one name parameter, one answer switch and output.
command_doc file_exists() {
  // The description makes the switch mandatory: folder="save" with only output writes nothing. The
  // size switch answers 0 for every kind except a loose file, so size on a found picture still
  // reads 0.
  return {"file_exists", "Files", "Test whether a folder, file, picture or sound exists; read a file's size",
          "Give one name (`folder`, `file`, `picture` or `sound`), then one of the switches `exists`, `size` or "
          "`program`, and `output`. Without a switch nothing is written: `exists=1` must be given.",
          {{"folder", "text (path)", "", "-", "Test a folder of the game folder."},
           {"file", "text (path)", "", "-", "Test a file, in the packs or the game folder."},
           {"picture", "text (name)", "", "-", "Test a picture; the extensions are tried as a layer's `file` does."},
           {"sound", "text (name)", "", "-", "Test a sound, extensions tried."},
           answer("exists", "1 when found, else 0."),
           answer("size", "The size in bytes of a loose `file` (64-bit), 0 for other kinds."),
           answer("program", "The program that opens `file` (into a text variable; empty when none)."),
           {"output", k_output, "", "nothing is written", "Receives the answer."}},
          "int found = 0\n"
          "file_exists picture=\"cg/bg\", exists=1, output=found"};
}

// Returns the menu_item entry. Its rows spell out what a new item needs and which errors follow
// when it lacks them.
command_doc menu_item() {
  // The example makes the group first (empty caption, position 1), then items at positions 1 and
  // 2, because a new item needs an existing group plus caption and position. With position+=1, an
  // item at 2 moves to 3. Subtracting 5 from position 2 leaves it at 1.
  return {"menu_item", "Menus", "Define or change a menu item",
          "Menus are a tree of names: a group path (\"choice/\") is a menu, the names in it its items, in order of "
          "`position`. `popup_menu` shows a group at the cursor; `window menu=` makes one the window's menu bar. "
          "When the player chooses an item, its `id` is kept in the system value `@122` (read it after the "
          "choice; set it to 0 before showing the menu to see whether a choice came).",
          {{"path", "text (menu path)", "", "required",
            "The item. A new item needs `caption` (error 100260) and `position` (error 100240); its group must "
            "exist (make the group first: `menu_item path=\"choice/\", caption=\"\", position=1`)."},
           {"caption", "text", "at most 260 bytes", "unchanged", "The text shown; empty makes a separator."},
           {"position", "integer", "", "unchanged (1 for a new item)",
            "Order among the group's items; `position+=1` moves it (subtracting never goes below 1)."},
           {"visible", "switch", "", "unchanged (1)", "0 leaves the item out of the menu."},
           {"enabled", "switch", "", "unchanged (on)", "0 shows it greyed and not choosable."},
           {"checked", "switch", "", "unchanged (0)", "1 shows a check mark."},
           {"id", "integer", "", "unchanged (0)", "The number `@122` takes when the item is chosen."}},
          "menu_item path=\"choice/\", caption=\"\", position=1\n"
          "menu_item path=\"choice/hill\", caption=\"Go up the hill\", position=1, id=1\n"
          "menu_item path=\"choice/river\", caption=\"Follow the river\", position=2, id=2"};
}

}  // namespace

// Builds 18 entries in push_back order. The helper-built ones (message_box, file, file_exists,
// menu_item) sit among the inline ones, so moving a push_back changes where an entry stands in the
// list.
std::vector<command_doc> command_docs_system() {
  std::vector<command_doc> out;
  // The description is an empty string. Both rows give "nothing happens" as their default, so the
  // command acts only when switch and text are both given.
  out.push_back({"clipboard_set", "Dialogs", "Put a text on the desktop's clipboard", "",
                 {{"switch", "switch", "", "nothing happens", "Must be given (any value)."},
                  {"text", "text", "", "nothing happens", "The text."}},
                 "clipboard_set switch=1, text=\"hello\""});
  // The 1024-byte cut and the dropped control characters combine: a clipboard holding "a", a tab,
  // "b", a line end and "c" reads as "abc".
  out.push_back({"clipboard_get", "Dialogs", "Read the clipboard's text into a text variable",
                 "At most the first 1024 bytes; control characters (line ends and tabs too) are dropped. No text "
                 "on the clipboard ends the task's turn.",
                 {{"switch", "switch", "", "nothing happens", "Must be given (any value)."},
                  {"output", "text variable", "", "-", "Receives the text."}},
                 "string pasted = \"\"\n"
                 "clipboard_get switch=1, output=pasted"});
  // A worked split: the line x, "a,b",y gives three fields, x, "a,b" with its quotes kept, and y,
  // with the blank before the quote skipped. A line abc gives nothing. Into a 16-element array, a
  // 17th field is dropped.
  out.push_back({"text_lines", "Files", "Read the comma-separated fields of a text file into a text array",
                 "Fields are split at commas outside quotes; quotes stay in the field, blanks before a field are "
                 "skipped. A line with text but no comma gives nothing; an empty line gives one empty field. "
                 "Fields beyond the array are dropped.",
                 {{"file", "text (file name)", "not found: error 104060", "-", "The text file (packs or game folder)."},
                  {"output", "text array variable", "", "-", "Receives the fields from element 0 on."}},
                 "string fields[16] = \"\"\n"
                 "text_lines file=\"data/names.csv\", output=fields"});
  // This is the one place where counting differs from text_lines. When the last line a,b has no
  // line end, text_lines reads two fields but csv_count gives 1; with the line end, both see two.
  out.push_back({"csv_count", "Files", "Count the comma-separated fields of a text file",
                 "Counts as `text_lines` splits, except that the last field of a final line without a line end "
                 "is not counted.",
                 {{"file", "text (file name)", "not found: error 104060", "-", "The text file."},
                  {"switch", "switch", "", "nothing happens", "Must be given (any value)."},
                  {"output", k_output, "", "-", "Receives the count."}},
                 "int count = 0\n"
                 "csv_count file=\"data/names.csv\", switch=1, output=count"});
  // The helper-built dialog and file entries go here, between the CSV readers and the Flash
  // entries.
  out.push_back(message_box());
  out.push_back(file());
  out.push_back(file_exists());
  // This entry describes a command that never plays. The rows still list the file error and the
  // rectangle defaults because the state is kept for flash_query to read back.
  out.push_back({"flash_open", "Flash", "Open a Flash movie (no Flash player exists here: it never plays)",
                 "The state is kept and the queries answer as for a movie that ended.",
                 {{"file", "text (file name)", "missing: error 104060", "-", "The movie file."},
                  {"start", "switch", "", "not started", "1 starts it."},
                  {"x", "integer", "", "0 with `file`", "Left of its rectangle."},
                  {"y", "integer", "", "0 with `file`", "Top of its rectangle."},
                  {"width", "integer", "", "the window's width with `file`", "Width."},
                  {"height", "integer", "", "the window's height with `file`", "Height."},
                  {"user_value", "integer", "", "0", "A number kept for `flash_query user_value=1`."}},
                 "flash_open file=\"intro.swf\", start=1"});
  // flash_close, like movie_stop, has an empty description and an empty row list.
  out.push_back({"flash_close", "Flash", "Close the Flash movie and clear its state", "", {}, "flash_close"});
  // Most answers here are constants. frame, user_value and total_frames read as cleared when no
  // movie was started, so a user_value given to flash_open without start=1 does not read back.
  out.push_back({"flash_query", "Flash", "Read the Flash movie's state", "The first switch given chooses the value.",
                 {answer("playing", "0 (nothing plays)."), answer("variable", "0."), answer("x", "Left."),
                  answer("y", "Top."), answer("width", "Width."), answer("height", "Height."),
                  answer("frame", "0; cleared without a started movie."),
                  answer("user_value", "The user value; cleared without a started movie."),
                  answer("total_frames", "0; cleared without a started movie."),
                  {"output", k_output, "", "nothing is written", "Receives the value."}},
                 "int fplaying = 0\n"
                 "flash_query playing=1, output=fplaying"});
  out.push_back(menu_item());
  // The limits text separates three failures. A missing group is silent; a path through a missing
  // group is error 100230; an item, or a group name without "/", is error 100270. The example
  // clears @122 first so that a nonzero value later shows a choice came.
  out.push_back({"popup_menu", "Menus", "Show a menu group as a popup menu at the cursor",
                 "The menu opens at the next frame; the game goes on while it is open. The chosen item's `id` "
                 "goes to `@122`. A group that does not exist (yet) shows nothing and the script goes on.",
                 {{"path", "text (menu group path, ending in \"/\")",
                   "a group that does not exist: nothing happens; a path through a group that does not exist: "
                   "error 100230; an item, or a group's name without its \"/\": error 100270",
                   "nothing", "The group to show."},
                  {"show", "switch", "must be 1", "nothing", "1 shows the menu."}},
                 "@122 = 0\n"
                 "popup_menu path=\"choice/\", show=1"});
  // As with sound_delete, a trailing "/" selects a group and everything in it, as the example
  // shows.
  out.push_back({"menu_delete", "Menus", "Delete a menu item, or a group with everything in it",
                 "A path that does not exist does nothing.",
                 {{"path", "text (menu path)", "", "nothing", "The item, or a group (\"name/\")."}},
                 "menu_delete path=\"choice/\""});
  // output and path come first among the rows, but the switch that wins follows the order in the
  // description, not the row order: giving id=1 and exists=1 reads exists. For enabled, an item
  // made without it reads 256, and one made with enabled=0 reads 0.
  out.push_back({"menu_get", "Menus", "Read a menu item's settings",
                 "The first switch given (in the order exists, visible, enabled, position, checked, id, caption) "
                 "chooses the value. A missing item reads 0 (or the empty text); a path through a group that does "
                 "not exist is error 100230.",
                 {{"output", k_output, "", "-", "Receives the value."},
                  {"path", "text (menu path)", "", "-", "The item."},
                  answer("caption", "The caption (into a text variable only)."),
                  answer("exists", "1 when the item exists."), answer("position", "Its position."),
                  answer("visible", "Its visible switch."),
                  answer("enabled", "Its enabled value: 256 for an item made without `enabled` (on), else the value "
                                    "`enabled` gave it (0 off)."),
                  answer("checked", "Its check mark."), answer("id", "Its id.")},
                 "menu_item path=\"choice/\", caption=\"\", position=1\n"
                 "menu_item path=\"choice/hill\", caption=\"Go up the hill\", position=1, id=1\n"
                 "int here = 0\n"
                 "menu_get path=\"choice/hill\", exists=1, output=here"});
  // The description is empty, so all behaviour sits in the rows. In the example, mode 1 hides the
  // cursor after 3000 ms without input and a mouse move shows it again, while wake_click and
  // wake_wheel stay unchanged. A shape outside 1..13 gives the arrow.
  out.push_back({"cursor", "Menus", "Control the mouse cursor: hiding, position, shape",
                 "",
                 {{"mode", "integer", "0, 1 or 2", "unchanged",
                   "0 normal; 1 hide after `delay` ms without input (shown again by the wake-up inputs); 2 always "
                   "shown."},
                  {"delay", "integer (milliseconds)", "", "2500", "The hide delay of mode 1."},
                  {"wake_move", "switch", "", "unchanged", "Mode 1: a mouse move shows the cursor again."},
                  {"wake_click", "switch", "", "unchanged", "Mode 1: a click shows it again."},
                  {"wake_wheel", "switch", "", "unchanged", "Mode 1: the wheel shows it again."},
                  {"x", "integer", "", "not moved", "Move the cursor to this x (game pixels)."},
                  {"y", "integer", "", "not moved", "Move the cursor to this y."},
                  {"shape", "integer", "1 text beam, 2 wait, 3 cross, 4 up arrow, 5..9 sizing arrows, 10 no, 11 hand, "
                   "12 busy arrow, 13 help; other values the arrow", "unchanged", "A system cursor shape."},
                  {"hot_x", "integer", "", "0", "The hot spot of a cursor made from `layer`."},
                  {"hot_y", "integer", "", "0", "The hot spot's y."},
                  {"layer", "text (layer path)", "a missing layer does nothing; at most 256 x 256", "-",
                   "Make the cursor from this layer's picture."}},
                 "cursor mode=1, delay=3000, wake_move=1"});
  // Escaping halves the backslashes: four in the source print as two, so the example key prints
  // with doubled separators. A line "Player"="A\"B" under the Demo key sets Player to A"B. Since
  // keys ignore ASCII case and accept "/", software/demo finds the same key.
  out.push_back({"registry", "System", "Read a value from the game's registry file into a variable",
                 "The registry is a file of the player's per game (in `~/.config/zarvik/registry/`, written when a "
                 "script deletes from it); while there is none, `registry.txt` in the game folder is read instead. "
                 "Both are a UTF-8 text "
                 "of keys and values: a line `[HKEY_CURRENT_USER\\Software\\Demo]` opens a key, and each line "
                 "after it `\"name\"=\"value\"` sets one value of that key (`\"\"=\"...\"` the key's default "
                 "value); inside the quotes `\\\\` is a backslash, `\\\"` a quote, `\\n` a line break. Lines "
                 "starting with `;` or `#` and empty lines are skipped, and so is a line of another form. Key paths "
                 "may use `/` for `\\`; keys and value names compare without ASCII case. A failed read clears the "
                 "variable.",
                 {{"key", "text", "must start with a root name such as \"HKEY_CURRENT_USER\\\": else nothing happens",
                   "-", "The key path."},
                  {"value", "text", "", "the key's default value", "The value name."},
                  {"output", "text variable", "required", "nothing happens", "Receives the text."}},
                 "string who = \"\"\n"
                 "registry key=\"HKEY_CURRENT_USER\\\\Software\\\\Demo\", value=\"Player\", output=who"});
  // The icon must be a 16 x 16 layer: a 32 x 32 one shows a box and the player's icon. The menu
  // row reuses a menu_item group, and its choice lands in @122 like a popup_menu choice.
  out.push_back({"tray_menu", "Menus", "Show or remove a tray icon with a tooltip and a menu",
                 "Needs a desktop with a system tray; without one the settings are kept and info.txt says so.",
                 {{"show", "switch", "", "no change", "1 shows (or updates) the icon, any other value removes it."},
                  {"tooltip", "text", "at most 127 bytes", "empty", "The tooltip."},
                  {"icon", "text (layer path)", "a 16 x 16 layer: another size shows a box and the player's icon",
                   "the player's icon", "The icon's picture."},
                  {"menu", "text (menu group path)", "", "no menu",
                   "The menu shown by a right click or double click on the icon; the choice goes to `@122`."}},
                 "tray_menu show=1, tooltip=\"Demo\""});
  // The whole service table is one long literal, with the number in function choosing a service
  // and unlisted numbers doing nothing. In the example, function=52 appends text1 to the debug
  // log. Because i1..i4 are read only when i1 is given, i2=5 on its own leaves all four at 0.
  out.push_back(
      {"system_call", "System", "Numbered system services: files, folder lists, dialogs, debug log, play time",
       "`function` chooses the service: 1 output 502; 12 copy the resource `text1` out to the file `text2`; 15 "
       "write `text2` and a line end to the file `text1`; 21 list the folder `text1` into the file list (`files`, "
       "`file_count`), `text2` an extension filter, `i1` nonzero with sub-folders; 32 change the current folder; "
       "33, 36, 37 delete registry values or keys; 34 free disk space of `text1`'s drive into output; 38 output 1 "
       "when the user is an administrator; 41 a one-second \"quick-saved\" notice; 51 delete the debug log, 52 "
       "append `text1` to it; 90 redraw the window; 100 hide the main window, 110 show it; 120 open the address "
       "`text1` (http, https, mailto, or a document in the game folder); 10102 an edit box at i1, i2 sized i3 x "
       "i4 with `text1`, 10103 close it, 10104 set its text, 10105 read it; 10201 an input box (output 1 OK, 0 "
       "cancel), 10205 read its text; 20005/20006 focus the edit box or not; 20011/20012 the focus-resume switch; "
       "20013/20014 pause and resume the play-time counters; 20021 output 0; 21000 a folder chooser (`text1` the "
       "start, `text2` the title; output the folder or empty); 21031 the system folder. Other numbers do "
       "nothing. Writes (12, 15) follow the rules of `file`.",
       {{"function", "integer", "", "nothing happens", "The service number."},
        {"output", k_output, "", "nothing is written", "Receives the service's answer."},
        {"i1..i4", "integer", "read only when i1 is given", "0", "The service's numbers."},
        {"unused7..unused22", "integer", "", "-", "Not read."},
        {"text1", "text", "at most 1023 bytes", "empty", "The first text (a path for file services)."},
        {"text2", "text", "at most 2047 bytes", "empty", "The second text."}},
       "system_call function=52, text1=\"reached the title\""});
  return out;
}

// Entries of the layer, message window and font commands.
#include "format/command_reference_parts.h"

namespace {

// Category text for the second field of the entries below. `layers` goes to layer, layer_delete
// and layer_info. `message` goes to message_window, message_window_query, text, text_value and
// message_end. `fonts` goes to font and font_info. Each constant is used for every entry of its
// section, so changing one renames that whole section at once.
const char* const layers = "Layers";
const char* const message = "Message window";
const char* const fonts = "Fonts";

// Shared range text for the parameters monochrome, gpu_monochrome, gpu_level and rule_progress, so
// all four show the same wording. It speaks only of combined assignments being clamped. It differs
// on purpose from the `alpha` row, whose own text says a plain `=` is clamped too (`alpha=300`
// gives 256). Swapping one for the other would change what the reference claims about plain
// assignment.
const char* const clamp_256 = "0..256; a combined value (`+=`, `-=`, ...) is clamped into it";

}  // namespace

// Builds the layer, message window and font entries fresh on each call and returns them by value,
// in the order written. Each command_doc is brace-initialised as name, category, one-line summary,
// long description, parameter list and example script. Each parameter row reads name, type, range
// or limit note, default, description. An empty string leaves that column with nothing to say. One
// row may cover several parameters through a comma-joined name ("x, y", "tag1, tag2") or a range
// name ("angle1..angle3"), so a row count is not a parameter count.
std::vector<command_doc> command_docs_layers() {
  // Long texts are split into adjacent string literals that the compiler joins, so each split
  // point needs its own space. Examples join script lines with "\n". The message_window
  // description writes "\\n" to show a literal backslash-n, which is the escape a script writes
  // inside a `text` literal. Error texts such as "[%s] a new layer needs a priority." are quoted
  // as plain text here; nothing formats their %s or %d. In layer_info and font_info, the
  // precedence among switches is stated only in the description. The parameter rows are listed in
  // a different order, so when adding a switch, update the description's order list, not just the
  // rows.
  return {
      // ------------------------------------------------------------ layers
      {"layer", layers, "create a layer or change one: picture, place, alpha, order, effects",
       "Layers are pictures in a tree, named by paths; a path ending in `/` names a group whose children are "
       "drawn into it. Paths are relative to the current layer path (the system variable `layer_path`, at the "
       "start `W0`, the main window's root group), so `bg` is the layer `W0/bg`; a path starting with `:` is "
       "absolute and `..` goes up one group. A layer is created by giving `file` (a picture) or `share`, always "
       "with `priority`; a group by giving `width`, `height` and `priority`. Without those the command only "
       "changes an existing layer; on a layer that does not exist it reports error 101230 (engine option 1, the "
       "default) or does nothing (option 1 off). A parameter left out "
       "keeps its value; integers take `+=`, `-=`, `*=`, `/=`. Changes show at the next frame.",
       {{"path", "text",
         "a space in a path holding `/`, `.` or `:` (a group path, a layer in a group): error 100242 \"[PATH]: a "
         "name may not hold a space.\"; a plain name (`my bg`) keeps its space, but that layer cannot then be "
         "named in a longer path",
         "", "The layer or group (ending in `/`)."},
        {"visible", "switch", "", "1 for a new layer", "0 hides the layer, 1 shows it."},
        {"alpha", "integer", "0..256; held in it also for a plain `=` (`alpha=300` gives 256)", "256 (opaque)",
         "Opacity: 0 transparent .. 256 opaque. Note: 256, not 255, is fully opaque."},
        {"x, y", "integer", "", "0",
         "Position of the picture's top-left corner relative to the parent group, in pixels."},
        {"priority", "integer", "combined values below 1 become 1",
         "a new layer without it: error 100240 \"[%s] a new layer needs a priority.\"",
         "Drawing order among the siblings: higher is drawn later (on top); equal priorities in the order "
         "placed."},
        {"monochrome", "integer", clamp_256, "128 (no change)",
         "Colour saturation: 0 grey, 128 unchanged, 256 doubled."},
        {"tone", "integer", "0..16777216 (0x1000000); combined values are clamped into it", "0x808080 (neutral)",
         "Colour tone as 0xRRGGBB: 0x80 in a channel leaves it, less darkens, more brightens it."},
        {"width, height", "integer", "1..8192 (wider: a message box and error 100010)", "",
         "On a group: the size of its blank (transparent) picture; with `file`: the canvas the picture is "
         "placed on (both needed, else error 100243), the rest opaque black."},
        {"unused11..unused23, unused46, unused51", "integer", "", "", "Not read."},
        {"texture_number", "integer", "", "0", "GPU drawing: the texture number for `make_texture`, from 1."},
        {"make_texture", "switch", "", "", "GPU drawing: 1 keeps the layer's picture as a texture."},
        {"scene_layer", "switch", "", "", "GPU drawing: 1 makes the layer the scene layer, 0 clears it."},
        {"draw_now", "switch", "", "", "GPU drawing: draws the GPU frame at once."},
        {"gpu_value1, gpu_value2", "integer", "", "0", "GPU drawing: placement in hundredths of a pixel."},
        {"scale_x, scale_y", "integer", "", "10000 (100 %)", "GPU drawing: scale in hundredths of a percent."},
        {"angle1..angle3", "integer", "", "0", "GPU drawing: rotation in hundredths of a degree."},
        {"gpu_value3, gpu_value4", "integer", "", "0", "GPU drawing: second placement in hundredths of a pixel."},
        {"gpu_monochrome", "integer", clamp_256, "128", "GPU drawing: saturation, as `monochrome`."},
        {"gpu_tone", "integer", "0..0x1000000, combined values clamped", "0x808080", "GPU drawing: tone, as "
                                                                                     "`tone`."},
        {"gpu_byte", "integer", "the low byte is kept", "0", "GPU drawing: an effect value."},
        {"second_source", "text", "", "empty", "GPU drawing: a second layer the effect reads."},
        {"gpu_level", "integer", clamp_256, "0", "GPU drawing: effect level."},
        {"gpu_flag", "integer", "0..1, combined values clamped", "0", "GPU drawing: effect switch."},
        {"file", "text", "a picture that is not found is no error: the layer gets a 1 x 1 picture instead; a "
                         "damaged one: an error, and the game ends; on a group: error 101280",
         "", "Picture file to load (PNG, JPEG, BMP, GIF or the engine's own kcg format), from the game's packs or "
             "folder; without an extension the picture extensions are tried in turn. `file=\"\"` gives the 1 x 1 "
             "picture on purpose (to draw into with `cg`)."},
        {"share", "text", "no such layer: error 101250 \"[%s] no layer or menu [%s].\"; on a group: error 101280",
         "", "A new layer shows the same picture as this layer (one copy in memory)."},
        {"mask_layer", "text", "another size: a message box and the game ends; no such layer: ignored", "",
         "Copies that layer's blue channel into this layer's alpha once (a cut-out)."},
        {"rule_progress", "integer", clamp_256, "256",
         "Progress of a rule transition through `mask_path`: 0 nothing shows, 256 the whole layer shows."},
        {"mask_path", "text", "a mask layer of another size: error 100310 and the game ends", "empty (no rule)",
         "Names a layer (not a file) whose picture is the rule of the transition: bright pixels appear first as "
         "`rule_progress` rises. Keep that layer hidden. The mask has no effect until `vagueness` is above 0."},
        {"vagueness", "integer", "0..256 (the low 16 bits are kept; above 256 acts as 256)", "0 (the layer fades evenly, mask or not)",
         "Softness of the rule's edge: 256 a hard edge, lower softer, 0 ignores the mask."},
        {"blend", "integer", "0..18, else error 101000 \"[%s] %s = %d is outside %d..%d.\"", "0",
         "Blend mode: 0 normal, 1 add, 2 subtract, 3 multiply, 4 divide, 5 screen, 6 lighten, 7 darken, "
         "8 difference, 9 exclusion, 10 overlay, 11 colour dodge, 12 colour burn, 13 linear burn, 14 hard light, "
         "15 soft light, 16 vivid light, 17 linear light, 18 pin light."},
        {"tag1, tag2", "integer", "", "0", "Free values for the script; `layer_info` reads and searches them."}},
       "layer path=\"bg\", file=\"bg.png\", priority=1\nlayer path=\"stage/\", width=640, height=480, priority=2\n"
       "layer path=\"stage/hero\", file=\"hero.png\", priority=1, x=200, y=120\nlayer path=\"bg\", alpha=128, x+=10"},
      {"layer_delete", layers, "remove a layer, or a group with everything in it",
       "A path ending in `/` removes the group and all layers inside it; without `/` only that layer. A layer "
       "that does not exist is no error; a path through a group that does not exist is error 100230 \"The group "
       "[NAME] does not exist.\".",
       {{"path", "text", "", "", "The layer or group to remove."}},
       "layer path=\"face\", file=\"face.png\", priority=5\nlayer_delete path=\"face\""},
      {"layer_info", layers, "read a layer's attribute, a pixel, or its group's children into a variable",
       "Writes one answer into `output`: the first given switch in the order exists, visible, alpha, "
       "rule_progress, mask_path, vagueness, x, y, priority, blend, width, height, search, tag1, tag2, "
       "child_count, child_name, child_group, window_colour, window_alpha, window_pixel, colour_at, bounds "
       "decides; with none, 0. A layer that does not exist gives 0 or the empty text; a path through a group "
       "that does not exist is error 100230 \"The group [NAME] does not exist.\". `visible` and `alpha` read the "
       "values in effect: a change `layer` makes takes effect after the frame's scripts have run, so it reads "
       "back from the next frame on (`wait 1`).",
       {{"path", "text", "", "", "The layer (or group, for search and children)."},
        {"exists", "switch", "", "", "1 when the layer exists."},
        {"visible, alpha, x, y, priority, rule_progress, vagueness, blend, width, height", "switch", "", "",
         "That attribute."},
        {"mask_path", "switch", "", "", "The rule mask's layer path (text)."},
        {"unused8", "switch", "", "", "Not read."},
        {"tag1, tag2", "integer", "", "",
         "As a switch: that tag. With `search`: the values searched for (`tag2` only when given)."},
        {"search", "switch", "groups only", "0 without `tag1`",
         "Position (1 = the last child, drawn on top) of the first child from `position` downwards whose tags "
         "match; -1 when none."},
        {"child_count", "switch", "groups only", "", "The number of children."},
        {"child_name", "switch", "groups only", "", "The name of the child at `position` (text)."},
        {"child_group", "switch", "groups only", "", "1 when the child at `position` is a group."},
        {"position", "integer", "below 1 counts as 1", "1", "A child, counted from the last (topmost) one."},
        {"window_colour", "integer", "window 0..3 (clamped)", "",
         "The colour 0xRRGGBB of this layer's pixel under the mouse in that window (0 main); -1 outside."},
        {"window_alpha", "integer", "window 0..3 (clamped)", "", "The alpha of that pixel; -1 outside."},
        {"window_pixel", "integer", "window 0..3 (clamped)", "", "That pixel as 0xAARRGGBB; -1 outside."},
        {"colour_at", "switch", "needs `px` and `py`, else error 101295", "",
         "The colour 0xRRGGBB of the picture's pixel at (px, py); -1 outside the picture."},
        {"bounds", "switch", "", "",
         "Edge of the non-transparent pixels, by `px`: 1 top row, 2 bottom row, 3 left column, 4 right column; -1 "
         "when the picture is fully transparent."},
        {"output", "variable", "", "", "Receives the answer."},
        {"px, py", "integer", "", "the mouse position (window queries)",
         "A point: picture coordinates for `colour_at`, window coordinates for the window queries; `px` chooses "
         "the edge for `bounds`."}},
       "int seen = 0\nint w = 0\nlayer_info path=\"bg\", exists=1, output=seen\nlayer_info path=\"bg\", "
       "width=1, output=w"},
      // ------------------------------------------------------------ message window
      {"message_window", message, "choose the message layer and set its keys, speed, line and page breaks",
       "The message window draws the text of `text` and `text_value` into a layer, character by character, and "
       "breaks lines at the layer's right edge, by character, not by word: English words are cut wherever the "
       "edge falls (the Japanese line-break rules only keep closing marks such as 。、」 off a line's start and "
       "opening brackets off its end); break English text yourself with `new_line=1` (or `\\n` in a `text` literal). Text past the "
       "layer's last line "
       "is dropped, not carried to a new page: end a page with `message_end` or `new_page=1` before it fills. "
       "Text holds no line breaks of its own: `new_line=1` starts a new line. Keys are input codes (1 left "
       "mouse button, 2 right button, 13 Enter, 17 Ctrl, 27 Escape, 32 space).",
       {{"layer", "text", "no such layer: error 101250", "no layer: no text is drawn",
         "The layer the text is drawn into: a layer whose picture is a transparent PNG of the text area's size."},
        {"open", "switch", "0 or 1", "1 (open)",
         "1 draws the text; 0 closes the window: text is dropped at once and `message_end` does not wait."},
        {"advance1..advance4", "integer", "0 means none", "left button, Enter, none, none",
         "Keys that finish a page being drawn and go on from a click wait."},
        {"skip1..skip4", "integer", "0 means none", "Ctrl, none, none, none",
         "Keys that, held, show every page at once and pass every click wait."},
        {"delay", "integer", "0..32767; a combined value is clamped into it", "0 (all at once)",
         "Milliseconds before each double-byte character (half before a single-byte one)."},
        {"new_line", "switch", "", "", "1 appends a line break to the text."},
        {"new_page", "switch", "", "", "1 appends a page break: the layer is cleared, drawing starts at the top."},
        {"new_line_lower, new_page_lower", "switch", "", "", "The same as `new_line` and `new_page`."},
        {"click_wait", "switch", "", "",
         "1 appends a click wait; the task ends its turn here, the text shows up to this point, and an advance "
         "key goes on."},
        {"reset", "switch", "", "", "1 clears the text and every pending step."},
        {"end_new_line", "switch", "0 or 1", "1", "Whether `message_end` adds a line break."},
        {"end_new_page", "switch", "0 or 1", "1", "Whether `message_end` adds a page break."},
        {"end_click_wait", "switch", "0 or 1", "1", "Whether `message_end` waits for a click first."}},
       "layer path=\"msg\", file=\"text_area.png\", x=20, y=340, priority=10\nmessage_window layer=\"msg\", "
       "delay=30\ntext text=\"Hello.\"\nmessage_window new_line=1\ntext text=\"こんにちは。\"\nmessage_end"},
      {"message_window_query", message, "read a message window setting or its pen position",
       "Writes the first given of open, pen_x, pen_y, waiting, end_new_line, end_new_page, end_click_wait into "
       "`output`; with none, nothing.",
       {{"layer", "text", "", "", "Not read."},
        {"open", "switch", "", "", "1 when the window is open."},
        {"pen_x, pen_y", "switch", "", "", "Where the next character is drawn, in pixels of the layer."},
        {"waiting", "switch", "", "", "1 while a click wait stands."},
        {"end_new_line, end_new_page, end_click_wait", "switch", "", "", "The switches of the same names."},
        {"output", "integer variable", "", "", "Receives the answer."}},
       "int waiting = 0\nmessage_window_query waiting=1, output=waiting"},
      {"text", message, "add text to the message window",
       "Appends the text to the message; it is drawn from the next frame on at the current font settings "
       "(slot 0 of `font`). A message may hold 8190 bytes (more: error 102000 \"The message text is full.\"). "
       "`message_end` closes it and waits until it is shown.",
       {{"text", "text", "", "", "The characters to add (Japanese text is welcome)."}},
       "text text=\"The door is locked.\"\nmessage_end"},
      {"text_value", message, "add a number or a text value to the message window",
       "Appends a value: an integer in decimal, a real as 1.500000, a text as it is. Every single-byte "
       "character outside 32..126 becomes a space: control characters and half-width katakana too (`text` keeps "
       "katakana). At most 1024 bytes at once (more: error 102030) and 8189 in the message (error 102000).",
       {{"value", "integer, real or text", "", "", "The expression whose value is added."}},
       "int gold = 120\ntext text=\"Gold: \"\ntext_value value=gold\nmessage_end"},
      {"message_end", message, "end the message and wait until it is read",
       "Written `message_end`. Adds, by the message window's `end_...` switches, a click wait, a line break and "
       "a page break, then the task waits until the typesetter has shown everything (and the click came). With "
       "the window closed, the text is dropped and the task goes on.",
       {{"mark", "(written by the assembler)", "", "", "A mark kept with the task (read by `task_query mark1`)."}},
       "text text=\"Press a button.\"\nmessage_end"},
      // ------------------------------------------------------------ fonts
      {"font", fonts, "choose the font face, size, colours and style of text",
       "Sets one of eight font slots. Slot 0 is the message window's font (changes apply to text added "
       "afterwards); the picture command draws text with any slot. Integers take `+=` and friends; a combined "
       "value is clamped into its range, a plain `=` is taken as given.",
       {{"slot", "integer", "0..7, else error 101000", "0", "The slot to set."},
        {"face_number", "integer", "1 up to the number of installed faces; below: error 101010, above: error "
                                   "101240 \"[%s] %s = %d: only %d font faces are installed.\"",
         "unchanged", "Choose the face by its number in the installed list (1 = first)."},
        {"face_name", "text", "a name that is not installed changes nothing", "unchanged",
         "Choose the face by its exact name."},
        {"glyph_mode", "integer", "the low byte is kept", "1", "1 smooth (anti-aliased) glyphs, 0 one-bit glyphs."},
        {"colour", "integer", "0..0xFFFFFF", "0xFFFFFF (white)", "Text colour 0xRRGGBB."},
        {"second_colour", "integer", "0..0xFFFFFF", "0xFFFFFF", "Second colour of the gradient."},
        {"gradient", "integer", "0..8", "1",
         "Colour gradient: 0 flat; 1 left to right; 2 right to left; 3 top to bottom; 4 bottom to top; 5..8 "
         "diagonals."},
        {"rotation", "integer", "0..3 draw (4..8 are accepted)", "0",
         "Turns each character by 0, 90, 180 or 270 degrees clockwise."},
        {"overlay", "switch", "0..1", "0",
         "0 each character cell replaces the layer's pixels (clearing behind the letters); 1 draws letters over "
         "what is there."},
        {"width, height", "integer", "0..256", "20, 20", "Character cell in pixels."},
        {"bold", "switch", "0..1", "0", "Bold face."}},
       "font colour=0xFFE0A0, width=24, height=24, bold=1"},
      {"font_info", fonts, "read font settings, installed face names or a character's size",
       "Writes one answer into `output`: the first given of glyph_mode, colour, second_colour, gradient, "
       "rotation, overlay, width, height, bold (the message window's values); else, in order, face_count=1, "
       "zero, advance, char_height, face_name=1, non_japanese=1; with none, 0.",
       {{"face_number", "integer", "1 up to the face count; below: error 101010, above: error 101240",
         "the current face", "The face asked about by `face_name` and `non_japanese`."},
        {"face_name", "switch", "value 1", "", "The name of face `face_number` (text)."},
        {"glyph_mode, colour, second_colour, gradient, rotation, overlay, width, height, bold", "switch", "", "",
         "That setting of the message window. `second_colour` reads -1 (the gradient's second colour is the "
         "same as `colour`) until `font` sets slot 0's second colour."},
        {"face_count", "switch", "value 1", "", "The number of installed faces."},
        {"zero", "switch", "", "", "Always 0."},
        {"non_japanese", "switch", "value 1", "", "1 when face `face_number` has no Japanese characters."},
        {"advance", "switch", "", "", "The width `character` takes in the message window's font."},
        {"char_height", "switch", "", "", "The height of `character` in that font."},
        {"unused16", "switch", "", "", "Not read."},
        {"character", "text", "", "", "One character to measure."},
        {"output", "variable", "", "", "Receives the answer."}},
       "int faces = 0\nstring first_face = \"\"\nfont_info face_count=1, output=faces\nfont_info face_name=1, "
       "face_number=1, output=first_face"},
  };
}

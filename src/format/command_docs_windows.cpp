// Entries of the window, quit, frame rate and settings commands.
#include "format/command_reference_parts.h"

namespace {

// The subject text shared by all seven entries below. command_reference groups entries whose
// subject text is equal. Subjects keep the order in which they first appear, and entries keep the
// order written here within a subject. So window, window_hide, window_query, quit, frame_rate,
// run_settings and system_settings print in that order under one heading. Another file using the
// same text would join this heading.
const char* const windows = "Windows and frames";

// Range text shared by the window parameter of window and window_query. The %s and %d in the
// quoted error stand for the command, parameter, value and bounds. The Markdown page prints this
// string in its range column; the terminal help prints it after "range: ".
const char* const window_range = "0..3, else error 101000 \"[%s] %s = %d is outside %d..%d.\"";

}  // namespace

// Returns the entries that command_reference moves into its combined list. Each entry gives name,
// subject, summary, full text, parameters and example; each parameter gives names, kind, range,
// absent and text. An empty range prints as "any" and an empty absent as "-" on the Markdown page,
// while the terminal help leaves them out. A names field may cover several names: "x, y" expands
// to x and y, and "play_time1..play_time4" expands through its shared prefix and bounds to
// play_time1, play_time2, play_time3, play_time4.
std::vector<command_doc> command_docs_windows() {
  // Strings may hold '\n'. In Markdown table cells it becomes <br> and '|' is escaped; the
  // terminal help treats it as a paragraph break and wraps at 78 columns. Examples are printed
  // line by line, and the generated page promises each assembles as written. That is why the first
  // window example creates the layer group "map/" before sub window 1 shows it. Names must match
  // the listing names of the command table.
  return {
      {"window", windows, "create a sub window or change a window: title, size, place, full screen, menu",
       "Window 0 is the main window (its first size and title come from `config size` and `config title`); "
       "windows 1..3 are sub windows, created by the first `window` command that names them (a title is then "
       "required). A window shows the layer group given by `layer`; the main window starts with `W0/`.",
       {{"window", "integer", window_range, "0 (the main window)", "Which window."},
        {"title", "text", "a new sub window without one: error 101320 \"[%s] a new sub window needs its title.\"",
         "unchanged (an empty title shows as one space)", "The title bar text."},
        {"alpha", "integer", "0..255 (larger counts as 255)", "256 (opaque)", "Opacity of the whole window."},
        {"visible", "switch", "", "unchanged (a new sub window is shown)", "0 hides the window, 1 shows it."},
        {"x, y", "integer", "", "0, 0 for a new window", "Position of the window on the screen."},
        {"stacking", "integer", "3 on the main window: error 101310", "unchanged",
         "0 top, 1 always on top, 2 bottom, 3 just behind the main window (sub windows)."},
        {"width, height", "integer", "", "128 x 128 for a new sub window",
         "The window's logical size: the size of its picture (ignored in full screen or maximised)."},
        {"display_width", "integer", "at most the desktop width", "",
         "Shows the window this wide on screen, the height following the aspect (scaling the picture)."},
        {"display_height", "integer", "at most the desktop height", "",
         "Shows the window this high, the width following the aspect."},
        {"foreground", "switch", "", "", "1 brings the window to the front."},
        {"sizing_border", "switch", "", "", "1 gives the window a sizing border, other values remove it."},
        {"fullscreen", "switch", "main window only", "windowed", "1 full screen, 0 back to a window."},
        {"minimise", "integer", "", "", "1 minimise, 2 minimise and hide, 0 restore."},
        {"maximise", "switch", "", "", "Any value toggles maximised."},
        {"maximise_allowed, minimise_allowed", "switch", "", "minimise allowed; maximise on the main window only",
         "Whether the title bar offers the button."},
        {"close_mode", "integer", "main window 0..2, else error 101310", "1",
         "What the close button does: 0 nothing but tell the script, 1 ask \"quit?\" first, 2 close at once, 3 "
         "(sub windows) close that window only."},
        {"flash_count", "integer", "", "no flashing", "Flashes the taskbar entry this many times."},
        {"flash_interval", "integer", "", "the desktop's rate", "Milliseconds between the flashes."},
        {"layer", "text",
         "no such group: error 101250; a space in the path: error 100242 (a group path always holds `/`, so a "
         "layer made as a plain name with a space cannot be shown)",
         "`W0/` for the main window", "The layer group the window shows."},
        {"menu", "text", "", "no menu bar", "The menu (built with `menu_item`) shown as the menu bar; empty removes "
                                            "it."},
        {"shape", "text", "no such layer: error 101250", "rectangular",
         "A layer whose picture shapes the main window: its opaque black pixels are cut away."},
        {"drag_layer", "text", "no such layer: error 101250", "none",
         "A layer by which the window can be dragged: a press on a non-black pixel of it moves the window."},
        {"resizable", "switch", "", "as `config thick_frame`", "1 lets the player resize the main window."}},
       "layer path=\"map/\", width=320, height=240, priority=100\nwindow title=\"Chapter 1\"\n"
       "window window=1, title=\"Map\", width=320, height=240, x=700, y=40, layer=\"map/\""},
      {"window_hide", windows, "hide a sub window",
       "Hides sub window 1..3 (show it again with `window visible=1`). A window that does not exist is no error.",
       {{"window", "integer", "1..3; 0: error 101330 \"[%s] %s = %d: the main window cannot be hidden.\"; others: "
                              "error 101000",
         "0 (refused)", "The sub window."}},
       "window window=2, title=\"Notes\"\nwindow_hide window=2"},
      {"window_query", windows, "read a window's size, place, state or title into a variable",
       "Writes one value about the window into `output`; a window that does not exist gives 0, 0.0 or the empty "
       "text.",
       {{"window", "integer", window_range, "0 (the main window)", "Which window."},
        {"output", "variable", "", "", "Receives the answer."},
        {"exists", "switch", "a text output: error 101140", "", "1 when the window exists."},
        {"alpha, visible, active", "switch", "", "", "Its opacity, whether it is shown, whether it has the focus."},
        {"title", "switch", "text variables only (others stay as they were)", "", "Its title."},
        {"left, top", "switch", "", "", "Its place on the screen."},
        {"unused9", "switch", "", "", "Not read."},
        {"logical_width, logical_height", "switch", "", "", "The size of its picture."},
        {"client_width, client_height", "switch", "", "", "The size it is shown at on screen."},
        {"monitor", "switch", "", "", "The number of the monitor that holds the main window."},
        {"fullscreen, maximised", "switch", "", "", "1 when in full screen, when maximised."},
        {"minimised", "switch", "a text output: error 101140", "", "1 when minimised."}},
       "int w = 0\nwindow_query client_width=1, output=w"},
      {"quit", windows, "end the game, or restart it",
       "The game ends after the current frame; with `restart=1` the player then starts it again.",
       {{"restart", "integer", "the low byte is kept", "0 (no restart)", "1 restarts the game after it ends."}},
       "quit"},
      {"frame_rate", windows, "set the frames per second and frame skipping",
       "The game runs at a fixed rate (60 frames a second at the start); `wait N` counts these frames.",
       {{"fps", "integer", "1..1024, else error 101000 \"[%s] %s = %d is outside %d..%d.\"", "unchanged (60)",
         "Frames per second."},
        {"frame_skip", "switch", "0..1, else error 101000", "unchanged (0)",
         "1: when the game falls three frames behind, the next frame is not drawn (scripts still run)."}},
       "frame_rate fps=30"},
      {"run_settings", windows, "switch mouse and keyboard reading and the cursor's hiding",
       "Changes how input is read each frame (read through the input system variables).",
       {{"input_a", "switch", "", "unchanged (1)", "0 stops reading the mouse buttons, wheel and movement, 1 reads "
                                                   "them."},
        {"input_b", "switch", "", "unchanged (1)", "0 stops reading the keyboard, 1 reads it."},
        {"switch", "switch", "0..1, else error 101000", "unchanged (0)",
         "1 hides the mouse cursor while it rests, 0 shows it again."}},
       "run_settings switch=1"},
      {"system_settings", windows, "screen saver, running while inactive, main window size, play-time counters",
       "Game-wide settings. Play time is read through the system variable `clock` (`clock[1]`..`clock[4]` for "
       "counters 1..4, in milliseconds).",
       {{"screen_saver_block", "switch", "", "unchanged (1)", "1 keeps the screen saver from starting."},
        {"keep_running_inactive", "switch", "ignored while the main window is not active", "unchanged (1)",
         "1 keeps the game running while its window is in the background; 0 pauses it there."},
        {"width, height", "integer", "used only when both are above 0", "",
         "New size of the main window's picture (the window follows; in full screen the screen mode changes)."},
        {"play_time1..play_time4", "switch", "other values change nothing", "unchanged",
         "1 runs play-time counter n, 0 stops it; time while stopped does not count."}},
       "system_settings keep_running_inactive=0, play_time1=1"},
  };
}

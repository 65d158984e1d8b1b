/*
 * Carries out the script commands that quit, set up, hide and query the game windows, and turns a
 * layer's picture into a window shape. Each command binds its arguments first, then reads them
 * through given, value and text by parameter id. cmd_window_set runs numbered steps in a fixed
 * order on the record from game_window_record and on the platform Ui. Sizing comes before
 * creation, creation before title, visibility and position, and each layer lookup before anything
 * is attached. cmd_window_query writes a single answer into the variable element bound to its
 * output parameter.
 */
#include "app/window_commands.h"

#include <algorithm>
#include <string>

#include "app/game_window.h"
#include "app/screen_modes.h"
#include "app/startup.h"
#include "core/engine_state.h"
#include "core/error_report.h"
#include "core/info_log.h"
#include "core/object_tree.h"
#include "core/sjis.h"
#include "core/system_info.h"
#include "core/window_state.h"
#include "graphics/compositor.h"
#include "graphics/layer_record.h"
#include "resources/command_table.h"
#include "script/argument_binding.h"
#include "script/variable_store.h"

namespace {

// Command numbers. bind_command_arguments, command_name and parameter_name look up each command's
// parameters by these numbers.
constexpr int quit_command = 12, set_command = 92, hide_command = 93, query_command = 94;

// Command 92's parameters by id.
enum : uint32_t {
  // Ids count from 0 in declaration order, so inserting or reordering a name changes the id that
  // every later step reads.
  set_window = 0, set_title, set_alpha, set_visible, set_x, set_y, set_stacking, set_width, set_height,
  set_display_width, set_display_height, set_foreground, set_sizing_border, set_fullscreen_id, set_minimise,
  set_maximise_toggle, set_maximise_allowed, set_minimise_allowed, set_close_mode, set_flash_count,
  set_flash_interval, set_layer, set_menu, set_shape, set_drag_layer, set_resizable,
};
// Command 94's.
enum : uint32_t {
  // Counted the same way. query_unused9 keeps id 9 taken so that the ids after it stay in place,
  // and the query's scan skips it.
  query_window = 0, query_output, query_exists, query_alpha, query_visible, query_active, query_title,
  query_left, query_top, query_unused9, query_logical_width, query_logical_height, query_client_width,
  query_client_height, query_monitor, query_fullscreen, query_maximised, query_minimised,
};

Ui* ui() { return platform().ui; }

// Each command calls bind_command_arguments before it reads parameters through these.
bool given(uint32_t id) { return parameter_given(id); }
int64_t value(uint32_t id) { return parameter_int(id); }
std::string text(uint32_t id) { return parameter_text(id); }

// The function returns a reference, so the empty fallback is a function static and not a
// temporary.
const std::string& parameter_name(int command, uint32_t id) {
  static const std::string none;
  const command_parameter_record* p = command_parameter(static_cast<unsigned>(command), id);
  return p ? p->name : none;
}

// The window number, checked: the tables behind it have four entries.
bool window_number(int command, int64_t& n, int64_t low) {
  // Parameter 0 is the window number for commands 92 and 94 alike, since set_window and
  // query_window are both 0.
  n = value(set_window);
  if (n >= low && n < game_window_count) return true;
  // Error 101000 names the command, the parameter, the value given and the allowed range from low
  // to count-1.
  report_error_at_line_fmt(101000, 1, command_name(command), parameter_name(command, set_window), n, low,
                           int64_t{game_window_count - 1});
  return false;
}

// Both the record's created flag and the platform window must exist. A record still at 1 after its
// platform window is gone counts as absent.
bool window_exists(int n) { return window_states.created[n] == 1 && ui()->window_exists(n); }

// At most the title buffer's bytes, never half a double-byte character.
std::string cut_title(const std::string& text) {
  // pos advances one whole character at a time. The loop stops before the first character whose
  // end would pass window_title_max, so the cut always falls on a character boundary.
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t next = sjis_next(text, pos);
    if (next > window_title_max) break;
    pos = next;
  }
  return text.substr(0, std::min(pos, text.size()));
}

// The clamp is done in 64 bits before narrowing, so a huge script value cannot wrap: 5000000000
// clamped to 1000000 gives 1000000.
int clamp_int(int64_t v, int64_t lo, int64_t hi) { return static_cast<int>(std::clamp(v, lo, hi)); }

// A leaf or group of the layer tree by a script path; spaces are refused.
// null after a report (-1 in `failed` when the path itself was refused).
object_node* find_layer_for_window(const std::string& path, int mode, bool& failed) {
  failed = false;
  std::string resolved;
  const int form = resolve_object_path(resolved, path, object_current_path(tree_layers), 0);
  // A negative form means the path itself was refused. No node lookup is tried then, and no 101250
  // is raised.
  if (form < 0) {
    failed = true;
    return nullptr;
  }
  object_node* node = nullptr;
  // An empty tree or an empty resolved path finds nothing and falls through to the 101250 report
  // below.
  if (object_trees[tree_layers].root && !resolved.empty())
    node = find_object_by_path(object_trees[tree_layers].root, resolved, mode);
  if (!node) {
    report_error_at_line_fmt(101250, 1, command_name(set_command), path);
    failed = true;
  }
  return node;
}

// The layer a window shows is composited again over its whole picture: its
// own dirty rectangle too, since the compositor redraws a root by it.
void redraw_whole(object_node* node) {
  cg_record* r = layer_record(node);
  // A node without a picture record is left alone.
  if (!r) return;
  mark_layer_dirty(node);
  // The dirty rectangle is widened to the whole picture, and both flags are set, so the next
  // composite redraws everything instead of pieces.
  layer_rect whole = layer_rect_at(0, 0, r->width, r->height);
  union_dirty_rect(whole, r, 0);
  r->full_redraw = 1;
  r->redraw_pending = 1;
}

// Step 4: a window that does not exist yet.
int create_sub_window(int n, window_state& w, int64_t width, int64_t height) {
  // Made where step 8 will put it, so it never shows elsewhere first.
  w.x = given(set_x) ? clamp_int(value(set_x), -1000000, 1000000) : 0;
  w.y = given(set_y) ? clamp_int(value(set_y), -1000000, 1000000) : 0;
  const std::string title = given(set_title) ? text(set_title) : std::string();
  // A new window needs the title parameter. An empty title is allowed and becomes one space.
  // Without the parameter, 101320 is raised and no window is made, though x and y are already
  // stored.
  if (!given(set_title)) {
    report_error_at_line_fmt(101320, 1, command_name(set_command));
    return -1;
  }
  // A window's picture is made like every other picture: past 8192 pixels
  // (either way: no window is taller than its picture may be wide) the size
  // message and 100010, and no window.
  if (width > cg_max_width || height > cg_max_width) {
    show_message_box("", cg_too_large_text(), width, height);
    report_error(100010, 1);
    return -1;
  }
  // Sizes are clamped to at least 1, so a given width of 0 or less still makes a picture one pixel
  // wide.
  const int lw = clamp_int(width, 1, cg_max_width), lh = clamp_int(height, 1, cg_max_width);
  if (!create_game_window(n, lw, lh, title.empty() ? " " : title)) return -1;
  ui()->show_window(n, true);
  init_window_bitmap(n, title.empty() ? " " : title);
  // Kind 1 matches the show_window call above. created is set only after creation succeeded, so a
  // failed creation leaves window_exists false.
  set_window_kind(n, 1);
  window_states.created[n] = 1;
  // Only the main window recalculates its size limits here.
  if (n == 0) on_get_min_max_info();
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- 12

int cmd_quit() {
  if (bind_command_arguments(quit_command) != 0) return -1;
  // The optional parameter 0 sets the restart code from its low byte, so 257 gives 1. quit_flag is
  // set whether or not the parameter is given.
  if (given(0)) restart_flag = static_cast<uint8_t>(value(0) & 0xFF);
  quit_flag = 1;
  return 0;
}

// ---------------------------------------------------------------- 92

int cmd_window_set() {
  if (bind_command_arguments(set_command) != 0) return -1;
  int64_t number = 0;
  if (!window_number(set_command, number, 0)) return -1;
  const int n = static_cast<int>(number);
  window_state* wp = game_window_record(n);
  // A null record fails silently; the number was already checked against the range.
  if (!wp) return -1;
  window_state& w = *wp;
  Ui* u = ui();

  // 1. Sizes 7 and 8 count only while windowed.
  const bool windowed = !screen_state.fullscreen && !screen_state.maximised;
  // Starting from the current size means step 3 sees a change only when the script gave a
  // different size.
  int64_t width = w.logical_width, height = w.logical_height;
  bool size_given = false;
  if (windowed && given(set_width)) width = value(set_width), size_given = true;
  if (windowed && given(set_height)) height = value(set_height), size_given = true;
  // Read before any step runs, so a window that step 4 creates is not resized by step 2 or step 3
  // in the same call.
  const bool existed = window_exists(n);

  // 2. The displayed size follows the logical aspect.
  if (existed && windowed && (given(set_display_width) || given(set_display_height)) && w.logical_width > 0 &&
      w.logical_height > 0) {
    int cw, ch;
    // A given display width wins over a given display height.
    if (given(set_display_width)) {
      // The width is capped by the desktop, then kept to 1..16384, and the height follows the
      // logical aspect: a logical 640x480 with display width 800 gives 800*480/640 = 600.
      cw = clamp_int(std::min<int64_t>(value(set_display_width), system_info.desktop_width), 1, 16384);
      ch = static_cast<int>(int64_t{cw} * w.logical_height / w.logical_width);
    } else {
      ch = clamp_int(std::min<int64_t>(value(set_display_height), system_info.desktop_height), 1, 16384);
      cw = static_cast<int>(int64_t{ch} * w.logical_width / w.logical_height);
    }
    // Integer division can give 0 for an extreme aspect (logical 1000x1 with display width 1 gives
    // height 0), and then nothing is changed.
    if (cw > 0 && ch > 0) u->set_client_size(n, cw, ch);
  }

  if (existed) {
    // 3. A new logical size.
    if (size_given && (width != w.logical_width || height != w.logical_height) && width > 0 && height > 0 &&
        width <= 8192 && height <= 8192) {
      // Only a real change within 1..8192 is applied; any other given size is kept silently. The
      // display rectangle is reset to cover the new logical size from the origin.
      w.logical_width = static_cast<int32_t>(width);
      w.logical_height = static_cast<int32_t>(height);
      u->set_client_size(n, w.logical_width, w.logical_height);
      w.display_rect[0] = w.display_rect[1] = 0;
      w.display_rect[2] = w.logical_width;
      w.display_rect[3] = w.logical_height;
    }
  } else {
    // 4. A new window: 128 x 128 unless sized.
    if (create_sub_window(n, w, given(set_width) ? value(set_width) : 128, given(set_height) ? value(set_height) : 128) !=
        0)
      return -1;
  }

  // 5. Title.
  if (given(set_title)) {
    const std::string title = text(set_title);
    // An empty title becomes one space; any other title is cut to the buffer on a character
    // boundary.
    w.title = title.empty() ? std::string(1, ' ') : cut_title(title);
    u->set_window_title(n, w.title);
  }
  // 6. Alpha: kept for the query; it shows only on layered windows (255 and
  // above: opaque).
  if (given(set_alpha)) {
    // Stored as 0..256 for the query, while the platform receives at most 255.
    w.alpha = clamp_int(value(set_alpha), 0, 256);
    if (startup_options.layered_windows) u->set_window_opacity(n, std::min(w.alpha, 255));
  }
  // 7. Visibility, when it changes.
  if (given(set_visible)) {
    const uint8_t kind = value(set_visible) != 0 ? 1 : 0;
    // Comparing with the stored kind means an unchanged visibility makes no platform call.
    if (kind != w.kind) {
      u->show_window(n, kind != 0);
      set_window_kind(n, kind);
    }
  }
  // 8. Position (the outer corner); the size stays.
  if (given(set_x) || given(set_y)) {
    if (given(set_x)) w.x = clamp_int(value(set_x), -1000000, 1000000);
    if (given(set_y)) w.y = clamp_int(value(set_y), -1000000, 1000000);
    // The window moves even when only one coordinate is given; the other comes from the stored
    // value.
    u->move_window(n, w.x, w.y);
  }
  // 9. Stacking.
  if (given(set_stacking)) {
    const int64_t s = value(set_stacking);
    // Stacking 3 means behind the main window, which has no meaning for the main window itself. It
    // raises 101310 and ends the command, but the earlier steps have already taken effect.
    if (n == 0 && s == 3) {
      report_error_at_line_fmt(101310, 1, command_name(set_command), parameter_name(set_command, set_stacking), s);
      return -1;
    }
    static const ui_stacking places[4] = {ui_stacking::top, ui_stacking::topmost, ui_stacking::bottom,
                                          ui_stacking::behind_main};
    // 0 is top, 1 topmost, 2 bottom, 3 behind the main window; any other value does nothing.
    if (s >= 0 && s <= 3) u->set_window_stacking(n, places[s]);
  }
  // 10. What the user may do.
  if (given(set_maximise_allowed)) w.maximise_allowed = static_cast<uint8_t>(value(set_maximise_allowed));
  if (given(set_minimise_allowed)) w.minimise_allowed = static_cast<uint8_t>(value(set_minimise_allowed));
  if (given(set_close_mode)) {
    const int64_t mode = value(set_close_mode);
    // Only the main window's close mode is checked to 0..2. Other windows store the low byte of
    // any value.
    if (n == 0 && (mode < 0 || mode > 2)) {
      report_error_at_line_fmt(101310, 1, command_name(set_command), parameter_name(set_command, set_close_mode),
                               mode);
      return -1;
    }
    w.close_mode = static_cast<uint8_t>(mode);
  }
  // 11. Flash the taskbar entry.
  if (given(set_flash_count))
    u->flash_window(n, clamp_int(value(set_flash_count), 0, 1000000),
                    given(set_flash_interval) ? clamp_int(value(set_flash_interval), 0, 1000000) : 0);
  // 12. The layer the window shows: found first, so a missing one leaves the
  // window showing what it showed.
  if (given(set_layer)) {
    bool failed = false;
    // failed is set both for a refused path and for a missing node, so attach_window_layer never
    // receives null.
    object_node* node = find_layer_for_window(text(set_layer), find_group, failed);
    if (failed) return -1;
    attach_window_layer(n, node);
    // The newly attached layer is marked for a full composite, so the window shows all of it on
    // the next redraw.
    redraw_whole(node);
  }
  // 13. Menu bar.
  if (given(set_menu)) {
    w.menu_name = text(set_menu);
    // A failed rebuild ends the command, with menu_name already stored.
    if (rebuild_menu_bar(w.menu_name, n) != 0) return -1;
  }
  // 14. Shape of the main window; a shape that cannot be made is logged and
  // the remaining steps still run.
  if (given(set_shape)) {
    bool failed = false;
    // The shape always goes to window 0, whatever window number was given. A lookup failure ends
    // the command; a shape that cannot be made only logs.
    object_node* node = find_layer_for_window(text(set_shape), find_leaf, failed);
    if (failed) return -1;
    if (set_window_shape_from_layer(0, node) != 0)
      write_info_log("ERR", "Window shape Error. [%s]", text(set_shape));
  }
  // 15. Drag layer.
  if (given(set_drag_layer)) {
    bool failed = false;
    object_node* node = find_layer_for_window(text(set_drag_layer), find_leaf, failed);
    if (failed) return -1;
    set_window_drag_layer(node, n);
  }
  // 16. Border, foreground, full screen, minimise, maximise.
  if (given(set_sizing_border) && !screen_state.fullscreen) u->set_window_resizable(n, value(set_sizing_border) == 1);
  if (given(set_foreground) && value(set_foreground) == 1) u->raise_window(n);
  if (given(set_fullscreen_id) && n == 0) {
    // Only the main window. When set_fullscreen returns nonzero, the main window's attached layer
    // is redrawn whole.
    if (set_fullscreen(value(set_fullscreen_id) != 0 ? 1 : 0))
      redraw_whole(layer_links.windows[0].attached_layer);
  }
  if (given(set_minimise)) {
    const int64_t m = value(set_minimise);
    // 1 minimises and 2 minimises and hides. 0 restores, and for the main window also clears the
    // maximised and pending-restore states and asks for a device reset. Other values do nothing.
    if (m == 1 || m == 2) {
      u->minimise_window(n);
      if (m == 2) u->show_window(n, false);
    } else if (m == 0) {
      u->restore_window(n);
      if (n == 0) {
        screen_state.restore_pending = 0;
        screen_state.maximised = 0;
        request_device_reset();
      }
      repaint_window(w, true);
    }
  }
  if (given(set_maximise_toggle)) {
    // Posted to the window as its system command, so the window procedure
    // decides (maximise allowed, the sizing border first) as for the title button.
    ui_event toggle;
    toggle.message = msg_sys_command;
    toggle.window = static_cast<int>(n);
    // Restore when either the platform or the main window's own state says maximised; otherwise
    // maximise.
    toggle.wparam = u->window_maximised(n) || (n == 0 && screen_state.maximised) ? sc_restore : sc_maximize;
    toggle.lparam = sys_command_request;
    u->post_event(toggle);
  }
  // 17. Resizable main window.
  if (given(set_resizable) && n == 0 && !screen_state.fullscreen) {
    const uint8_t r = value(set_resizable) != 0 ? 1 : 0;
    // Acts only on a change, so giving the same value again costs no device reset.
    if (r != screen_state.resizable) {
      screen_state.resizable = r;
      // The frame changes size with the border; the platform keeps the client.
      screen_state.frame_change_pending = 1;
      u->set_window_resizable(0, r != 0);
      request_device_reset();
      on_get_min_max_info();
    }
  }
  return 0;
}

// ---------------------------------------------------------------- 93

int cmd_window_hide() {
  if (bind_command_arguments(hide_command) != 0) return -1;
  const int64_t n = value(0);
  // Window 0 can never be hidden and has its own error, 101330, separate from the range error for
  // numbers past the table.
  if (n == 0) {
    report_error_at_line_fmt(101330, 1, command_name(hide_command), parameter_name(hide_command, 0), n);
    return -1;
  }
  if (n < 1 || n >= game_window_count) {
    report_error_at_line_fmt(101000, 1, command_name(hide_command), parameter_name(hide_command, 0), n, int64_t{1},
                             int64_t{game_window_count - 1});
    return -1;
  }
  // A window that was never made counts as success, with nothing to hide.
  if (!window_exists(static_cast<int>(n))) return 0;
  ui()->show_window(static_cast<int>(n), false);
  // The record follows, so a later "visible 1" shows the window again.
  set_window_kind(static_cast<int>(n), 0);
  return 0;
}

// ---------------------------------------------------------------- 94

int cmd_window_query() {
  if (bind_command_arguments(query_command) != 0) return -1;
  int64_t number = 0;
  if (!window_number(query_command, number, 0)) return -1;
  const int n = static_cast<int>(number);
  const uint32_t pos = argument_position(query_output);
  // With no output variable bound, there is nothing to write, and the command succeeds.
  if (!pos || !argument_slots.variable_id[pos]) return 0;
  const uint32_t var = argument_slots.variable_id[pos];
  const int64_t element = argument_slots.element_index[pos];
  const variable_record* v = find_variable(var);
  // An element outside the variable is ignored.
  if (!v || element < 0 || static_cast<uint64_t>(element) >= v->element_count) return 0;
  const bool is_text = v->type == variable_type_text;
  // A failed store turns into -1 for the command.
  auto number_out = [&](int64_t x) { return set_numeric_element(var, element, x) == 0 ? 0 : -1; };

  window_state* w = game_window_record(n);
  // For a window not made, the output is cleared to empty text or 0, whatever was asked, so
  // "exists" reads 0 this way.
  if (!w || !window_exists(n)) {
    if (is_text) set_string_element(var, element, "");
    else set_numeric_element(var, element, 0);
    return 0;
  }
  uint32_t asked = 0;
  // The first given selector from query_exists upward wins, skipping id 9. With none given, asked
  // stays 0 and the switch returns 0 without writing.
  for (uint32_t id = query_exists; id <= query_minimised && !asked; ++id)
    if (id != query_unused9 && given(id)) asked = id;
  Ui* u = ui();
  switch (asked) {
    case query_exists: return number_out(1);
    case query_alpha: return number_out(w->alpha);
    case query_visible: return number_out(w->kind);
    case query_active: return number_out(w->active);
    case query_title:
      // The title is written only into a text variable; a numeric variable is left unchanged.
      if (is_text) set_string_element(var, element, w->title.c_str());
      return 0;
    case query_left:
    case query_top: {
      int x = w->x, y = w->y;
      // A position from the platform also refreshes the stored one; when the platform gives none,
      // the stored x and y are returned.
      if (u->window_position(n, &x, &y)) w->x = x, w->y = y;
      return number_out(asked == query_left ? x : y);
    }
    case query_logical_width: return number_out(w->logical_width);
    case query_logical_height: return number_out(w->logical_height);
    case query_client_width:
    case query_client_height: {
      int cw = 0, ch = 0;
      u->client_size(n, &cw, &ch);
      return number_out(asked == query_client_width ? cw : ch);
    }
    case query_monitor: return number_out(find_window_monitor(0, nullptr));
    case query_fullscreen: return number_out(screen_state.fullscreen);
    case query_maximised: return number_out(screen_state.maximised);
    // Reads as minimised if either the platform or the record says so.
    case query_minimised: return number_out(u->window_minimised(n) || w->minimised ? 1 : 0);
    default: return 0;
  }
}

// ---------------------------------------------------------------- shapes

int region_from_bitmap(const uint8_t* bgra, int width, int height, size_t stride, std::vector<ui_rect>& out) {
  out.clear();
  // The shape is built as runs one pixel high, row by row. A pixel belongs to it when any of its
  // first three bytes is nonzero, so black is outside and the fourth byte is never read. A row of
  // black, red, red, black, green at y=5 gives {1,5,2,1} and {4,5,1,1}.
  if (!bgra || width <= 0 || height <= 0) return -1;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = bgra + static_cast<size_t>(y) * stride;
    int x = 0;
    while (x < width) {
      while (x < width && (row[x * 4] | row[x * 4 + 1] | row[x * 4 + 2]) == 0) ++x;
      if (x >= width) break;
      const int start = x;
      while (x < width && (row[x * 4] | row[x * 4 + 1] | row[x * 4 + 2]) != 0) ++x;
      // At most window_shape_run_limit-1 runs are kept. The next one clears the output and fails,
      // so a noisy picture yields no shape instead of a partial one.
      if (static_cast<int>(out.size()) + 1 >= window_shape_run_limit) {
        out.clear();
        return -1;
      }
      out.push_back({start, y, x - start, 1});
    }
  }
  return 0;
}

int set_window_shape_from_layer(int window, object_node* layer) {
  const cg_record* r = layer_record(layer);
  if (!r || !r->pixels || r->width <= 0 || r->height <= 0) return -1;
  std::vector<ui_rect> rects;
  // Rows are taken as tightly packed, with a stride of width*4 bytes.
  if (region_from_bitmap(r->pixels, r->width, r->height, static_cast<size_t>(r->width) * 4, rects) != 0) return -1;
  // A platform refusal becomes -1 like every other failure, which step 14 only logs.
  return ui()->set_window_shape(window, rects) ? 0 : -1;
}

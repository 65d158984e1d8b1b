/*
 * Draws an edit box and modal input or notice boxes in software, as pixel overlays on window 0,
 * and edits their text from window events. edit_box, modal and typed_ahead are shared between the
 * script side, which opens and reads the boxes, and system_dialog_event_filter, which feeds them
 * events, and every access holds state_mutex. Boxes are rendered into a canvas under the lock. The
 * Ui is called only after the lock is released, through show and apply_text_input. An open modal
 * box takes events ahead of the edit box, and run_input_box polls for the answer that the filter
 * sets.
 */
#include "system/system_dialogs.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/engine_state.h"
#include "core/sjis.h"

system_dialog_record system_dialogs;

namespace {

// Key codes, compared with an event's wparam.
enum : uint32_t {
  vk_back = 0x08,
  vk_return = 0x0D,
  vk_escape = 0x1B,
  vk_end = 0x23,
  vk_home = 0x24,
  vk_left = 0x25,
  vk_right = 0x27,
  vk_delete = 0x2E,
};

// Overlay slots on window 0, so the edit box and the modal box are shown and cleared
// independently.
constexpr int overlay_edit = 0, overlay_modal = 1;

// ------------------------------------------------------------ line editing

// One line of Shift-JIS text with a caret (a byte offset on a character
// boundary) and the input method's composition.
struct line_editor {
  std::string text;
  size_t caret = 0;
  std::string composition;
  size_t limit = edit_box_limit;

  // Walks from the start because a Shift-JIS trail byte can look like a lead byte, so the text
  // cannot be read backward. With "a" followed by a two-byte character and pos 3, it returns 1.
  size_t previous_boundary(size_t pos) const {
    size_t p = 0, last = 0;
    while (p < pos && p < text.size()) {
      last = p;
      p = sjis_next(text, p);
    }
    return last;
  }
  void set(const std::string& t) {
    // The caret moves to the end, and any composition is dropped.
    text = cut_to_limit(t, limit);
    caret = text.size();
    composition.clear();
  }
  static std::string cut_to_limit(const std::string& t, size_t limit) {
    // Keeps whole characters that end at or before limit bytes. A character cut short by the end
    // of the text is dropped too.
    size_t p = 0;
    while (p < t.size()) {
      size_t n = sjis_next(t, p);
      if (n > limit || n > t.size()) break;
      p = n;
    }
    return t.substr(0, p);
  }
  // Typed text: whole characters while they fit the limit; control bytes dropped.
  void insert(const std::string& typed) {
    // A character that would pass the limit stops the insert. The rest of the typed text is lost,
    // even if smaller characters that would fit come after it.
    for (size_t p = 0; p < typed.size();) {
      size_t n = sjis_char_length(typed, p);
      if (p + n > typed.size()) break;
      if (n == 1 && static_cast<uint8_t>(typed[p]) < 0x20) {
        p += 1;
        continue;
      }
      if (text.size() + n > limit) break;
      text.insert(caret, typed, p, n);
      caret += n;
      p += n;
    }
  }
  // Keys the box takes; true when it handled the key.
  bool key(uint32_t vk) {
    switch (vk) {
      // Handled keys return true even when nothing changes, such as Backspace at the start, so the
      // game does not also receive them.
      case vk_back:
        if (caret > 0) {
          size_t b = previous_boundary(caret);
          text.erase(b, caret - b);
          caret = b;
        }
        return true;
      case vk_delete:
        // Deletes the whole character at the caret, both bytes of a two-byte one.
        if (caret < text.size()) text.erase(caret, sjis_next(text, caret) - caret);
        return true;
      case vk_left: caret = previous_boundary(caret); return true;
      case vk_right:
        // min keeps the caret inside the text when the last lead byte has no trail byte.
        if (caret < text.size()) caret = std::min(text.size(), sjis_next(text, caret));
        return true;
      case vk_home: caret = 0; return true;
      case vk_end: caret = text.size(); return true;
      default: return false;
    }
  }
};

// ------------------------------------------------------------ drawing

struct canvas {
  int width = 0, height = 0;
  std::vector<uint8_t> bgra;
  // BGRA, 4 bytes per pixel, stored row after row, starting all zero.
  canvas(int w, int h) : width(w), height(h), bgra(static_cast<size_t>(w) * h * 4, 0) {}
  void fill(int x0, int y0, int w, int h, uint32_t rgb) {
    // Clipped to the canvas, so a rectangle that lies partly outside touches only the pixels
    // inside.
    for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y)
      for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x) put(x, y, rgb);
  }
  void frame(int x0, int y0, int w, int h, uint32_t rgb) {
    fill(x0, y0, w, 1, rgb);
    fill(x0, y0 + h - 1, w, 1, rgb);
    fill(x0, y0, 1, h, rgb);
    fill(x0 + w - 1, y0, 1, h, rgb);
  }
  // No bounds check here, so callers clip first. rgb is 0xRRGGBB and is stored as B, G, R with
  // alpha 255.
  void put(int x, int y, uint32_t rgb) {
    uint8_t* d = bgra.data() + (static_cast<size_t>(y) * width + x) * 4;
    d[0] = rgb & 0xFF, d[1] = (rgb >> 8) & 0xFF, d[2] = (rgb >> 16) & 0xFF, d[3] = 0xFF;
  }
};

// The box font: 14 pixels, normal weight, the system's default face.
RasterFont* box_font() {
  // One font is shared by every box and made on first use. It is opened again whenever the
  // platform's rasterizer changes, and null is returned when no platform is installed.
  static std::mutex m;
  static std::unique_ptr<RasterFont> font;
  static FontRasterizer* made_by = nullptr;
  std::lock_guard<std::mutex> g(m);
  FontRasterizer* r = platform_installed() ? platform().fonts : nullptr;
  if (!r) return nullptr;
  if (made_by != r) {
    font = r->open_font(utf8_to_sjis("ＭＳ ゴシック"), 14, false);
    // If the named face cannot be opened, an empty name falls back to the default face.
    if (!font) font = r->open_font("", 14, false);
    made_by = r;
  }
  return font.get();
}

int text_width(const std::string& sjis) {
  RasterFont* f = box_font();
  if (!f || sjis.empty()) return 0;
  // Measures without drawing: a zero-size clip over a one-byte buffer, keeping the width that
  // draw_text returns.
  uint8_t dummy = 0xFF;
  return f->draw_text(sjis, 0, 0, &dummy, 1, 0, 0);
}

// Text at (x, y) (top of the 14-pixel cell), clipped to the clip rectangle.
void draw_text(canvas& c, int x, int y, const std::string& sjis, uint32_t rgb, int cx, int cy, int cw, int ch) {
  RasterFont* f = box_font();
  // The clip is cut to the canvas first. Nothing is drawn when the clip is empty or there is no
  // font.
  cx = std::max(0, cx), cy = std::max(0, cy);
  cw = std::min(cw, c.width - cx), ch = std::min(ch, c.height - cy);
  if (!f || sjis.empty() || cw <= 0 || ch <= 0) return;
  // A 1-bit mask, most significant bit first, with each row padded to whole bytes: a clip 10 wide
  // has stride 2. Set bits are background, so the mask starts at 0xFF and only cleared bits are
  // painted.
  int stride = (cw + 7) / 8;
  std::vector<uint8_t> bits(static_cast<size_t>(stride) * ch, 0xFF);
  f->draw_text(sjis, x - cx, y - cy, bits.data(), stride, cw, ch);
  for (int yy = 0; yy < ch; ++yy)
    for (int xx = 0; xx < cw; ++xx)
      if (!(bits[static_cast<size_t>(yy) * stride + xx / 8] & (0x80 >> (xx % 8)))) c.put(cx + xx, cy + yy, rgb);
}

// A sunken white field with the editor's text, scrolled so the caret shows.
void draw_field(canvas& c, int x, int y, int w, int h, const line_editor& e, bool focused) {
  c.fill(x, y, w, h, 0xFFFFFF);
  c.frame(x, y, w, h, 0x808080);
  const int pad = 2, text_y = y + (h - 14) / 2;
  std::string before = e.text.substr(0, e.caret), after = e.text.substr(e.caret);
  int caret_x = text_width(before) + text_width(e.composition);
  // The field's inner width is w - 2*pad - 2, and a caret past it shifts everything left. With w
  // 100 the inner width is 94, so a caret at 120 scrolls by 26.
  int scroll = std::max(0, caret_x - (w - 2 * pad - 2));
  int tx = x + pad - scroll;
  draw_text(c, tx, text_y, before, 0x000000, x + 1, y + 1, w - 2, h - 2);
  int comp_x = tx + text_width(before);
  // The composition is drawn between the text before and after the caret, in navy, with a 1-pixel
  // underline below the 14-pixel cell. The underline is drawn only where it still lies inside the
  // frame.
  if (!e.composition.empty()) {
    int cw = text_width(e.composition);
    draw_text(c, comp_x, text_y, e.composition, 0x000080, x + 1, y + 1, w - 2, h - 2);
    for (int xx = std::max(comp_x, x + 1); xx < std::min(comp_x + cw, x + w - 1); ++xx)
      if (text_y + 14 < y + h - 1) c.put(xx, text_y + 14, 0x000080);
  }
  int after_x = comp_x + text_width(e.composition);
  draw_text(c, after_x, text_y, after, 0x000000, x + 1, y + 1, w - 2, h - 2);
  // The caret is a 1-pixel bar after the composition, drawn only when the field is focused and the
  // bar lies inside the frame.
  if (focused && after_x >= x + 1 && after_x < x + w - 1) c.fill(after_x, text_y, 1, 14, 0x000000);
}

void draw_button(canvas& c, int x, int y, int w, int h, const std::string& label, bool is_default) {
  c.fill(x, y, w, h, 0xE0E0E0);
  // The default button gets a black frame, the others a grey one.
  c.frame(x, y, w, h, is_default ? 0x000000 : 0x808080);
  int tw = text_width(label);
  draw_text(c, x + (w - tw) / 2, y + (h - 14) / 2, label, 0x000000, x + 1, y + 1, w - 2, h - 2);
}

// ------------------------------------------------------------ state

std::mutex state_mutex;

// Position and size are in window client pixels. exists stays false until create_edit_box runs.
struct edit_box_state {
  bool exists = false;
  bool focused = false;
  int x = 0, y = 0, w = 0, h = 0;
  line_editor editor;
};
edit_box_state edit_box;

// Holds one modal box at a time, input or notice. Its rectangle and button positions are client
// coordinates, and rendering subtracts x and y to place the buttons on the box's own canvas.
struct modal_state {
  bool open = false;
  bool is_input = false;
  bool can_cancel = false;
  int result = -1;  // -1 while open
  std::string caption, prompt;
  line_editor editor;
  int x = 0, y = 0, w = 0, h = 0;  // in the window's client
  int ok_x = 0, cancel_x = 0, button_y = 0;
};
modal_state modal;
// Events that arrived after the open box had its answer: handed back to the
// Ui when it closes, so typing ahead reaches the next box or the game.
std::vector<ui_event> typed_ahead;

constexpr int button_w = 80, button_h = 22;

// Renders under the lock; the Ui is called after it is released (a Ui call
// from the frame thread waits for the main thread, which may be in the filter).
struct rendered {
  bool show = false;
  int x = 0, y = 0;
  std::unique_ptr<canvas> pixels;
};

rendered render_edit_box_locked() {
  rendered r;
  // A box of zero width or height is not shown, and show then clears its overlay.
  if (!edit_box.exists || edit_box.w <= 0 || edit_box.h <= 0) return r;
  r.show = true;
  r.x = edit_box.x, r.y = edit_box.y;
  r.pixels = std::make_unique<canvas>(edit_box.w, edit_box.h);
  draw_field(*r.pixels, 0, 0, edit_box.w, edit_box.h, edit_box.editor, edit_box.focused);
  return r;
}

rendered render_modal_locked() {
  rendered r;
  if (!modal.open) return r;
  r.show = true;
  r.x = modal.x, r.y = modal.y;
  r.pixels = std::make_unique<canvas>(modal.w, modal.h);
  canvas& c = *r.pixels;
  c.fill(0, 0, modal.w, modal.h, 0xF0F0F0);
  c.frame(0, 0, modal.w, modal.h, 0x404040);
  // A title bar 20 pixels high runs across the top, inside the frame.
  c.fill(1, 1, modal.w - 2, 20, 0x203880);
  draw_text(c, 6, 4, modal.caption, 0xFFFFFF, 1, 1, modal.w - 2, 20);
  draw_text(c, 10, 30, modal.prompt, 0x000000, 1, 22, modal.w - 2, 40);
  // A notice box draws only the caption and prompt. The field and buttons belong to input boxes.
  if (modal.is_input) {
    draw_field(c, 10, 52, modal.w - 20, 22, modal.editor, true);
    draw_button(c, modal.ok_x - modal.x, modal.button_y - modal.y, button_w, button_h, "OK", true);
    if (modal.can_cancel)
      draw_button(c, modal.cancel_x - modal.x, modal.button_y - modal.y, button_w, button_h,
                  utf8_to_sjis("キャンセル"), false);
  }
  return r;
}

void show(int slot, const rendered& r) {
  Ui* ui = platform().ui;
  // A shown box passes its canvas pixels. An unshown one clears the slot.
  if (r.show)
    ui->set_overlay(0, slot, r.pixels->bgra.data(), r.pixels->width, r.pixels->height, r.x, r.y);
  else
    ui->clear_overlay(0, slot);
}

void refresh_edit_box() {
  rendered r;
  {
    std::lock_guard<std::mutex> g(state_mutex);
    // Rendered under state_mutex, then shown after the lock is released.
    r = render_edit_box_locked();
  }
  show(overlay_edit, r);
}

void refresh_modal() {
  rendered r;
  {
    std::lock_guard<std::mutex> g(state_mutex);
    r = render_modal_locked();
  }
  show(overlay_modal, r);
}

bool inside(int px, int py, int x, int y, int w, int h) { return px >= x && py >= y && px < x + w && py < y + h; }

// The filter's part for the modal box (state_mutex held). True when taken.
bool modal_event_locked(const ui_event& e, bool& redraw) {
  // After the answer is set and before run_input_box closes the box, input events are kept for
  // reposting. Other messages pass through.
  if (modal.result >= 0) {
    switch (e.message) {
      case msg_text_input: case msg_text_editing: case msg_key_down: case msg_key_up: case msg_sys_key_down:
      case msg_sys_key_up: case msg_char: case msg_left_button_down: case msg_left_button_up:
        typed_ahead.push_back(e);
        return true;
      default:
        return false;
    }
  }
  switch (e.message) {
    case msg_text_input:
      if (modal.is_input) modal.editor.insert(e.text), modal.editor.composition.clear(), redraw = true;
      return true;
    case msg_text_editing:
      if (modal.is_input) modal.editor.composition = e.text, redraw = true;
      return true;
    case msg_key_down:
    case msg_sys_key_down:
      // Enter answers OK only in an input box, and Escape cancels only when can_cancel is set. In
      // a notice box, keys are swallowed and change nothing.
      if (e.wparam == vk_return && modal.is_input) {
        modal.result = 1;
      } else if (e.wparam == vk_escape && modal.can_cancel) {
        modal.result = 0;
      } else if (modal.is_input && modal.editor.key(static_cast<uint32_t>(e.wparam))) {
        redraw = true;
      }
      return true;
    case msg_key_up:
    case msg_sys_key_up:
    case msg_char:
    case msg_mouse_move:
    case msg_left_button_up:
    case msg_right_button_down:
    case msg_right_button_up:
    case msg_middle_button_down:
    case msg_middle_button_up:
    case msg_mouse_wheel:
      return true;  // the game underneath gets nothing while the box is up
    case msg_left_button_down:
      // Button rectangles and event coordinates are both client coordinates. A click that hits no
      // button leaves the answer unset.
      if (modal.is_input && inside(e.x, e.y, modal.ok_x, modal.button_y, button_w, button_h)) modal.result = 1;
      if (modal.can_cancel && inside(e.x, e.y, modal.cancel_x, modal.button_y, button_w, button_h)) modal.result = 0;
      return true;
    default:
      return false;  // paint, size, close and the rest go on as usual
  }
}

bool edit_event_locked(const ui_event& e, bool& redraw, bool& focus_changed) {
  switch (e.message) {
    case msg_text_input:
      // While the box is unfocused, text and keys go to the game untouched.
      if (!edit_box.focused) return false;
      edit_box.editor.insert(e.text);
      edit_box.editor.composition.clear();
      redraw = true;
      return true;
    case msg_text_editing:
      if (!edit_box.focused) return false;
      edit_box.editor.composition = e.text;
      redraw = true;
      return true;
    case msg_key_down:
      if (!edit_box.focused) return false;
      if (edit_box.editor.key(static_cast<uint32_t>(e.wparam))) {
        redraw = true;
        return true;
      }
      // Keys the editor does not handle reach the game even when the box is focused.
      return false;
    case msg_left_button_down:
      // A click inside gives the box focus. A click outside passes through and leaves the focus as
      // it was.
      if (inside(e.x, e.y, edit_box.x, edit_box.y, edit_box.w, edit_box.h)) {
        if (!edit_box.focused) focus_changed = true;
        edit_box.focused = true;
        redraw = true;
        return true;
      }
      return false;
    default:
      return false;
  }
}

// The rectangle is copied under the lock, so the Ui call runs without holding it.
void apply_text_input(bool on) {
  Ui* ui = platform().ui;
  int x, y, w, h;
  {
    std::lock_guard<std::mutex> g(state_mutex);
    x = edit_box.x, y = edit_box.y, w = edit_box.w, h = edit_box.h;
  }
  if (on)
    ui->start_text_input(0, x, y, w, h);
  else
    ui->stop_text_input();
}

}  // namespace

// ------------------------------------------------------------ edit box

void create_edit_box(const std::string& text, int x, int y, int w, int h) {
  bool was_focused;
  {
    // A second box replaces the first: one box, one text, nothing left behind.
    std::lock_guard<std::mutex> g(state_mutex);
    // Text input is started only for a focused box, so it is stopped only when the old box had
    // focus. The new box starts unfocused.
    was_focused = edit_box.exists && edit_box.focused;
    edit_box = edit_box_state{};
    edit_box.exists = true;
    // Negative sizes become 0, which keeps the box from being drawn.
    edit_box.x = x, edit_box.y = y, edit_box.w = std::max(0, w), edit_box.h = std::max(0, h);
    edit_box.editor.limit = edit_box_limit;
    edit_box.editor.set(text);
  }
  if (was_focused) apply_text_input(false);
  refresh_edit_box();
}

void close_edit_box() {
  bool had, focused;
  {
    std::lock_guard<std::mutex> g(state_mutex);
    had = edit_box.exists;
    focused = edit_box.focused;
    // The state is reset under the lock before any Ui call, so the filter finds no box from then
    // on.
    edit_box = edit_box_state{};
  }
  if (!had) return;  // a closed box has no handle left to act on
  if (focused) apply_text_input(false);
  platform().ui->clear_overlay(0, overlay_edit);
}

bool edit_box_exists() {
  std::lock_guard<std::mutex> g(state_mutex);
  return edit_box.exists;
}

void set_edit_box_text(const std::string& text) {
  {
    std::lock_guard<std::mutex> g(state_mutex);
    if (!edit_box.exists) return;
    edit_box.editor.set(text);
  }
  refresh_edit_box();
}

std::string edit_box_text() {
  std::lock_guard<std::mutex> g(state_mutex);
  if (!edit_box.exists) return {};
  // What is read back is cut again, to edit_box_read_limit.
  return line_editor::cut_to_limit(edit_box.editor.text, edit_box_read_limit);
}

void set_edit_box_focus(bool focused) {
  {
    std::lock_guard<std::mutex> g(state_mutex);
    // An unchanged focus makes no Ui call and no redraw.
    if (!edit_box.exists || edit_box.focused == focused) return;
    edit_box.focused = focused;
    // Losing focus drops any half-composed text.
    if (!focused) edit_box.editor.composition.clear();
  }
  apply_text_input(focused);
  refresh_edit_box();
}

bool edit_box_focused() {
  std::lock_guard<std::mutex> g(state_mutex);
  return edit_box.exists && edit_box.focused;
}

// ------------------------------------------------------------ modal boxes

bool (*modal_wait_hook)(uint32_t ms) = nullptr;

// Returns false to end a wait. Without a hook it sleeps, and it ends the wait on quit_flag or
// stop_threads_signal.
bool modal_wait_step(uint32_t ms) {
  if (modal_wait_hook) return modal_wait_hook(ms);
  platform().clock->sleep_ms(ms);
  return !quit_flag && !stop_threads_signal;
}

// Returns 1 for OK and 0 for cancel. It returns -1 when no window exists, when another modal box
// is open, or when the wait ends before an answer. out is written only on OK.
int run_input_box(const std::string& caption, const std::string& prompt, const std::string& initial, size_t limit,
                  bool can_cancel, std::string& out) {
  Ui* ui = platform().ui;
  int cw = 0, ch = 0;
  if (!ui->window_exists(0) || !ui->client_size(0, &cw, &ch)) return -1;
  int field_x, field_y, field_w;
  {
    std::lock_guard<std::mutex> g(state_mutex);
    if (modal.open) return -1;
    modal = modal_state{};
    modal.open = modal.is_input = true;
    modal.can_cancel = can_cancel;
    modal.caption = caption;
    modal.prompt = prompt;
    // A limit of 0, or one above input_text_limit - 1, becomes input_text_limit - 1.
    modal.editor.limit = (limit == 0 || limit > input_text_limit - 1) ? input_text_limit - 1 : limit;
    modal.editor.set(initial);
    // The width is the client width kept between 200 and 360, and the box is centred: a client 800
    // wide gives a box 360 wide at x 220. OK sits one or two button widths plus gaps from the
    // right edge, depending on whether Cancel is shown.
    modal.w = std::min(360, std::max(200, cw));
    modal.h = 116;
    modal.x = std::max(0, (cw - modal.w) / 2);
    modal.y = std::max(0, (ch - modal.h) / 2);
    modal.button_y = modal.y + modal.h - button_h - 10;
    modal.ok_x = modal.x + modal.w - (can_cancel ? 2 : 1) * (button_w + 10);
    modal.cancel_x = modal.x + modal.w - (button_w + 10);
    field_x = modal.x + 10, field_y = modal.y + 52, field_w = modal.w - 20;
  }
  // Text input is started for the field's rectangle before the box is first drawn.
  ui->start_text_input(0, field_x, field_y, field_w, 22);
  refresh_modal();
  int result = -1;
  for (;;) {
    {
      std::lock_guard<std::mutex> g(state_mutex);
      // The filter sets result, and this loop reads it once every 10 ms.
      result = modal.result;
    }
    if (result >= 0) break;
    // A wait that ends leaves result at -1.
    if (!modal_wait_step(10)) break;
    if (!ui->has_user()) {
      // Nobody to type: the input that was waiting has been taken. A scripted
      // user's next action for the box arrives as events for the next step;
      // without one the box takes OK with its text (as an unanswered message
      // box takes its first button).
      {
        std::lock_guard<std::mutex> g(state_mutex);
        if (modal.result >= 0) continue;  // closed by the input just handled
      }
      if (ui->next_box_input(0)) continue;
      std::lock_guard<std::mutex> g(state_mutex);
      if (modal.result < 0) modal.result = 1;
    }
  }
  std::vector<ui_event> ahead;
  {
    std::lock_guard<std::mutex> g(state_mutex);
    // The reset and the swap happen in one locked step, so no event can be queued for a box that
    // no longer exists.
    if (result == 1) out = modal.editor.text;
    modal = modal_state{};
    ahead.swap(typed_ahead);
  }
  // Typed-ahead events go back to the Ui in the order they arrived.
  for (const ui_event& e : ahead) ui->post_event(e);
  ui->clear_overlay(0, overlay_modal);
  // The edit box, when it has the focus, takes the text input back.
  if (edit_box_focused())
    apply_text_input(true);
  else
    ui->stop_text_input();
  return result;
}

// A notice box has no buttons and no input answers it. It stays for ticks waits of 100 ms, or
// until a wait ends, and then closes.
void run_notice_box(const std::string& caption, const std::string& text, int ticks) {
  Ui* ui = platform().ui;
  int cw = 0, ch = 0;
  if (!ui->window_exists(0) || !ui->client_size(0, &cw, &ch)) return;
  {
    std::lock_guard<std::mutex> g(state_mutex);
    if (modal.open) return;
    modal = modal_state{};
    modal.open = true;
    modal.caption = caption;
    modal.prompt = text;
    // The width is kept between 160 and 260, with a fixed height of 64, centred in the client.
    modal.w = std::min(260, std::max(160, cw));
    modal.h = 64;
    modal.x = std::max(0, (cw - modal.w) / 2);
    modal.y = std::max(0, (ch - modal.h) / 2);
  }
  refresh_modal();
  // A 100 ms timer: the tenth tick closes it.
  for (int tick = 0; tick < ticks; ++tick)
    if (!modal_wait_step(100)) break;
  {
    std::lock_guard<std::mutex> g(state_mutex);
    modal = modal_state{};
  }
  ui->clear_overlay(0, overlay_modal);
}

bool system_dialog_event_filter(const ui_event& e) {
  // Only window 0 has boxes, so events for other windows are never taken.
  if (e.window != 0) return false;
  bool redraw_modal = false, redraw_edit = false, focus_changed = false, taken = false;
  {
    std::lock_guard<std::mutex> g(state_mutex);
    // An open modal box hides the edit box from events, even while it waits to close after being
    // answered.
    if (modal.open)
      taken = modal_event_locked(e, redraw_modal);
    else if (edit_box.exists)
      taken = edit_event_locked(e, redraw_edit, focus_changed);
  }
  // Focus gained by a click starts text input for the edit box after the lock is released.
  if (focus_changed) apply_text_input(true);
  if (redraw_modal) refresh_modal();
  if (redraw_edit) refresh_edit_box();
  return taken;
}

void reset_system_dialogs() {
  // All three records are reset in one locked step, with no Ui call.
  std::lock_guard<std::mutex> g(state_mutex);
  edit_box = edit_box_state{};
  modal = modal_state{};
  system_dialogs = system_dialog_record{};
}

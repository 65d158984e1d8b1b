/*
 * Draws pop-up menus and the menu bar as B, G, R, A pictures handed to the platform Ui, and runs a
 * blocking loop that reads menu events until an item is picked or the menu closes. run_menu lays
 * out each open level with layout_menu_panel, keeps it inside the client with place, redraws it
 * and describes every open panel to the Ui, then returns the chosen id or 0. When the frame thread
 * runs that loop, the main thread passes menu input through route_event_to_menu into a locked
 * queue that next_menu_event drains; otherwise the Ui's poll_menu_event serves it. The bar
 * (menu_set_bar) sits either on the window or on an overlay strip; bar presses and pop-up requests
 * are only recorded, and show_pending_popup_menu later runs the menu and posts the chosen id as a
 * msg_command event.
 */
#include "app/menu_view.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>
#include <memory>
#include <string>

#include "app/frame_loop.h"
#include "app/game_window.h"
#include "core/engine_state.h"
#include "core/frame_state.h"
#include "core/window_state.h"
#include "platform/platform.h"
#include "platform/text_encoding.h"

// menu_view's place, size and open flag describe only the first panel of the open menu;
// menu_bar_view holds the window that has the bar, whether it is on the strip and shown, and a
// press waiting for show_pending_popup_menu.
menu_view_record menu_view;
menu_bar_view_record menu_bar_view;

namespace {

// Set at the start of each run_menu and read by place, draw_panel, redraw and the closing repaint,
// so it always names the window of the latest menu.
int menu_window = 0;  // the game window the open menu is drawn in

std::mutex routed_lock;
// Filled by route_event_to_menu on the main thread and emptied by next_menu_event on the frame
// thread; run_menu clears it on the way out so leftover input never reaches the next menu.
std::deque<ui_event> routed_events;  // input of the open menu, from the main thread

// True only when a frame thread exists and the caller is that thread; then the Ui's input belongs
// to the main thread's loop and reaches the menu through routed_events.
bool on_frame_thread() {
  return frame_thread.enabled && frame_thread.thread.get_id() == std::this_thread::get_id();
}

// Never blocks: false when nothing waits, and run_menu then sleeps 10 ms and asks again.
bool next_menu_event(Ui* ui, ui_event& e) {
  // A Ui nobody answers serves its scripted menu input to any thread.
  if (!on_frame_thread() || !ui->interactive()) return ui->poll_menu_event(e);
  std::lock_guard<std::mutex> g(routed_lock);
  if (routed_events.empty()) return false;
  e = routed_events.front();
  routed_events.pop_front();
  return true;
}

// Pixel layout: item rows 20 high, separators 7, caption 22 from the left, 24 kept at the right
// for the submenu arrow, panels at least 80 wide.
constexpr int item_height = 20, separator_height = 7, text_left = 22, text_right = 24, min_width = 80;
constexpr int font_cell = 14;
constexpr uint32_t vk_return = 0x0D, vk_escape = 0x1B, vk_left = 0x25, vk_up = 0x26, vk_right = 0x27,
                   vk_down = 0x28;
// Colours (B, G, R).
constexpr uint32_t colour_face = 0xF0F0F0, colour_frame = 0x808080, colour_hover = 0xD77800,
                   colour_text = 0x000000, colour_grey = 0xA0A0A0, colour_hover_text = 0xFFFFFF;

// Opened on the first call after a platform with a font layer is installed and kept from then on;
// while it is null, text_width estimates widths and draw_text draws nothing.
std::unique_ptr<RasterFont>& menu_font() {
  static std::unique_ptr<RasterFont> font;
  if (!font && platform_installed() && platform().fonts)
    font = platform().fonts->open_font(utf8_to_sjis("ＭＳ ゴシック"), font_cell, false);
  return font;
}

// Without a font each byte counts as half a cell: a 6-byte caption gives 6 * 14 / 2 = 42 pixels.
// With one, the width is the value draw_text returns for a 1 x 1 scratch page, so the drawing
// itself is thrown away.
int text_width(const std::string& sjis) {
  auto& f = menu_font();
  if (!f) return static_cast<int>(sjis.size()) * font_cell / 2;
  uint8_t scratch[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  return f->draw_text(sjis, 0, 0, scratch, 4, 1, 1);
}

// One open level: `items` points into the caller's menu model and must stay valid for the whole
// run; x, y are client coordinates of the top-left corner; hover is -1 when no row is lit.
struct panel {
  const std::vector<menu_item_model>* items = nullptr;
  int x = 0, y = 0;
  menu_panel_layout layout;
  int hover = -1;
};

// Fills the half-open rectangle [x0, x1) x [y0, y1), clipped to a picture w pixels wide whose
// height follows from the buffer size. c keeps blue in its low byte: colour_hover 0xD77800 writes
// B 0x00, G 0x78, R 0xD7, and alpha is always 0xFF.
void fill(std::vector<uint8_t>& px, int w, int x0, int y0, int x1, int y1, uint32_t c) {
  const int h = static_cast<int>(px.size() / 4 / static_cast<size_t>(w));
  for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(w, x1); ++x) {
      uint8_t* d = &px[(static_cast<size_t>(y) * w + x) * 4];
      d[0] = c & 0xFF, d[1] = (c >> 8) & 0xFF, d[2] = (c >> 16) & 0xFF, d[3] = 0xFF;
    }
}

// Text through the font layer: a one-bit page, ink where bits are cleared.
void draw_text(std::vector<uint8_t>& px, int w, int x, int y, const std::string& sjis, uint32_t c) {
  auto& f = menu_font();
  const int tw = text_width(sjis) + 2, th = font_cell + 2;
  if (!f || tw <= 0) return;
  const int stride = (tw + 7) / 8;
  // The page starts all ones (no ink), rows `stride` bytes apart; for a text 40 wide, tw is 42 and
  // stride (42 + 7) / 8 = 6 bytes.
  std::vector<uint8_t> bits(static_cast<size_t>(stride) * th, 0xFF);
  f->draw_text(sjis, 0, 0, bits.data(), stride, tw, th);
  // Pixel xx of a row lives in byte xx / 8 under mask 0x80 >> (xx % 8): xx 10 is byte 1, mask
  // 0x20. Each cleared bit becomes a 1 x 1 fill in colour c.
  for (int yy = 0; yy < th; ++yy)
    for (int xx = 0; xx < tw; ++xx)
      if (!(bits[static_cast<size_t>(yy) * stride + xx / 8] & (0x80 >> (xx % 8)))) fill(px, w, x + xx, y + yy, x + xx + 1, y + yy + 1, c);
}

// Separators and greyed items are skipped by the arrow keys, cannot be picked and are reported to
// the Ui as not selectable.
bool selectable(const menu_item_model& m) { return !m.separator && !m.greyed; }

// Builds the panel's own picture (1-pixel frame, face, separator lines, lit band, tick, caption,
// submenu arrow) and presents it at the panel's place in menu_window.
void draw_panel(const panel& p) {
  const menu_panel_layout& l = p.layout;
  std::vector<uint8_t> px(static_cast<size_t>(l.width) * 4 * l.height);
  fill(px, l.width, 0, 0, l.width, l.height, colour_frame);
  fill(px, l.width, 1, 1, l.width - 1, l.height - 1, colour_face);
  for (size_t i = 0; i < p.items->size(); ++i) {
    const menu_item_model& m = (*p.items)[i];
    const int top = l.item_top[i];
    if (m.separator) {
      fill(px, l.width, 4, top + 3, l.width - 4, top + 4, colour_frame);
      continue;
    }
    // A greyed row is never lit, even when hover points at it.
    const bool hover = static_cast<int>(i) == p.hover && !m.greyed;
    if (hover) fill(px, l.width, 2, top, l.width - 2, top + item_height, colour_hover);
    const uint32_t ink = m.greyed ? colour_grey : hover ? colour_hover_text : colour_text;
    // Centres the 14-pixel cell in the 20-pixel row: (20 - 14) / 2 puts the text 3 rows below the
    // row's top.
    const int ty = top + (item_height - font_cell) / 2;
    if (m.checked) {  // a tick mark
      for (int k = 0; k < 3; ++k) fill(px, l.width, 6 + k, ty + 7 + k, 7 + k, ty + 9 + k, ink);
      for (int k = 0; k < 6; ++k) fill(px, l.width, 9 + k, ty + 9 - k, 10 + k, ty + 11 - k, ink);
    }
    draw_text(px, l.width, text_left, ty, m.caption, ink);
    if (m.has_submenu)  // a small arrow
      for (int k = 0; k < 4; ++k)
        fill(px, l.width, l.width - 12 + k, ty + 3 + k, l.width - 11 + k, ty + 11 - k, ink);
  }
  if (Ui* ui = platform().ui) ui->present(menu_window, px.data(), l.width, l.height, l.width * 4, p.x, p.y);
}

// With restore the window is repainted first, so panels that were just closed leave no trace;
// panels are then drawn in level order, deeper ones on top.
void redraw(std::vector<panel>& panels, bool restore) {
  if (restore) {
    if (window_state* w = game_window_record(menu_window)) repaint_window(*w, true);
  }
  for (const panel& p : panels) draw_panel(p);
  // What each open panel shows, for a backend acting as the user.
  Ui* ui = platform_installed() ? platform().ui : nullptr;
  if (!ui) return;
  for (size_t level = 0; level < panels.size(); ++level) {
    const panel& p = panels[level];
    std::vector<ui_menu_entry> entries;
    for (size_t i = 0; i < p.items->size(); ++i) {
      const menu_item_model& m = (*p.items)[i];
      entries.push_back({m.caption, p.x, p.y + p.layout.item_top[i], p.layout.width, p.layout.item_height[i],
                         selectable(m), m.has_submenu != 0});
    }
    ui->describe_menu(menu_window, static_cast<int>(level), entries);
  }
}

// -2 when the point is outside the panel, -1 when it is inside but on no row (the two-pixel
// borders), otherwise the row index, separators included.
int hit_item(const panel& p, int x, int y) {
  if (x < p.x || y < p.y || x >= p.x + p.layout.width || y >= p.y + p.layout.height) return -2;  // outside
  for (size_t i = 0; i < p.items->size(); ++i)
    if (y - p.y >= p.layout.item_top[i] && y - p.y < p.layout.item_top[i] + p.layout.item_height[i])
      return static_cast<int>(i);
  return -1;
}

// Places a panel inside the client: moved left or up when it would cross
// the right or bottom edge.
void place(panel& p, int x, int y) {
  // The main window uses screen_state's client size, others ask the Ui (0 when it cannot tell),
  // and both fall back to the window's logical size. A size still 0 leaves that axis unclamped.
  // Example: client 640 wide, panel 100 wide at x 600 gives x 540; a panel wider than the client
  // goes to 0.
  int cw = screen_state.client_width, ch = screen_state.client_height;
  if (menu_window != 0 && !platform().ui->client_size(menu_window, &cw, &ch)) cw = ch = 0;
  const window_state* owner = game_window_record(menu_window);
  if ((cw <= 0 || ch <= 0) && owner) cw = owner->logical_width, ch = owner->logical_height;
  if (cw > 0 && x + p.layout.width > cw) x = std::max(0, cw - p.layout.width);
  if (ch > 0 && y + p.layout.height > ch) y = std::max(0, ch - p.layout.height);
  p.x = x, p.y = y;
}

// Closes every level below `level`, then appends the item's submenu when it has items and is not
// greyed. The child overlaps the parent's right border by 2 pixels, its top level with the item,
// and points into m.submenu.
void open_submenu(std::vector<panel>& panels, size_t level, int item) {
  panels.resize(level + 1);
  const panel& parent = panels[level];
  const menu_item_model& m = (*parent.items)[static_cast<size_t>(item)];
  if (!m.has_submenu || m.greyed || m.submenu.empty()) return;
  panel child;
  child.items = &m.submenu;
  child.layout = layout_menu_panel(m.submenu);
  place(child, parent.x + parent.layout.width - 2, parent.y + parent.layout.item_top[static_cast<size_t>(item)]);
  panels.push_back(std::move(child));
}

// Moves from `from` by dir (+1 or -1), wrapping, to the next selectable row. Without a hover, down
// starts at the first row and up at the last: n 5, from -1, dir -1 gives start 5 and first i 4.
// Returns `from` unchanged when no row is selectable or there are none.
int step_hover(const panel& p, int from, int dir) {
  const int n = static_cast<int>(p.items->size());
  const int start = from >= 0 ? from : dir > 0 ? -1 : n;
  for (int k = 1; k <= n; ++k) {
    const int i = ((start + dir * k) % n + n) % n;
    if (selectable((*p.items)[static_cast<size_t>(i)])) return i;
  }
  return from;
}

}  // namespace

// Rows start at y 2 below the frame and a pixel of face, and 2 more close the panel: item,
// separator, item gives tops 2, 22, 29 and height 51. Width is the widest caption + 46, at least
// 80.
menu_panel_layout layout_menu_panel(const std::vector<menu_item_model>& items) {
  menu_panel_layout l;
  int y = 2, w = min_width;
  for (const menu_item_model& m : items) {
    const int h = m.separator ? separator_height : item_height;
    l.item_top.push_back(y);
    l.item_height.push_back(h);
    y += h;
    if (!m.separator) w = std::max(w, text_left + text_width(m.caption) + text_right);
  }
  l.width = w;
  l.height = y + 2;
  return l;
}

// Blocks until an item is picked or the menu closes; returns its id, or 0 with no Ui, no items, an
// unknown window or no choice. `items` must outlive the call.
uint32_t run_menu(const std::vector<menu_item_model>& items, int x, int y, int window) {
  Ui* ui = platform_installed() ? platform().ui : nullptr;
  if (!ui || items.empty() || !game_window_record(window)) return 0;
  menu_window = window;
  std::vector<panel> panels(1);
  panels[0].items = &items;
  panels[0].layout = layout_menu_panel(items);
  place(panels[0], x, y);
  redraw(panels, false);
  menu_view.x = panels[0].x, menu_view.y = panels[0].y;
  menu_view.width = panels[0].layout.width, menu_view.height = panels[0].layout.height;
  menu_view.open = 1;
  uint32_t chosen = 0;
  std::vector<ui_event> deferred;
  bool done = false;
  bool restore = false;
  // With no event waiting, a Ui nobody answers or a quit request ends the menu with nothing
  // chosen.
  while (!done) {
    ui_event e;
    if (!next_menu_event(ui, e)) {
      if (!ui->interactive() || quit_flag) break;
      platform().clock->sleep_ms(10);
      continue;
    }
    switch (e.message) {
      case msg_mouse_move: {
        // Deepest level first, since submenus lie over their parents; a point outside every panel
        // changes nothing. A new hover closes the levels below and opens the hovered item's
        // submenu; the window is repainted only when fewer panels remain than before.
        for (size_t level = panels.size(); level-- > 0;) {
          const int hit = hit_item(panels[level], e.x, e.y);
          if (hit == -2) continue;
          if (hit != panels[level].hover) {
            panels[level].hover = hit;
            const size_t before = panels.size();
            panels.resize(level + 1);
            if (hit >= 0) open_submenu(panels, level, hit);
            restore = panels.size() < before;
            redraw(panels, restore);
          }
          break;
        }
        break;
      }
      case msg_left_button_up:
      case msg_right_button_up:
      case msg_left_button_down:
      // A choice happens only on a button release over a selectable item without a submenu;
      // presses inside a panel do nothing.
      case msg_right_button_down: {
        bool inside = false;
        for (size_t level = panels.size(); level-- > 0;) {
          const int hit = hit_item(panels[level], e.x, e.y);
          if (hit == -2) continue;
          inside = true;
          const bool release = e.message == msg_left_button_up || e.message == msg_right_button_up;
          if (hit >= 0 && release) {
            const menu_item_model& m = (*panels[level].items)[static_cast<size_t>(hit)];
            if (selectable(m) && !m.has_submenu) {
              chosen = m.id;
              done = true;
            }
          }
          break;
        }
        // A press outside every panel closes the menu.
        if (!inside && (e.message == msg_left_button_down || e.message == msg_right_button_down)) done = true;
        break;
      }
      case msg_nc_left_button_down:  // on the menu bar or the title: the menu closes
        done = true;
        break;
      // Keys act on the deepest panel: up and down move the hover; right or return opens a submenu
      // with its first selectable row lit, and return picks any other selectable row; left or
      // escape closes the deepest level, and escape on the first level ends the menu.
      case msg_key_down: {
        panel& p = panels.back();
        const uint32_t key = static_cast<uint32_t>(e.wparam);
        if (key == vk_down || key == vk_up) {
          p.hover = step_hover(p, p.hover, key == vk_down ? 1 : -1);
          redraw(panels, false);
        } else if (key == vk_right || key == vk_return) {
          if (p.hover >= 0) {
            const menu_item_model& m = (*p.items)[static_cast<size_t>(p.hover)];
            if (m.has_submenu) {
              open_submenu(panels, panels.size() - 1, p.hover);
              if (panels.size() > 1) panels.back().hover = step_hover(panels.back(), -1, 1);
              redraw(panels, false);
            } else if (key == vk_return && selectable(m)) {
              chosen = m.id;
              done = true;
            }
          }
        } else if (key == vk_left || key == vk_escape) {
          if (panels.size() > 1) {
            panels.pop_back();
            redraw(panels, true);
          } else if (key == vk_escape) {
            done = true;
          }
        }
        break;
      }
      // Quit, close and destroy end the menu with nothing chosen.
      case msg_quit:
      case msg_close:
      case msg_destroy:
        if (!on_frame_thread()) ui->post_event(e);  // the loop handles it after the menu
        done = true;
        break;
      case msg_mouse_wheel:
      case msg_nc_mouse_move:
      case msg_nc_left_button_up:
      case msg_key_up:
      case msg_char:
      case msg_middle_button_down:
      case msg_middle_button_up:
      case msg_left_button_double:
        break;  // input while the menu is open belongs to the menu
      default:
        deferred.push_back(e);  // focus, size, paint...: the window hears of them afterwards
        break;
    }
  }
  // Deferred events are posted back only off the frame thread, so the window hears them after the
  // menu.
  if (!on_frame_thread())
    for (const ui_event& d : deferred) ui->post_event(d);
  // Closing order: the flag drops, the Ui is told with an empty list that no panel is shown,
  // queued input is discarded and the window repainted to remove the panels.
  menu_view.open = 0;
  ui->describe_menu(menu_window, 0, {});
  {
    std::lock_guard<std::mutex> g(routed_lock);
    routed_events.clear();
  }
  if (window_state* w = game_window_record(menu_window)) repaint_window(*w, true);
  return chosen;
}

// Called on the main thread for each event; true means the event is for the open menu only.
// Nothing is routed when no menu is open or no frame thread runs, and only the messages the menu
// loop acts on are queued.
bool route_event_to_menu(const ui_event& e) {
  if (!menu_view.open || !frame_thread.enabled) return false;
  switch (e.message) {
    case msg_mouse_move:
    case msg_left_button_down:
    case msg_left_button_up:
    case msg_right_button_down:
    case msg_right_button_up:
    case msg_nc_mouse_move:
    case msg_nc_left_button_down:
    case msg_nc_left_button_up:
    case msg_key_down:
    case msg_close: {
      std::lock_guard<std::mutex> g(routed_lock);
      routed_events.push_back(e);
      return e.message != msg_close;  // the close goes on to the window too
    }
    default:
      return false;
  }
}

namespace {

struct bar_layout {
  std::vector<int> left, width;
  int strip_width = 0;
};

// Items run left to right from x 4: separators 8 wide, captions text width + 16. Captions 30 and
// 40 wide give lefts 4 and 50, widths 46 and 56, and a strip at least 106 + 4 = 110 wide.
bar_layout layout_bar(const std::vector<menu_item_model>& items, int window) {
  bar_layout b;
  int x = 4;
  for (const menu_item_model& m : items) {
    const int w = m.separator ? 8 : text_width(m.caption) + 16;
    b.left.push_back(x);
    b.width.push_back(w);
    x += w;
  }
  // As wide as the client; the Ui widens a narrower picture when the window grows.
  int cw = 0, ch = 0;
  if (platform_installed() && platform().ui->client_size(window, &cw, &ch)) b.strip_width = cw;
  if (b.strip_width <= 0)
    if (const window_state* w = game_window_record(window)) b.strip_width = w->logical_width;
  b.strip_width = std::max(b.strip_width, x + 4);
  return b;
}

// A copy taken under menu_sets_lock, so drawing and running a menu never hold the lock.
std::vector<menu_item_model> bar_items() {
  std::lock_guard<std::mutex> g(menu_sets_lock);
  return menu_sets[menu_set_bar].items;
}

// Draws the bar with item `hover` lit where it is: the window's bar, or the
// strip while it shows. False when there is nowhere to draw it.
bool draw_bar(const std::vector<menu_item_model>& items, int hover) {
  Ui* ui = platform_installed() ? platform().ui : nullptr;
  const int window = menu_bar_view.window;
  if (!ui || window < 0) return false;
  const bool strip = menu_bar_view.on_strip != 0;
  if (strip && !menu_bar_view.strip_shown) return false;
  // On the strip the picture goes to the overlay slot; on the window it becomes the menu bar and
  // the items are described to the Ui as level -1.
  const bar_layout b = layout_bar(items, window);
  std::vector<uint8_t> px(static_cast<size_t>(b.strip_width) * 4 * menu_bar_height);
  fill(px, b.strip_width, 0, 0, b.strip_width, menu_bar_height, colour_face);
  fill(px, b.strip_width, 0, menu_bar_height - 1, b.strip_width, menu_bar_height, colour_frame);
  for (size_t i = 0; i < items.size(); ++i) {
    const menu_item_model& m = items[i];
    if (m.separator) continue;
    const bool lit = static_cast<int>(i) == hover && !m.greyed;
    if (lit) fill(px, b.strip_width, b.left[i], 1, b.left[i] + b.width[i], menu_bar_height - 2, colour_hover);
    draw_text(px, b.strip_width, b.left[i] + 8, (menu_bar_height - font_cell) / 2 - 1, m.caption,
              m.greyed ? colour_grey : lit ? colour_hover_text : colour_text);
  }
  if (strip) {
    ui->set_overlay(window, overlay_slot_menu_strip, px.data(), b.strip_width, menu_bar_height, 0, 0);
  } else {
    ui->set_menu_bar(window, px.data(), b.strip_width, menu_bar_height);
    std::vector<ui_menu_entry> entries;
    for (size_t i = 0; i < items.size(); ++i)
      entries.push_back({items[i].caption, b.left[i], 0, b.width[i], menu_bar_height, selectable(items[i]),
                         items[i].has_submenu != 0});
    ui->describe_menu(window, -1, entries);
  }
  return true;
}

// Takes the bar off wherever it is.
void remove_bar() {
  // exchange(-1) takes the window and marks the bar gone in one step; a second call finds -1 and
  // only resets the flags.
  const int window = menu_bar_view.window.exchange(-1);
  if (window >= 0 && platform_installed()) {
    platform().ui->set_menu_bar(window, nullptr, 0, 0);
    platform().ui->describe_menu(window, -1, {});
    if (menu_bar_view.strip_shown) platform().ui->clear_overlay(window, overlay_slot_menu_strip);
  }
  menu_bar_view.on_strip = 0;
  menu_bar_view.strip_shown = 0;
  menu_bar_view.press_pending = 0;
}

}  // namespace

// Null node: set 0 is emptied only when this window holds the bar or no window does. Otherwise set
// 0 is rebuilt; any older bar elsewhere or in the other place is removed, and a failed rebuild
// returns -1 and leaves no bar.
int build_menu_bar(int window, object_node* node, bool on_strip) {
  if (!node) {
    // Another window's bar stays: this one had none.
    const int holder = menu_bar_view.window;
    if (holder >= 0 && holder != window) return 0;
    remove_bar();
    std::lock_guard<std::mutex> g(menu_sets_lock);
    menu_sets[menu_set_bar] = menu_set_model{};
    return 0;
  }
  const int result = rebuild_menu_set(menu_set_bar, node);
  // Set 0 is the one bar: a window that had it loses it to this one.
  const int holder = menu_bar_view.window;
  if (holder >= 0 && (holder != window || (menu_bar_view.on_strip != 0) != on_strip)) remove_bar();
  if (result != 0) {
    remove_bar();
    return -1;
  }
  menu_bar_view.on_strip = on_strip ? 1 : 0;
  menu_bar_view.window = window;
  const std::vector<menu_item_model> items = bar_items();
  // An empty menu still takes its place: the window's bar is there, empty.
  draw_bar(items, -1);
  return 0;
}

// Only a bar on the strip can show or hide; otherwise strip_shown is just reset. Nothing is drawn
// or cleared unless the state changes.
void show_menu_bar_strip(bool shown) {
  const int window = menu_bar_view.window;
  if (window < 0 || !menu_bar_view.on_strip) {
    menu_bar_view.strip_shown = 0;
    return;
  }
  if ((menu_bar_view.strip_shown != 0) == shown) return;
  menu_bar_view.strip_shown = shown ? 1 : 0;
  if (shown)
    draw_bar(bar_items(), -1);
  else if (platform_installed())
    platform().ui->clear_overlay(window, overlay_slot_menu_strip);
}

// False when the bar set is empty or draw_bar has nowhere to draw.
bool draw_menu_bar() {
  const std::vector<menu_item_model> items = bar_items();
  if (items.empty()) return false;
  return draw_bar(items, -1);
}

// x, y are in bar coordinates. False when the press is not on a bar that shows; true otherwise,
// even on a gap, separator or greyed item. The item stays lit while its submenu runs, a leaf gives
// its own id, and a nonzero choice is posted to the bar's window as msg_command.
bool menu_bar_press(int x, int y) {
  const std::vector<menu_item_model> items = bar_items();
  const int window = menu_bar_view.window;
  if (items.empty() || window < 0 || y < 0 || y >= menu_bar_height) return false;
  if (menu_bar_view.on_strip && !menu_bar_view.strip_shown) return false;
  const bar_layout b = layout_bar(items, window);
  // The menu opens just below the bar: the client's top row for a window's
  // bar, the row under the strip in full screen.
  const int menu_y = menu_bar_view.on_strip ? menu_bar_height : 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (x < b.left[i] || x >= b.left[i] + b.width[i]) continue;
    const menu_item_model& m = items[i];
    if (m.separator || m.greyed) return true;
    draw_bar(items, static_cast<int>(i));
    uint32_t chosen = m.id;
    if (m.has_submenu) chosen = run_menu(m.submenu, b.left[i], menu_y, window);
    draw_bar(items, -1);
    if (chosen) {
      ui_event e;
      e.message = msg_command;
      e.window = window;
      e.wparam = chosen;
      if (Ui* ui = platform().ui) ui->post_event(e);
    }
    return true;
  }
  return true;
}

// Only records the press; a newer request replaces one not yet taken by show_pending_popup_menu.
void request_menu_bar_press(int window, int x, int y) {
  menu_bar_view.press_window = window;
  menu_bar_view.press_x = x;
  menu_bar_view.press_y = y;
  menu_bar_view.press_pending = 1;
}

// Only the pop-up and tray sets are accepted; any other number leaves the pending set as it was.
void request_popup_menu(int set) {
  if (set == menu_set_popup || set == menu_set_tray) pending_popup.menu_set = static_cast<uint8_t>(set);
}

// Takes a pending bar press first, then runs the pending pop-up set at the cursor of window 0 (0,
// 0 without a Ui) and posts the result as msg_command with wparam 0 when nothing was chosen.
void show_pending_popup_menu() {
  if (menu_bar_view.press_pending.exchange(0)) {
    // A press on a bar that has since moved to another window is dropped.
    if (menu_bar_view.press_window == menu_bar_view.window)
      menu_bar_press(menu_bar_view.press_x, menu_bar_view.press_y);
  }
  const int set = pending_popup.menu_set;
  if (set <= 0 || set >= menu_set_count) return;
  std::vector<menu_item_model> items;
  {
    std::lock_guard<std::mutex> g(menu_sets_lock);
    const menu_set_model& s = menu_sets[set];
    // The first submenu of the set: the items under "MENUSET".
    if (!s.items.empty()) items = s.items[0].submenu;
  }
  int x = 0, y = 0;
  Ui* ui = platform().ui;
  if (ui) ui->cursor_position(0, &x, &y);
  const uint32_t chosen = run_menu(items, x, y);
  ui_event e;
  e.message = msg_command;
  e.window = 0;
  e.wparam = chosen;
  if (ui) ui->post_event(e);
}


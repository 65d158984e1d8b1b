/*
 * Draws and runs a modal message dialog in its own SDL window, painting every pixel in software
 * instead of using a renderer. layout_dialog measures the wrapped text and buttons into a
 * dialog_layout; run_dialog builds a dialog_state from it, then loops: paint fills a canvas,
 * present copies it to the window surface, and handle turns each event into a focus, scroll or
 * answer change. The loop ends when handle or the stop callback sets an answer, and that answer is
 * returned. Events for other windows are forwarded to the caller, except input, so the owner stays
 * painted but cannot be used. dialog_icon_pixels draws the icons from small character grids.
 */
#include "platform/sdl/sdl_dialog.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/freetype/freetype_fonts.h"
#include "platform/sdl/x11_window.h"
#include "platform/text_encoding.h"

namespace {

// cell is the font's pixel size and also centres button labels vertically; max_text_width is the
// wrap width handed to wrap_sjis_text.
constexpr int cell = 16, line_height = 20, padding = 16, max_text_width = 560, min_width = 260, icon_gap = 12;
constexpr int button_height = 26, button_min_width = 84, button_gap = 8, button_label_padding = 24;
constexpr uint32_t button_face = 0xE1E1E1, button_pressed = 0xCCE4F7, button_border = 0xADADAD,
                   default_border = 0x0078D7, focus_dots = 0x404040;

// A plain ARGB pixel buffer the size of the dialog; px must hold width * height entries before
// anything draws, which paint ensures by assigning it first.
struct canvas {
  int width = 0, height = 0;
  std::vector<uint32_t> px;  // 0xAARRGGBB
  // Every drawing call clips to the canvas, so rectangles partly or wholly outside are safe to
  // pass; the alpha byte is forced to opaque.
  void fill(int x, int y, int w, int h, uint32_t rgb) {
    for (int r = std::max(0, y); r < std::min(height, y + h); ++r)
      for (int c = std::max(0, x); c < std::min(width, x + w); ++c) px[size_t(r) * width + c] = 0xFF000000u | rgb;
  }
  // The four bands lie inside the rectangle, so a thicker frame grows inward and the outer size
  // stays w by h.
  void frame(int x, int y, int w, int h, int thickness, uint32_t rgb) {
    fill(x, y, w, thickness, rgb);
    fill(x, y + h - thickness, w, thickness, rgb);
    fill(x, y, thickness, h, rgb);
    fill(x + w - thickness, y, thickness, h, rgb);
  }
  // Every second pixel along each edge, which gives the dotted focus ring drawn inside a focused
  // button.
  void dots(int x, int y, int w, int h, uint32_t rgb) {
    for (int c = x; c < x + w; c += 2) fill(c, y, 1, 1, rgb), fill(c, y + h - 1, 1, 1, rgb);
    for (int r = y; r < y + h; r += 2) fill(x, r, 1, 1, rgb), fill(x + w - 1, r, 1, 1, rgb);
  }
  // ARGB pixels blended over what is there.
  void picture(const std::vector<uint32_t>& argb, int x, int y, int w, int h) {
    // argb must hold w * h pixels in rows of w; the source alpha only weights the blend, and the
    // result stays opaque.
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        const int tx = x + c, ty = y + r;
        if (tx < 0 || ty < 0 || tx >= width || ty >= height) continue;
        const uint32_t p = argb[size_t(r) * w + c];
        uint32_t& d = px[size_t(ty) * width + tx];
        d = 0xFF000000u | dialog_blend(d & 0xFFFFFF, p & 0xFFFFFF, static_cast<uint8_t>(p >> 24));
      }
  }
  // Text in `ink` over what is there, clipped to the clip rectangle.
  void text(SmoothTextFont& font, const std::string& sjis, int x, int y, uint32_t ink, const dialog_rect& clip) {
    // The rendered image's alpha acts as coverage for the single ink colour; pixels are dropped
    // when outside either the clip rectangle or the canvas, so button labels cannot spill past
    // their button.
    const smooth_text_image t = font.render(sjis);
    for (int r = 0; r < t.height; ++r)
      for (int c = 0; c < t.width; ++c) {
        const int tx = x + c, ty = y + r;
        if (tx < clip.x || ty < clip.y || tx >= clip.x + clip.width || ty >= clip.y + clip.height) continue;
        if (tx < 0 || ty < 0 || tx >= width || ty >= height) continue;
        uint32_t& d = px[size_t(ty) * width + tx];
        d = 0xFF000000u | dialog_blend(d & 0xFFFFFF, ink, t.alpha[size_t(r) * t.width + c]);
      }
  }
};

// All that changes while the dialog runs; answer stays below zero until a choice is made, and
// run_dialog loops on that.
struct dialog_state {
  const dialog_request* request = nullptr;
  dialog_layout layout;
  int focus = 0;     // button index
  int pressed = -1;  // button held down with the mouse
  int scroll = 0;    // first text line shown
  int answer = -1;
};

// The enabled button under (x, y), or -1.
int button_at(const dialog_state& s, int x, int y) {
  const dialog_layout& l = s.layout;
  for (size_t i = 0; i < l.buttons.size(); ++i) {
    // A hit on a disabled button answers -1 rather than looking further, since the rectangles do
    // not overlap.
    const dialog_rect& b = l.buttons[i];
    if (x >= b.x && y >= b.y && x < b.x + b.width && y < b.y + b.height)
      return s.request->buttons[i].enabled ? static_cast<int>(i) : -1;
  }
  return -1;
}

// The next enabled button from `from` in direction `step` (the focus stays
// when no other is enabled).
int next_enabled(const dialog_state& s, int from, int step) {
  const int count = static_cast<int>(s.layout.buttons.size());
  for (int k = 1; k <= count; ++k) {
    // The double modulo keeps the index in range for negative steps: with three buttons, from 0
    // and step -1 it gives ((−1 % 3) + 3) % 3 = 2. At k == count it reaches from itself, so an
    // enabled start is found again when it is the only one.
    const int i = ((from + step * k) % count + count) % count;
    if (s.request->buttons[size_t(i)].enabled) return i;
  }
  return from;
}

// Repaints the whole dialog from scratch each time; nothing is kept between calls but the canvas's
// memory.
void paint(SmoothTextFont& font, const dialog_state& s, canvas& c) {
  const dialog_layout& l = s.layout;
  c.width = l.width;
  c.height = l.height;
  c.px.assign(size_t(l.width) * l.height, 0xFF000000u | dialog_background);
  if (s.request->icon != dialog_icon::none)
    c.picture(dialog_icon_pixels(s.request->icon), l.icon.x, l.icon.y, l.icon.width, l.icon.height);
  // Only visible_lines lines are drawn, starting at scroll; the clip stops a tall glyph from
  // leaking below the text area into the buttons.
  const dialog_rect text_clip{l.text_x, l.text_y, l.width - l.text_x, l.visible_lines * l.line_height};
  for (int i = 0; i < l.visible_lines && s.scroll + i < static_cast<int>(l.lines.size()); ++i)
    c.text(font, l.lines[size_t(s.scroll + i)], l.text_x, l.text_y + i * l.line_height, dialog_ink, text_clip);
  if (static_cast<int>(l.lines.size()) > l.visible_lines) {
    // A thin bar at the right shows where the shown lines lie in the text.
    const int total = static_cast<int>(l.lines.size()), track = text_clip.height;
    // With 30 lines, 10 visible, a 200-pixel track and scroll 5, the thumb starts 200 * 5 / 30 =
    // 33 pixels down and is 200 * 10 / 30 = 66 long; the 8-pixel minimum keeps it visible for very
    // long texts.
    const int top = l.text_y + track * s.scroll / total, len = std::max(8, track * l.visible_lines / total);
    c.fill(l.width - 8, l.text_y, 4, track, 0xDDDDDD);
    c.fill(l.width - 8, top, 4, len, 0x888888);
  }
  for (size_t i = 0; i < l.buttons.size(); ++i) {
    const dialog_rect& b = l.buttons[i];
    const bool focused = static_cast<int>(i) == s.focus;
    c.fill(b.x, b.y, b.width, b.height, static_cast<int>(i) == s.pressed ? button_pressed : button_face);
    c.frame(b.x, b.y, b.width, b.height, focused ? 2 : 1, focused ? default_border : button_border);
    if (focused) c.dots(b.x + 4, b.y + 4, b.width - 8, b.height - 8, focus_dots);
    const int tw = font.measure(l.labels[i]);
    const uint32_t ink = s.request->buttons[i].enabled ? dialog_ink : dialog_disabled_ink;
    // The label is clipped to its own button rectangle.
    c.text(font, l.labels[i], b.x + (b.width - tw) / 2, b.y + (b.height - cell) / 2, ink, b);
  }
}

// The canvas is wrapped in a surface without copying, and the blit converts from ARGB8888 to
// whatever format the window surface has.
void present(SDL_Window* window, const canvas& c) {
  SDL_Surface* target = SDL_GetWindowSurface(window);
  if (!target) return;
  SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(c.px.data()), c.width, c.height,
                                                           32, c.width * 4, SDL_PIXELFORMAT_ARGB8888);
  if (!source) return;
  SDL_BlitSurface(source, nullptr, target, nullptr);
  SDL_FreeSurface(source);
  SDL_UpdateWindowSurface(window);
}

// Events that carry no window report 0 here and are treated as another window's by the event loop.
uint32_t event_window_id(const SDL_Event& e) {
  switch (e.type) {
    case SDL_WINDOWEVENT: return e.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return e.key.windowID;
    case SDL_TEXTINPUT: return e.text.windowID;
    case SDL_TEXTEDITING: return e.edit.windowID;
    case SDL_MOUSEMOTION: return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return e.button.windowID;
    case SDL_MOUSEWHEEL: return e.wheel.windowID;
    default: return 0;
  }
}

// Input is only used to tell what to withhold from other windows while the dialog is up.
bool is_input(const SDL_Event& e) {
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_TEXTEDITING:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
      return true;
    case SDL_WINDOWEVENT:
      return e.window.event == SDL_WINDOWEVENT_CLOSE;  // the owner cannot close under its dialog
    default:
      return false;
  }
}

// Keeps scroll between 0 and the line count minus visible_lines, so the last page is always full;
// with all lines visible it stays 0.
void scroll_by(dialog_state& s, int lines) {
  const int last = std::max(0, static_cast<int>(s.layout.lines.size()) - s.layout.visible_lines);
  s.scroll = std::clamp(s.scroll + lines, 0, last);
}

// Returns true when the event changed what is shown.
bool handle(dialog_state& s, const SDL_Event& e) {
  // count is used only by the letter-key search below.
  const int count = static_cast<int>(s.layout.buttons.size());
  switch (e.type) {
    case SDL_WINDOWEVENT:
      // Closing the window counts as the escape answer, and only when the request allows closing;
      // otherwise it is ignored.
      if (e.window.event == SDL_WINDOWEVENT_CLOSE && s.request->closable) s.answer = s.request->escape_id;
      return e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SHOWN;
    case SDL_KEYDOWN: {
      const SDL_Keycode k = e.key.keysym.sym;
      switch (k) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
        case SDLK_SPACE:
          // Return and space answer with the focused button, even when it was reached as the
          // fallback of next_enabled.
          s.answer = s.request->buttons[size_t(s.focus)].id;
          return false;
        case SDLK_ESCAPE:
          if (s.request->closable) s.answer = s.request->escape_id;
          return false;
        case SDLK_LEFT:
          s.focus = next_enabled(s, s.focus, -1);
          return true;
        case SDLK_RIGHT:
          s.focus = next_enabled(s, s.focus, 1);
          return true;
        case SDLK_TAB:
          s.focus = next_enabled(s, s.focus, (e.key.keysym.mod & KMOD_SHIFT) ? -1 : 1);
          return true;
        case SDLK_UP: scroll_by(s, -1); return true;
        case SDLK_DOWN: scroll_by(s, 1); return true;
        case SDLK_PAGEUP: scroll_by(s, -s.layout.visible_lines); return true;
        case SDLK_PAGEDOWN: scroll_by(s, s.layout.visible_lines); return true;
        default:
          break;
      }
      // A letter without Ctrl or Alt picks the first enabled button whose key matches; SDLK_a to
      // SDLK_z map onto 'A' to 'Z' the way dialog_button_key uppercases.
      if (k >= SDLK_a && k <= SDLK_z && !(e.key.keysym.mod & (KMOD_CTRL | KMOD_ALT)))
        for (int i = 0; i < count; ++i)
          if (s.request->buttons[size_t(i)].enabled &&
              dialog_button_key(s.request->buttons[size_t(i)].label_utf8) == 'A' + (k - SDLK_a)) {
            s.answer = s.request->buttons[size_t(i)].id;
            return false;
          }
      return false;
    }
    case SDL_MOUSEBUTTONDOWN:
      // A button is chosen only when the left button goes down and comes up over the same enabled
      // button; letting go elsewhere only clears the pressed look.
      if (e.button.button != SDL_BUTTON_LEFT) return false;
      s.pressed = button_at(s, e.button.x, e.button.y);
      if (s.pressed >= 0) s.focus = s.pressed;
      return true;
    case SDL_MOUSEBUTTONUP: {
      if (e.button.button != SDL_BUTTON_LEFT || s.pressed < 0) return false;
      const int at = button_at(s, e.button.x, e.button.y);
      if (at == s.pressed) s.answer = s.request->buttons[size_t(at)].id;
      s.pressed = -1;
      return true;
    }
    case SDL_MOUSEWHEEL:
      // Each wheel event scrolls three lines, whatever the size of its y.
      scroll_by(s, e.wheel.y > 0 ? -3 : e.wheel.y < 0 ? 3 : 0);
      return true;
    default:
      return false;
  }
}

}  // namespace

// Blends the three low colour channels, rounding to the nearest value: paper 0, ink 255, alpha 128
// gives (32640 + 127) / 255 = 128, and paper 255, ink 0 gives 255 − 128 = 127, since the division
// truncates toward zero. Alpha 255 yields the ink exactly and 0 the paper; the top byte of the
// result is 0.
uint32_t dialog_blend(uint32_t paper, uint32_t ink, uint8_t alpha) {
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int p = (paper >> shift) & 0xFF, i = (ink >> shift) & 0xFF;
    out |= static_cast<uint32_t>(p + ((i - p) * alpha + (i > p ? 127 : -127)) / 255) << shift;
  }
  return out;
}

// Built once on the first call and kept for the process; when neither open succeeds, every later
// call also returns null without trying again.
SmoothTextFont* dialog_font() {
  static std::unique_ptr<FreeTypeFontRasterizer> rasterizer;
  static SmoothTextFont font;
  static bool tried = false;
  if (!tried) {
    tried = true;
    rasterizer = std::make_unique<FreeTypeFontRasterizer>();
    // The named font is tried first and the second open is the fallback.
    if (!font.open(*rasterizer, utf8_to_sjis("ＭＳ Ｐゴシック"), cell)) font.open(*rasterizer, "", cell);
  }
  return font.ready() ? &font : nullptr;
}

// A letter in parentheses near the end wins, so "Yes (Y)" gives 'Y'; otherwise a leading ASCII
// letter, so "cancel" gives 'C'. Clearing bit 0x20 uppercases ASCII letters; anything else gives
// 0, which matches no key.
char dialog_button_key(const std::string& label_utf8) {
  const size_t open = label_utf8.rfind('(');
  if (open != std::string::npos && open + 2 < label_utf8.size() && label_utf8[open + 2] == ')') {
    const char k = label_utf8[open + 1];
    if ((k >= 'A' && k <= 'Z') || (k >= 'a' && k <= 'z')) return static_cast<char>(k & ~0x20);
  }
  const char k = label_utf8.empty() ? 0 : label_utf8[0];
  if ((k >= 'A' && k <= 'Z') || (k >= 'a' && k <= 'z')) return static_cast<char>(k & ~0x20);
  return 0;
}

dialog_layout layout_dialog(SmoothTextFont& font, const dialog_request& request) {
  dialog_layout l;
  l.line_height = line_height;
  l.text_x = padding;
  l.text_y = padding;
  if (request.icon != dialog_icon::none) {
    l.icon = {padding, padding, dialog_icon_size, dialog_icon_size};
    l.text_x = padding + dialog_icon_size + icon_gap;
  }
  // The pop loop then drops trailing empty lines but leaves one, so an empty text still lays out
  // one line.
  l.lines = wrap_sjis_text(font, utf8_to_sjis(request.text_utf8), max_text_width);
  while (l.lines.size() > 1 && l.lines.back().empty()) l.lines.pop_back();
  int text_width = 0;
  for (const std::string& line : l.lines) text_width = std::max(text_width, font.measure(line));
  // At most two thirds of the screen's height; the rest scrolls.
  SDL_Rect usable{0, 0, 1024, 768};
  SDL_GetDisplayUsableBounds(0, &usable);
  // If the usable bounds cannot be read, the 1024 by 768 default stands; with a height of 768 this
  // is (512 − 32 − 26) / 20 = 22 lines, and never fewer than three.
  const int max_lines = std::max(3, (usable.h * 2 / 3 - 2 * padding - button_height) / line_height);
  l.visible_lines = std::min(static_cast<int>(l.lines.size()), max_lines);
  int buttons_width = 0;
  for (const dialog_button& b : request.buttons) {
    l.labels.push_back(utf8_to_sjis(b.label_utf8));
    const int w = std::max(button_min_width, font.measure(l.labels.back()) + button_label_padding);
    l.buttons.push_back({0, 0, w, button_height});
    // The gap is counted only between buttons: two of the minimum width take 84 + 84 + 8 = 176
    // pixels.
    buttons_width += w + (l.buttons.size() > 1 ? button_gap : 0);
  }
  const int scroll_bar = static_cast<int>(l.lines.size()) > l.visible_lines ? 12 : 0;
  // Wide enough for the longest line plus room for the scroll bar, for the row of buttons with
  // padding, and never under min_width.
  l.width = std::max({min_width, l.text_x + text_width + padding + scroll_bar, buttons_width + 2 * padding});
  const int buttons_y = std::max(l.text_y + l.visible_lines * line_height, l.icon.y + l.icon.height) + padding;
  l.height = buttons_y + button_height + 12;
  // The row starts so that its last button ends padding pixels from the right edge.
  int x = l.width - padding - buttons_width;  // the buttons sit at the right, in order
  for (dialog_rect& b : l.buttons) {
    b.x = x;
    b.y = buttons_y;
    x += b.width + button_gap;
  }
  return l;
}

int run_dialog(const dialog_request& request, const std::function<void(const SDL_Event&)>& other_events,
               const std::function<bool()>& stop) {
  SmoothTextFont* font = dialog_font();
  // -1 means no dialog was shown at all; a stop already requested answers with escape_id without
  // opening a window.
  if (!font || request.buttons.empty()) return -1;
  if (stop && stop()) return request.escape_id;
  dialog_state s;
  s.request = &request;
  s.layout = layout_dialog(*font, request);
  for (size_t i = 0; i < request.buttons.size(); ++i)
    if (request.buttons[i].id == request.default_id) s.focus = static_cast<int>(i);
  if (!request.buttons[size_t(s.focus)].enabled) s.focus = next_enabled(s, s.focus, 1);
  int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
  if (request.owner) {
    int ox = 0, oy = 0, ow = 0, oh = 0;
    SDL_GetWindowPosition(request.owner, &ox, &oy);
    SDL_GetWindowSize(request.owner, &ow, &oh);
    // Centred over the owner, but never placed at negative coordinates.
    x = std::max(0, ox + (ow - s.layout.width) / 2);
    y = std::max(0, oy + (oh - s.layout.height) / 2);
  }
  // A dialog to the window manager, kept over its owner. Its pixels go to the
  // X server as they are: a GL renderer behind the surface would cost a
  // context per dialog for a few hundred pixels of text.
  SDL_SetHint(SDL_HINT_X11_WINDOW_TYPE, "_NET_WM_WINDOW_TYPE_DIALOG");
  // The framebuffer hint is set only when the caller has not set one, and is reset in that case
  // only.
  const bool choose_framebuffer = SDL_GetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION) == nullptr;
  if (choose_framebuffer) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_Window* window = SDL_CreateWindow(request.caption_utf8.c_str(), x, y, s.layout.width, s.layout.height,
                                        SDL_WINDOW_HIDDEN | SDL_WINDOW_SKIP_TASKBAR);
  // The surface may come from a renderer that makes the X window anew: the
  // type hint must still hold then, and the owner is named afterwards.
  const bool has_surface = window && SDL_GetWindowSurface(window);
  // Both hints are reset only after the surface exists, so they do not leak into windows made
  // later.
  SDL_ResetHint(SDL_HINT_X11_WINDOW_TYPE);
  if (choose_framebuffer) SDL_ResetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
  if (!has_surface) {
    std::fprintf(stderr, "zarvik: the dialog window could not be made (%s)\n", SDL_GetError());
    if (window) SDL_DestroyWindow(window);
    return -1;
  }
  // Modal for the owner and, when not closable, without a close control, before it is shown.
  if (request.owner) SDL_SetWindowModalFor(window, request.owner);
  if (!request.closable) x11_remove_close_function(window);
  SDL_ShowWindow(window);
  SDL_RaiseWindow(window);
  const uint32_t id = SDL_GetWindowID(window);
  canvas c;
  bool dirty = true, focused = false;
  while (s.answer < 0) {
    if (stop && stop()) {
      s.answer = request.escape_id;
      break;
    }
    if (dirty) {
      paint(*font, s, c);
      present(window, c);
      dirty = false;
    }
    // Polled, never waited for: a wait names this window as the one SDL wakes
    // from other threads, over a second X connection, and such a wake-up can
    // reach the server after the window is gone (a fatal X error).
    SDL_Event e;
    // With no event waiting it sleeps 10 ms, so an idle dialog does not spin a core.
    if (!SDL_PollEvent(&e)) {
      SDL_Delay(10);
      continue;
    }
    // Drains every event that is waiting before painting again, and stops at once when one of them
    // set the answer.
    do {
      if (event_window_id(e) == id) {
        // The keyboard goes to the dialog once it is on the screen.
        if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED && !focused) {
          focused = true;
          SDL_SetWindowInputFocus(window);
        }
        dirty |= handle(s, e);
      } else if (!is_input(e) && other_events) {
        other_events(e);
      }
    } while (s.answer < 0 && SDL_PollEvent(&e));
  }
  SDL_DestroyWindow(window);
  // The owner is raised again, since the dialog was holding the focus.
  if (request.owner) SDL_RaiseWindow(request.owner);
  return s.answer;
}

namespace {

// The marks inside the icons, two pixels a cell, '#' ink.
const char* const mark_information[] = {"..##..", "..##..", "......", ".###..", "..##..", "..##..",
                                        "..##..", "..##..", "..##..", ".####."};
const char* const mark_warning[] = {"..##..", "..##..", "..##..", "..##..", "..##..",
                                    "..##..", "......", "..##..", "..##.."};
const char* const mark_error[] = {"##....##", ".##..##.", "..####..", "...##...",
                                  "..####..", ".##..##.", "##....##"};
const char* const mark_question[] = {".####.", "##..##", "....##", "...##.", "..##..",
                                     "..##..", "......", "..##..", "..##.."};

// Tests a point in pixel coordinates of the icon: a triangle for warning, a circle of radius one
// less than half the size for every other icon.
bool inside_shape(dialog_icon icon, double x, double y) {
  const double c = dialog_icon_size / 2.0;
  if (icon == dialog_icon::warning) {
    // A triangle standing on its base, apex at the top.
    const double top = 2, bottom = dialog_icon_size - 3;
    if (y < top || y > bottom) return false;
    // The half-width grows linearly from 0 at the apex to c − 1 at the base.
    const double half = (y - top) / (bottom - top) * (c - 1);
    return x >= c - half && x <= c + half;
  }
  const double dx = x - c, dy = y - c, r = c - 1;
  return dx * dx + dy * dy <= r * r;
}

}  // namespace

std::vector<uint32_t> dialog_icon_pixels(dialog_icon icon) {
  if (icon == dialog_icon::none) return {};
  const int n = dialog_icon_size;
  std::vector<uint32_t> px(size_t(n) * n, 0);
  uint32_t fill = 0x1E6FD9, ink = 0xFFFFFF;  // information and question: blue, white mark
  const char* const* mark = mark_information;
  // rows must equal the number of strings in the chosen mark array, and every string must be as
  // long as its first, which sets cols.
  int rows = 10, top_offset = 0;
  switch (icon) {
    case dialog_icon::warning: fill = 0xF2C200, ink = 0x000000, mark = mark_warning, rows = 9, top_offset = 3; break;
    case dialog_icon::error: fill = 0xD32F2F, mark = mark_error, rows = 7; break;
    case dialog_icon::question: mark = mark_question, rows = 9; break;
    default: break;
  }
  // The shape, its edge smoothed by 4 x 4 samples a pixel.
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      int covered = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) covered += inside_shape(icon, x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
      // Coverage over 16 samples becomes the alpha: 8 samples inside give 8 * 255 / 16 = 127;
      // pixels with none stay fully transparent.
      if (covered) px[size_t(y) * n + x] = static_cast<uint32_t>(covered * 255 / 16) << 24 | fill;
    }
  // The mark, centred (lower in the triangle, where it is wide).
  const int cols = static_cast<int>(std::strlen(mark[0]));
  // Each grid cell is 2 by 2 pixels, so a 6-column mark is 12 pixels wide and centred by (n − 12)
  // / 2.
  const int x0 = (n - 2 * cols) / 2, y0 = (n - 2 * rows) / 2 + top_offset;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      if (mark[r][c] == '#')
        for (int k = 0; k < 4; ++k) px[size_t(y0 + 2 * r + k / 2) * n + x0 + 2 * c + k % 2] = 0xFF000000u | ink;
  return px;
}

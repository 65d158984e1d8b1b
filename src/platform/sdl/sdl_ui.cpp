/*
 * Puts the engine's windows, input, dialogs and display queries on top of SDL2, turning SDL events
 * into Windows-style messages (message, wparam, lparam) and drawing each window as a BGRA texture
 * under an optional menu bar and overlays. Any thread may call the public methods: each SDL call
 * is wrapped in a job that call_on_main queues, and serve_requests runs it on the thread that
 * built the SdlUi while the caller waits. That thread must keep calling poll_event, which serves
 * those jobs, pumps SDL events through translate into events_, and hands them out one at a time.
 * Window indices 0..31 map to game_window records in windows_, which only the main thread touches.
 * The SDL-id and client-size maps are guarded by ids_mutex_, and the existing_ bit mask is atomic,
 * so other threads read them without a job.
 */
#include "platform/sdl/sdl_ui.h"

#include <SDL2/SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sdl/sdl_dialog.h"
#include "platform/sdl/termination.h"
#include "platform/sdl/x11_window.h"
#include "platform/text_encoding.h"
#include "platform/posix/process.h"

// One cross-thread job. The caller sleeps on cv until the main thread has run job and set done
// under mutex. It is held by shared_ptr, so it lives until both the queue and the waiting caller
// have let go of it.
struct sdl_request {
  std::function<void()> job;
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

namespace {

// Mouse-key state bits of the original mouse messages.
constexpr uint64_t mk_left = 0x1, mk_right = 0x2, mk_shift = 0x4, mk_control = 0x8, mk_middle = 0x10;
// vk_menu is the code both Alt keys get in build_key_table, and vk_f10 is F10 there (0x70 + 9).
// translate treats both as system keys.
constexpr uint32_t vk_menu = 0x12, vk_f10 = 0x79;

// True only for a variable that is set and not empty, so DISPLAY set to nothing counts as no
// display.
bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0];
}

// Dialog texts may carry CR LF (they were made for an edit control); SDL wants LF.
std::string dialog_text_utf8(const std::string& sjis) {
  // Converts first, then drops every CR wherever it stands: "a\r\nb" becomes "a\nb", and a lone CR
  // vanishes as well.
  std::string out = sjis_to_utf8(sjis);
  std::string clean;
  clean.reserve(out.size());
  for (char c : out)
    if (c != '\r') clean += c;
  return clean;
}

// Built from SDL's current button and modifier state, not from the event being translated, so it
// reflects the moment the queue is pumped. Only Shift and Ctrl have bits here; Alt is not
// reported.
uint64_t mouse_key_state() {
  uint32_t b = SDL_GetMouseState(nullptr, nullptr);
  SDL_Keymod m = SDL_GetModState();
  uint64_t w = 0;
  if (b & SDL_BUTTON_LMASK) w |= mk_left;
  if (b & SDL_BUTTON_RMASK) w |= mk_right;
  if (b & SDL_BUTTON_MMASK) w |= mk_middle;
  if (m & KMOD_SHIFT) w |= mk_shift;
  if (m & KMOD_CTRL) w |= mk_control;
  return w;
}

// x goes into the low 16 bits and y into the next 16, as unsigned words, so negative values keep
// their two's-complement low word. Example: (-1, 5) gives 0xFFFF | 0x50000 = 0x5FFFF. The result
// is never negative.
int64_t point_lparam(int x, int y) {
  return static_cast<int64_t>((static_cast<uint32_t>(x) & 0xFFFF) | ((static_cast<uint32_t>(y) & 0xFFFF) << 16));
}

// Built once by virtual_key_for_scancode. Any scancode not set here stays 0, which callers read as
// no key. Letters and digits map to their uppercase ASCII codes, so SDL_SCANCODE_C gives 'C'
// (0x43).
std::array<uint8_t, SDL_NUM_SCANCODES> build_key_table() {
  std::array<uint8_t, SDL_NUM_SCANCODES> t{};
  for (int i = 0; i < 26; ++i) t[SDL_SCANCODE_A + i] = static_cast<uint8_t>('A' + i);
  t[SDL_SCANCODE_0] = '0';
  for (int i = 0; i < 9; ++i) t[SDL_SCANCODE_1 + i] = static_cast<uint8_t>('1' + i);
  // F1..F12 map to 0x70..0x7B and F13..F24 continue from 0x7C, so F5 gives 0x74 and F13 gives
  // 0x7C.
  for (int i = 0; i < 12; ++i) t[SDL_SCANCODE_F1 + i] = static_cast<uint8_t>(0x70 + i);
  for (int i = 0; i < 12; ++i) t[SDL_SCANCODE_F13 + i] = static_cast<uint8_t>(0x7C + i);
  t[SDL_SCANCODE_BACKSPACE] = 0x08;
  t[SDL_SCANCODE_TAB] = 0x09;
  t[SDL_SCANCODE_RETURN] = 0x0D;
  t[SDL_SCANCODE_KP_ENTER] = 0x0D;
  // Both sides of Shift, Ctrl and Alt share one generic code here. The left and right codes come
  // from side_virtual_key_for_scancode instead.
  t[SDL_SCANCODE_LSHIFT] = t[SDL_SCANCODE_RSHIFT] = 0x10;
  t[SDL_SCANCODE_LCTRL] = t[SDL_SCANCODE_RCTRL] = 0x11;
  t[SDL_SCANCODE_LALT] = t[SDL_SCANCODE_RALT] = 0x12;
  t[SDL_SCANCODE_PAUSE] = 0x13;
  t[SDL_SCANCODE_CAPSLOCK] = 0x14;
  t[SDL_SCANCODE_ESCAPE] = 0x1B;
  t[SDL_SCANCODE_SPACE] = 0x20;
  t[SDL_SCANCODE_PAGEUP] = 0x21;
  t[SDL_SCANCODE_PAGEDOWN] = 0x22;
  t[SDL_SCANCODE_END] = 0x23;
  t[SDL_SCANCODE_HOME] = 0x24;
  t[SDL_SCANCODE_LEFT] = 0x25;
  t[SDL_SCANCODE_UP] = 0x26;
  t[SDL_SCANCODE_RIGHT] = 0x27;
  t[SDL_SCANCODE_DOWN] = 0x28;
  t[SDL_SCANCODE_PRINTSCREEN] = 0x2C;
  t[SDL_SCANCODE_INSERT] = 0x2D;
  t[SDL_SCANCODE_DELETE] = 0x2E;
  t[SDL_SCANCODE_LGUI] = 0x5B;
  t[SDL_SCANCODE_RGUI] = 0x5C;
  t[SDL_SCANCODE_APPLICATION] = 0x5D;
  t[SDL_SCANCODE_KP_0] = 0x60;
  for (int i = 0; i < 9; ++i) t[SDL_SCANCODE_KP_1 + i] = static_cast<uint8_t>(0x61 + i);
  t[SDL_SCANCODE_KP_MULTIPLY] = 0x6A;
  t[SDL_SCANCODE_KP_PLUS] = 0x6B;
  t[SDL_SCANCODE_KP_MINUS] = 0x6D;
  t[SDL_SCANCODE_KP_PERIOD] = 0x6E;
  t[SDL_SCANCODE_KP_DIVIDE] = 0x6F;
  t[SDL_SCANCODE_NUMLOCKCLEAR] = 0x90;
  t[SDL_SCANCODE_SCROLLLOCK] = 0x91;
  t[SDL_SCANCODE_SEMICOLON] = 0xBA;
  t[SDL_SCANCODE_EQUALS] = 0xBB;
  t[SDL_SCANCODE_COMMA] = 0xBC;
  t[SDL_SCANCODE_MINUS] = 0xBD;
  t[SDL_SCANCODE_PERIOD] = 0xBE;
  t[SDL_SCANCODE_SLASH] = 0xBF;
  t[SDL_SCANCODE_GRAVE] = 0xC0;
  t[SDL_SCANCODE_LEFTBRACKET] = 0xDB;
  t[SDL_SCANCODE_BACKSLASH] = 0xDC;
  t[SDL_SCANCODE_RIGHTBRACKET] = 0xDD;
  t[SDL_SCANCODE_APOSTROPHE] = 0xDE;
  t[SDL_SCANCODE_NONUSBACKSLASH] = 0xE2;
  // Two scancodes may share one code: the non-US backslash and the JIS ro key both give 0xE2, and
  // the yen key shares 0xDC with backslash.
  t[SDL_SCANCODE_INTERNATIONAL1] = 0xE2;  // the JIS "ro" key
  t[SDL_SCANCODE_INTERNATIONAL3] = 0xDC;  // the JIS yen key
  t[SDL_SCANCODE_INTERNATIONAL2] = 0xF2;  // katakana / hiragana
  t[SDL_SCANCODE_INTERNATIONAL4] = 0x1C;  // henkan (convert)
  t[SDL_SCANCODE_INTERNATIONAL5] = 0x1D;  // muhenkan (non-convert)
  t[SDL_SCANCODE_LANG1] = 0x15;           // kana / hangul
  t[SDL_SCANCODE_LANG2] = 0x19;           // kanji / hanja
  t[SDL_SCANCODE_KP_COMMA] = 0x6C;        // separator
  t[SDL_SCANCODE_SELECT] = 0x29;
  t[SDL_SCANCODE_EXECUTE] = 0x2B;
  t[SDL_SCANCODE_HELP] = 0x2F;
  t[SDL_SCANCODE_SLEEP] = 0x5F;
  t[SDL_SCANCODE_CLEAR] = 0x0C;
  t[SDL_SCANCODE_KP_5] = 0x65;
  t[SDL_SCANCODE_MUTE] = 0xAD;
  t[SDL_SCANCODE_VOLUMEDOWN] = 0xAE;
  t[SDL_SCANCODE_VOLUMEUP] = 0xAF;
  t[SDL_SCANCODE_AUDIONEXT] = 0xB0;
  t[SDL_SCANCODE_AUDIOPREV] = 0xB1;
  t[SDL_SCANCODE_AUDIOSTOP] = 0xB2;
  t[SDL_SCANCODE_AUDIOPLAY] = 0xB3;
  t[SDL_SCANCODE_AC_BACK] = 0xA6;
  t[SDL_SCANCODE_AC_FORWARD] = 0xA7;
  t[SDL_SCANCODE_AC_REFRESH] = 0xA8;
  t[SDL_SCANCODE_AC_STOP] = 0xA9;
  t[SDL_SCANCODE_AC_SEARCH] = 0xAA;
  t[SDL_SCANCODE_AC_BOOKMARKS] = 0xAB;
  t[SDL_SCANCODE_AC_HOME] = 0xAC;
  return t;
}

// Keys that carried the "extended" flag on the original keyboard messages.
bool is_extended_key(SDL_Scancode s) {
  // These are the right-hand modifiers, the navigation block and three keypad keys; translate sets
  // bit 24 of lparam for them. The left modifiers and the keypad digits are not in the list.
  switch (s) {
    case SDL_SCANCODE_RCTRL: case SDL_SCANCODE_RALT: case SDL_SCANCODE_INSERT: case SDL_SCANCODE_DELETE:
    case SDL_SCANCODE_HOME: case SDL_SCANCODE_END: case SDL_SCANCODE_PAGEUP: case SDL_SCANCODE_PAGEDOWN:
    case SDL_SCANCODE_LEFT: case SDL_SCANCODE_RIGHT: case SDL_SCANCODE_UP: case SDL_SCANCODE_DOWN:
    case SDL_SCANCODE_KP_ENTER: case SDL_SCANCODE_KP_DIVIDE: case SDL_SCANCODE_NUMLOCKCLEAR:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The function-local static is built on the first call, and C++ guarantees a single initialisation
// even across threads. Scancodes outside the table give 0 rather than reading past it.
uint32_t virtual_key_for_scancode(int scancode) {
  static const std::array<uint8_t, SDL_NUM_SCANCODES> table = build_key_table();
  if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return 0;
  return table[static_cast<size_t>(scancode)];
}

// An empty name gives 0 at once. A name SDL does not know as a scancode is tried as a key name,
// and that key is turned into the scancode it sits on in the current layout. A name neither lookup
// knows gives 0.
uint32_t virtual_key_for_key_name(const std::string& name) {
  if (name.empty()) return 0;
  // Key names ("Return", "a") and the layout's key names both, as SDL knows them.
  SDL_Scancode sc = SDL_GetScancodeFromName(name.c_str());
  if (sc == SDL_SCANCODE_UNKNOWN) {
    SDL_Keycode key = SDL_GetKeyFromName(name.c_str());
    if (key != SDLK_UNKNOWN) sc = SDL_GetScancodeFromKey(key);
  }
  return sc == SDL_SCANCODE_UNKNOWN ? 0 : virtual_key_for_scancode(sc);
}

// Left and right modifier codes (0xA0..0xA5), which keyboard_state sets beside the generic ones.
// Every other scancode gives 0.
uint32_t side_virtual_key_for_scancode(int scancode) {
  switch (scancode) {
    case SDL_SCANCODE_LSHIFT: return 0xA0;
    case SDL_SCANCODE_RSHIFT: return 0xA1;
    case SDL_SCANCODE_LCTRL: return 0xA2;
    case SDL_SCANCODE_RCTRL: return 0xA3;
    case SDL_SCANCODE_LALT: return 0xA4;
    case SDL_SCANCODE_RALT: return 0xA5;
    default: return 0;
  }
}

// Maps SDL's signed axis to the engine's 0..65535, with 32767 as the centre. With dead zone d, any
// reading strictly between -d and d is the centre; d of 0 or less turns this off. Other readings
// are shifted by 32767 and clamped: -32768 gives -1, which clamps to 0, and 32767 gives 65534.
uint32_t joystick_axis_value(int v, int dead_zone) {
  // Real sticks never rest exactly at the centre; the engine reads any value
  // off the centre as a direction, so readings near it are the centre.
  if (v > -dead_zone && v < dead_zone) return 32767;
  int64_t u = int64_t{v} + 32767;
  return static_cast<uint32_t>(u < 0 ? 0 : u > 65535 ? 65535 : u);
}

// Records the constructing thread as the main thread; every later SDL call is routed there. If
// video cannot be brought up even offscreen, ready_ stays false, and the methods that check it do
// nothing.
SdlUi::SdlUi(const sdl_ui_options& options) : main_thread_(std::this_thread::get_id()) {
  bool offscreen = options.force_offscreen || (!env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY"));
  // A normal-priority hint yields to an SDL_VIDEODRIVER or SDL_AUDIODRIVER environment variable,
  // and an override does not. So only force_offscreen beats a driver the user named.
  if (offscreen) {
    // Without a display the player still runs: nothing is shown, sound goes
    // nowhere, dialogs go to stderr.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "offscreen",
                            options.force_offscreen ? SDL_HINT_OVERRIDE : SDL_HINT_NORMAL);
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy",
                            options.force_offscreen ? SDL_HINT_OVERRIDE : SDL_HINT_NORMAL);
    // Plain memory frames: no GPU driver is loaded just to draw into nothing.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  }
  // Closing the last window is the engine's decision (the close confirmation),
  // not SDL's.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // SDL otherwise keeps the screen saver off while its video is up. block_screen_saver can still
  // suspend it on request.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // If the first init fails on a real display, the driver hints are forced to offscreen and dummy
  // and init is tried once more. If it was already offscreen and failed, the else branch finds
  // video uninitialised and returns with ready_ false.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0 && !offscreen) {
    // A display that cannot be reached: run as without one.
    std::fprintf(stderr, "zarvik: no display (%s); running without one\n", SDL_GetError());
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "offscreen", SDL_HINT_OVERRIDE);
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    offscreen = true;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return;
  } else if (!SDL_WasInit(SDL_INIT_VIDEO)) {
    return;
  }
  // has_display_ is false for the offscreen and dummy drivers. Such a Ui gets the software
  // renderer, and show_box_main sends its dialogs to stderr.
  ready_ = true;
  const char* d = SDL_GetCurrentVideoDriver();
  driver_ = d ? d : "";
  has_display_ = driver_ != "offscreen" && driver_ != "dummy";
  software_renderer_ = !has_display_;
  // A lost X connection ends the player at once with status 1 (Xlib's own
  // exit() would tear the engine down under its running threads).
  if (driver_ == "x11") x11_watch_display(nullptr);
  // Text input only while one of the player's edit boxes wants it: an input
  // method left on would swallow the game's keys.
  SDL_StopTextInput();
  // Turns on the file-drop events and the X system events that translate passes to the tray icon.
  SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
  SDL_EventState(SDL_DROPBEGIN, SDL_ENABLE);
  SDL_EventState(SDL_DROPCOMPLETE, SDL_ENABLE);
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);  // the tray icon's X events
  // Controllers where the system has them; the player runs without.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  // A failed controller init leaves pads_ready_ false, so open_controller is never called and
  // joystick queries find only empty slots. Devices already plugged in are opened here; later ones
  // arrive as SDL_JOYDEVICEADDED.
  pads_ready_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
  if (pads_ready_)
    for (int i = 0; i < SDL_NumJoysticks(); ++i) open_controller(i);
}

// The queue is closed and drained before anything is freed, so no queued job runs against a
// destroyed window. Windows are then destroyed from the front, one at a time, because
// destroy_window_main erases each entry.
SdlUi::~SdlUi() {
  // Requests queued until now are served; later ones return at once.
  {
    std::lock_guard<std::mutex> g(requests_mutex_);
    closed_ = true;
  }
  serve_requests();
  // A Ui that never got video up holds no windows, cursor or pads. It must not quit subsystems it
  // did not start.
  if (!ready_) return;
  tray_.reset();
  if (cursor_) SDL_FreeCursor(static_cast<SDL_Cursor*>(cursor_));
  cursor_ = nullptr;
  while (!windows_.empty()) destroy_window_main(windows_.begin()->first);
  for (pad& p : pads_) {
    if (p.controller) SDL_GameControllerClose(static_cast<SDL_GameController*>(p.controller));
    else if (p.joystick) SDL_JoystickClose(static_cast<SDL_Joystick*>(p.joystick));
    p = pad{};
  }
  // The controller subsystem is quit only if this object started it, which keeps SDL's init counts
  // balanced.
  if (pads_ready_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  // The driver choice was this Ui's: a later one in the process picks its own
  // (an offscreen override would otherwise hide a real display from it).
  SDL_ResetHint(SDL_HINT_VIDEODRIVER);
  SDL_ResetHint(SDL_HINT_AUDIODRIVER);
  SDL_ResetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
}

// On the main thread the job runs at once, even after the queue is closed. On another thread the
// job is queued and the caller blocks until serve_requests has run it, which is why every job may
// capture the caller's locals by reference. The main thread must keep calling poll_event
// meanwhile, or the caller keeps waiting. After the destructor has closed the queue, the job is
// dropped and the caller returns with its outputs unchanged.
void SdlUi::call_on_main(const std::function<void()>& job) {
  if (std::this_thread::get_id() == main_thread_) {
    job();
    return;
  }
  auto r = std::make_shared<sdl_request>();
  r->job = job;
  {
    std::lock_guard<std::mutex> g(requests_mutex_);
    // The flag is checked under the lock the destructor takes to close the queue. So a job is
    // either queued before the final drain or not queued at all.
    if (closed_) return;
    requests_.push_back(r);
  }
  // The wait uses the request's own mutex, not the queue's, so the main thread can keep serving
  // other jobs. The predicate also covers done being set before the wait begins.
  std::unique_lock<std::mutex> l(r->mutex);
  r->cv.wait(l, [&] { return r->done; });
}

// On any other thread this returns false without touching the queue. Each job is popped under the
// lock but run outside it, so other threads can keep queueing while it runs. Jobs queued meanwhile
// are served in the same call, in order.
bool SdlUi::serve_requests() {
  if (std::this_thread::get_id() != main_thread_) return false;
  for (;;) {
    std::shared_ptr<sdl_request> r;
    {
      std::lock_guard<std::mutex> g(requests_mutex_);
      if (requests_.empty()) return true;
      r = requests_.front();
      requests_.pop_front();
    }
    r->job();
    std::lock_guard<std::mutex> l(r->mutex);
    // done is set under the request's mutex, so the caller cannot miss the notification between
    // checking the flag and going to sleep.
    r->done = true;
    r->cv.notify_all();
  }
}

// The index must be 0..31 because existing_ holds one bit per window. An existing window at that
// index is destroyed first. A hardware renderer is tried unless software_renderer_ is set, then
// the software one. If no renderer or texture can be made, the new window is destroyed again and
// false is returned.
bool SdlUi::create_window(int window, const window_desc& desc) {
  if (window < 0 || window > 31) return false;
  bool ok = false;
  call_on_main([&] {
    if (!ready_) return;
    if (windows_.count(window)) destroy_window_main(window);
    int w = desc.width > 0 ? desc.width : 1, h = desc.height > 0 ? desc.height : 1;
    uint32_t flags = desc.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
    if (desc.resizable) flags |= SDL_WINDOW_RESIZABLE;
    if (desc.borderless) flags |= SDL_WINDOW_BORDERLESS;
    // A negative position means centred, so (-1, -1) centres the window, while 0 is a real
    // position. Sizes of 0 or less became 1 just above.
    int x = desc.x >= 0 ? desc.x : static_cast<int>(SDL_WINDOWPOS_CENTERED);
    int y = desc.y >= 0 ? desc.y : static_cast<int>(SDL_WINDOWPOS_CENTERED);
    game_window gw;
    gw.width = w;
    gw.height = h;
    gw.window = SDL_CreateWindow(sjis_to_utf8(desc.title).c_str(), x, y, w, h, flags);
    if (!gw.window) return;
    // The engine paces frames itself: no vsync wait inside present.
    if (!software_renderer_) gw.renderer = SDL_CreateRenderer(gw.window, -1, 0);
    if (!gw.renderer) gw.renderer = SDL_CreateRenderer(gw.window, -1, SDL_RENDERER_SOFTWARE);
    if (!gw.renderer || !make_texture(gw, w, h)) {
      if (gw.renderer) SDL_DestroyRenderer(gw.renderer);
      SDL_DestroyWindow(gw.window);
      return;
    }
    // Registered in three places. windows_ is for the main thread, the id and client-size maps are
    // guarded by ids_mutex_ for other threads, and the existing_ bit serves window_exists.
    windows_[window] = gw;
    {
      std::lock_guard<std::mutex> g(ids_mutex_);
      id_to_window_[SDL_GetWindowID(gw.window)] = window;
      client_sizes_[window] = {w, h};
    }
    existing_.fetch_or(1u << window);
    // Presents the black texture at once, so a new visible window shows black rather than nothing.
    redraw(windows_[window]);
    ok = true;
  });
  return ok;
}

// The new texture is made before the old one is freed. On failure the window keeps its old texture
// and size, and the caller sees false. gw.width and gw.height always follow the texture, which
// present clips against and client_to_output scales from.
bool SdlUi::make_texture(game_window& gw, int w, int h) {
  SDL_Texture* t = SDL_CreateTexture(gw.renderer, SDL_PIXELFORMAT_BGRA32, SDL_TEXTUREACCESS_STREAMING, w, h);
  if (!t) return false;
  if (gw.texture) SDL_DestroyTexture(gw.texture);
  gw.texture = t;
  gw.width = w;
  gw.height = h;
  // Frames carry arbitrary alpha bytes; the window shows colour only.
  SDL_SetTextureBlendMode(gw.texture, SDL_BLENDMODE_NONE);
  // Start black rather than with whatever the texture memory held.
  std::vector<uint8_t> black(static_cast<size_t>(w) * h * 4, 0);
  SDL_UpdateTexture(gw.texture, nullptr, black.data(), w * 4);
  return true;
}

// The main-thread part of destroy_window, also used by create_window and the destructor; an
// unknown index does nothing. A drag of this window is cancelled so follow_window_drag never looks
// it up again. Textures are freed before their renderer, and the renderer before the window.
void SdlUi::destroy_window_main(int window) {
  auto it = windows_.find(window);
  if (it == windows_.end()) return;
  if (drag_window_ == window) drag_window_ = -1;
  {
    std::lock_guard<std::mutex> g(ids_mutex_);
    id_to_window_.erase(SDL_GetWindowID(it->second.window));
    client_sizes_.erase(window);
  }
  for (SDL_Texture* t : it->second.overlay)
    if (t) SDL_DestroyTexture(t);
  if (it->second.bar) SDL_DestroyTexture(it->second.bar);
  SDL_DestroyTexture(it->second.texture);
  if (it->second.movie_overlay) SDL_DestroyTexture(it->second.movie_overlay);
  SDL_DestroyRenderer(it->second.renderer);
  SDL_DestroyWindow(it->second.window);
  windows_.erase(it);
  // The bit is cleared last, so window_exists turns false only after the resources are gone.
  existing_.fetch_and(~(1u << window));
}

void SdlUi::destroy_window(int window) {
  call_on_main([&] { destroy_window_main(window); });
}

// Reads the atomic mask directly, so any thread gets an answer without waiting for the main
// thread.
bool SdlUi::window_exists(int window) const {
  if (window < 0 || window > 31) return false;
  return (existing_.load() >> window) & 1u;
}

// Showing presents the current texture again, so the window appears with its last frame.
void SdlUi::show_window(int window, bool visible) {
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    if (visible) {
      SDL_ShowWindow(it->second.window);
      redraw(it->second);
    } else {
      SDL_HideWindow(it->second.window);
    }
  });
}

void SdlUi::set_window_title(int window, const std::string& title) {
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it != windows_.end()) SDL_SetWindowTitle(it->second.window, sjis_to_utf8(title).c_str());
  });
}

// A minimised window is restored before it is shown and raised.
void SdlUi::raise_window(int window) {
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    if (SDL_GetWindowFlags(it->second.window) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(it->second.window);
    SDL_ShowWindow(it->second.window);
    SDL_RaiseWindow(it->second.window);
  });
}

// Maps a rectangle in client coordinates to renderer output pixels. The nominal output is client
// height plus bar height, kept if SDL cannot report the size. Example: client 640x480, bar 20,
// output 1280x1000 gives top = 20*1000/500 = 40. The client point (320,240) then lands at (640, 40
// + 240*960/480 = 520).
void SdlUi::client_to_output(const game_window& w, int x, int y, int width, int height, SDL_Rect* out) const {
  int ow = w.width, oh = w.height + w.bar_height;
  SDL_GetRendererOutputSize(w.renderer, &ow, &oh);
  // The bar's rows in output pixels; the client fills the rest (a resized
  // window stretches the frame, and the player's boxes with it).
  const int top = static_cast<int>(int64_t{w.bar_height} * oh / std::max(1, w.height + w.bar_height));
  // max(1, …) keeps a zero-sized record from dividing by zero.
  const int cw = std::max(1, w.width), ch = std::max(1, w.height);
  const int64_t ox = ow, oy = oh - top;
  *out = SDL_Rect{static_cast<int>(x * ox / cw), top + static_cast<int>(y * oy / ch),
                  static_cast<int>(width * ox / cw), static_cast<int>(height * oy / ch)};
}

// Composes one frame without presenting it. The order is a black clear, the client texture scaled
// into its area, the bar in the rows above, the movie overlay, then overlay slots 0 to 2. Slot 2
// is drawn last and so lies on top.
void SdlUi::draw_contents(game_window& w) {
  SDL_SetRenderDrawColor(w.renderer, 0, 0, 0, 255);
  SDL_RenderClear(w.renderer);
  SDL_Rect client;
  client_to_output(w, 0, 0, w.width, w.height, &client);
  SDL_RenderCopy(w.renderer, w.texture, nullptr, &client);
  if (w.bar && w.bar_height > 0 && client.y > 0) {
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(w.renderer, &ow, &oh);
    // The bar keeps its aspect: its width is scaled by the same factor as its height. Example: a
    // 300x20 bar over client.y = 40 is drawn 600 pixels wide. In a 400-pixel-wide output only
    // 400*20/40 = 200 source columns are taken.
    const int pw = static_cast<int>(int64_t{w.bar_width} * client.y / w.bar_height);
    SDL_Rect d{0, 0, std::min(pw, ow), client.y};
    SDL_Rect s{0, 0, w.bar_width, w.bar_height};
    if (pw > ow) s.w = static_cast<int>(int64_t{ow} * w.bar_height / client.y);
    SDL_RenderCopy(w.renderer, w.bar, &s, &d);
    if (pw < ow) {  // a window wider than the picture: its last column goes on
      SDL_Rect last{w.bar_width - 1, 0, 1, w.bar_height};
      SDL_Rect rest{pw, 0, ow - pw, client.y};
      SDL_RenderCopy(w.renderer, w.bar, &last, &rest);
    }
  }
  if (w.movie_overlay_shown && w.movie_overlay && w.width > 0 && w.height > 0) {
    // The overlay stretches with the frame beneath it.
    SDL_Rect r;
    client_to_output(w, w.movie_overlay_x, w.movie_overlay_y, w.movie_overlay_width, w.movie_overlay_height, &r);
    SDL_RenderCopy(w.renderer, w.movie_overlay, nullptr, &r);
  }
  for (int slot = 0; slot < 3; ++slot) {
    if (!w.overlay[slot]) continue;
    const int* r = w.overlay_rect[slot];
    SDL_Rect d;
    client_to_output(w, r[0], r[1], r[2], r[3], &d);
    SDL_RenderCopy(w.renderer, w.overlay[slot], nullptr, &d);
  }
}

// Every change to a window's pictures goes through here, so each present, overlay or bar update
// shows at once without waiting for a paint message.
void SdlUi::redraw(game_window& w) {
  draw_contents(w);
  SDL_RenderPresent(w.renderer);
}

// Movie frames. The texture is remade only when the size changes, and a failed creation hides the
// overlay rather than drawing a stale picture. stride must cover at least four bytes per pixel of
// width; any extra bytes per row are skipped through the pitch.
void SdlUi::show_overlay(int window, const uint8_t* bgra, int width, int height, int stride, int x, int y) {
  if (!bgra || width <= 0 || height <= 0 || stride < width * 4) return;
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    game_window& w = it->second;
    if (!w.movie_overlay || w.movie_overlay_width != width || w.movie_overlay_height != height) {
      if (w.movie_overlay) SDL_DestroyTexture(w.movie_overlay);
      w.movie_overlay = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_BGRA32, SDL_TEXTUREACCESS_STREAMING, width, height);
      if (!w.movie_overlay) {
        w.movie_overlay_shown = false;
        return;
      }
      SDL_SetTextureBlendMode(w.movie_overlay, SDL_BLENDMODE_NONE);
      w.movie_overlay_width = width;
      w.movie_overlay_height = height;
    }
    SDL_UpdateTexture(w.movie_overlay, nullptr, bgra, stride);
    w.movie_overlay_x = x;
    w.movie_overlay_y = y;
    w.movie_overlay_shown = true;
    redraw(w);
  });
}

// The texture is always freed, but the window is redrawn only when the overlay was being shown.
void SdlUi::clear_overlay(int window) {
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    game_window& w = it->second;
    if (w.movie_overlay) SDL_DestroyTexture(w.movie_overlay);
    w.movie_overlay = nullptr;
    w.movie_overlay_width = w.movie_overlay_height = 0;
    if (!w.movie_overlay_shown) return;
    w.movie_overlay_shown = false;
    redraw(w);
  });
}

// Copies a BGRA frame into the client texture at (dst_x, dst_y) and presents. Example: dst_x =
// -10, width 100, client width 640 gives sx = 10, cw = 90, x = 0, so the first ten source columns
// are skipped. A frame wholly outside the client still redraws the unchanged texture.
void SdlUi::present(int window, const uint8_t* bgra, int width, int height, int stride, int dst_x, int dst_y) {
  if (!bgra || width <= 0 || height <= 0) return;
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    game_window& w = it->second;
    // Clip to the client area; the source pointer moves with the clip.
    int sx = 0, sy = 0, x = dst_x, y = dst_y, cw = width, ch = height;
    if (x < 0) sx = -x, cw += x, x = 0;
    if (y < 0) sy = -y, ch += y, y = 0;
    if (x + cw > w.width) cw = w.width - x;
    if (y + ch > w.height) ch = w.height - y;
    if (cw > 0 && ch > 0) {
      SDL_Rect r{x, y, cw, ch};
      const uint8_t* src = bgra + static_cast<ptrdiff_t>(sy) * stride + static_cast<ptrdiff_t>(sx) * 4;
      SDL_UpdateTexture(w.texture, &r, src, stride);
    }
    redraw(w);
  });
}

// Reads what the window shows, bar and overlays included, at the renderer's output size rather
// than the client size. The frame is composed again and read back before it is presented. On
// failure, width and height stay unchanged, but bgra may already have been resized.
bool SdlUi::read_window_pixels(int window, std::vector<uint8_t>& bgra, int& width, int& height) {
  bool ok = false;
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    game_window& w = it->second;
    int ow = 0, oh = 0;
    if (SDL_GetRendererOutputSize(w.renderer, &ow, &oh) != 0 || ow <= 0 || oh <= 0) return;
    draw_contents(w);
    bgra.assign(static_cast<size_t>(ow) * oh * 4, 0);
    if (SDL_RenderReadPixels(w.renderer, nullptr, SDL_PIXELFORMAT_BGRA32, bgra.data(), ow * 4) != 0) return;
    SDL_RenderPresent(w.renderer);
    width = ow;
    height = oh;
    ok = true;
  });
  return ok;
}

// A linear search of the id map under ids_mutex_. 0 means the index has no window; 0 is also SDL's
// failure value for window ids.
uint32_t SdlUi::sdl_window_id(int window) const {
  std::lock_guard<std::mutex> g(ids_mutex_);
  for (const auto& [id, index] : id_to_window_)
    if (index == window) return id;
  return 0;
}

// The rows the menu bar takes above the client, or 0 for an unknown index. It reads windows_, so
// it is used from translate on the main thread.
int SdlUi::bar_rows(int window) const {
  auto it = windows_.find(window);
  return it == windows_.end() ? 0 : it->second.bar_height;
}

// -1 when the SDL window is not a game window, for instance a dialog's window or one already
// destroyed. translate uses this to drop or redirect the event.
int SdlUi::window_index_for_id(uint32_t id) const {
  std::lock_guard<std::mutex> g(ids_mutex_);
  auto it = id_to_window_.find(id);
  return it == id_to_window_.end() ? -1 : it->second;
}

// The single place that appends to events_. translate on the main thread and post_event from any
// thread both come through here, under the same mutex.
void SdlUi::push_event(ui_event e) {
  std::lock_guard<std::mutex> g(events_mutex_);
  events_.push_back(std::move(e));
}

void SdlUi::post_event(const ui_event& event) { push_event(event); }

// On the main thread this first runs queued jobs and turns pending SDL events into engine events,
// so polling there keeps both moving. From another thread it only takes what is already queued.
// Events come out one per call, in order.
bool SdlUi::poll_event(ui_event& out) {
  if (std::this_thread::get_id() == main_thread_) {
    serve_requests();
    pump_sdl_events();
  }
  std::lock_guard<std::mutex> g(events_mutex_);
  if (events_.empty()) return false;
  out = std::move(events_.front());
  events_.pop_front();
  return true;
}

// Drains SDL's queue completely, then moves any window being dragged to follow the cursor.
void SdlUi::pump_sdl_events() {
  if (!ready_) return;
  SDL_Event e;
  while (SDL_PollEvent(&e)) translate(e);
  follow_window_drag();
}

// A drag lasts while the left button is held anywhere on screen. The global state is read because
// the cursor can leave the window faster than the window follows. Releasing the button, or the
// window going away, ends the drag. Example: cursor at (500,300) with offset (40,60) puts the
// window at (460,240).
void SdlUi::follow_window_drag() {
  if (drag_window_ < 0) return;
  auto it = windows_.find(drag_window_);
  int gx = 0, gy = 0;
  uint32_t buttons = SDL_GetGlobalMouseState(&gx, &gy);
  if (it == windows_.end() || !(buttons & SDL_BUTTON_LMASK)) {
    drag_window_ = -1;
    return;
  }
  SDL_SetWindowPosition(it->second.window, gx - drag_x_, gy - drag_y_);
}

// Uses the first free slot of 16, opening the device as a game controller when SDL has a mapping
// for it and as a raw joystick otherwise. No free slot, or a failed open, adds nothing. If the
// instance id is already in a slot, the new handle is closed again.
void SdlUi::open_controller(int device_index) {
  int slot = 0;
  while (slot < 16 && (pads_[slot].controller || pads_[slot].joystick)) ++slot;
  if (slot >= 16) return;
  pad p;
  if (SDL_IsGameController(device_index)) {
    SDL_GameController* c = SDL_GameControllerOpen(device_index);
    if (!c) return;
    p.controller = c;
    p.instance_id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
  } else {
    SDL_Joystick* j = SDL_JoystickOpen(device_index);
    if (!j) return;
    p.joystick = j;
    p.instance_id = SDL_JoystickInstanceID(j);
  }
  for (const pad& q : pads_)
    if ((q.controller || q.joystick) && q.instance_id == p.instance_id) {
      if (p.controller) SDL_GameControllerClose(static_cast<SDL_GameController*>(p.controller));
      else SDL_JoystickClose(static_cast<SDL_Joystick*>(p.joystick));
      return;  // already open
    }
  pads_[slot] = p;
}

// Every slot with this instance id is closed and reset in place, so other pads keep their slot
// numbers.
void SdlUi::close_controller(int32_t instance_id) {
  for (pad& p : pads_) {
    if (!(p.controller || p.joystick) || p.instance_id != instance_id) continue;
    if (p.controller) SDL_GameControllerClose(static_cast<SDL_GameController*>(p.controller));
    else SDL_JoystickClose(static_cast<SDL_Joystick*>(p.joystick));
    p = pad{};
  }
}

// Turns one SDL event into zero, one or more ui_events, with window set to the game window's
// index. Events for other windows are dropped, except key, text and drop events, which go to
// window 0. It runs on the main thread, from pump_sdl_events or from a dialog's other_events
// callback.
void SdlUi::translate(const SDL_Event& e) {
  ui_event out;
  switch (e.type) {
    case SDL_SYSWMEVENT:
      // Only when a tray exists. A click reaches the engine as msg_tray_icon on window 0, with the
      // mouse message in wparam.
      if (tray_)
        tray_->handle_sdl(e, [this](uint32_t mouse) {
          ui_event click;
          click.message = msg_tray_icon;
          click.window = 0;
          click.wparam = mouse;
          push_event(click);
        }, SDL_GetTicks());
      return;
    case SDL_QUIT:
      // A quit from the system asks like the close button (signals do not
      // come this way: they are the player's own, termination.h).
      out.message = msg_close;
      push_event(out);
      return;
    case SDL_WINDOWEVENT: {
      out.window = window_index_for_id(e.window.windowID);
      if (out.window < 0) return;
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          out.message = msg_close;
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        // One SDL focus change gives two engine events, in order: msg_activate with 1 or 0, then
        // msg_set_focus or msg_kill_focus.
        case SDL_WINDOWEVENT_FOCUS_LOST: {
          bool gained = e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED;
          out.message = msg_activate;
          out.wparam = gained ? 1 : 0;  // WA_ACTIVE / WA_INACTIVE
          push_event(out);
          out.message = gained ? msg_set_focus : msg_kill_focus;
          out.wparam = 0;
          break;
        }
        case SDL_WINDOWEVENT_MOVED:
          out.message = msg_move;
          out.x = e.window.data1;
          out.y = e.window.data2;
          out.lparam = point_lparam(out.x, out.y);
          break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED: {
          auto it = windows_.find(out.window);
          if (it == windows_.end()) return;
          // The window manager has already acted; the engine hears it as the
          // system command first and may undo it (restore_window).
          uint32_t command = e.window.event == SDL_WINDOWEVENT_MINIMIZED   ? uint32_t{sc_minimize}
                             : e.window.event == SDL_WINDOWEVENT_MAXIMIZED ? uint32_t{sc_maximize}
                             : e.window.event == SDL_WINDOWEVENT_RESTORED  ? uint32_t{sc_restore}
                                                                           : 0;
          // restore_pending is set by restore_window on a minimised window. If the window comes
          // back still maximised, it is restored once more and the maximise is hidden from the
          // engine. Once the window is neither minimised nor maximised, the flag clears. A
          // minimise event leaves the flag alone.
          if (it->second.restore_pending && e.window.event != SDL_WINDOWEVENT_MINIMIZED) {
            const uint32_t now = SDL_GetWindowFlags(it->second.window);
            if (now & SDL_WINDOW_MAXIMIZED) {
              // Back from the restore, but maximised again: not what the
              // engine asked for; it does not hear of it.
              SDL_RestoreWindow(it->second.window);
              if (command == sc_maximize) command = 0;
            } else if (!(now & SDL_WINDOW_MINIMIZED)) {
              it->second.restore_pending = false;
            }
          }
          // The system command is queued before msg_size, so the engine hears what happened before
          // it hears the new size.
          if (command) {
            ui_event sys = out;
            sys.message = msg_sys_command;
            sys.wparam = command;
            push_event(sys);
          }
          // The window size minus the bar gives the client size: a 640x500 window with a 20-row
          // bar reports 640x480.
          SDL_GetWindowSize(it->second.window, &out.x, &out.y);
          out.y -= it->second.bar_height;  // the client lies below the menu bar
          out.message = msg_size;
          // SIZE_RESTORED 0, SIZE_MINIMIZED 1, SIZE_MAXIMIZED 2.
          uint32_t f = SDL_GetWindowFlags(it->second.window);
          out.wparam = (f & SDL_WINDOW_MINIMIZED) ? 1 : (f & SDL_WINDOW_MAXIMIZED) ? 2 : 0;
          out.lparam = point_lparam(out.x, out.y);
          // A minimised window (wparam 1) or a zero size keeps the old texture. A failed
          // make_texture keeps it as well, and then no paint is asked for.
          bool resized = false;
          // The texture follows the client size, so frames are shown 1:1.
          if (out.wparam != 1 && out.x > 0 && out.y > 0 &&
              (out.x != it->second.width || out.y != it->second.height)) {
            resized = make_texture(it->second, out.x, out.y);
            if (resized) {
              std::lock_guard<std::mutex> g(ids_mutex_);
              client_sizes_[out.window] = {out.x, out.y};
            }
          }
          // A minimised window is not redrawn; its next restore or size event redraws it.
          if (e.window.event != SDL_WINDOWEVENT_MINIMIZED) redraw(it->second);
          // After a resize, msg_size is pushed here and the final push below sends msg_paint with
          // wparam 1. The engine thus hears the size first, then a request for the whole frame.
          if (resized) {
            push_event(out);
            // The new texture is black: the whole frame is wanted again.
            out.message = msg_paint;
            out.wparam = 1;
            out.lparam = 0;
          }
          break;
        }
        // The texture is presented again at once for the window manager, and the engine is also
        // asked to paint.
        case SDL_WINDOWEVENT_EXPOSED: {
          auto it = windows_.find(out.window);
          if (it != windows_.end()) redraw(it->second);
          out.message = msg_paint;
          break;
        }
        default:
          return;
      }
      push_event(out);
      return;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      // Key events without a game window in focus go to window 0 instead of being lost.
      out.window = window_index_for_id(e.key.windowID);
      if (out.window < 0) out.window = 0;
      uint32_t vk = virtual_key_for_scancode(e.key.keysym.scancode);
      // Keys the table does not know (value 0) are dropped.
      if (vk == 0) return;
      bool down = e.type == SDL_KEYDOWN;
      bool alt = (e.key.keysym.mod & KMOD_ALT) != 0;
      // Alt combinations and F10 were system keys: the window procedure
      // swallows them so they never open a menu.
      bool sys = alt || vk == vk_f10 || vk == vk_menu;
      out.message = down ? (sys ? msg_sys_key_down : msg_key_down) : (sys ? msg_sys_key_up : msg_key_up);
      out.wparam = vk;
      uint64_t l = 1;  // repeat count
      // lparam follows the Win32 key-message layout: count 1, the SDL scancode's low byte in bits
      // 16..23, bit 24 extended, bit 29 Alt, bit 30 previous state, bit 31 release. Example: a
      // fresh Left-arrow press (SDL scancode 0x50) gives 0x1500001.
      l |= static_cast<uint64_t>(e.key.keysym.scancode & 0xFF) << 16;
      if (is_extended_key(e.key.keysym.scancode)) l |= 1ull << 24;
      if (alt) l |= 1ull << 29;
      if (!down || e.key.repeat) l |= 1ull << 30;  // key was down before
      if (!down) l |= 1ull << 31;
      out.lparam = static_cast<int64_t>(l);
      push_event(out);
      return;
    }
    case SDL_MOUSEMOTION:
      // Any real motion forgets the last warp, so cursor_position reports the warped point only
      // until the cursor next moves.
      warp_window_ = -1;
      out.window = window_index_for_id(e.motion.windowID);
      if (out.window < 0) return;
      out.message = msg_mouse_move;
      out.x = e.motion.x;
      // SDL's y counts from the top of the whole window. Subtracting the bar rows gives client y,
      // which is negative over the bar.
      out.y = e.motion.y - bar_rows(out.window);
      out.wparam = mouse_key_state();
      if (out.y < 0) out.message = msg_nc_mouse_move, out.wparam = hit_menu;  // over the menu bar
      out.lparam = point_lparam(out.x, out.y);
      push_event(out);
      return;
    // Only the left, right and middle buttons pass; other buttons are dropped. Over the bar, only
    // the left button is reported, as a non-client press with hit_menu in wparam.
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      out.window = window_index_for_id(e.button.windowID);
      if (out.window < 0) return;
      bool down = e.type == SDL_MOUSEBUTTONDOWN;
      // No double-click messages: the game window class never asked for them.
      switch (e.button.button) {
        case SDL_BUTTON_LEFT: out.message = down ? msg_left_button_down : msg_left_button_up; break;
        case SDL_BUTTON_RIGHT: out.message = down ? msg_right_button_down : msg_right_button_up; break;
        case SDL_BUTTON_MIDDLE: out.message = down ? msg_middle_button_down : msg_middle_button_up; break;
        default: return;
      }
      out.x = e.button.x;
      out.y = e.button.y - bar_rows(out.window);
      out.wparam = mouse_key_state();
      out.lparam = point_lparam(out.x, out.y);
      if (out.y < 0) {  // the menu bar takes the left button only, as a non-client press
        if (e.button.button != SDL_BUTTON_LEFT) return;
        out.message = down ? msg_nc_left_button_down : msg_nc_left_button_up;
        out.wparam = hit_menu;
      }
      push_event(out);
      return;
    }
    case SDL_MOUSEWHEEL: {
      out.window = window_index_for_id(e.wheel.windowID);
      if (out.window < 0) return;
      // Only vertical scrolling is used. A flipped direction is turned back to the usual sign.
      // Example: one notch towards the user gives steps = -1 and delta = -120, whose 16-bit form
      // 0xFF88 fills the high word of wparam above the key flags.
      int steps = e.wheel.y;
      if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) steps = -steps;
      if (steps == 0) return;
      int delta = steps * 120;  // one notch = WHEEL_DELTA, away from the user positive
      out.message = msg_mouse_wheel;
      out.wparam = (static_cast<uint64_t>(static_cast<uint16_t>(static_cast<int16_t>(delta))) << 16) | mouse_key_state();
      out.x = e.wheel.mouseX;
      out.y = e.wheel.mouseY - bar_rows(out.window);
      out.lparam = point_lparam(out.x, out.y);
      push_event(out);
      return;
    }
    // A drop of several files comes as begin, one SDL_DROPFILE per path, then complete. The paths
    // gather in drop_files_ and are sent as a single msg_drop_files.
    case SDL_DROPBEGIN:
      dropping_ = true;
      drop_window_id_ = e.drop.windowID;
      drop_files_.clear();
      return;
    case SDL_DROPFILE: {
      // SDL hands over ownership of the path, so it is freed here once copied.
      if (!e.drop.file) return;
      std::string path = e.drop.file;
      SDL_free(e.drop.file);
      struct stat st {};
      // Folders are marked by a trailing separator, as the engine expects.
      if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (path.empty() || path.back() != '/')) path += '/';
      drop_files_.push_back(utf8_to_sjis(path));
      // Inside a begin/complete pair the path just waits. Without a begin, it falls through and is
      // sent at once as a one-file drop.
      if (dropping_) return;
      drop_window_id_ = e.drop.windowID;
    }
      [[fallthrough]];  // a drop without a begin event stands alone
    case SDL_DROPCOMPLETE: {
      dropping_ = false;
      if (drop_files_.empty()) return;
      // The window recorded at begin is preferred. An id of 0 falls back to this event's own
      // window, and an unknown window to window 0.
      out.window = window_index_for_id(drop_window_id_ ? drop_window_id_ : e.drop.windowID);
      if (out.window < 0) out.window = 0;
      out.message = msg_drop_files;
      out.wparam = drop_files_.size();
      // Clearing after the move leaves drop_files_ empty for the next drop, since a moved-from
      // vector's contents are unspecified.
      out.files = std::move(drop_files_);
      drop_files_.clear();
      push_event(std::move(out));
      return;
    }
    // Dropped text is not used, but SDL's string must still be freed.
    case SDL_DROPTEXT:
      SDL_free(e.drop.file);
      return;
    // These events arrive only between start_text_input and stop_text_input. For a composition in
    // progress, x carries SDL's cursor position inside it.
    case SDL_TEXTINPUT:
    case SDL_TEXTEDITING: {
      out.window = window_index_for_id(e.type == SDL_TEXTINPUT ? e.text.windowID : e.edit.windowID);
      if (out.window < 0) out.window = 0;
      out.message = e.type == SDL_TEXTINPUT ? msg_text_input : msg_text_editing;
      out.text = utf8_to_sjis(e.type == SDL_TEXTINPUT ? e.text.text : e.edit.text);
      if (e.type == SDL_TEXTEDITING) out.x = e.edit.start;
      push_event(out);
      return;
    }
    // For this event which is a device index; for SDL_JOYDEVICEREMOVED it is an instance id. These
    // are the forms open_controller and close_controller take.
    case SDL_JOYDEVICEADDED:
      // A game controller also announces itself as a joystick: one open.
      if (pads_ready_) open_controller(e.jdevice.which);
      return;
    case SDL_JOYDEVICEREMOVED:
      close_controller(e.jdevice.which);
      return;
    default:
      return;
  }
}

// With a display, the request is shown as the player's own dialog, owned by window 0 when that
// window is shown. If run_dialog gives -1 and the run is not ending, SDL's message box is tried
// with only the enabled buttons. Escape is bound only for a closable request, and closing the box
// without a button answers escape_id. Without a display, or if SDL's box fails, fallback_id is
// returned.
int SdlUi::show_box_main(dialog_request request, uint32_t sdl_flags, int fallback_id) {
  if (ready_ && has_display_) {
    SDL_Window* parent = nullptr;
    auto it = windows_.find(0);
    if (it != windows_.end() && !(SDL_GetWindowFlags(it->second.window) & SDL_WINDOW_HIDDEN)) parent = it->second.window;
    // The player's own dialog; the owner's other events are translated as
    // they come, its input is held back while the dialog is up.
    request.owner = parent;
    const int answer = run_dialog(request, [this](const SDL_Event& e) { translate(e); }, termination_requested);
    if (answer >= 0) return answer;
    // No font at all: SDL's own box is better than none.
    if (termination_requested()) return request.escape_id;
    std::vector<SDL_MessageBoxButtonData> data;
    for (const dialog_button& b : request.buttons) {
      if (!b.enabled) continue;
      uint32_t f = 0;
      if (b.id == request.default_id) f |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
      if (b.id == request.escape_id && request.closable) f |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
      data.push_back({f, b.id, b.label_utf8.c_str()});
    }
    SDL_MessageBoxData box{};
    box.flags = sdl_flags | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
    box.window = parent;
    box.title = request.caption_utf8.c_str();
    box.message = request.text_utf8.c_str();
    box.numbuttons = static_cast<int>(data.size());
    box.buttons = data.data();
    int chosen = -1;
    if (SDL_ShowMessageBox(&box, &chosen) == 0) return chosen < 0 ? request.escape_id : chosen;
    std::fprintf(stderr, "zarvik: message box failed (%s)\n", SDL_GetError());
  }
  // No display (or no box): the text goes to stderr and the fallback answer,
  // normally the default button, is taken.
  std::fprintf(stderr, "[%s]\n%s\n", request.caption_utf8.c_str(), request.text_utf8.c_str());
  return fallback_id;
}

// The low four bits of flags pick the button set, and any unknown value gives OK alone.
// message_box_icon picks the icon and the SDL box kind. The result is the chosen button's id;
// without a display it is the default button's.
int SdlUi::message_box(const std::string& caption, const std::string& text, uint32_t flags) {
  dialog_request request;
  switch (flags & 0xF) {
    case mb_ok_cancel:
      request.buttons = {{id_ok, "OK"}, {id_cancel, "キャンセル(C)"}};
      request.escape_id = id_cancel;
      break;
    case mb_yes_no:
      request.buttons = {{id_yes, "はい(Y)"}, {id_no, "いいえ(N)"}};
      request.escape_id = id_no;
      break;
    case mb_yes_no_cancel:
      request.buttons = {{id_yes, "はい(Y)"}, {id_no, "いいえ(N)"}, {id_cancel, "キャンセル(C)"}};
      request.escape_id = id_cancel;
      break;
    default:
      request.buttons = {{id_ok, "OK"}};
      request.escape_id = id_ok;
      break;
  }
  uint32_t sdl_flags = SDL_MESSAGEBOX_INFORMATION;
  switch (message_box_icon(flags)) {
    case mb_icon_information: request.icon = dialog_icon::information; break;
    case mb_icon_question: request.icon = dialog_icon::question; break;
    case mb_icon_warning: request.icon = dialog_icon::warning, sdl_flags = SDL_MESSAGEBOX_WARNING; break;
    case mb_icon_error: request.icon = dialog_icon::error, sdl_flags = SDL_MESSAGEBOX_ERROR; break;
    default: break;
  }
  int answer = request.buttons.front().id;  // also when the Ui is already shut down
  request.caption_utf8 = dialog_text_utf8(caption);
  request.text_utf8 = dialog_text_utf8(text);
  // The second or third button may be the default; one that does not exist
  // leaves the first.
  size_t default_index = (flags & mb_default_button3) ? 2 : (flags & mb_default_button2) ? 1 : 0;
  // Example: mb_ok with mb_default_button2 gives index 1, which is not below the one-button size,
  // so OK stays the default.
  if (default_index >= request.buttons.size()) default_index = 0;
  request.default_id = request.buttons[default_index].id;
  call_on_main([&] { answer = show_box_main(request, sdl_flags, request.default_id); });
  return answer;
}

// The conversion runs on the calling thread; only the SDL call goes to the main thread. The result
// is false without video or when SDL refuses the text.
bool SdlUi::set_clipboard_text(const std::string& sjis) {
  bool ok = false;
  std::string utf8 = sjis_to_utf8(sjis);
  call_on_main([&] { ok = ready_ && SDL_SetClipboardText(utf8.c_str()) == 0; });
  return ok;
}

// The SDL string is copied and freed inside the job, and the Shift-JIS conversion runs afterwards
// on the caller's thread. sjis is left untouched on failure, and an empty clipboard counts as
// failure.
bool SdlUi::clipboard_text(std::string& sjis) {
  bool ok = false;
  std::string utf8;
  call_on_main([&] {
    if (!ready_ || !SDL_HasClipboardText()) return;
    char* t = SDL_GetClipboardText();
    if (!t) return;
    utf8 = t;
    SDL_free(t);
    ok = true;
  });
  if (ok) sjis = utf8_to_sjis(utf8);
  return ok;
}

// The rectangle is in client coordinates and is moved down by the bar, so the input method places
// its window at the edit box. An unknown window gets no shift.
void SdlUi::start_text_input(int window, int x, int y, int width, int height) {
  call_on_main([&] {
    if (!ready_) return;
    auto it = windows_.find(window);
    SDL_Rect r{x, y + (it == windows_.end() ? 0 : it->second.bar_height), width, height};
    SDL_SetTextInputRect(&r);
    SDL_StartTextInput();
  });
}

void SdlUi::stop_text_input() {
  call_on_main([&] {
    if (ready_) SDL_StopTextInput();
  });
}

// Each window has three fixed slots, drawn in slot order over the frame. A picture of the same
// size reuses its texture. Rows must be tightly packed at width*4 bytes. If a new texture cannot
// be made, the slot is left empty.
void SdlUi::set_overlay(int window, int slot, const uint8_t* bgra, int width, int height, int x, int y) {
  if (!bgra || width <= 0 || height <= 0 || slot < 0 || slot > 2) return;
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    game_window& w = it->second;
    // A reference into the window's slot array, so the texture created below is stored in place.
    SDL_Texture*& t = w.overlay[slot];
    int tw = 0, th = 0;
    if (t) SDL_QueryTexture(t, nullptr, nullptr, &tw, &th);
    if (!t || tw != width || th != height) {
      if (t) SDL_DestroyTexture(t);
      t = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_BGRA32, SDL_TEXTUREACCESS_STREAMING, width, height);
      if (!t) return;
      SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
    }
    SDL_UpdateTexture(t, nullptr, bgra, width * 4);
    int* r = w.overlay_rect[slot];
    r[0] = x, r[1] = y, r[2] = width, r[3] = height;
    redraw(w);
  });
}

// The window is redrawn only when the slot held a picture.
void SdlUi::clear_overlay(int window, int slot) {
  if (slot < 0 || slot > 2) return;
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it == windows_.end() || !it->second.overlay[slot]) return;
    SDL_DestroyTexture(it->second.overlay[slot]);
    it->second.overlay[slot] = nullptr;
    redraw(it->second);
  });
}

// A null picture or a width of 0 or less removes the bar. Rows must be tightly packed. If a new
// bar texture cannot be made, the bar is removed as well.
void SdlUi::set_menu_bar(int window, const uint8_t* bgra, int width, int height) {
  if (!bgra || width <= 0) height = 0;
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    game_window& w = it->second;
    const int before = w.bar_height;
    if (height <= 0) {
      if (w.bar) SDL_DestroyTexture(w.bar);
      w.bar = nullptr;
      w.bar_width = w.bar_height = 0;
    } else {
      int tw = 0, th = 0;
      if (w.bar) SDL_QueryTexture(w.bar, nullptr, nullptr, &tw, &th);
      if (!w.bar || tw != width || th != height) {
        if (w.bar) SDL_DestroyTexture(w.bar);
        w.bar = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_BGRA32, SDL_TEXTUREACCESS_STREAMING, width, height);
        if (!w.bar) {
          w.bar_width = w.bar_height = 0;
          height = 0;
        } else {
          SDL_SetTextureBlendMode(w.bar, SDL_BLENDMODE_NONE);
        }
      }
      if (w.bar) {
        SDL_UpdateTexture(w.bar, nullptr, bgra, width * 4);
        w.bar_width = width;
        w.bar_height = height;
      }
    }
    // The window grows or shrinks by the bar; the client stays as it is (a
    // full-screen window keeps its size and shows no bar).
    if (w.bar_height != before && !(SDL_GetWindowFlags(w.window) & SDL_WINDOW_FULLSCREEN))
      SDL_SetWindowSize(w.window, w.width, w.height + w.bar_height);
    redraw(w);
  });
}

// Runs zenity on the calling thread, without a job, and blocks until it exits. An exit status of 0
// with non-empty output is a choice. Trailing newlines are trimmed and the path converted to
// Shift-JIS; otherwise chosen is left untouched.
bool SdlUi::browse_for_folder(const std::string& initial, const std::string& title, std::string& chosen) {
  std::string start = sjis_to_utf8(initial);
  if (!start.empty() && start.back() != '/') start += '/';
  std::vector<std::string> argv = {"zenity", "--file-selection", "--directory"};
  if (!title.empty()) argv.push_back("--title=" + sjis_to_utf8(title));
  if (!start.empty()) argv.push_back("--filename=" + start);
  std::string output;
  int status = 1;
  // Not installed, or closed without a choice: cancelled.
  if (!run_child_and_capture(argv, &output, &status) || status != 0) return false;
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  if (output.empty()) return false;
  chosen = utf8_to_sjis(output);
  return true;
}

// Answers 1 for Edit and 0 for Close. With edit_button_none only Close is shown, and
// edit_button_disabled shows Edit greyed, so Edit cannot be chosen then.
int SdlUi::error_dialog(const std::string& title, const std::string& text, ui_edit_button edit) {
  dialog_request request;
  if (edit != edit_button_none) request.buttons.push_back({1, "Edit", edit == edit_button_enabled});
  request.buttons.push_back({0, "Close"});
  request.caption_utf8 = dialog_text_utf8(title);
  request.text_utf8 = dialog_text_utf8(text);
  // Edit is the default when usable: the author usually wants the source.
  // Only Close ends the dialog; an ended run, or a dialog that cannot be
  // shown (nobody could edit anything), answers Close.
  request.default_id = edit == edit_button_enabled ? 1 : 0;
  request.escape_id = 0;
  request.closable = false;
  int answer = 0;
  call_on_main([&] { answer = show_box_main(request, SDL_MESSAGEBOX_ERROR, 0); });
  return answer;
}

// Reads the size recorded at creation or at the last texture resize, under ids_mutex_, so any
// thread can ask. The outputs are untouched for an unknown window.
bool SdlUi::client_size(int window, int* width, int* height) const {
  std::lock_guard<std::mutex> g(ids_mutex_);
  auto it = client_sizes_.find(window);
  if (it == client_sizes_.end()) return false;
  *width = it->second.first;
  *height = it->second.second;
  return true;
}

// The bar rows are added, so it is the client, not the whole window, that gets the asked size.
void SdlUi::set_client_size(int window, int width, int height) {
  if (width <= 0 || height <= 0) return;
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    // The size event that follows brings the texture and the engine along.
    SDL_SetWindowSize(it->second.window, width, height + it->second.bar_height);
  });
}

// Only a minimised window is flagged. translate finishes the restore when the window's state
// events arrive.
void SdlUi::restore_window(int window) {
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    // An iconified window cannot be un-maximised on the way back (the window
    // manager keeps the state it had): that is done once it is back.
    if (SDL_GetWindowFlags(it->second.window) & SDL_WINDOW_MINIMIZED) it->second.restore_pending = true;
    SDL_RestoreWindow(it->second.window);
  });
}

// Alpha is clamped to 0..255 and given as SDL's 0..1 opacity, so 128 gives about 0.502.
void SdlUi::set_window_alpha(int window, int alpha) {
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    const int a = alpha < 0 ? 0 : alpha > 255 ? 255 : alpha;
    SDL_SetWindowOpacity(it->second.window, static_cast<float>(a) / 255.0f);
  });
}

// The grab point is stored in SDL window coordinates (client y plus the bar rows).
// follow_window_drag then moves the window on each pump until the left button is up.
void SdlUi::begin_window_drag(int window, int x, int y) {
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    drag_window_ = window;
    drag_x_ = x;
    drag_y_ = y + it->second.bar_height;
  });
}

void SdlUi::set_cursor_visible(bool visible) {
  call_on_main([&] {
    if (ready_) SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
  });
}

// ---- menus, cursor and tray icon (begin)
void SdlUi::warp_cursor(int window, int x, int y) {
  // The client point is remembered as well, so cursor_position returns exactly this point until
  // real motion arrives.
  call_on_main([&] {
    auto it = windows_.find(window);
    if (!ready_ || it == windows_.end()) return;
    SDL_WarpMouseInWindow(it->second.window, x, y + it->second.bar_height);
    warp_window_ = window, warp_x_ = x, warp_y_ = y;
  });
}

namespace {
// Shapes SDL lacks get a near match, and unknown shapes get the arrow.
SDL_SystemCursor sdl_cursor_for_shape(int shape) {
  switch (shape) {
    case cursor_ibeam: return SDL_SYSTEM_CURSOR_IBEAM;
    case cursor_wait: return SDL_SYSTEM_CURSOR_WAIT;
    case cursor_cross: return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case cursor_up_arrow: return SDL_SYSTEM_CURSOR_SIZENS;  // SDL has no up arrow
    case cursor_size_nwse: return SDL_SYSTEM_CURSOR_SIZENWSE;
    case cursor_size_nesw: return SDL_SYSTEM_CURSOR_SIZENESW;
    case cursor_size_we: return SDL_SYSTEM_CURSOR_SIZEWE;
    case cursor_size_ns: return SDL_SYSTEM_CURSOR_SIZENS;
    case cursor_size_all: return SDL_SYSTEM_CURSOR_SIZEALL;
    case cursor_no: return SDL_SYSTEM_CURSOR_NO;
    case cursor_hand: return SDL_SYSTEM_CURSOR_HAND;
    case cursor_app_starting: return SDL_SYSTEM_CURSOR_WAITARROW;
    case cursor_help: return SDL_SYSTEM_CURSOR_ARROW;  // nor a help cursor
    default: return SDL_SYSTEM_CURSOR_ARROW;
  }
}
}  // namespace

// A new system cursor is made on every call. It is set before the old one is freed, so the cursor
// on screen is never a freed one. cursor_ owns whichever cursor is current.
void SdlUi::set_system_cursor(int shape) {
  call_on_main([&] {
    if (!ready_) return;
    SDL_Cursor* c = SDL_CreateSystemCursor(sdl_cursor_for_shape(shape));
    if (!c) return;
    SDL_SetCursor(c);
    if (cursor_) SDL_FreeCursor(static_cast<SDL_Cursor*>(cursor_));
    cursor_ = c;
    colour_cursor_ = false;
  });
}

// The hot spot must lie inside the picture, or false is returned without a job. The borrowed
// surface is freed as soon as the cursor exists, so the caller's buffer need not outlive the call.
// On any failure the previous cursor stays.
bool SdlUi::set_colour_cursor(const uint8_t* bgra, int width, int height, int hot_x, int hot_y) {
  if (!bgra || width <= 0 || height <= 0 || hot_x < 0 || hot_y < 0 || hot_x >= width || hot_y >= height)
    return false;
  bool made = false;
  call_on_main([&] {
    if (!ready_) return;
    // The picture's B, G, R, A bytes as a 32-bit surface (copied by SDL).
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(bgra), width, height, 32, width * 4,
                                                        SDL_PIXELFORMAT_BGRA32);
    if (!s) return;
    SDL_Cursor* c = SDL_CreateColorCursor(s, hot_x, hot_y);
    SDL_FreeSurface(s);
    if (!c) return;
    SDL_SetCursor(c);
    if (cursor_) SDL_FreeCursor(static_cast<SDL_Cursor*>(cursor_));
    cursor_ = c;
    made = true;
    colour_cursor_ = true;
  });
  return made;
}

// Needs window 0 and its X display; without them the answer is tray_no_manager. tray_->show's
// result is read as positive for docked, 0 for no tray manager and negative for failed. The tray
// object is made on first use and kept.
int SdlUi::show_tray_icon(const ui_tray_icon& icon) {
  int result = tray_no_manager;
  call_on_main([&] {
    auto it = windows_.find(0);
    void* display = ready_ && it != windows_.end() ? x11_display_of(it->second.window) : nullptr;
    if (!display) return;
    if (!tray_) tray_ = std::make_unique<X11Tray>();
    const std::string tooltip = sjis_to_utf8(icon.tooltip);
    const int r = tray_->show(display, icon.bgra, tooltip);
    result = r > 0 ? tray_docked : r == 0 ? tray_no_manager : tray_failed;
  });
  return result;
}

void SdlUi::remove_tray_icon() {
  call_on_main([&] {
    if (tray_) tray_->remove();
  });
}

// Answered directly, without a job: false when no tray was ever made.
bool SdlUi::tray_is_docked() const { return tray_ && tray_->docked(); }
// ---- menus, cursor and tray icon (end)

void SdlUi::keyboard_state(uint8_t out[256]) {
  // The buffer is zeroed first, so a Ui without video reports every key up. Each held scancode
  // sets 0x80 on its generic code and, for modifiers, on its side code too: left Shift sets both
  // 0x10 and 0xA0. The mouse buttons use entries 1, 2 and 4.
  std::memset(out, 0, 256);
  call_on_main([&] {
    if (!ready_) return;
    int count = 0;
    const Uint8* keys = SDL_GetKeyboardState(&count);
    for (int sc = 0; sc < count && sc < SDL_NUM_SCANCODES; ++sc) {
      if (!keys[sc]) continue;
      if (uint32_t vk = virtual_key_for_scancode(sc)) out[vk] = 0x80;
      if (uint32_t side = side_virtual_key_for_scancode(sc)) out[side] = 0x80;
    }
    // The mouse buttons wherever the cursor is, as the key state has them.
    uint32_t b = SDL_GetGlobalMouseState(nullptr, nullptr);
    if (b & SDL_BUTTON_LMASK) out[1] = 0x80;
    if (b & SDL_BUTTON_RMASK) out[2] = 0x80;
    if (b & SDL_BUTTON_MMASK) out[4] = 0x80;
  });
}

// Reports in the window's client coordinates, from the most exact source: a remembered warp, SDL's
// own state while the window has mouse focus, or else the global position minus the window
// position. The result may lie outside the client.
bool SdlUi::cursor_position(int window, int* x, int* y) {
  bool ok = false;
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    if (warp_window_ == window) {
      *x = warp_x_, *y = warp_y_;
      ok = true;
      return;
    }
    // Over the window its own motion events are exact; elsewhere ask the
    // system where the cursor is.
    if (SDL_GetMouseFocus() == it->second.window) {
      SDL_GetMouseState(x, y);
      *y -= it->second.bar_height;
      ok = true;
      return;
    }
    int gx = 0, gy = 0, wx = 0, wy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_GetWindowPosition(it->second.window, &wx, &wy);
    *x = gx - wx;
    *y = gy - wy - it->second.bar_height;
    ok = true;
  });
  return ok;
}

// Counts up to the highest occupied slot, not the number of pads. Pads in slots 0 and 3 give 4, so
// ids stay the same after an unplug.
int SdlUi::joystick_count() {
  int count = 0;
  call_on_main([&] {
    for (int i = 0; i < 16; ++i)
      if (pads_[i].controller || pads_[i].joystick) count = i + 1;
  });
  return count;
}

bool SdlUi::joystick_state(int id, ui_joystick_state& out) {
  if (id < 0 || id >= 16) return false;
  bool ok = false;
  call_on_main([&] {
    pad& p = pads_[id];
    if (p.controller) {
      auto* c = static_cast<SDL_GameController*>(p.controller);
      if (!SDL_GameControllerGetAttached(c)) return;
      out.x = joystick_axis_value(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX));
      out.y = joystick_axis_value(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
      // The pad's cross steers like the stick.
      if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_LEFT)) out.x = 0;
      if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_RIGHT)) out.x = 65535;
      if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_UP)) out.y = 0;
      if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_DOWN)) out.y = 65535;
      static const SDL_GameControllerButton order[] = {
          SDL_CONTROLLER_BUTTON_A,         SDL_CONTROLLER_BUTTON_B,          SDL_CONTROLLER_BUTTON_X,
          SDL_CONTROLLER_BUTTON_Y,         SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
          SDL_CONTROLLER_BUTTON_BACK,      SDL_CONTROLLER_BUTTON_START,      SDL_CONTROLLER_BUTTON_LEFTSTICK,
          SDL_CONTROLLER_BUTTON_RIGHTSTICK, SDL_CONTROLLER_BUTTON_GUIDE};
      uint32_t buttons = 0;
      int n = 0;
      for (SDL_GameControllerButton b : order) {
        if (SDL_GameControllerGetButton(c, b)) buttons |= 1u << n;
        ++n;
      }
      // Triggers count as buttons 12 and 13 once half pressed.
      if (SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT) > 16384) buttons |= 1u << 11;
      if (SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT) > 16384) buttons |= 1u << 12;
      out.buttons = buttons;
      ok = true;
    } else if (p.joystick) {
      auto* j = static_cast<SDL_Joystick*>(p.joystick);
      if (!SDL_JoystickGetAttached(j)) return;
      // A joystick with fewer axes reports the missing ones as centred.
      out.x = SDL_JoystickNumAxes(j) > 0 ? joystick_axis_value(SDL_JoystickGetAxis(j, 0)) : 32767;
      out.y = SDL_JoystickNumAxes(j) > 1 ? joystick_axis_value(SDL_JoystickGetAxis(j, 1)) : 32767;
      uint32_t buttons = 0;
      for (int b = 0; b < SDL_JoystickNumButtons(j) && b < 32; ++b)
        if (SDL_JoystickGetButton(j, b)) buttons |= 1u << b;
      out.buttons = buttons;
      ok = true;
    }
  });
  return ok;
}

// Asks SDL directly, without a job, and only about display 0. It is false when SDL cannot tell or
// reports a zero size.
bool SdlUi::desktop_mode(int* width, int* height, int* depth, int* refresh) {
  SDL_DisplayMode mode{};
  if (SDL_GetDesktopDisplayMode(0, &mode) != 0 || mode.w <= 0 || mode.h <= 0) return false;
  *width = mode.w;
  *height = mode.h;
  // A 24-bit colour format is stored in 32-bit pixels, as the engine counts depth.
  *depth = SDL_BYTESPERPIXEL(mode.format) * 8;
  *refresh = mode.refresh_rate;
  return true;
}

// Screen coordinates across all displays; false before video is up.
bool SdlUi::screen_cursor_position(int* x, int* y) {
  bool ok = false;
  call_on_main([&] {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
    SDL_GetGlobalMouseState(x, y);
    ok = true;
  });
  return ok;
}

// Suspends or allows the screen saver, overriding the constructor's allowance until called again.
void SdlUi::block_screen_saver(bool blocked) {
  call_on_main([&] {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
    if (blocked)
      SDL_DisableScreenSaver();
    else
      SDL_EnableScreenSaver();
  });
}

// ---------------------------------------------------------------- displays and placement

namespace {

// Depth is bits per stored pixel, taken from SDL's bytes per pixel.
ui_display_mode engine_mode(const SDL_DisplayMode& m) {
  // A 24-bit colour format is stored in 32-bit pixels, as the engine counts depth.
  return {m.w, m.h, static_cast<int>(SDL_BYTESPERPIXEL(m.format)) * 8, m.refresh_rate};
}

}  // namespace

// A negative SDL error count becomes 0, and a Ui without video reports no displays.
int SdlUi::display_count() {
  int n = 0;
  call_on_main([&] {
    if (ready_) n = SDL_GetNumVideoDisplays();
  });
  return n < 0 ? 0 : n;
}

// Usable bounds leave out desktop panels. When SDL cannot tell them, the full bounds are used.
bool SdlUi::display_info(int display, ui_display& out) {
  bool ok = false;
  call_on_main([&] {
    if (!ready_) return;
    SDL_Rect b{}, u{};
    if (SDL_GetDisplayBounds(display, &b) != 0) return;
    if (SDL_GetDisplayUsableBounds(display, &u) != 0) u = b;
    out.bounds = {b.x, b.y, b.w, b.h};
    out.usable = {u.x, u.y, u.w, u.h};
    const char* name = SDL_GetDisplayName(display);
    out.name = name ? name : "";
    ok = true;
  });
  return ok;
}

int SdlUi::display_mode_count(int display) {
  int n = 0;
  call_on_main([&] {
    if (ready_) n = SDL_GetNumDisplayModes(display);
  });
  return n < 0 ? 0 : n;
}

// index runs over SDL's mode list for that display, as counted by display_mode_count.
bool SdlUi::display_mode(int display, int index, ui_display_mode& out) {
  bool ok = false;
  call_on_main([&] {
    SDL_DisplayMode m{};
    if (!ready_ || SDL_GetDisplayMode(display, index, &m) != 0) return;
    out = engine_mode(m);
    ok = true;
  });
  return ok;
}

// -1 for an unknown window; SDL's own error value is negative as well.
int SdlUi::window_display(int window) {
  int d = -1;
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it != windows_.end()) d = SDL_GetWindowDisplayIndex(it->second.window);
  });
  return d;
}

// With no mode, the window takes the desktop's mode as borderless full screen. With a mode, the
// highest-refresh listed mode of equal width, height and depth is matched by SDL, set, and entered
// exclusively. If that switch fails, the window goes back to windowed and false is returned. No
// match gives false with only the move done.
bool SdlUi::enter_fullscreen(int window, int display, const ui_display_mode* mode) {
  bool ok = false;
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    SDL_Window* w = it->second.window;
    SDL_Rect b{};
    if (SDL_GetDisplayBounds(display, &b) != 0) return;
    // Full screen happens on the display that holds the window; one on
    // another display is moved there first.
    if (SDL_GetWindowDisplayIndex(w) != display) SDL_SetWindowPosition(w, b.x, b.y);
    if (!mode) {
      ok = SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
      return;
    }
    // The listed mode of that size and depth, at the best refresh.
    SDL_DisplayMode want{}, found{};
    for (int i = 0, n = SDL_GetNumDisplayModes(display); i < n; ++i) {
      SDL_DisplayMode m{};
      if (SDL_GetDisplayMode(display, i, &m) != 0) continue;
      ui_display_mode e = engine_mode(m);
      if (e.width == mode->width && e.height == mode->height && e.depth == mode->depth &&
          (!want.w || m.refresh_rate > want.refresh_rate))
        want = m;
    }
    if (!want.w || !SDL_GetClosestDisplayMode(display, &want, &found)) return;
    if (SDL_SetWindowDisplayMode(w, &found) != 0) return;
    if (SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN) != 0) {
      SDL_SetWindowFullscreen(w, 0);
      return;
    }
    ok = true;
  });
  return ok;
}

// Leaves either kind of full screen; false if SDL refuses.
bool SdlUi::leave_fullscreen(int window) {
  bool ok = false;
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    ok = SDL_SetWindowFullscreen(it->second.window, 0) == 0;
  });
  return ok;
}

// SDL's position is the client's, so the top and left frame borders are subtracted to give the
// outer corner, the same corner move_window takes.
bool SdlUi::window_position(int window, int* x, int* y) {
  bool ok = false;
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    int cx = 0, cy = 0, top = 0, left = 0;
    SDL_GetWindowPosition(it->second.window, &cx, &cy);
    SDL_GetWindowBordersSize(it->second.window, &top, &left, nullptr, nullptr);
    *x = cx - left;
    *y = cy - top;
    ok = true;
  });
  return ok;
}

void SdlUi::move_window(int window, int x, int y) {
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    // The engine places the outer corner, as the window manager places a
    // window whose position is asked for (north-west gravity).
    SDL_SetWindowPosition(it->second.window, x, y);
  });
}

bool SdlUi::window_frame_extents(int window, int* left, int* top, int* right, int* bottom) {
  bool ok = false;
  *left = *top = *right = *bottom = 0;
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    // SDL's argument order is top, left, bottom, right. The bar rows are added afterwards even
    // when SDL fails, and ok then stays false.
    ok = SDL_GetWindowBordersSize(it->second.window, top, left, bottom, right) == 0;
    *top += it->second.bar_height;  // the menu bar is outside the client, as the frame is
  });
  return ok;
}

// Client limits become window limits by adding the bar to the heights. Minimums are at least one
// pixel.
void SdlUi::set_window_size_limits(int window, int min_width, int min_height, int max_width, int max_height) {
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    // The limits are the client's; SDL's window holds the menu bar too.
    const int bar = it->second.bar_height;
    SDL_SetWindowMinimumSize(it->second.window, std::max(1, min_width), std::max(1, min_height) + bar);
    // SDL has no "no limit": a very large maximum stands for it.
    SDL_SetWindowMaximumSize(it->second.window, max_width > 0 ? max_width : 16384,
                             max_height > 0 ? max_height + bar : 16384);
  });
}

void SdlUi::set_window_resizable(int window, bool resizable) {
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it != windows_.end()) SDL_SetWindowResizable(it->second.window, resizable ? SDL_TRUE : SDL_FALSE);
  });
}

void SdlUi::set_window_opacity(int window, int alpha) {
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    int a = alpha < 0 ? 0 : alpha > 255 ? 255 : alpha;
    if (SDL_SetWindowOpacity(it->second.window, static_cast<float>(a) / 255.0f) != 0)
      std::fprintf(stderr, "zarvik: window opacity: %s\n", SDL_GetError());
  });
}

// Any positive count flashes until the window gets focus; 0 or less cancels a flash.
void SdlUi::flash_window(int window, int count, int interval_ms) {
  (void)interval_ms;  // the system keeps its own pace
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    SDL_FlashWindow(it->second.window, count > 0 ? SDL_FLASH_UNTIL_FOCUSED : SDL_FLASH_CANCEL);
  });
}

// Always-on-top is set only for topmost and cleared for every other choice. behind_main does
// nothing for window 0 itself, or when there is no window 0.
void SdlUi::set_window_stacking(int window, ui_stacking where) {
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    SDL_Window* w = it->second.window;
    SDL_SetWindowAlwaysOnTop(w, where == ui_stacking::topmost ? SDL_TRUE : SDL_FALSE);
    switch (where) {
      case ui_stacking::top:
      case ui_stacking::topmost:
        SDL_RaiseWindow(w);
        break;
      case ui_stacking::bottom:
        x11_lower_window(w);
        break;
      case ui_stacking::behind_main: {
        auto main = windows_.find(0);
        if (main != windows_.end() && main->first != window) x11_stack_below(w, main->second.window);
        break;
      }
    }
  });
}

// rects are in client coordinates. With a bar, each rectangle is moved down by it and a full-width
// rectangle for the bar comes first. An empty list is passed on unchanged.
bool SdlUi::set_window_shape(int window, const std::vector<ui_rect>& rects) {
  bool ok = false;
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    // The shape is the client's; the menu bar above it stays whole.
    std::vector<ui_rect> shifted;
    const int bar = it->second.bar_height;
    if (bar > 0 && !rects.empty()) {
      shifted.push_back({0, 0, it->second.width, bar});
      for (ui_rect r : rects) shifted.push_back({r.x, r.y + bar, r.width, r.height});
    }
    ok = x11_set_window_shape(it->second.window, shifted.empty() ? rects : shifted);
  });
  return ok;
}

void SdlUi::minimise_window(int window) {
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it != windows_.end()) SDL_MinimizeWindow(it->second.window);
  });
}

// Only the X11 driver watches for a lost display, so other drivers ignore the handler. Called
// directly, not through a job.
void SdlUi::set_display_lost_handler(void (*handler)(const char* what)) {
  if (driver_ == "x11") x11_watch_display(handler);
}

void SdlUi::maximise_window(int window) {
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it != windows_.end()) SDL_MaximizeWindow(it->second.window);
  });
}

// False both for an unknown window and for one that is not minimised.
bool SdlUi::window_minimised(int window) {
  bool r = false;
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it != windows_.end()) r = (SDL_GetWindowFlags(it->second.window) & SDL_WINDOW_MINIMIZED) != 0;
  });
  return r;
}

bool SdlUi::window_maximised(int window) {
  bool r = false;
  call_on_main([&] {
    auto it = windows_.find(window);
    if (it != windows_.end()) r = (SDL_GetWindowFlags(it->second.window) & SDL_WINDOW_MAXIMIZED) != 0;
  });
  return r;
}

// Screen coordinates; nothing happens without a real display. Unlike the per-window warp, this
// point is not remembered for cursor_position.
void SdlUi::warp_cursor(int screen_x, int screen_y) {
  call_on_main([&] {
    if (ready_ && has_display_) SDL_WarpMouseGlobal(screen_x, screen_y);
  });
}

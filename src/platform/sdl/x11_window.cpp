/*
 * Does window operations that SDL2 has no call for by taking the window's X11 display and window
 * handle from SDL and calling Xlib directly. Each operation first asks x11_handles for those
 * handles. If they are missing, lowering, stacking and shaping print a one-time note through
 * say_once, and removing the close function just returns false. x11_watch_display stores a
 * callback and installs Xlib error handlers that send connection loss and protocol errors through
 * end_for_display, which ends the process. Built without ZARVIK_HAVE_X11, every operation returns
 * false and only the callback is stored.
 */
#include "platform/sdl/x11_window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>

#ifdef ZARVIK_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#endif

namespace {

// Index i picks one of three flags (callers pass 0 for lowering, 1 for stacking, 2 for shaping),
// so each operation is reported only the first time it fails; later calls return at once.
void say_once(int i, const char* what) {
  static bool said[3] = {};
  if (said[i]) return;
  said[i] = true;
  std::fprintf(stderr, "zarvik: %s is not available with this video driver\n", what);
}

#ifdef ZARVIK_HAVE_X11
// False for a null window, when SDL cannot give the info, when the window is not an X11 one, or
// when the display pointer is null. SDL_GetWindowWMInfo needs info.version filled by SDL_VERSION
// before the call.
bool x11_handles(SDL_Window* window, Display** display, Window* handle) {
  if (!window) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  *display = info.info.x11.display;
  *handle = info.info.x11.window;
  return *display != nullptr;
}
#endif

// Atomic so the callback can be replaced on one thread and read on another, for example inside an
// Xlib error handler, without a data race.
std::atomic<void (*)(const char*)> display_lost_handler{nullptr};

[[noreturn]] void end_for_display(const char* what) {
  // A second failure while the first is told (the handler touching the
  // display again) ends at once.
  static std::atomic<bool> ending{false};
  // The exchange lets only the first caller run the callback; any later or nested call goes
  // straight to the message and the exit.
  if (!ending.exchange(true))
    if (void (*handler)(const char*) = display_lost_handler.load()) handler(what);
  std::fprintf(stderr, "zarvik: %s; the player ends\n", what);
  std::fflush(nullptr);
  // _exit does not flush stdio, so fflush(nullptr) runs first to get the message and any buffered
  // output out.
  _exit(1);
}

#ifdef ZARVIK_HAVE_X11
// Installed as Xlib's I/O error handler; it never returns, since end_for_display ends the process.
int on_connection_lost(Display* d) {
  char what[256];
  std::snprintf(what, sizeof what, "X connection to %s lost", d ? DisplayString(d) : "the display");
  end_for_display(what);
}

// Installed for every protocol error, so even an error Xlib would treat as non-fatal ends the
// process. The text buffer starts empty, so the message is still well formed if no text is found.
int on_protocol_error(Display* d, XErrorEvent* e) {
  char text[160] = "";
  XGetErrorText(d, e->error_code, text, sizeof text);
  char what[320];
  std::snprintf(what, sizeof what, "X error %d (%s), request %d.%d", e->error_code, text, e->request_code,
                e->minor_code);
  end_for_display(what);
}
#endif

}  // namespace

// The callback is stored before the Xlib handlers are installed, so an error right after
// installation already reaches it.
void x11_watch_display(void (*on_lost)(const char* what)) {
  display_lost_handler = on_lost;
#ifdef ZARVIK_HAVE_X11
  XSetIOErrorHandler(on_connection_lost);
  XSetErrorHandler(on_protocol_error);
#endif
}

bool x11_remove_close_function(SDL_Window* window) {
#ifdef ZARVIK_HAVE_X11
  Display* d = nullptr;
  Window w = 0;
  // Returns false without the one-time note the other operations print.
  if (!x11_handles(window, &d, &w)) return false;
  // _MOTIF_WM_HINTS: flags (functions and decorations given), functions,
  // decorations, input mode, status. Functions: resize 2, move 4,
  // minimise 8, maximise 16, close 32; decorations: border 2, title 8 (no
  // window menu, which would offer Close).
  const long hints[5] = {1 | 2, 4, 2 | 8, 0, 0};
  // With only_if_exists set to False, the server creates the atom when it lacks it. The atom is
  // used as both the property and its type, and format 32 takes the array of long as Xlib expects.
  const Atom motif = XInternAtom(d, "_MOTIF_WM_HINTS", False);
  XChangeProperty(d, w, motif, motif, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(hints), 5);
  // Sends the request at once instead of leaving it in Xlib's output buffer until some later call
  // flushes it.
  XFlush(d);
  return true;
#else
  (void)window;
  return false;
#endif
}

bool x11_lower_window(SDL_Window* window) {
#ifdef ZARVIK_HAVE_X11
  Display* d = nullptr;
  Window w = 0;
  if (x11_handles(window, &d, &w)) {
    XLowerWindow(d, w);
    XFlush(d);
    return true;
  }
#endif
  // Reached both without X11 support and when the window has no X11 handles.
  say_once(0, "lowering a window");
  return false;
}

bool x11_stack_below(SDL_Window* window, SDL_Window* sibling) {
#ifdef ZARVIK_HAVE_X11
  Display* d = nullptr;
  Window w = 0, s = 0;
  Display* d2 = nullptr;
  // Both windows must be X11 windows; the request uses only the first window's display, d.
  if (x11_handles(window, &d, &w) && x11_handles(sibling, &d2, &s)) {
    // Through the window manager: a reparenting manager restacks frames, not
    // our windows, and ignores a plain XConfigureWindow sibling.
    XWindowChanges changes{};
    changes.sibling = s;
    changes.stack_mode = Below;
    XReconfigureWMWindow(d, w, DefaultScreen(d), CWSibling | CWStackMode, &changes);
    XFlush(d);
    return true;
  }
#endif
  say_once(1, "stacking behind a window");
  return false;
}

bool x11_set_window_shape(SDL_Window* window, const std::vector<ui_rect>& rects) {
#ifdef ZARVIK_HAVE_X11
  Display* d = nullptr;
  Window w = 0;
  if (x11_handles(window, &d, &w)) {
    int event_base = 0, error_base = 0;
    if (!XShapeQueryExtension(d, &event_base, &error_base)) return false;
    if (rects.empty()) {
      // A None mask with ShapeSet removes the bounding shape, so the whole window shows again.
      XShapeCombineMask(d, w, ShapeBounding, 0, 0, None, ShapeSet);
    } else {
      std::vector<XRectangle> xr;
      xr.reserve(rects.size());
      // Coordinates are narrowed to XRectangle's 16-bit field types.
      for (const ui_rect& r : rects)
        xr.push_back({static_cast<short>(r.x), static_cast<short>(r.y), static_cast<unsigned short>(r.width),
                      static_cast<unsigned short>(r.height)});
      // ShapeSet replaces any earlier shape. Unsorted tells the server to assume no order among
      // the rectangles.
      XShapeCombineRectangles(d, w, ShapeBounding, 0, 0, xr.data(), static_cast<int>(xr.size()), ShapeSet,
                              Unsorted);
    }
    XFlush(d);
    return true;
  }
#endif
  say_once(2, "shaping a window");
  return false;
}

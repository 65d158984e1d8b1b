// kxtool run: runs a game headless on virtual time for a number of frames and
// writes the main window's composited frames as PNG files.

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/asset_warnings.h"
#include "core/engine_state.h"
#include "core/error_report.h"
#include "core/info_log.h"
#include "app/frame_loop.h"
#include "core/sjis.h"
#include "platform/text_encoding.h"
#include "app/startup.h"
#include "kxtool_files.h"
#include "app/headless_run.h"
#include "platform/sdl/sdl_ui.h"
#include "script/scheduler.h"
#include "sound/sound_thread.h"
#include "system/text_commands.h"

namespace fs = std::filesystem;

namespace {

int run_usage() {
  std::fprintf(stderr,
               "usage: kxtool run GAME_FOLDER|PACK.kpf --frames N --out DIR [--every K] [--audio OUT.wav]\n"
               "                  [--gpu auto|cpu|hardware|llvmpipe|software]\n"
               "                  [--display WxH[+X+Y][@WxH,WxH...]]... [--fullscreen-fails] [--calls FILE]\n"
               "                  [--tick-limit SECONDS]\n"
               "  --gpu picks the drawing (default: the player's order of GPU backends).\n"
               "  --display adds a fake monitor (the first is the primary one; default one\n"
               "  1920x1080 with a few modes): size, place, then the modes it offers besides\n"
               "  its desktop's (32 bits, 60 Hz). --fullscreen-fails makes every mode switch\n"
               "  fail. --calls writes every window call the player made, one a line.\n"
               "  --input FILE plays a user's input, one event a line, the frame (1..N) first,\n"
               "  applied before that frame's tick through the window's own input path:\n"
               "    FRAME click X Y [left|right|middle]   press and release in that frame\n"
               "    FRAME press BUTTON X Y   FRAME release BUTTON X Y   (held between them)\n"
               "    FRAME move X Y           FRAME wheel N   (N notches, positive away from you)\n"
               "    FRAME key NAME           a tap; FRAME keydown NAME / FRAME keyup NAME to hold\n"
               "    FRAME answer K           the next message box: button K (1 OK/Yes,\n"
               "                             2 Cancel/No, 3 Cancel of Yes/No/Cancel)\n"
               "    FRAME type TEXT          TEXT typed into the next input box; an answer\n"
               "                             or key Return line then closes it (else OK)\n"
               "    FRAME menu CAPTION/...   the menu-bar item with these captions, from the\n"
               "                             bar down (menu File/Open)\n"
               "  X Y are the game's client pixels; NAME is SDL's key name (Return, Escape,\n"
               "  space, Left, a, F1, ...). '#' starts a comment; blank lines are ignored.\n"
               "  A bad line stops kxtool before the run (FILE:LINE: what is wrong).\n"
               "  A menu the game opens holds it, as in the window: the lines that follow\n"
               "  go to the menu, whatever their frame, until it closes. A box holds it\n"
               "  too: the next line answers it when it is an answer (or, for an input box,\n"
               "  type or key), whatever its frame. A box with no line for it takes its\n"
               "  first button (an input box OK); every box is printed with its answer.\n"
               "  An answer or menu line that finds nothing to act on is said, with its\n"
               "  frame, and the run exits with status 1.\n"
               "  --tick-limit stops a tick whose scripts run longer than that in real time\n"
               "  (a script that never waits) and names the task and line (default 5; 0: none).\n");
  return 2;
}

bool parse_seconds(const char* text, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  return end != text && !*end && out >= 0 && out <= 86400;
}

bool parse_count(const char* text, long& out) {
  char* end = nullptr;
  out = std::strtol(text, &end, 10);
  return end && !*end && out > 0;
}

void print_report(int code, const std::string& text) {
  // The licence notice is no news on a terminal: only a line before it, which
  // says what failed.
  if (code == 100000) {
    if (text != error_text_for_code(100000))
      std::fprintf(stderr, "kxtool run: %s\n", sjis_to_utf8(text.substr(0, text.find('\n'))).c_str());
    return;
  }
  std::fprintf(stderr, "kxtool run: error %d: %s\n", code, sjis_to_utf8(text).c_str());
}

void print_message_box(const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "kxtool run: message box [%s]: %s\n", sjis_to_utf8(caption).c_str(), sjis_to_utf8(text).c_str());
}

void print_sound_error(int code, const std::string& text) {
  std::fprintf(stderr, "kxtool run: sound error %d: %s\n", -code, sjis_to_utf8(text).c_str());
}

// A picture, sound or movie the game names that is missing, in the form
// editors jump to ("main.txt:12: warning: ..."), also for a packed game.
void print_asset_warning(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// What goes to info.txt with the error tag (a movie that cannot play, a
// failing drawing call...) is said on stderr as well.
void print_info_log_error(const char* tag, const std::string& entry) {
  if (tag && std::strcmp(tag, "ERR") == 0) std::fprintf(stderr, "kxtool run: info.txt: %s\n", sjis_to_utf8(entry).c_str());
}

std::string program_folder() {
  const std::string folder = kxtool_folder();
  return folder.empty() ? folder : folder + "/";
}

// The window's menu bar, when it has one, goes above the frame as the window
// shows it (a narrower bar widened with its last column).
void put_menu_bar_above(const headless_frame& bar, int width, int& height, std::vector<uint8_t>& bgra) {
  if (bar.width <= 0 || bar.height <= 0 || width <= 0) return;
  std::vector<uint8_t> out(static_cast<size_t>(width) * 4 * (static_cast<size_t>(height) + bar.height));
  for (int y = 0; y < bar.height; ++y)
    for (int x = 0; x < width; ++x)
      std::memcpy(&out[(static_cast<size_t>(y) * width + x) * 4],
                  &bar.bgra[(static_cast<size_t>(y) * bar.width + std::min(x, bar.width - 1)) * 4], 4);
  std::memcpy(&out[static_cast<size_t>(bar.height) * width * 4], bgra.data(),
              std::min(bgra.size(), static_cast<size_t>(width) * 4 * height));
  height += bar.height;
  bgra.swap(out);
}

int write_frame(const fs::path& out_dir, long frame, const HeadlessUi& ui) {
  int width = 0, height = 0;
  std::vector<uint8_t> bgra;
  if (!composited_main_frame(width, height, bgra)) {
    std::fprintf(stderr, "kxtool run: no composited frame at frame %ld\n", frame);
    return -1;
  }
  put_menu_bar_above(ui.menu_bar(0), width, height, bgra);
  // The window shows the frame without its alpha.
  for (size_t i = 3; i < bgra.size(); i += 4) bgra[i] = 0xFF;
  picture_buffer picture;
  picture.pixels = bgra.data();
  picture.width = width;
  picture.height = height;
  std::vector<uint8_t> png;
  if (encode_png(picture, png) != 0) return -1;
  char name[32];
  std::snprintf(name, sizeof name, "frame_%05ld.png", frame);
  return kxtool_write_file((out_dir / name).string(), png) ? 0 : -1;
}


// ---- input played from a file (--input)

enum class input_kind { click, press, release, move, wheel, key, key_down, key_up, answer, type, menu };
struct input_step {
  long frame = 0;
  input_kind kind = input_kind::click;
  int button = 1;  // 1 left, 2 right, 4 middle
  int x = 0, y = 0;
  int value = 0;  // the virtual-key code, wheel notches, or the box's button
  std::string text;                   // type: the text, Shift-JIS
  std::vector<std::string> captions;  // menu: from the bar down, Shift-JIS
  std::string words;                  // menu: the path as written
};

// The words after the event's name, as written (spaces kept, ends trimmed).
std::string rest_of_line(const std::string& text, const std::string& event) {
  size_t at = text.find(event);
  at = at == std::string::npos ? text.size() : at + event.size();
  const size_t first = text.find_first_not_of(" \t", at);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

bool parse_int(const std::string& text, long low, long high, long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && end && !*end && out >= low && out <= high;
}

bool parse_button(const std::string& word, int& out) {
  if (word == "left") out = 1;
  else if (word == "right") out = 2;
  else if (word == "middle") out = 4;
  else return false;
  return true;
}

// One line of an input file; false with `error` set when it is wrong.
bool parse_input_line(const std::string& line, input_step& step, bool& blank, std::string& error) {
  std::string text = line.substr(0, line.find('#'));
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  blank = words.empty();
  if (blank) return true;
  long n = 0;
  if (!parse_int(words[0], 1, 2147483647L, n)) {
    error = "'" + words[0] + "' is not a frame number (1 or more)";
    return false;
  }
  step.frame = n;
  if (words.size() < 2) {
    error = "an event must follow the frame (click, press, release, move, wheel, key, keydown, keyup, answer, "
            "type, menu)";
    return false;
  }
  const std::string& what = words[1];
  const size_t given = words.size() - 2;
  auto point = [&](size_t at) {
    long x = 0, y = 0;
    if (!parse_int(words[at], -32768, 32767, x) || !parse_int(words[at + 1], -32768, 32767, y)) {
      error = "'" + words[at] + " " + words[at + 1] + "' is not a point X Y (whole numbers, client pixels)";
      return false;
    }
    step.x = static_cast<int>(x), step.y = static_cast<int>(y);
    return true;
  };
  auto button = [&](size_t at) {
    if (parse_button(words[at], step.button)) return true;
    error = "'" + words[at] + "' is not a button (left, right or middle)";
    return false;
  };
  if (what == "click") {
    step.kind = input_kind::click;
    if (given != 2 && given != 3) return error = "click takes X Y [left|right|middle]", false;
    return point(2) && (given == 2 || button(4));
  }
  if (what == "press" || what == "release") {
    step.kind = what == "press" ? input_kind::press : input_kind::release;
    if (given != 3) return error = what + " takes BUTTON X Y", false;
    return button(2) && point(3);
  }
  if (what == "move") {
    step.kind = input_kind::move;
    if (given != 2) return error = "move takes X Y", false;
    return point(2);
  }
  if (what == "wheel") {
    step.kind = input_kind::wheel;
    if (given != 1) return error = "wheel takes N (notches, positive away from you)", false;
    if (!parse_int(words[2], -273, 273, n) || n == 0)
      return error = "'" + words[2] + "' is not a wheel step (-273..273, not 0)", false;
    step.value = static_cast<int>(n);
    return true;
  }
  if (what == "key" || what == "keydown" || what == "keyup") {
    step.kind = what == "key" ? input_kind::key : what == "keydown" ? input_kind::key_down : input_kind::key_up;
    if (given == 0) return error = what + " takes a key NAME (Return, Escape, space, Left, a, ...)", false;
    // SDL's names may hold spaces ("Left Shift", "Page Down").
    std::string name = words[2];
    for (size_t i = 3; i < words.size(); ++i) name += " " + words[i];
    const uint32_t vk = virtual_key_for_key_name(name);
    if (vk == 0) return error = "'" + name + "' is not a key name the player knows (Return, Escape, space, Left, a, ...)", false;
    step.value = static_cast<int>(vk);
    return true;
  }
  if (what == "answer") {
    step.kind = input_kind::answer;
    if (given != 1 || !parse_int(words[2], 1, 3, n))
      return error = "answer takes the button K: 1 OK or Yes, 2 Cancel or No, 3 Cancel of Yes/No/Cancel", false;
    step.value = static_cast<int>(n);
    return true;
  }
  if (what == "type") {
    step.kind = input_kind::type;
    const std::string typed = rest_of_line(text, "type");
    if (typed.empty()) return error = "type takes the TEXT to type into the next input box", false;
    step.text = utf8_to_sjis(typed);
    return true;
  }
  if (what == "menu") {
    step.kind = input_kind::menu;
    step.words = rest_of_line(text, "menu");
    std::string path = step.words;
    for (size_t from = 0;;) {
      const size_t slash = path.find('/', from);
      std::string caption = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
      const size_t a = caption.find_first_not_of(' '), b = caption.find_last_not_of(' ');
      caption = a == std::string::npos ? std::string() : caption.substr(a, b + 1 - a);
      if (caption.empty()) return error = "menu takes CAPTION/CAPTION/... (the captions shown, from the bar down)", false;
      step.captions.push_back(utf8_to_sjis(caption));
      if (slash == std::string::npos) break;
      from = slash + 1;
    }
    return true;
  }
  error = "'" + what + "' is not an event (click, press, release, move, wheel, key, keydown, keyup, answer, type, "
          "menu)";
  return false;
}

// The whole file, in frame order (lines of one frame in file order); false
// after printing FILE:LINE: and what is wrong with the first bad line.
bool read_input_file(const std::string& path, std::vector<input_step>& steps) {
  std::vector<uint8_t> bytes;
  if (!kxtool_read_file(path, bytes)) return false;
  std::string text(bytes.begin(), bytes.end());
  std::istringstream in(text);
  long number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    input_step step;
    bool blank = false;
    std::string error;
    if (!parse_input_line(line, step, blank, error)) {
      std::fprintf(stderr, "%s:%ld: %s\n", path.c_str(), number, error.c_str());
      return false;
    }
    if (!blank) steps.push_back(step);
  }
  std::stable_sort(steps.begin(), steps.end(), [](const input_step& a, const input_step& b) { return a.frame < b.frame; });
  return true;
}

// The user does one line of the file at the main window, as the real window
// would deliver it. "" or what went wrong (a menu item that is not there).
std::string play_step(HeadlessUi& ui, const input_step& s) {
  std::string error;
  switch (s.kind) {
    case input_kind::click:
      ui.user_button(0, s.button, true, s.x, s.y);
      ui.user_button(0, s.button, false, s.x, s.y);
      break;
    case input_kind::press: ui.user_button(0, s.button, true, s.x, s.y); break;
    case input_kind::release: ui.user_button(0, s.button, false, s.x, s.y); break;
    case input_kind::move: ui.user_move(0, s.x, s.y); break;
    case input_kind::wheel: ui.user_wheel(0, s.value); break;
    case input_kind::key:
      ui.user_key(0, s.value, true);
      ui.user_key(0, s.value, false);
      break;
    case input_kind::key_down: ui.user_key(0, s.value, true); break;
    case input_kind::key_up: ui.user_key(0, s.value, false); break;
    // Boxes and menus are answered by what they show, whenever they open.
    case input_kind::answer: ui.queue_box_answer(s.value); break;
    case input_kind::type: ui.queue_box_text(s.text); break;
    case input_kind::menu:
      if (!ui.choose_menu_path(0, s.captions, error)) error = "menu " + s.words + ": " + sjis_to_utf8(error);
      break;
  }
  return error;
}

// Whether the next line is for a box that has just opened: an answer for a
// message box; an answer, typed text or a key for an input box.
bool box_takes(const input_step& s, bool input_box) {
  if (s.kind == input_kind::answer) return true;
  if (!input_box) return false;
  return s.kind == input_kind::type || s.kind == input_kind::key || s.kind == input_kind::key_down ||
         s.kind == input_kind::key_up;
}

// The lines for `frame`; true when anything happened. The lock is shared
// with an open menu, which takes the lines that follow while it holds the
// game (possibly on the frame thread).
bool play_input(HeadlessUi& ui, const std::vector<input_step>& steps, size_t& next, long frame, std::mutex& lock,
                std::vector<std::string>& problems) {
  std::lock_guard<std::mutex> g(lock);
  bool any = false;
  for (; next < steps.size() && steps[next].frame <= frame; ++next) {
    const std::string error = play_step(ui, steps[next]);
    if (!error.empty()) problems.push_back(error);
    any = true;
  }
  return any;
}

// A box the script showed, on one line, with the answer it took.
void print_script_box(const std::string& caption, const std::string& text, const std::string& answer) {
  auto one_line = [](const std::string& sjis) {
    std::string out;
    for (size_t i = 0; i < sjis.size(); ++i) {
      if (sjis[i] == '\r' && i + 1 < sjis.size() && sjis[i + 1] == '\n') continue;
      if (sjis[i] == '\r' || sjis[i] == '\n') out += "\\n";
      else out += sjis[i];
    }
    return sjis_to_utf8(out);
  };
  std::fprintf(stderr, "kxtool run: script message box [%s]: %s -> %s\n", one_line(caption).c_str(),
               one_line(text).c_str(), one_line(answer).c_str());
}

}  // namespace

int kxtool_run(const std::vector<std::string>& args) {
  std::string game;
  std::string out;
  std::string audio_out;
  long frames = 0, every = 1;
  std::vector<headless_display> displays;
  bool fullscreen_fails = false;
  std::string calls_out;
  std::string input_path;
  double tick_limit = 5;
  // The player's order (hardware OpenGL ES, llvmpipe, our rasteriser) unless
  // a backend or CPU drawing is chosen, so frames can be compared across them.
  gpu_choice gpu = gpu_choice::automatic;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--frames" && i + 1 < args.size()) {
      if (!parse_count(args[++i].c_str(), frames)) return run_usage();
    } else if (a == "--every" && i + 1 < args.size()) {
      if (!parse_count(args[++i].c_str(), every)) return run_usage();
    } else if (a == "--out" && i + 1 < args.size()) {
      out = args[++i];
    } else if (a == "--gpu" && i + 1 < args.size()) {
      if (!parse_gpu_choice(args[++i], gpu)) return run_usage();
    } else if (a == "--audio" && i + 1 < args.size()) {
      audio_out = args[++i];
    } else if (a == "--display" && i + 1 < args.size()) {
      headless_display d;
      if (!parse_headless_display(args[++i], d)) return run_usage();
      d.info.name = "Display " + std::to_string(displays.size() + 1);
      displays.push_back(d);
    } else if (a == "--fullscreen-fails") {
      fullscreen_fails = true;
    } else if (a == "--calls" && i + 1 < args.size()) {
      calls_out = args[++i];
    } else if (a == "--input" && i + 1 < args.size()) {
      input_path = args[++i];
    } else if (a == "--tick-limit" && i + 1 < args.size()) {
      if (!parse_seconds(args[++i].c_str(), tick_limit)) return run_usage();
    } else if (!a.empty() && a[0] == '-') {
      return run_usage();
    } else if (game.empty()) {
      game = a;
    } else {
      return run_usage();
    }
  }
  if (game.empty() || out.empty() || frames <= 0) return run_usage();
  std::vector<input_step> input_steps;
  size_t next_input = 0;
  if (!input_path.empty() && !read_input_file(input_path, input_steps)) return 2;

  std::error_code ec;
  fs::create_directories(out, ec);
  // A pack runs in its own folder, as the player beside it would: loose files
  // (movies, kxcfg.dat) and the other packs there take part.
  fs::path folder = game;
  if (fs::is_regular_file(folder)) {
    folder = fs::absolute(folder).parent_path();
  } else if (!fs::is_directory(folder)) {
    std::fprintf(stderr, "kxtool run: no game at %s\n", game.c_str());
    return 1;
  }
  std::string folder_text = fs::absolute(folder).lexically_normal().string();
  if (folder_text.back() != '/') folder_text += '/';

  // Every report, message box and sound-thread failure is printed, and a run
  // that ends on an error exits non-zero.
  error_report_listener = print_report;
  message_box_listener = print_message_box;
  sound_error_listener = print_sound_error;
  info_log_listener = print_info_log_error;
  script_box_listener = print_script_box;
  asset_warning_listener = print_asset_warning;
  std::unique_ptr<HeadlessPlatform> platform;
  int status = 0;
  std::mutex input_lock;
  // Input lines that found nothing to act on (said with their frame).
  std::vector<std::string> input_problems;
  auto prepare = [&](HeadlessPlatform& p) {
    if (!displays.empty()) p.ui.set_displays(displays);
    p.ui.set_fullscreen_fails(fullscreen_fails);
    // A menu the game opens holds it, as in the real window: the lines that
    // follow go to the menu, whatever their frame, until it closes.
    if (!input_steps.empty()) {
      p.ui.set_menu_input_source([&input_steps, &next_input, &input_lock, &input_problems, &p] {
        std::lock_guard<std::mutex> g(input_lock);
        if (next_input >= input_steps.size()) return false;
        const std::string error = play_step(p.ui, input_steps[next_input++]);
        if (!error.empty()) input_problems.push_back(error);
        return true;
      });
      // A box holds the game too: its answer is the next line when that line
      // is one for the box, whatever its frame.
      p.ui.set_box_input_source([&input_steps, &next_input, &input_lock, &p](bool input_box) {
        std::lock_guard<std::mutex> g(input_lock);
        if (next_input >= input_steps.size() || !box_takes(input_steps[next_input], input_box)) return false;
        play_step(p.ui, input_steps[next_input++]);
        return true;
      });
    }
  };
  if (start_headless_game(platform, folder_text, 0, program_folder(), gpu, prepare) != 0) {
    std::fprintf(stderr, "kxtool run: the game did not start\n");
    status = 1;
    // Threads started before the failure end before the platform goes.
    shutdown_engine();
  } else {
    long written = 0;
    std::atomic<long> frame{0};
    // A tick stuck in a command that never returns cannot be stopped in
    // order: the line, then the process ends without its shutdown.
    tick_watchdog watchdog(tick_limit, 3, [&frame](double seconds) {
      std::fprintf(stderr,
                   "kxtool run: frame %ld: the tick has run %.0f s in a command that does not return; "
                   "the run is ended without shutdown\n",
                   frame.load(), seconds);
      std::fflush(nullptr);
      std::_Exit(1);
    });
    for (long f = 1; f <= frames; ++f) {
      // The input of this frame reaches the window procedure before its tick.
      if (play_input(platform->ui, input_steps, next_input, f, input_lock, input_problems)) pump_messages();
      frame = f;
      const int closing = main_loop_pass();
      {
        std::lock_guard<std::mutex> g(input_lock);
        for (const std::string& note : platform->ui.take_input_notes()) input_problems.push_back(note);
        for (const std::string& problem : input_problems)
          std::fprintf(stderr, "kxtool run: frame %ld: %s\n", f, problem.c_str());
        if (!input_problems.empty()) status = 1;
        input_problems.clear();
      }
      if (f % every == 0) {
        if (write_frame(out, f, platform->ui) != 0) {
          status = 1;
          break;
        }
        ++written;
      }
      if (closing) {
        if (!watchdog.fired()) std::fprintf(stderr, "kxtool run: the game closed at frame %ld\n", f);
        // The player would start the game again after its shutdown; a run
        // ends here, and says so.
        if (restart_flag.load() && !quit_by_error.load())
          std::fprintf(stderr, "kxtool run: the game asked to start again (quit restart=1); kxtool run does not "
                               "restart it\n");
        break;
      }
    }
    std::printf("kxtool run: %ld frames written to %s\n", written, out.c_str());
    shutdown_engine();
    // Read once the script thread's tick has ended (shutdown waits for it).
    if (script_watch.stopped) {
      std::fprintf(stderr,
                   "kxtool run: frame %ld: the scripts ran longer than the tick limit of %g s: task %s never waits, "
                   "at %s:%d\n",
                   frame.load(), tick_limit, sjis_to_utf8(script_watch.task_path).c_str(),
                   sjis_to_utf8(script_watch.file_name).c_str(), script_watch.line);
      status = 1;
    } else if (watchdog.fired()) {
      std::fprintf(stderr, "kxtool run: frame %ld: the scripts ran longer than the tick limit of %g s\n",
                   frame.load(), tick_limit);
      status = 1;
    }
    if (quit_by_error.load()) {
      std::fprintf(stderr, "kxtool run: the game ended on an error\n");
      status = 1;
    }
    if (!calls_out.empty()) {
      std::string text;
      for (const std::string& c : platform->ui.calls()) text += c + "\n";
      if (!kxtool_write_file(calls_out, std::vector<uint8_t>(text.begin(), text.end()))) status = 1;
    }
    // What the headless device mixed over the run, as a stereo WAV.
    if (!audio_out.empty() &&
        !kxtool_write_file(audio_out, encode_wav(platform->audio.output(0), 2, platform->audio.output_rate())))
      status = 1;
  }
  platform.reset();
  error_report_listener = nullptr;
  message_box_listener = nullptr;
  sound_error_listener = nullptr;
  info_log_listener = nullptr;
  script_box_listener = nullptr;
  asset_warning_listener = nullptr;
  return status;
}

/*
 * Runs the engine on a HeadlessPlatform and reads back the picture it draws. start_headless_game
 * builds and configures the platform, runs the caller's prepare hook, then starts the engine.
 * composited_main_frame copies the main window's composited picture, then lays the UI's two box
 * slots and its scaled client overlay on top. tick_watchdog runs a thread that sets quit_flag when
 * one script pass runs longer than its limit.
 */
#include "app/headless_run.h"

#include <chrono>
#include <cstring>

#include "core/engine_state.h"
#include "script/scheduler.h"

#include "app/startup.h"
#include "graphics/layer_record.h"

int start_headless_game(std::unique_ptr<HeadlessPlatform>& platform, const std::string& game_folder,
                        uint32_t start_time_ms, const std::string& library_folder, gpu_choice gpu,
                        const std::function<void(HeadlessPlatform&)>& prepare) {
  // Replaces any platform the pointer held before.
  platform = std::make_unique<HeadlessPlatform>(game_folder);
  platform->gpu.set_choice(gpu);
  platform->clock.set(start_time_ms);
  // A whole game on virtual time: the sound thread keeps step with it.
  platform->clock.set_followed(true);
  if (!library_folder.empty()) platform->libraries.set_search_folder(library_folder);
  // prepare runs before init_module_paths and app_initialise, so whatever it sets on the platform
  // is in place when the engine starts.
  if (prepare) prepare(*platform);
  init_module_paths();
  return app_initialise();
}

bool composited_main_frame(int& width, int& height, std::vector<uint8_t>& bgra) {
  const cg_record* r = layer_record(layer_links.windows[0].attached_layer);
  // Returns false when there is no attached picture or it is empty; width and height are left
  // untouched in that case.
  if (!r || !r->pixels || r->width <= 0 || r->height <= 0) return false;
  width = r->width;
  height = r->height;
  const size_t bytes = static_cast<size_t>(width) * 4 * static_cast<size_t>(height);
  bgra.assign(r->pixels, r->pixels + bytes);
  // The player's own boxes (edit box, input and notice boxes) lie over the
  // frame in the window, as a user sees them.
  if (auto* ui = platform_installed() ? dynamic_cast<HeadlessUi*>(platform().ui) : nullptr) {
    // Slot pixels replace frame pixels outright, with no blending; any part outside the frame is
    // clipped pixel by pixel.
    for (int slot = 0; slot < 2; ++slot) {
      int ox = 0, oy = 0;
      headless_frame o = ui->overlay(0, slot, &ox, &oy);
      for (int y = 0; y < o.height; ++y) {
        if (oy + y < 0 || oy + y >= height) continue;
        for (int x = 0; x < o.width; ++x) {
          if (ox + x < 0 || ox + x >= width) continue;
          std::memcpy(bgra.data() + (static_cast<size_t>(oy + y) * width + ox + x) * 4,
                      o.bgra.data() + (static_cast<size_t>(y) * o.width + x) * 4, 4);
        }
      }
    }
  }
  draw_headless_overlay(width, height, bgra);
  return true;
}

void draw_headless_overlay(int width, int height, std::vector<uint8_t>& bgra) {
  auto* ui = platform_installed() ? dynamic_cast<HeadlessUi*>(platform().ui) : nullptr;
  headless_overlay o;
  if (!ui || !ui->overlay(0, o) || width <= 0 || height <= 0) return;
  // The overlay lies in client coordinates; the frame is the logical picture.
  int client_w = width, client_h = height;
  // When the client size is unknown, the frame size is used, which maps the overlay one to one.
  if (!ui->client_size(0, &client_w, &client_h) || client_w <= 0 || client_h <= 0) client_w = width, client_h = height;
  for (int y = 0; y < height; ++y) {
    // Nearest mapping: in a frame 640 high with a client 1280 high, frame row 100 reads client row
    // 200; with the overlay at y 150, that is overlay row 50.
    const int64_t cy = int64_t{y} * client_h / height - o.y;
    if (cy < 0 || cy >= o.picture.height) continue;
    for (int x = 0; x < width; ++x) {
      const int64_t cx = int64_t{x} * client_w / width - o.x;
      if (cx < 0 || cx >= o.picture.width) continue;
      std::memcpy(bgra.data() + (static_cast<size_t>(y) * width + x) * 4,
                  o.picture.bgra.data() + (static_cast<size_t>(cy) * o.picture.width + cx) * 4, 4);
    }
  }
}

tick_watchdog::tick_watchdog(double limit_seconds, double grace_seconds, std::function<void(double)> stuck)
    : limit_(limit_seconds), grace_(grace_seconds), stuck_(std::move(stuck)) {
  // When limit is zero or below, no thread starts and the watchdog does nothing.
  if (limit_ > 0) thread_ = std::thread([this] { watch(); });
}

tick_watchdog::~tick_watchdog() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    // ending_ is set under mutex_, so watch's wait predicate sees it and cannot miss the notify.
    ending_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void tick_watchdog::watch() {
  using clock = std::chrono::steady_clock;
  uint64_t seen = 0;  // the pass being timed (odd), 0 for none
  clock::time_point since{};
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return ending_; })) {
    const uint64_t pass = script_watch.pass_sequence.load();
    // An odd sequence means a pass is running; an even one means none is running, and timing is
    // reset.
    if (!(pass & 1)) {
      seen = 0;
      continue;
    }
    const clock::time_point now = clock::now();
    if (pass != seen) {
      seen = pass;
      since = now;
      continue;
    }
    const double ran = std::chrono::duration<double>(now - since).count();
    if (ran < limit_) continue;
    // Asked again while the pass lasts: a report with quit 0 clears quit_flag.
    script_watch.stop_pass.store(pass);
    quit_flag.store(1);
    fired_.store(true);
    if (ran >= limit_ + grace_ && stuck_) {
      stuck_(ran);
      stuck_ = nullptr;
    }
  }
}

/*
 * Simulates a desktop platform with no real screen or input devices, so the program can run under
 * scripted control. HeadlessClock keeps virtual time: advance moves it forward in steps, releasing
 * threads that registered as followers and sleep through follow_sleep_ms, and waits for every
 * released follower to sleep again before time moves on. HeadlessUi keeps windows, frames,
 * overlays, dialogs, displays and a log of calls under one mutex, and hands out queued events
 * through poll_event and poll_menu_event; queued replies and input sources answer message boxes,
 * input boxes and menus. HeadlessPlatform wires the clock and UI together with file, font, audio,
 * movie and process services and installs them as the current platform for its lifetime.
 */
#include "platform/headless/headless_platform.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/ffmpeg/ffmpeg_audio_decoder.h"

#include "platform/posix/host_files.h"

// Virtual milliseconds: base_ (set by set()) plus elapsed_ cut to 32 bits, so it wraps like a real
// tick counter; base_ 1000 and elapsed_ 250 give 1250.
uint32_t HeadlessClock::tick_ms() {
  std::lock_guard<std::mutex> g(mutex_);
  return base_ + static_cast<uint32_t>(elapsed_);
}

// Does not block in real time; it runs advance, which returns only after every follower due within
// the span has run and slept again.
void HeadlessClock::sleep_ms(uint32_t ms) { advance(ms); }

// Only gates begin_following; threads already registered stay followers when this is turned off.
void HeadlessClock::set_followed(bool on) {
  std::lock_guard<std::mutex> g(mutex_);
  followed_ = on;
}

void HeadlessClock::begin_following() {
  std::lock_guard<std::mutex> g(mutex_);
  // A thread registers once, so a repeated call does not count it twice in running_. A new
  // follower counts as running, so advance waits until it reaches its first follow_sleep_ms.
  if (!followed_ || followers_.count(std::this_thread::get_id())) return;
  followers_[std::this_thread::get_id()] = follower{};
  ++running_;
}

void HeadlessClock::end_following() {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = followers_.find(std::this_thread::get_id());
  if (it == followers_.end()) return;
  // A waiting follower was already taken out of running_ when it went to sleep, so only a running
  // one is subtracted here.
  if (!it->second.waiting) --running_;
  followers_.erase(it);
  // Lets an advance blocked on running_ == 0 see that this thread no longer holds time back.
  changed_.notify_all();
}

void HeadlessClock::follow_sleep_ms(uint32_t ms) {
  std::unique_lock<std::mutex> l(mutex_);
  auto it = followers_.find(std::this_thread::get_id());
  if (it == followers_.end()) {
    // Not following: real time, so the clock never moves from here.
    l.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  follower& f = it->second;
  // A zero sleep still waits one millisecond, so a follower looping on sleep_ms(0) cannot pin time
  // to one instant; a follower flagged by wake_followers while it ran is due at once. With
  // elapsed_ 500 and ms 20 the wake is 520, or 500 when woken.
  f.wake = f.woken ? elapsed_ : elapsed_ + (ms ? ms : 1);
  f.woken = false;
  f.waiting = true;
  // Leaving running_ is what lets a blocked advance move the clock.
  --running_;
  changed_.notify_all();
  // The predicate guards against spurious wakeups; the reference f stays usable because only its
  // own thread erases the entry, in end_following.
  changed_.wait(l, [&] { return !f.waiting; });
}

// Checks under the lock, then releases it before advance, which takes the same mutex itself.
void HeadlessClock::wait_step_ms(uint32_t ms) {
  bool followed;
  {
    // With no thread following, nothing a waiter waits for moves with the
    // clock: it waits in real time and leaves the clock alone.
    std::lock_guard<std::mutex> g(mutex_);
    followed = followed_ && !followers_.empty();
  }
  if (followed) {
    advance(ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

// Waiting followers get their wake pulled back to now; running ones are flagged so their next
// follow_sleep_ms is due at the current instant.
void HeadlessClock::wake_followers() {
  std::lock_guard<std::mutex> g(mutex_);
  // Due at this very instant: the next move of the clock (a wait step of 0
  // too) runs them before time goes on.
  for (auto& [id, f] : followers_) {
    if (f.waiting)
      f.wake = std::min(f.wake, elapsed_);
    else
      f.woken = true;
  }
}

// Returns what set_local_time stored; it does not move with elapsed_.
local_time HeadlessClock::local_now() {
  std::lock_guard<std::mutex> g(mutex_);
  return local_;
}

// Each pass waits until no follower runs, jumps elapsed_ to the earliest wake among waiting
// followers (capped at the target) and releases every follower now due. Example: elapsed_ 0,
// advance(100), followers waking at 30 and 70: time goes to 30 and runs the first until it sleeps
// again (say until 60), then to 60, then 70, then 100, and returns.
void HeadlessClock::advance(uint32_t ms) {
  std::unique_lock<std::mutex> l(mutex_);
  const uint64_t target = elapsed_ + ms;
  for (;;) {
    // Followers that are awake finish their work at this instant first.
    changed_.wait(l, [&] { return running_ == 0; });
    uint64_t next = target;
    for (const auto& [id, f] : followers_)
      if (f.waiting && f.wake < next) next = f.wake;
    // A wake already in the past, as wake_followers leaves it, never moves the clock backwards.
    if (next > elapsed_) elapsed_ = next;
    bool woke = false;
    for (auto& [id, f] : followers_)
      if (f.waiting && f.wake <= elapsed_) {
        f.waiting = false;
        ++running_;
        woke = true;
      }
    // When nobody was released the clock already stands at the target, since next then equals
    // target.
    if (!woke) {
      if (elapsed_ >= target) return;
      continue;
    }
    // Starts the released followers; the next pass waits for all of them to sleep again before
    // time goes on.
    changed_.notify_all();
  }
}

void HeadlessClock::set(uint32_t now_ms) {
  std::lock_guard<std::mutex> g(mutex_);
  // Picks base_ so tick_ms returns now_ms at this moment; unsigned wrap in the subtraction is
  // undone by tick_ms's addition. now_ms 5000 with elapsed_ 1200 gives base_ 3800.
  base_ = now_ms - static_cast<uint32_t>(elapsed_);
}

void HeadlessClock::set_local_time(const local_time& t) {
  std::lock_guard<std::mutex> g(mutex_);
  local_ = t;
}

// Overwrites any window with the same id; no activation or focus change is posted, even for a
// visible window.
bool HeadlessUi::create_window(int window, const window_desc& desc) {
  std::lock_guard<std::mutex> g(mutex_);
  windows_[window] = desc;
  visible_[window] = desc.visible;
  calls_.push_back("create_window " + std::to_string(window));
  return true;
}

// Focus is cleared without an activation message, then the window's description, visibility,
// placement, shape and menu bar image are dropped.
void HeadlessUi::destroy_window(int window) {
  std::lock_guard<std::mutex> g(mutex_);
  if (focused_window_ == window) focused_window_ = -1;  // no message to a window that is gone
  windows_.erase(window);
  visible_.erase(window);
  placements_.erase(window);
  shapes_.erase(window);
  menu_bars_.erase(window);
  calls_.push_back("destroy_window " + std::to_string(window));
}

bool HeadlessUi::window_exists(int window) const {
  std::lock_guard<std::mutex> g(mutex_);
  return windows_.count(window) != 0;
}

// Visibility is stored even for an id that was never created; activation messages only go to
// existing windows, as move_focus_locked checks.
void HeadlessUi::show_window(int window, bool visible) {
  std::lock_guard<std::mutex> g(mutex_);
  visible_[window] = visible;
  calls_.push_back(std::string(visible ? "show_window " : "hide_window ") + std::to_string(window));
  // As on a desktop: a window shown takes the focus, a hidden one gives it up.
  if (visible)
    move_focus_locked(window);
  else if (focused_window_ == window)
    move_focus_locked(-1);
}

void HeadlessUi::set_window_title(int window, const std::string& title) {
  std::lock_guard<std::mutex> g(mutex_);
  // Only the stored title changes; no event is posted.
  windows_[window].title = title;
  calls_.push_back("set_window_title " + std::to_string(window));
}

void HeadlessUi::raise_window(int window) {
  std::lock_guard<std::mutex> g(mutex_);
  calls_.push_back("raise_window " + std::to_string(window));
  auto p = placements_.find(window);
  // Only a window that already has a placement record is un-minimised.
  if (p != placements_.end()) p->second.minimised = false;
}

// Copies a BGRA block into the window's stored frame at (dst_x, dst_y), skipping pixels outside
// it.
void HeadlessUi::present(int window, const uint8_t* bgra, int width, int height, int stride, int dst_x, int dst_y) {
  std::lock_guard<std::mutex> g(mutex_);
  const window_desc& desc = windows_[window];
  headless_frame& f = frames_[window];
  // The stored frame follows the window's described size; when they differ it is reallocated and
  // zeroed, so the earlier picture is lost after a resize.
  if (f.width != desc.width || f.height != desc.height) {
    f.width = desc.width;
    f.height = desc.height;
    f.bgra.assign(static_cast<size_t>(f.width) * f.height * 4, 0);
  }
  for (int y = 0; y < height; ++y) {
    int ty = dst_y + y;
    if (ty < 0 || ty >= f.height) continue;
    for (int x = 0; x < width; ++x) {
      int tx = dst_x + x;
      if (tx < 0 || tx >= f.width) continue;
      // Source rows are stride bytes apart, the stored frame's rows are packed at width * 4.
      const uint8_t* s = bgra + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
      uint8_t* d = f.bgra.data() + (static_cast<size_t>(ty) * f.width + tx) * 4;
      d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = s[3];
    }
  }
}

// Caller holds mutex_. Sends an activate message with wparam 0 to the window losing focus and
// wparam 1 to the one gaining it; -1 means no window has focus, and unknown ids get no message.
void HeadlessUi::move_focus_locked(int window) {
  if (focused_window_ == window) return;
  auto activation = [&](int target, uint64_t active) {
    if (target < 0 || !windows_.count(target)) return;
    ui_event e;
    e.message = msg_activate;
    e.window = target;
    e.wparam = active;
    events_.push_back(e);
  };
  activation(focused_window_, 0);
  focused_window_ = window;
  activation(window, 1);
}

void HeadlessUi::release_due_events_locked() {
  // Without an attached clock timed events are never released.
  if (!clock_ || timed_events_.empty()) return;
  const uint32_t now = clock_->tick_ms();
  // Wrap-safe test: the signed difference counts a time up to about 24.8 days behind as due, so
  // at_ms 0xFFFFFFFE is due at now 5 (difference 7).
  auto due = [&](const timed_event& t) { return static_cast<int32_t>(now - t.at_ms) >= 0; };
  std::vector<timed_event> later;
  // Events not yet due keep their relative order; due focus entries become focus changes, the rest
  // join the event queue.
  for (timed_event& t : timed_events_) {
    if (!due(t)) {
      later.push_back(std::move(t));
    } else if (t.focus) {
      move_focus_locked(t.event.window);
    } else {
      events_.push_back(std::move(t.event));
    }
  }
  timed_events_ = std::move(later);
}

void HeadlessUi::focus_window(int window) {
  std::lock_guard<std::mutex> g(mutex_);
  move_focus_locked(window);
}

// Held until poll_event finds the attached clock at or past at_ms.
void HeadlessUi::post_event_at(uint32_t at_ms, const ui_event& event) {
  std::lock_guard<std::mutex> g(mutex_);
  timed_events_.push_back({at_ms, false, event});
}

// Only window is filled in; the timed entry's event is used for nothing else.
void HeadlessUi::focus_window_at(uint32_t at_ms, int window) {
  std::lock_guard<std::mutex> g(mutex_);
  timed_event t;
  t.at_ms = at_ms;
  t.focus = true;
  t.event.window = window;
  timed_events_.push_back(t);
}

void HeadlessUi::attach_clock(Clock* clock) {
  std::lock_guard<std::mutex> g(mutex_);
  clock_ = clock;
}

// Due timed events are appended first, so they come after events already queued.
bool HeadlessUi::poll_event(ui_event& out) {
  std::lock_guard<std::mutex> g(mutex_);
  release_due_events_locked();
  if (events_.empty()) return false;
  out = std::move(events_.front());
  events_.pop_front();
  // A size message tells the size the window has when it is read, as a real
  // window system's query would: one queued before a later change is not stale.
  if (out.message == msg_size) {
    auto it = windows_.find(out.window);
    if (it != windows_.end()) {
      out.x = it->second.width, out.y = it->second.height;
      // Width goes in the low 16 bits and height in the next 16; 800x600 packs to 0x02580320.
      out.lparam = (out.x & 0xFFFF) | (static_cast<int64_t>(out.y & 0xFFFF) << 16);
    }
  }
  return true;
}

void HeadlessUi::post_event(const ui_event& event) {
  std::lock_guard<std::mutex> g(mutex_);
  events_.push_back(event);
}

namespace {

// The answer id of button `button` (1..3, as the box shows them) of a box of
// `flags`, or 0 when the box has no such button.
int box_button_answer(uint32_t flags, int button) {
  // The low four bits pick the button set; any other value is treated as a lone OK button. A
  // yes/no box asked for button 3 answers 0.
  switch (flags & 0xF) {
    case mb_ok_cancel: return button == 1 ? id_ok : button == 2 ? id_cancel : 0;
    case mb_yes_no: return button == 1 ? id_yes : button == 2 ? id_no : 0;
    case mb_yes_no_cancel: return button == 1 ? id_yes : button == 2 ? id_no : button == 3 ? id_cancel : 0;
    default: return button == 1 ? id_ok : 0;
  }
}

}  // namespace

// A reply from queue_reply wins; next a queued button answer; failing both, with nothing queued,
// the box input source is asked. A text action at the front of box_actions_ blocks both the button
// and the source.
int HeadlessUi::message_box(const std::string& caption, const std::string& text, uint32_t flags) {
  // A scripted answer queued earlier, else the source's next line when it is
  // one (the box holds the game until the user acts).
  int button = 0;
  std::function<bool(bool)> source;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (replies_.empty()) {
      if (!box_actions_.empty() && !box_actions_.front().text) {
        button = box_actions_.front().button;
        box_actions_.pop_front();
      } else if (box_actions_.empty()) {
        source = box_source_;
      }
    }
  }
  // Called outside the lock because the source queues its answer through calls that take mutex_;
  // false tells it a message box, not an input box, is waiting.
  if (source && source(false)) {
    std::lock_guard<std::mutex> g(mutex_);
    // Only a button answer the source queued is taken; a text action stays queued.
    if (!box_actions_.empty() && !box_actions_.front().text) {
      button = box_actions_.front().button;
      box_actions_.pop_front();
    }
  }
  std::lock_guard<std::mutex> g(mutex_);
  int answer = box_button_answer(flags, 1);  // unscripted boxes take their first button
  if (!replies_.empty()) {
    answer = replies_.front();
    replies_.pop_front();
  } else if (button) {
    // A button number the box lacks leaves the first button as the answer and is noted for
    // take_input_notes.
    if (const int chosen = box_button_answer(flags, button))
      answer = chosen;
    else
      input_notes_.push_back("answer " + std::to_string(button) + ": the message box has no button " +
                             std::to_string(button) + "; it took its first");
  }
  // Every box is recorded with the answer it gave, whichever path chose it.
  boxes_.push_back({caption, text, flags, answer, message_box_icon(flags)});
  calls_.push_back("message_box");
  return answer;
}

// Only replies from queue_reply answer it; box actions and the input source are not consulted, and
// with none queued it answers 0.
int HeadlessUi::error_dialog(const std::string& title, const std::string& text, ui_edit_button edit) {
  std::lock_guard<std::mutex> g(mutex_);
  int answer = 0;
  if (!replies_.empty()) {
    answer = replies_.front();
    replies_.pop_front();
  }
  // Any queued reply is still used up even when it is overridden by 0.
  if (edit != edit_button_enabled) answer = 0;  // only Close can be pressed
  // The edit-button state is stored in the record's flags field.
  boxes_.push_back({title, text, static_cast<uint32_t>(edit), answer});
  calls_.push_back("error_dialog");
  return answer;
}

bool HeadlessUi::client_size(int window, int* width, int* height) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = windows_.find(window);
  // The outputs are left untouched for an unknown window.
  if (it == windows_.end()) return false;
  *width = it->second.width;
  *height = it->second.height;
  return true;
}

void HeadlessUi::set_client_size(int window, int width, int height) {
  // A programmatic resize is treated as a user resize with state 0, so it also posts a size
  // message.
  user_resize(window, width, height, 0);
}

void HeadlessUi::user_resize(int window, int width, int height, int state) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = windows_.find(window);
  // Unknown windows are ignored; the stored frame takes the new size at the next present.
  if (it == windows_.end()) return;
  it->second.width = width;
  it->second.height = height;
  calls_.push_back("resize " + std::to_string(window) + " " + std::to_string(width) + "x" + std::to_string(height));
  ui_event e;
  e.message = msg_size;
  e.window = window;
  // The caller's state travels in wparam, as a size message carries it.
  e.wparam = static_cast<uint64_t>(state);
  e.x = width;
  e.y = height;
  e.lparam = (width & 0xFFFF) | (static_cast<int64_t>(height & 0xFFFF) << 16);
  events_.push_back(e);
}

// Each call queues its own paint message; repeats are not merged.
void HeadlessUi::invalidate(int window) {
  std::lock_guard<std::mutex> g(mutex_);
  ui_event e;
  e.message = msg_paint;
  e.window = window;
  events_.push_back(e);
}

void HeadlessUi::restore_window(int window) {
  std::lock_guard<std::mutex> g(mutex_);
  calls_.push_back("restore_window " + std::to_string(window));
  auto p = placements_.find(window);
  // Clears both minimised and maximised, again only for windows that already have a placement
  // record.
  if (p != placements_.end()) p->second.minimised = p->second.maximised = false;
}

void HeadlessUi::set_window_alpha(int window, int alpha) {
  std::lock_guard<std::mutex> g(mutex_);
  alpha_[window] = alpha;
  calls_.push_back("set_window_alpha " + std::to_string(window) + " " + std::to_string(alpha));
}

int HeadlessUi::window_alpha(int window) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = alpha_.find(window);
  // 256 is returned for a window never given an alpha.
  return it == alpha_.end() ? 256 : it->second;
}

// Only logged; no position changes.
void HeadlessUi::begin_window_drag(int window, int x, int y) {
  std::lock_guard<std::mutex> g(mutex_);
  calls_.push_back("begin_window_drag " + std::to_string(window) + " " + std::to_string(x) + " " + std::to_string(y));
}

void HeadlessUi::set_cursor_visible(bool visible) {
  std::lock_guard<std::mutex> g(mutex_);
  calls_.push_back(visible ? "show_cursor" : "hide_cursor");
  cursor_.visible = visible;
}

// ---- menus, cursor and tray icon (begin)
void HeadlessUi::warp_cursor(int window, int x, int y) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return;
  cursor_x_ = x + (it->second.x < 0 ? 0 : it->second.x);
  cursor_y_ = y + (it->second.y < 0 ? 0 : it->second.y);
  calls_.push_back("warp_cursor " + std::to_string(x) + " " + std::to_string(y));
}

void HeadlessUi::set_system_cursor(int shape) {
  std::lock_guard<std::mutex> g(mutex_);
  cursor_.shape = shape;
  // Dropping the image marks the cursor as a system shape again.
  cursor_.bgra.clear();
  calls_.push_back("system_cursor " + std::to_string(shape));
}

bool HeadlessUi::set_colour_cursor(const uint8_t* bgra, int width, int height, int hot_x, int hot_y) {
  std::lock_guard<std::mutex> g(mutex_);
  // The hot spot must lie inside the image, else nothing changes.
  if (!bgra || width <= 0 || height <= 0 || hot_x < 0 || hot_y < 0 || hot_x >= width || hot_y >= height)
    return false;
  // Shape -1 marks a colour cursor; the copy assumes rows packed at width * 4 bytes.
  cursor_.shape = -1;
  cursor_.width = width;
  cursor_.height = height;
  cursor_.hot_x = hot_x;
  cursor_.hot_y = hot_y;
  cursor_.bgra.assign(bgra, bgra + static_cast<size_t>(width) * 4 * static_cast<size_t>(height));
  calls_.push_back("colour_cursor");
  return true;
}

int HeadlessUi::show_tray_icon(const ui_tray_icon& icon) {
  std::lock_guard<std::mutex> g(mutex_);
  tray_.shown = true;
  tray_.icon = icon;
  // The icon is stored either way; whether it counts as docked follows set_tray_manager.
  tray_.docked = tray_manager_;
  calls_.push_back("show_tray_icon");
  return tray_manager_ ? tray_docked : tray_no_manager;
}

void HeadlessUi::remove_tray_icon() {
  std::lock_guard<std::mutex> g(mutex_);
  // Resetting the record also clears shown and docked.
  tray_ = tray_record{};
  calls_.push_back("remove_tray_icon");
}

// Order: a pending menu path step, then queued menu events, then the menu input source, which acts
// through the user_* calls while feeding_menu_ routes their events to menu_events_. A source
// returning true with nothing queued is asked again; false with an empty queue ends polling.
bool HeadlessUi::poll_menu_event(ui_event& out) {
  for (;;) {
    std::function<bool()> source;
    {
      std::lock_guard<std::mutex> g(mutex_);
      // One path step at a time and only on an empty queue, so each step reads the panels as
      // described after the previous step's events were handled.
      if (menu_events_.empty() && !menu_path_.empty()) queue_menu_path_step_locked();
      if (!menu_events_.empty()) {
        out = menu_events_.front();
        menu_events_.pop_front();
        return true;
      }
      source = menu_source_;
      if (!source) return false;
      // Cleared again after the source returns, under the lock.
      feeding_menu_ = true;
    }
    // Outside the lock: the source acts through the user_* calls.
    const bool more = source();
    std::lock_guard<std::mutex> g(mutex_);
    feeding_menu_ = false;
    if (!more && menu_events_.empty()) return false;
  }
}

void HeadlessUi::queue_box_answer(int button) {
  std::lock_guard<std::mutex> g(mutex_);
  box_actions_.push_back({false, button, {}});
}

void HeadlessUi::queue_box_text(const std::string& sjis) {
  std::lock_guard<std::mutex> g(mutex_);
  box_actions_.push_back({true, 0, sjis});
}

void HeadlessUi::set_box_input_source(std::function<bool(bool input_box)> source) {
  std::lock_guard<std::mutex> g(mutex_);
  box_source_ = std::move(source);
}

// The first round takes a queued action or asks the source with true (an input box); the second
// takes what the source queued, or reports true when the source acted through user_* calls
// instead.
bool HeadlessUi::next_box_input(int window) {
  for (int round = 0; round < 2; ++round) {
    std::function<bool(bool)> source;
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (!box_actions_.empty()) {
        const box_action a = box_actions_.front();
        box_actions_.pop_front();
        ui_event e;
        e.window = window;
        // A text action arrives as one text input message for the box.
        if (a.text) {
          e.message = msg_text_input;
          e.text = a.sjis;
          events_.push_back(e);
          return true;
        }
        // OK is Enter, Cancel is Escape; the box has no third button.
        if (a.button != 1 && a.button != 2) {
          input_notes_.push_back("answer " + std::to_string(a.button) + ": an input box has buttons 1 (OK) and 2 "
                                 "(Cancel) only; it took OK");
        }
        // 0x1B is sent for Cancel; any other button, including a wrong one, sends 0x0D.
        e.wparam = a.button == 2 ? 0x1B : 0x0D;  // Escape, Enter
        e.message = msg_key_down;
        // The down message carries repeat count 1; the up message adds bit 30 (key was down) and
        // bit 31 (key going up).
        e.lparam = 1;
        events_.push_back(e);
        e.message = msg_key_up;
        e.lparam = static_cast<int64_t>(1 | (1ull << 30) | (1ull << 31));
        events_.push_back(e);
        return true;
      }
      if (round == 1) return true;  // the source acted through the user_* calls
      source = box_source_;
    }
    if (!source || !source(true)) return false;
  }
  return false;
}

// levels[0] is the bar; panel n sits at index n + 1. Describing panel n drops panel n and deeper,
// then adds the new entries unless empty: with [bar, A, B], level 1 with C gives [bar, A, C], and
// level 0 with no entries gives [bar].
void HeadlessUi::describe_menu(int window, int level, const std::vector<ui_menu_entry>& entries) {
  std::lock_guard<std::mutex> g(mutex_);
  // [0] the bar (kept when panels change), then the open panels in order.
  std::vector<std::vector<ui_menu_entry>>& levels = menu_levels_[window];
  if (levels.empty()) levels.resize(1);
  if (level < 0) {
    levels[0] = entries;
    return;
  }
  levels.resize(std::min(levels.size(), static_cast<size_t>(level) + 1));
  if (!entries.empty()) levels.push_back(entries);
}

std::vector<ui_menu_entry> HeadlessUi::menu_entries(int window, int level) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = menu_levels_.find(window);
  // Level -1 is the bar, and any lower level is read as the bar too; the result is a copy.
  const size_t at = static_cast<size_t>(std::max(level + 1, 0));
  if (it == menu_levels_.end() || at >= it->second.size()) return {};
  return it->second[at];
}

namespace {

// Entries with an empty caption are left out; "nothing" stands in when no caption remains.
std::string captions_shown(const std::vector<ui_menu_entry>& entries) {
  std::string out;
  for (const ui_menu_entry& e : entries)
    if (!e.caption.empty()) out += (out.empty() ? "" : ", ") + e.caption;
  return out.empty() ? "nothing" : out;
}

}  // namespace

// The first caption must name an enabled bar item; the rest become menu_path_, which
// poll_menu_event plays out one step at a time. With duplicate captions the last match wins, since
// the loop does not stop.
bool HeadlessUi::choose_menu_path(int window, const std::vector<std::string>& captions, std::string& error) {
  // The comma expression sets the message and returns false.
  if (captions.empty()) return error = "no caption", false;
  const std::vector<ui_menu_entry> bar = menu_entries(window, -1);
  const ui_menu_entry* item = nullptr;
  for (const ui_menu_entry& e : bar)
    if (e.caption == captions[0] && e.enabled) item = &e;
  if (!item) {
    error = bar.empty() ? "the window has no menu bar"
                        : "the menu bar has no item \"" + captions[0] + "\" to choose (it shows " +
                              captions_shown(bar) + ")";
    return false;
  }
  {
    std::lock_guard<std::mutex> g(mutex_);
    // Replaces any unfinished path; menu_path_text_ joins all captions with '/' for notes.
    menu_path_.assign(captions.begin() + 1, captions.end());
    menu_path_text_.clear();
    for (const std::string& c : captions) menu_path_text_ += (menu_path_text_.empty() ? "" : "/") + c;
  }
  // Clicks the middle of the bar item; item points into the local copy bar, which is still alive
  // here.
  click_menu_bar(window, item->x + item->width / 2, item->y + item->height / 2);
  return true;
}

std::vector<std::string> HeadlessUi::take_input_notes() {
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<std::string> out;
  // Swapping leaves the stored notes empty, so each note is returned once.
  out.swap(input_notes_);
  return out;
}

void HeadlessUi::set_menu_input_source(std::function<bool()> source) {
  std::lock_guard<std::mutex> g(mutex_);
  menu_source_ = std::move(source);
}

namespace {

// A mouse message at client (x, y), with the position packed as the window
// procedure reads it.
ui_event mouse_event(uint32_t message, int window, int x, int y) {
  ui_event e;
  e.message = message;
  e.window = window;
  e.x = x;
  e.y = y;
  // Each coordinate keeps only its low 16 bits: (10, -1) packs to 0xFFFF000A, which reads back as
  // signed 16-bit values.
  e.lparam = (x & 0xFFFF) | (static_cast<int64_t>(y & 0xFFFF) << 16);
  return e;
}

}  // namespace

// Called only with a non-empty path, as poll_menu_event checks. It uses the first window, in
// menu_levels_ order, with at least one open panel, and that window's deepest panel.
void HeadlessUi::queue_menu_path_step_locked() {
  // The next caption in the deepest panel open: the mouse goes to it (which
  // opens its submenu), and a leaf is clicked.
  const std::string caption = menu_path_.front();
  menu_path_.pop_front();
  const ui_menu_entry* item = nullptr;
  std::vector<ui_menu_entry> shown;
  int window = 0;
  for (const auto& [w, levels] : menu_levels_) {
    if (levels.size() < 2) continue;
    window = w;
    shown = levels.back();
    break;
  }
  for (const ui_menu_entry& e : shown)
    if (e.caption == caption && e.enabled) item = &e;
  // A step fails when the caption is missing or disabled, when the last caption opens a submenu,
  // or when a caption before the last is a plain item.
  if (!item || (menu_path_.empty() && item->submenu) || (!menu_path_.empty() && !item->submenu)) {
    input_notes_.push_back("menu " + menu_path_text_ + ": the open menu has no " +
                           std::string(!item ? "item" : item->submenu ? "item to choose" : "submenu") + " \"" +
                           caption + "\" (it shows " + captions_shown(shown) + "); the menu closed");
    // The rest of the path is dropped along with the closed menu.
    menu_path_.clear();
    // A press on the bar closes the whole menu, unchosen.
    ui_event e;
    e.window = window;
    e.message = msg_nc_left_button_down;
    e.wparam = hit_menu;
    menu_events_.push_back(e);
    return;
  }
  // The cursor goes to the item's centre, which opens a submenu by hovering; a plain item also
  // gets a left press and release.
  ui_event e = mouse_event(msg_mouse_move, window, item->x + item->width / 2, item->y + item->height / 2);
  menu_events_.push_back(e);
  if (!item->submenu) {
    e.message = msg_left_button_down;
    e.wparam = 1;
    menu_events_.push_back(e);
    e.message = msg_left_button_up;
    e.wparam = 0;
    menu_events_.push_back(e);
  }
}

void HeadlessUi::queue_menu_event(const ui_event& event) {
  std::lock_guard<std::mutex> g(mutex_);
  menu_events_.push_back(event);
}

void HeadlessUi::set_tray_manager(bool present) {
  std::lock_guard<std::mutex> g(mutex_);
  tray_manager_ = present;
}

HeadlessUi::cursor_record HeadlessUi::cursor() const {
  std::lock_guard<std::mutex> g(mutex_);
  return cursor_;
}

HeadlessUi::tray_record HeadlessUi::tray() const {
  std::lock_guard<std::mutex> g(mutex_);
  return tray_;
}
// ---- menus, cursor and tray icon (end)

void HeadlessUi::keyboard_state(uint8_t out[256]) {
  std::lock_guard<std::mutex> g(mutex_);
  for (int i = 0; i < 256; ++i) out[i] = keys_[i];
}

bool HeadlessUi::screen_cursor_position(int* x, int* y) {
  std::lock_guard<std::mutex> g(mutex_);
  *x = cursor_x_;
  *y = cursor_y_;
  // Always succeeds, whatever the windows.
  return true;
}

bool HeadlessUi::cursor_position(int window, int* x, int* y) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return false;
  *x = cursor_x_ - (it->second.x < 0 ? 0 : it->second.x);
  *y = cursor_y_ - (it->second.y < 0 ? 0 : it->second.y);
  return true;
}

int HeadlessUi::joystick_count() {
  std::lock_guard<std::mutex> g(mutex_);
  return joystick_count_;
}

bool HeadlessUi::joystick_state(int id, ui_joystick_state& out) {
  std::lock_guard<std::mutex> g(mutex_);
  // The id must be under 16 and under the set count, and the stick must be connected.
  if (id < 0 || id >= 16 || id >= joystick_count_ || !joystick_connected_[id]) return false;
  out = joysticks_[id];
  return true;
}

void HeadlessUi::set_key(int virtual_key, bool down) {
  std::lock_guard<std::mutex> g(mutex_);
  // Only the key state changes; no message is posted.
  if (virtual_key >= 0 && virtual_key < 256) keys_[virtual_key] = down ? 0x80 : 0;
}

void HeadlessUi::set_cursor(int screen_x, int screen_y) {
  std::lock_guard<std::mutex> g(mutex_);
  cursor_x_ = screen_x;
  cursor_y_ = screen_y;
}

void HeadlessUi::set_joystick_count(int count) {
  std::lock_guard<std::mutex> g(mutex_);
  // Clamped to 0..16, the size of the joystick tables.
  joystick_count_ = count < 0 ? 0 : count > 16 ? 16 : count;
}

void HeadlessUi::set_joystick(int id, const ui_joystick_state& state, bool connected) {
  std::lock_guard<std::mutex> g(mutex_);
  // A state stored for an id at or above the count stays hidden until the count grows.
  if (id < 0 || id >= 16) return;
  joysticks_[id] = state;
  joystick_connected_[id] = connected;
}

void HeadlessUi::queue_reply(int answer) {
  std::lock_guard<std::mutex> g(mutex_);
  replies_.push_back(answer);
}

std::vector<HeadlessUi::box_record> HeadlessUi::boxes() const {
  std::lock_guard<std::mutex> g(mutex_);
  return boxes_;
}

std::vector<std::string> HeadlessUi::calls() const {
  std::lock_guard<std::mutex> g(mutex_);
  return calls_;
}

// Builds a copy: the presented frame, the movie overlay over it, then the slot overlays in the
// order overlays_ iterates, so stored state is never changed.
headless_frame HeadlessUi::frame(int window) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = frames_.find(window);
  headless_frame f = it == frames_.end() ? headless_frame{} : it->second;
  // The movie picture over the frame (over the window when nothing was
  // presented yet), then the player's own boxes over both.
  auto m = movie_overlays_.find(window);
  if (m != movie_overlays_.end()) {
    // With nothing presented yet, the movie is drawn on a zeroed canvas of the window's described
    // size.
    if (f.width <= 0 || f.height <= 0) {
      auto w = windows_.find(window);
      if (w == windows_.end()) return f;
      f.width = w->second.width;
      f.height = w->second.height;
      f.bgra.assign(static_cast<size_t>(f.width) * f.height * 4, 0);
    }
    const headless_frame& p = m->second.picture;
    for (int y = 0; y < p.height; ++y) {
      int ty = m->second.y + y;
      if (ty < 0 || ty >= f.height) continue;
      for (int x = 0; x < p.width; ++x) {
        int tx = m->second.x + x;
        if (tx < 0 || tx >= f.width) continue;
        std::memcpy(f.bgra.data() + (static_cast<size_t>(ty) * f.width + tx) * 4,
                    p.bgra.data() + (static_cast<size_t>(y) * p.width + x) * 4, 4);
      }
    }
  }
  // With no presented frame and no movie, the slot overlays are not drawn.
  if (f.width <= 0 || f.height <= 0) return f;
  for (const auto& [key, o] : overlays_) {
    if (key.first != window) continue;
    for (int y = 0; y < o.pixels.height; ++y) {
      int ty = o.y + y;
      if (ty < 0 || ty >= f.height) continue;
      for (int x = 0; x < o.pixels.width; ++x) {
        int tx = o.x + x;
        if (tx < 0 || tx >= f.width) continue;
        const uint8_t* src = o.pixels.bgra.data() + (static_cast<size_t>(y) * o.pixels.width + x) * 4;
        uint8_t* d = f.bgra.data() + (static_cast<size_t>(ty) * f.width + tx) * 4;
        d[0] = src[0], d[1] = src[1], d[2] = src[2], d[3] = src[3];
      }
    }
  }
  return f;
}

bool HeadlessUi::set_clipboard_text(const std::string& sjis) {
  std::lock_guard<std::mutex> g(mutex_);
  clipboard_ = sjis;
  has_clipboard_ = true;
  calls_.push_back("set_clipboard_text");
  return true;
}

// False until a text was first set; each read is logged.
bool HeadlessUi::clipboard_text(std::string& sjis) {
  std::lock_guard<std::mutex> g(mutex_);
  calls_.push_back("clipboard_text");
  if (!has_clipboard_) return false;
  sjis = clipboard_;
  return true;
}

void HeadlessUi::start_text_input(int window, int x, int y, int width, int height) {
  std::lock_guard<std::mutex> g(mutex_);
  // Only a flag and a log line; typed text is posted whether or not this is on.
  text_input_ = true;
  calls_.push_back("start_text_input " + std::to_string(window) + " " + std::to_string(x) + " " + std::to_string(y) +
                   " " + std::to_string(width) + "x" + std::to_string(height));
}

void HeadlessUi::stop_text_input() {
  std::lock_guard<std::mutex> g(mutex_);
  text_input_ = false;
  calls_.push_back("stop_text_input");
}

// One picture per (window, slot); rows are taken as packed at width * 4, and a replacement takes
// the new position. Nothing is logged.
void HeadlessUi::set_overlay(int window, int slot, const uint8_t* bgra, int width, int height, int x, int y) {
  if (!bgra || width <= 0 || height <= 0) return;
  std::lock_guard<std::mutex> g(mutex_);
  overlay_record& o = overlays_[{window, slot}];
  o.pixels.width = width;
  o.pixels.height = height;
  o.pixels.bgra.assign(bgra, bgra + static_cast<size_t>(width) * height * 4);
  o.x = x;
  o.y = y;
}

void HeadlessUi::clear_overlay(int window, int slot) {
  std::lock_guard<std::mutex> g(mutex_);
  // Logged only when an overlay was actually removed.
  if (overlays_.erase({window, slot})) calls_.push_back("clear_overlay " + std::to_string(window) + " " + std::to_string(slot));
}

void HeadlessUi::set_menu_bar(int window, const uint8_t* bgra, int width, int height) {
  std::lock_guard<std::mutex> g(mutex_);
  // Unknown windows are ignored; a null or empty image removes the bar.
  if (!windows_.count(window)) return;
  if (!bgra || width <= 0 || height <= 0) {
    if (menu_bars_.erase(window)) calls_.push_back("menu_bar " + std::to_string(window) + " none");
    return;
  }
  headless_frame& f = menu_bars_[window];
  // Logged only when the bar's height changes, the value click_menu_bar and window_frame_extents
  // use.
  if (f.height != height) calls_.push_back("menu_bar " + std::to_string(window) + " " + std::to_string(height));
  f.width = width;
  f.height = height;
  f.bgra.assign(bgra, bgra + static_cast<size_t>(width) * height * 4);
}

headless_frame HeadlessUi::menu_bar(int window) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = menu_bars_.find(window);
  return it == menu_bars_.end() ? headless_frame{} : it->second;
}

// y is measured from the top of the bar, so subtracting the bar height gives a negative client y:
// a 20-row bar clicked at y 10 posts y -10.
void HeadlessUi::click_menu_bar(int window, int x, int y) {
  int rows = 0;
  {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = menu_bars_.find(window);
    if (it != menu_bars_.end()) rows = it->second.height;
  }
  ui_event e;
  e.window = window;
  e.x = x;
  e.y = y - rows;
  e.lparam = (x & 0xFFFF) | (static_cast<int64_t>(e.y & 0xFFFF) << 16);
  e.wparam = hit_menu;
  e.message = msg_nc_left_button_down;
  // These go to the main event queue, never to menu_events_.
  post_event(e);
  e.message = msg_nc_left_button_up;
  post_event(e);
}

// Every request is recorded; with no queued reply it answers false, and a reply marked false
// leaves chosen untouched.
bool HeadlessUi::browse_for_folder(const std::string& initial, const std::string& title, std::string& chosen) {
  std::lock_guard<std::mutex> g(mutex_);
  folder_requests_.push_back({initial, title});
  calls_.push_back("browse_for_folder");
  if (folder_replies_.empty()) return false;
  auto reply = folder_replies_.front();
  folder_replies_.pop_front();
  if (reply.first) chosen = reply.second;
  return reply.first;
}

// Same as set_clipboard_text, but not logged.
void HeadlessUi::set_clipboard(const std::string& sjis) {
  std::lock_guard<std::mutex> g(mutex_);
  clipboard_ = sjis;
  has_clipboard_ = true;
}

// The text is copied out even when nothing was set; the result says whether it counts.
bool HeadlessUi::clipboard(std::string& sjis) const {
  std::lock_guard<std::mutex> g(mutex_);
  sjis = clipboard_;
  return has_clipboard_;
}

bool HeadlessUi::text_input_on() const {
  std::lock_guard<std::mutex> g(mutex_);
  return text_input_;
}

// Posted straight into the queue, independent of text_input_on.
void HeadlessUi::type_text(int window, const std::string& sjis) {
  ui_event e;
  e.message = msg_text_input;
  e.window = window;
  e.text = sjis;
  post_event(e);
}

void HeadlessUi::compose_text(int window, const std::string& sjis, int caret) {
  ui_event e;
  e.message = msg_text_editing;
  e.window = window;
  e.text = sjis;
  // The caret position travels in x.
  e.x = caret;
  post_event(e);
}

// Unlike user_key, the key table is not changed and a down and up are always sent together.
void HeadlessUi::press_key(int window, int virtual_key) {
  ui_event e;
  e.window = window;
  e.wparam = static_cast<uint64_t>(virtual_key);
  e.message = msg_key_down;
  e.lparam = 1;
  post_event(e);
  e.message = msg_key_up;
  e.lparam = static_cast<int64_t>(1 | (1ull << 30) | (1ull << 31));
  post_event(e);
}

// Neither the cursor position nor the button state changes.
void HeadlessUi::click(int window, int x, int y) {
  ui_event e = mouse_event(msg_left_button_down, window, x, y);
  e.wparam = 1;
  post_event(e);
  e.message = msg_left_button_up;
  e.wparam = 0;
  post_event(e);
}

void HeadlessUi::user_key(int window, int virtual_key, bool down) {
  // Key 0 and values past 255 are ignored.
  if (virtual_key <= 0 || virtual_key >= 256) return;
  ui_event e;
  e.window = window;
  e.wparam = static_cast<uint64_t>(virtual_key);
  {
    std::lock_guard<std::mutex> g(mutex_);
    // As the real window reports them: bit 30 says the key was down before
    // (a held key's repeat), bit 31 that it goes up.
    const bool was_down = (keys_[virtual_key] & 0x80) != 0;
    keys_[virtual_key] = down ? 0x80 : 0;
    int64_t l = 1;
    // A first press gives lparam 1, a press while already down 1 | 1 << 30, a release 1 | 1 << 30
    // | 1 << 31.
    if (!down || was_down) l |= int64_t{1} << 30;
    if (!down) l |= int64_t{1} << 31;
    e.lparam = l;
    // Alt combinations and F10 come as system keys, as from the real window.
    const bool sys = virtual_key == 0x12 || virtual_key == 0x79 || (keys_[0x12] & 0x80);
    e.message = down ? (sys ? msg_sys_key_down : msg_key_down) : (sys ? msg_sys_key_up : msg_key_up);
    (feeding_menu_ ? menu_events_ : events_).push_back(e);
  }
}

// An unknown window is placed at origin 0; a move to the cursor's current screen point posts
// nothing, so repeats never duplicate move messages.
void HeadlessUi::user_move(int window, int x, int y) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = windows_.find(window);
  const int ox = it == windows_.end() || it->second.x < 0 ? 0 : it->second.x;
  const int oy = it == windows_.end() || it->second.y < 0 ? 0 : it->second.y;
  if (cursor_x_ == x + ox && cursor_y_ == y + oy) return;
  cursor_x_ = x + ox;
  cursor_y_ = y + oy;
  ui_event e = mouse_event(msg_mouse_move, window, x, y);
  (feeding_menu_ ? menu_events_ : events_).push_back(e);
}

// Buttons 1, 2 and 4 are accepted and double as indexes into keys_; others are ignored.
void HeadlessUi::user_button(int window, int button, bool down, int x, int y) {
  uint32_t message = 0;
  switch (button) {
    case 1: message = down ? msg_left_button_down : msg_left_button_up; break;
    case 2: message = down ? msg_right_button_down : msg_right_button_up; break;
    case 4: message = down ? msg_middle_button_down : msg_middle_button_up; break;
    default: return;
  }
  // Moves first, so a position change reaches the queue before the button message.
  user_move(window, x, y);
  std::lock_guard<std::mutex> g(mutex_);
  keys_[button] = down ? 0x80 : 0;
  ui_event e = mouse_event(message, window, x, y);
  // The buttons still down, as the message's key-state word has them.
  e.wparam = (keys_[1] ? 0x1 : 0) | (keys_[2] ? 0x2 : 0) | (keys_[4] ? 0x10 : 0);
  (feeding_menu_ ? menu_events_ : events_).push_back(e);
}

void HeadlessUi::user_wheel(int window, int notches) {
  // 273 * 120 = 32760 is the largest multiple of 120 within 16 signed bits; one notch down gives
  // -120.
  const int delta = std::clamp(notches, -273, 273) * 120;  // one notch = 120; the word is signed 16-bit
  if (delta == 0) return;
  std::lock_guard<std::mutex> g(mutex_);
  auto it = windows_.find(window);
  const int ox = it == windows_.end() || it->second.x < 0 ? 0 : it->second.x;
  const int oy = it == windows_.end() || it->second.y < 0 ? 0 : it->second.y;
  ui_event e;
  e.message = msg_mouse_wheel;
  e.window = window;
  // The wheel reports the current cursor position in client coordinates, not a position passed in.
  e.x = cursor_x_ - ox;
  e.y = cursor_y_ - oy;
  // The delta sits in the high word: -120 becomes 0xFF88 there, giving wparam 0xFF880000.
  e.wparam = static_cast<uint64_t>(static_cast<uint16_t>(static_cast<int16_t>(delta))) << 16;
  e.lparam = (e.x & 0xFFFF) | (static_cast<int64_t>(e.y & 0xFFFF) << 16);
  (feeding_menu_ ? menu_events_ : events_).push_back(e);
}

void HeadlessUi::queue_folder_reply(bool chosen, const std::string& folder_sjis) {
  std::lock_guard<std::mutex> g(mutex_);
  folder_replies_.push_back({chosen, folder_sjis});
}

std::vector<HeadlessUi::folder_request> HeadlessUi::folder_requests() const {
  std::lock_guard<std::mutex> g(mutex_);
  return folder_requests_;
}

headless_frame HeadlessUi::overlay(int window, int slot, int* x, int* y) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = overlays_.find({window, slot});
  if (it == overlays_.end()) return headless_frame{};
  // Either position pointer may be null.
  if (x) *x = it->second.x;
  if (y) *y = it->second.y;
  return it->second.pixels;
}

void HeadlessUi::show_overlay(int window, const uint8_t* bgra, int width, int height, int stride, int x, int y) {
  // The stride must cover a full row; rows are repacked at width * 4.
  if (!bgra || width <= 0 || height <= 0 || stride < width * 4) return;
  std::lock_guard<std::mutex> g(mutex_);
  headless_overlay& o = movie_overlays_[window];
  o.x = x;
  o.y = y;
  o.picture.width = width;
  o.picture.height = height;
  o.picture.bgra.resize(static_cast<size_t>(width) * height * 4);
  for (int row = 0; row < height; ++row)
    std::memcpy(o.picture.bgra.data() + static_cast<size_t>(row) * width * 4, bgra + static_cast<size_t>(row) * stride,
                static_cast<size_t>(width) * 4);
  // The per-window update count keeps growing across clear_overlay, since overlay_updates_ is
  // never erased.
  o.updates = ++overlay_updates_[window];
}

void HeadlessUi::clear_overlay(int window) {
  std::lock_guard<std::mutex> g(mutex_);
  // Removes only the movie picture; slot overlays stay.
  if (movie_overlays_.erase(window)) calls_.push_back("clear_overlay " + std::to_string(window));
}

bool HeadlessUi::overlay(int window, headless_overlay& out) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = movie_overlays_.find(window);
  if (it == movie_overlays_.end()) return false;
  out = it->second;
  return true;
}

window_desc HeadlessUi::window(int window) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = windows_.find(window);
  // Unknown windows give a default description.
  return it == windows_.end() ? window_desc{} : it->second;
}

bool HeadlessUi::window_visible(int window) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = visible_.find(window);
  return it != visible_.end() && it->second;
}

namespace {
std::string folder_with_slash(std::string s) {
  // An empty string becomes "/".
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}
}  // namespace

HeadlessPlatform::HeadlessPlatform(const std::string& game_folder_host)
    : files(std::make_unique<PosixHostFiles>(game_folder_host)),
      process(folder_with_slash(game_folder_host) + "zarvik"),
      libraries(folder_with_slash(game_folder_host)),
      fonts(std::make_unique<FreeTypeFontRasterizer>(FreeTypeFontRasterizer::config_source::text,
                                                     FreeTypeFontRasterizer::ipa_fonts_config_text())) {
  // services holds raw pointers to these members, so they stay valid only as long as this object.
  services.clock = &clock;
  ui.attach_clock(&clock);
  services.fonts = fonts.get();
  services.ui = &ui;
  services.files = files.get();
  services.audio = &audio;
  services.process = &process;
  services.libraries = &libraries;
  services.shared_memory = &shared_memory;
  audio_decoder = make_ffmpeg_audio_decoder();
  services.audio_decoder = audio_decoder.get();
  services.gpu = &gpu;
  ffmpeg_movie_options movie_options;
  movie_options.wait_for_decoder = true;
  // The movie player is given the UI, audio and clock members it presents through.
  movies = std::make_unique<FfmpegMoviePlayer>(&ui, &audio, &clock, movie_options);
  services.movies = movies.get();
  services.flash = &flash;
  services.memory = &memory;
  // Forwards the process's raise requests into the UI queue as an ordinary event.
  process.set_raise_listener([this] {
    ui_event e;
    e.message = msg_raise_request;
    ui.post_event(e);
  });
  // Installed only after every service pointer is filled in.
  install_platform(&services);
}

// services is pointed at the new rasterizer; reassigning the unique_ptr destroys the old one.
void HeadlessPlatform::use_font_config_file(const std::string& config_file_host) {
  fonts = std::make_unique<FreeTypeFontRasterizer>(FreeTypeFontRasterizer::config_source::file, config_file_host);
  services.fonts = fonts.get();
}

HeadlessPlatform::~HeadlessPlatform() {
  // Destroyed first because it holds pointers to ui, audio and clock; the listener is cleared so
  // nothing posts into ui afterwards.
  movies.reset();
  process.set_raise_listener({});
  process.release_single_instance();
  // Uninstalls only when this object's services are still the installed platform.
  if (platform_installed() && &platform() == &services) install_platform(nullptr);
}

bool HeadlessUi::desktop_mode(int* width, int* height, int* depth, int* refresh) {
  std::lock_guard<std::mutex> lock(mutex_);
  // With displays set, the primary display's desktop mode wins and overwrites desktop_.
  if (!displays_.empty()) {
    const ui_display_mode& m = displays_[0].desktop;
    desktop_[0] = m.width, desktop_[1] = m.height, desktop_[2] = m.depth, desktop_[3] = m.refresh;
  }
  *width = desktop_[0];
  *height = desktop_[1];
  *depth = desktop_[2];
  *refresh = desktop_[3];
  return true;
}

void HeadlessUi::set_desktop_mode(int width, int height, int depth, int refresh) {
  std::lock_guard<std::mutex> lock(mutex_);
  desktop_[0] = width;
  desktop_[1] = height;
  desktop_[2] = depth;
  desktop_[3] = refresh;
  // Clearing makes ensure_displays_locked rebuild the default display from the new mode.
  displays_.clear();  // the default display follows the desktop mode
}

void HeadlessUi::block_screen_saver(bool blocked) {
  std::lock_guard<std::mutex> g(mutex_);
  // Only logged.
  calls_.push_back(blocked ? "block_screen_saver" : "allow_screen_saver");
}

// ---------------------------------------------------------------- displays and placement

bool parse_headless_display(const std::string& text, headless_display& out) {
  // Accepts WxH, optionally +X+Y, optionally @ and a comma-separated list of extra modes.
  // "1920x1080+1920+0@1280x720" gives bounds (1920, 0, 1920, 1080), usable height 1040, and modes
  // 1920x1080 and 1280x720.
  out = headless_display{};
  int w = 0, h = 0, x = 0, y = 0, used = 0;
  const char* s = text.c_str();
  if (std::sscanf(s, "%dx%d%n", &w, &h, &used) != 2 || w <= 0 || h <= 0) return false;
  s += used;
  if (*s == '+' || *s == '-') {
    // Each %d reads its own sign, so "+100-50" gives x 100, y -50.
    if (std::sscanf(s, "%d%d%n", &x, &y, &used) != 2) return false;
    s += used;
  }
  // Sizes and places a desktop could have; anything else is a typing error.
  auto fits = [](int v, int limit) { return v >= -limit && v <= limit; };
  if (w > 65535 || h > 65535 || !fits(x, 1000000) || !fits(y, 1000000)) return false;
  out.info.bounds = {x, y, w, h};
  // The usable area leaves 40 rows off the bottom when the display is taller than that.
  out.info.usable = {x, y, w, h > 40 ? h - 40 : h};
  // Every parsed mode gets depth 32 and refresh 60.
  out.desktop = {w, h, 32, 60};
  out.modes.push_back(out.desktop);
  if (*s == '@') {
    ++s;
    while (*s) {
      int mw = 0, mh = 0;
      if (std::sscanf(s, "%dx%d%n", &mw, &mh, &used) != 2 || mw <= 0 || mh <= 0 || mw > 65535 || mh > 65535)
        return false;
      out.modes.push_back({mw, mh, 32, 60});
      s += used;
      // A trailing comma is accepted; any other character after a mode fails the parse.
      if (*s == ',') ++s;
      else if (*s) return false;
    }
  } else if (*s) {
    return false;
  }
  return true;
}

// Built lazily from desktop_: one display holding the desktop mode plus four fixed modes.
void HeadlessUi::ensure_displays_locked() {
  if (!displays_.empty()) return;
  headless_display d;
  d.info.bounds = {0, 0, desktop_[0], desktop_[1]};
  d.info.usable = {0, 0, desktop_[0], desktop_[1] > 40 ? desktop_[1] - 40 : desktop_[1]};
  d.info.name = "Headless Display";
  d.desktop = {desktop_[0], desktop_[1], desktop_[2], desktop_[3]};
  d.modes = {d.desktop, {1280, 720, 32, 60}, {1024, 768, 32, 60}, {800, 600, 32, 60}, {640, 480, 32, 60}};
  displays_.push_back(d);
}

// Uses the window's centre, from its placement when it has one, else from its description with
// negative origins taken as 0. An unknown window gives -1; a centre on no display gives 0. A
// window at (2000, 100) sized 800x600 has its centre at (2400, 400).
int HeadlessUi::display_of_window_locked(int window) const {
  auto it = windows_.find(window);
  if (it == windows_.end()) return -1;
  auto p = placements_.find(window);
  int x = p != placements_.end() ? p->second.x : std::max(0, it->second.x);
  int y = p != placements_.end() ? p->second.y : std::max(0, it->second.y);
  int cx = x + it->second.width / 2, cy = y + it->second.height / 2;
  for (size_t i = 0; i < displays_.size(); ++i) {
    const ui_rect& b = displays_[i].info.bounds;
    if (cx >= b.x && cy >= b.y && cx < b.x + b.width && cy < b.y + b.height) return static_cast<int>(i);
  }
  return 0;  // the nearest: the primary one
}

void HeadlessUi::set_displays(std::vector<headless_display> displays) {
  std::lock_guard<std::mutex> g(mutex_);
  displays_ = std::move(displays);
  // Chosen fullscreen modes are forgotten; an empty list leaves desktop_ as it was and brings back
  // the default display on the next query.
  current_modes_.clear();
  if (!displays_.empty()) {
    const ui_display_mode& m = displays_[0].desktop;
    desktop_[0] = m.width, desktop_[1] = m.height, desktop_[2] = m.depth, desktop_[3] = m.refresh;
  }
}

void HeadlessUi::set_fullscreen_fails(bool fails) {
  std::lock_guard<std::mutex> g(mutex_);
  fullscreen_fails_ = fails;
}

void HeadlessUi::set_frame_extents(int left, int top, int right, int bottom) {
  std::lock_guard<std::mutex> g(mutex_);
  frame_[0] = left, frame_[1] = top, frame_[2] = right, frame_[3] = bottom;
}

int HeadlessUi::display_count() {
  std::lock_guard<std::mutex> g(mutex_);
  ensure_displays_locked();
  return static_cast<int>(displays_.size());
}

bool HeadlessUi::display_info(int display, ui_display& out) {
  std::lock_guard<std::mutex> g(mutex_);
  ensure_displays_locked();
  if (display < 0 || display >= static_cast<int>(displays_.size())) return false;
  out = displays_[display].info;
  return true;
}

int HeadlessUi::display_mode_count(int display) {
  std::lock_guard<std::mutex> g(mutex_);
  ensure_displays_locked();
  if (display < 0 || display >= static_cast<int>(displays_.size())) return 0;
  return static_cast<int>(displays_[display].modes.size());
}

bool HeadlessUi::display_mode(int display, int index, ui_display_mode& out) {
  std::lock_guard<std::mutex> g(mutex_);
  ensure_displays_locked();
  if (display < 0 || display >= static_cast<int>(displays_.size())) return false;
  const auto& modes = displays_[display].modes;
  if (index < 0 || index >= static_cast<int>(modes.size())) return false;
  out = modes[index];
  return true;
}

int HeadlessUi::window_display(int window) {
  std::lock_guard<std::mutex> g(mutex_);
  ensure_displays_locked();
  return display_of_window_locked(window);
}

bool HeadlessUi::enter_fullscreen(int window, int display, const ui_display_mode* mode) {
  std::lock_guard<std::mutex> g(mutex_);
  ensure_displays_locked();
  // Logged before any check, so failed attempts appear too.
  std::string line = "enter_fullscreen " + std::to_string(window) + " display " + std::to_string(display);
  line += mode ? " mode " + std::to_string(mode->width) + "x" + std::to_string(mode->height) + "x" +
                     std::to_string(mode->depth)
               : std::string(" desktop");
  calls_.push_back(line);
  auto it = windows_.find(window);
  if (fullscreen_fails_ || it == windows_.end() || display < 0 || display >= static_cast<int>(displays_.size()))
    return false;
  if (mode) {
    bool offered = false;
    // A mode must match an offered width, height and depth; refresh is not compared.
    for (const ui_display_mode& m : displays_[display].modes)
      offered |= m.width == mode->width && m.height == mode->height && m.depth == mode->depth;
    if (!offered) return false;
    current_modes_[display] = *mode;
  }
  placement_record& p = placements_[window];
  const ui_rect& b = displays_[display].info.bounds;
  // The windowed size is saved only on the first entry, so entering again while fullscreen keeps
  // the original size.
  if (!p.fullscreen) p.windowed_width = it->second.width, p.windowed_height = it->second.height;
  p.fullscreen = true;
  // The placement moves to the display origin; the description's x and y stay as they were.
  p.x = b.x, p.y = b.y;
  int w = mode ? mode->width : b.width, h = mode ? mode->height : b.height;
  it->second.width = w;
  it->second.height = h;
  ui_event e;
  e.message = msg_size;
  e.window = window;
  e.x = w, e.y = h;
  e.lparam = (w & 0xFFFF) | (static_cast<int64_t>(h & 0xFFFF) << 16);
  events_.push_back(e);
  return true;
}

bool HeadlessUi::leave_fullscreen(int window) {
  std::lock_guard<std::mutex> g(mutex_);
  calls_.push_back("leave_fullscreen " + std::to_string(window));
  auto p = placements_.find(window);
  // False for a window that is not fullscreen; the call is still logged.
  if (p == placements_.end() || !p->second.fullscreen) return false;
  p->second.fullscreen = false;
  // Every display's chosen mode is dropped, not only this window's.
  current_modes_.clear();
  auto it = windows_.find(window);
  if (it != windows_.end() && p->second.windowed_width > 0) {
    it->second.width = p->second.windowed_width;
    it->second.height = p->second.windowed_height;
    ui_event e;
    e.message = msg_size;
    e.window = window;
    e.x = it->second.width, e.y = it->second.height;
    // No lparam is packed here; poll_event fills it from the description when the message is read.
    events_.push_back(e);
  }
  return true;
}

bool HeadlessUi::window_position(int window, int* x, int* y) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return false;
  auto p = placements_.find(window);
  *x = p != placements_.end() ? p->second.x : std::max(0, it->second.x);
  *y = p != placements_.end() ? p->second.y : std::max(0, it->second.y);
  return true;
}

void HeadlessUi::move_window(int window, int x, int y) {
  std::lock_guard<std::mutex> g(mutex_);
  calls_.push_back("move_window " + std::to_string(window) + " " + std::to_string(x) + " " + std::to_string(y));
  auto it = windows_.find(window);
  if (it == windows_.end()) return;
  placement_record& p = placements_[window];
  p.x = x, p.y = y;
  // The cursor stays where it is on the screen; clients are placed by x, y.
  it->second.x = x, it->second.y = y;
  ui_event e;
  e.message = msg_move;
  e.window = window;
  e.x = x, e.y = y;
  events_.push_back(e);
}

bool HeadlessUi::window_frame_extents(int window, int* left, int* top, int* right, int* bottom) {
  std::lock_guard<std::mutex> g(mutex_);
  *left = frame_[0], *top = frame_[1], *right = frame_[2], *bottom = frame_[3];
  auto bar = menu_bars_.find(window);
  if (bar != menu_bars_.end()) *top += bar->second.height;  // the bar sits above the client
  return windows_.count(window) != 0;
}

void HeadlessUi::set_window_size_limits(int window, int min_width, int min_height, int max_width, int max_height) {
  std::lock_guard<std::mutex> g(mutex_);
  calls_.push_back("size_limits " + std::to_string(window) + " " + std::to_string(min_width) + "x" +
                   std::to_string(min_height) + " " + std::to_string(max_width) + "x" + std::to_string(max_height));
  placement_record& p = placements_[window];
  // Only recorded; user_resize and set_client_size do not apply them.
  p.min_width = min_width, p.min_height = min_height, p.max_width = max_width, p.max_height = max_height;
}

void HeadlessUi::set_window_resizable(int window, bool resizable) {
  std::lock_guard<std::mutex> g(mutex_);
  calls_.push_back("resizable " + std::to_string(window) + " " + (resizable ? "1" : "0"));
  placements_[window].resizable = resizable;
  auto it = windows_.find(window);
  if (it != windows_.end()) it->second.resizable = resizable;
}

void HeadlessUi::set_window_opacity(int window, int alpha) {
  std::lock_guard<std::mutex> g(mutex_);
  calls_.push_back("opacity " + std::to_string(window) + " " + std::to_string(alpha));
  // Kept apart from alpha_, so window_alpha does not see it.
  placements_[window].opacity = alpha;
}

void HeadlessUi::flash_window(int window, int count, int interval_ms) {
  std::lock_guard<std::mutex> g(mutex_);
  calls_.push_back("flash " + std::to_string(window) + " " + std::to_string(count) + " " +
                   std::to_string(interval_ms));
}

void HeadlessUi::set_window_stacking(int window, ui_stacking where) {
  // names is indexed by the enum's value, so its order has to follow ui_stacking's.
  static const char* const names[] = {"top", "topmost", "bottom", "behind_main"};
  std::lock_guard<std::mutex> g(mutex_);
  calls_.push_back("stacking " + std::to_string(window) + " " + names[static_cast<int>(where)]);
  placements_[window].stacking = where;
}

bool HeadlessUi::set_window_shape(int window, const std::vector<ui_rect>& rects) {
  std::lock_guard<std::mutex> g(mutex_);
  // Logged even when the window is unknown and the shape is refused.
  calls_.push_back("shape " + std::to_string(window) + " " + std::to_string(rects.size()));
  if (!windows_.count(window)) return false;
  shapes_[window] = rects;
  return true;
}

void HeadlessUi::minimise_window(int window) {
  std::lock_guard<std::mutex> g(mutex_);
  calls_.push_back("minimise_window " + std::to_string(window));
  // A placement record is created even for an id never created as a window.
  placements_[window].minimised = true;
}

void HeadlessUi::maximise_window(int window) {
  std::lock_guard<std::mutex> g(mutex_);
  calls_.push_back("maximise_window " + std::to_string(window));
  placements_[window].maximised = true;
}

bool HeadlessUi::window_minimised(int window) {
  std::lock_guard<std::mutex> g(mutex_);
  auto p = placements_.find(window);
  return p != placements_.end() && p->second.minimised;
}

bool HeadlessUi::window_maximised(int window) {
  std::lock_guard<std::mutex> g(mutex_);
  auto p = placements_.find(window);
  return p != placements_.end() && p->second.maximised;
}

// Moves the screen cursor only; no move message is posted.
void HeadlessUi::warp_cursor(int screen_x, int screen_y) {
  std::lock_guard<std::mutex> g(mutex_);
  calls_.push_back("warp_cursor " + std::to_string(screen_x) + " " + std::to_string(screen_y));
  cursor_x_ = screen_x;
  cursor_y_ = screen_y;
}

bool HeadlessUi::window_fullscreen(int window) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto p = placements_.find(window);
  return p != placements_.end() && p->second.fullscreen;
}

// A mode chosen by enter_fullscreen wins, then the display's desktop mode, then desktop_; the
// default display is not built here.
ui_display_mode HeadlessUi::current_mode(int display) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = current_modes_.find(display);
  if (it != current_modes_.end()) return it->second;
  if (display >= 0 && display < static_cast<int>(displays_.size())) return displays_[display].desktop;
  return {desktop_[0], desktop_[1], desktop_[2], desktop_[3]};
}

std::vector<ui_rect> HeadlessUi::window_shape(int window) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = shapes_.find(window);
  // An empty list means no shape was set.
  return it == shapes_.end() ? std::vector<ui_rect>{} : it->second;
}

HeadlessUi::placement_record HeadlessUi::placement(int window) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = placements_.find(window);
  // An unknown window gives a default record.
  return it == placements_.end() ? placement_record{} : it->second;
}

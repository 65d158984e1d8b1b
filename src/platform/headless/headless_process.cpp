/*
 * Stands in for the platform's process, shared-memory and library services inside a test program,
 * answering from values the test sets and recording what was asked. HeadlessProcess keeps every
 * spawn argv, simulates children that end after a set number of polls (or starts real ones on
 * request), and models the single-instance lock with one registry shared by every HeadlessProcess,
 * so two objects behave like two program starts. HeadlessSharedMemory and HeadlessLibraries
 * forward to the posix implementations but can refuse a name or hide a symbol, and they keep logs
 * for the test to inspect. Each object's state sits behind its own mutex_.
 */
#include "platform/headless/headless_process.h"

#include "platform/posix/process.h"

#include <sys/wait.h>

#include <cerrno>
#include <map>
#include <thread>
#include <utility>

#include "platform/posix/process.h"

namespace {

// One registry per test program: name -> holder.
std::mutex& registry_mutex() {
  // Function-local statics are built on first use, so the registry and its lock exist whenever the
  // first claim runs, whatever the static initialisation order.
  static std::mutex m;
  return m;
}
// Holds raw pointers to holders; an entry is removed by release_single_instance, which the
// destructor calls, so no pointer outlives its object.
std::map<std::string, HeadlessProcess*>& registry() {
  static std::map<std::string, HeadlessProcess*> r;
  return r;
}

// Only A–Z move, by adding 32, and other bytes pass unchanged; "Foo.DLL" becomes "foo.dll".
std::string lower_ascii(std::string s) {
  for (char& c : s) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
  return s;
}

// The result keeps the trailing slash: "/x/prog" gives "/x/", and a bare "prog" gives "./".
std::string folder_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

}  // namespace

// The default folders sit beside the program: "/x/prog" yields "/x/user_data/", "/x/documents/"
// and "/x/temp/" until set_folders replaces them.
HeadlessProcess::HeadlessProcess(std::string program_path_host) : program_path_(std::move(program_path_host)) {
  std::string folder = folder_of(program_path_);
  user_data_ = folder + "user_data/";
  documents_ = folder + "documents/";
  temp_ = folder + "temp/";
}

// Unregistering here keeps a later claim from raising a request at a destroyed object.
HeadlessProcess::~HeadlessProcess() { release_single_instance(); }

std::string HeadlessProcess::program_path_host() const {
  std::lock_guard<std::mutex> g(mutex_);
  return program_path_;
}

std::vector<std::string> HeadlessProcess::arguments() const {
  std::lock_guard<std::mutex> g(mutex_);
  return arguments_;
}

// Returns 0 when this object now holds the name or already held it, and 1 when another object
// holds it. Locks are taken registry first, then mutex_, which is the same order
// release_single_instance uses.
int HeadlessProcess::claim_single_instance(const std::string& instance_name) {
  HeadlessProcess* holder = nullptr;
  {
    std::lock_guard<std::mutex> r(registry_mutex());
    auto it = registry().find(instance_name);
    if (it == registry().end()) {
      registry()[instance_name] = this;
      std::lock_guard<std::mutex> g(mutex_);
      held_name_ = instance_name;
      holding_ = true;
      return 0;
    }
    // A repeated claim by the holder succeeds quietly and sends no raise request.
    if (it->second == this) return 0;
    holder = it->second;
    // Delivered under the registry lock so the holder cannot go away meanwhile.
    holder->receive_raise_request();
  }
  return 1;
}

// pending is drained by take_raise_request, and received only ever grows. The listener is copied
// under the lock and called after it is dropped, so it can call back into this object without
// deadlocking on mutex_.
void HeadlessProcess::receive_raise_request() {
  std::function<void()> listener;
  {
    std::lock_guard<std::mutex> g(mutex_);
    ++raises_pending_;
    ++raises_received_;
    listener = raise_listener_;
  }
  if (listener) listener();
}

// The entry is erased only if it still names this object, and the call does nothing when no name
// is held, so calling it twice is harmless.
void HeadlessProcess::release_single_instance() {
  std::lock_guard<std::mutex> r(registry_mutex());
  std::lock_guard<std::mutex> g(mutex_);
  if (!holding_) return;
  auto it = registry().find(held_name_);
  if (it != registry().end() && it->second == this) registry().erase(it);
  holding_ = false;
  held_name_.clear();
}

// Consumes one request per call: after two raise requests, three calls return true, true, false.
bool HeadlessProcess::take_raise_request() {
  std::lock_guard<std::mutex> g(mutex_);
  if (raises_pending_ == 0) return false;
  --raises_pending_;
  return true;
}

// The argv is recorded even on failure, and an empty argv always fails.
bool HeadlessProcess::spawn(const std::vector<std::string>& argv_host) {
  std::lock_guard<std::mutex> g(mutex_);
  spawns_.push_back(argv_host);
  return spawn_result_ && !argv_host.empty();
}

// Recording comes before the refusal check, so refused starts still show in spawns() and
// child_folders(). The lock is dropped before the real start so the child launch does not hold
// mutex_.
std::unique_ptr<ChildProcess> HeadlessProcess::start_child(const std::vector<std::string>& argv_host,
                                                           const std::string& working_folder_host) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    spawns_.push_back(argv_host);
    child_folders_.push_back(working_folder_host);
    if (!spawn_result_) return nullptr;
  }
  return start_posix_child(argv_host, working_folder_host);
}

std::vector<std::string> HeadlessProcess::child_folders() const {
  std::lock_guard<std::mutex> g(mutex_);
  return child_folders_;
}

// Handles count up from 1, so 0 means failure. Each simulated child copies child_polls_ at start,
// so a later set_child_polls does not change it. In real mode spawn_result_ is not consulted, and
// pid stays -1 for simulated children.
int64_t HeadlessProcess::start_child(const std::vector<std::string>& argv_host) {
  std::lock_guard<std::mutex> g(mutex_);
  spawns_.push_back(argv_host);
  if (argv_host.empty()) return 0;
  child c{next_child_++, -1, child_polls_};
  if (real_children_) {
    pid_t pid = spawn_child_process(argv_host);
    if (pid <= 0) return 0;
    c.pid = pid;
  } else if (!spawn_result_) {
    return 0;
  }
  children_.push_back(c);
  return c.handle;
}

// Returns -1 for an unknown handle, 0 while running and 1 once ended. An ended child is removed,
// so polling it again gives -1. With polls set to 2 the results are 0, 0, 1.
int HeadlessProcess::poll_child(int64_t handle, int* exit_code) {
  std::lock_guard<std::mutex> g(mutex_);
  for (size_t i = 0; i < children_.size(); ++i) {
    child& c = children_[i];
    if (c.handle != handle) continue;
    int r;
    if (c.pid > 0) {
      r = poll_child_process(static_cast<pid_t>(c.pid), exit_code);
      // A failed real poll counts as ended, so the entry is dropped instead of being polled
      // forever.
      if (r < 0) r = 1;
    } else if (c.polls_left > 0) {
      --c.polls_left;
      r = 0;
    } else {
      // The exit code is read now, so set_child_polls after the start still changes what this
      // child reports.
      if (exit_code) *exit_code = child_exit_;
      r = 1;
    }
    if (r == 1) children_.erase(children_.begin() + static_cast<ptrdiff_t>(i));
    return r;
  }
  return -1;
}

// An unknown handle is ignored. A real child is reaped on a detached thread, so the caller never
// blocks on waitpid, and EINTR is retried. released_ counts only these removals, not ends seen by
// poll_child.
void HeadlessProcess::release_child(int64_t handle) {
  std::lock_guard<std::mutex> g(mutex_);
  for (size_t i = 0; i < children_.size(); ++i) {
    if (children_[i].handle != handle) continue;
    if (children_[i].pid > 0) {
      pid_t pid = static_cast<pid_t>(children_[i].pid);
      std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    }
    children_.erase(children_.begin() + static_cast<ptrdiff_t>(i));
    ++released_;
    return;
  }
}

// Nothing runs; the argv is logged, and the reply comes from set_capture_reply or is false when
// none was set to start.
bool HeadlessProcess::run_and_capture(const std::vector<std::string>& argv_host, std::string* output,
                                      int* exit_code) {
  std::lock_guard<std::mutex> g(mutex_);
  spawns_.push_back(argv_host);
  if (!capture_started_) return false;
  if (output) *output = capture_output_;
  if (exit_code) *exit_code = capture_exit_;
  return true;
}


void HeadlessProcess::use_real_children(bool on) {
  std::lock_guard<std::mutex> g(mutex_);
  real_children_ = on;
}

// The poll count applies only to children started afterwards; the exit code is read at each
// child's final poll.
void HeadlessProcess::set_child_polls(int polls, int exit_code) {
  std::lock_guard<std::mutex> g(mutex_);
  child_polls_ = polls;
  child_exit_ = exit_code;
}

void HeadlessProcess::set_capture_reply(bool started, const std::string& output, int exit_code) {
  std::lock_guard<std::mutex> g(mutex_);
  capture_started_ = started;
  capture_output_ = output;
  capture_exit_ = exit_code;
}


// Ended children leave through poll_child and released ones through release_child.
int HeadlessProcess::live_children() const {
  std::lock_guard<std::mutex> g(mutex_);
  return static_cast<int>(children_.size());
}

int HeadlessProcess::released_children() const {
  std::lock_guard<std::mutex> g(mutex_);
  return released_;
}

std::string HeadlessProcess::user_data_folder_host() const {
  std::lock_guard<std::mutex> g(mutex_);
  return user_data_;
}

std::string HeadlessProcess::documents_folder_host() const {
  std::lock_guard<std::mutex> g(mutex_);
  return documents_;
}

std::string HeadlessProcess::temp_folder_host() const {
  std::lock_guard<std::mutex> g(mutex_);
  return temp_;
}

void HeadlessProcess::set_program_path(const std::string& host) {
  std::lock_guard<std::mutex> g(mutex_);
  program_path_ = host;
}

void HeadlessProcess::set_arguments(const std::vector<std::string>& sjis_arguments) {
  std::lock_guard<std::mutex> g(mutex_);
  arguments_ = sjis_arguments;
}

// Stored as given, with no trailing slash added.
void HeadlessProcess::set_folders(const std::string& user_data, const std::string& documents,
                                  const std::string& temp) {
  std::lock_guard<std::mutex> g(mutex_);
  user_data_ = user_data;
  documents_ = documents;
  temp_ = temp;
}

void HeadlessProcess::set_spawn_result(bool ok) {
  std::lock_guard<std::mutex> g(mutex_);
  spawn_result_ = ok;
}

std::vector<std::vector<std::string>> HeadlessProcess::spawns() const {
  std::lock_guard<std::mutex> g(mutex_);
  return spawns_;
}

int HeadlessProcess::raise_requests_received() const {
  std::lock_guard<std::mutex> g(mutex_);
  return raises_received_;
}

bool HeadlessProcess::holds_instance() const {
  std::lock_guard<std::mutex> g(mutex_);
  return holding_;
}

void HeadlessProcess::set_raise_listener(std::function<void()> listener) {
  std::lock_guard<std::mutex> g(mutex_);
  raise_listener_ = std::move(listener);
}

// ---------------------------------------------------------------- HeadlessSharedMemory

std::unique_ptr<SharedMemoryBlock> HeadlessSharedMemory::create(const std::string& name,
                                                                const std::string& scope_folder_host, size_t size) {
  // A refused name never reaches the real create and is not logged, and an empty refused_ refuses
  // nothing. A success logs e.g. "pool 4096".
  std::lock_guard<std::mutex> g(mutex_);
  if (!refused_.empty() && refused_ == name) return nullptr;
  std::unique_ptr<SharedMemoryBlock> block = real_.create(name, scope_folder_host, size);
  if (block) created_.push_back(name + " " + std::to_string(size));
  return block;
}

std::unique_ptr<SharedMemoryBlock> HeadlessSharedMemory::open(const std::string& name,
                                                              const std::string& scope_folder_host) {
  // Forwarded directly, with no lock and no log entry.
  return real_.open(name, scope_folder_host);
}

// Only one name can be refused at a time: a new call replaces it, and an empty name clears it.
void HeadlessSharedMemory::refuse_create(const std::string& name) {
  std::lock_guard<std::mutex> g(mutex_);
  refused_ = name;
}

std::vector<std::string> HeadlessSharedMemory::created() const {
  std::lock_guard<std::mutex> g(mutex_);
  return created_;
}

// ---------------------------------------------------------------- HeadlessLibraries

HeadlessLibraries::HeadlessLibraries(std::string search_folder_host) : real_(std::move(search_folder_host)) {}

// Every request is logged as asked. Refusals compare against the lowered key, and open_ counts
// only real successes.
void* HeadlessLibraries::load(const std::string& name, int* error_number, std::string* error_text) {
  std::string key = lower_ascii(name);
  {
    std::lock_guard<std::mutex> g(mutex_);
    loads_.push_back(name);
    // The first matching refusal wins when a name was refused more than once.
    for (const auto& [refused_name, why] : refused_) {
      if (refused_name != key) continue;
      if (error_number) *error_number = why.error_number;
      // An empty refusal text is replaced by a dlopen-style message built from the requested name.
      if (error_text) *error_text = why.text.empty() ? name + ": cannot open shared object file: No such file or directory" : why.text;
      return nullptr;
    }
  }
  void* handle;
  {
    std::lock_guard<std::mutex> g(mutex_);
    handle = real_.load(name, error_number, error_text);
    if (handle) ++open_;
  }
  return handle;
}

// Hidden names compare exactly, so unlike refusals they are case-sensitive.
void* HeadlessLibraries::symbol(void* library, const char* name) {
  if (!name) return nullptr;
  std::lock_guard<std::mutex> g(mutex_);
  if (hidden_.count(name)) return nullptr;
  return real_.symbol(library, name);
}

// open_ drops once for each non-null unload.
void HeadlessLibraries::unload(void* library) {
  if (!library) return;
  std::lock_guard<std::mutex> g(mutex_);
  real_.unload(library);
  --open_;
}

std::string HeadlessLibraries::search_folder_host() const {
  std::lock_guard<std::mutex> g(mutex_);
  return real_.search_folder_host();
}

// A fresh posix loader is built for the folder.
void HeadlessLibraries::set_search_folder(const std::string& host) {
  std::lock_guard<std::mutex> g(mutex_);
  real_ = PosixDynamicLibrary(host);
}

// The name is stored lowered to match the lowered key in load.
void HeadlessLibraries::refuse(const std::string& name, int error_number, const std::string& error_text) {
  std::lock_guard<std::mutex> g(mutex_);
  refused_.push_back({lower_ascii(name), {error_number, error_text}});
}

void HeadlessLibraries::hide_symbol(const std::string& name) {
  std::lock_guard<std::mutex> g(mutex_);
  hidden_.insert(name);
}

std::vector<std::string> HeadlessLibraries::loads() const {
  std::lock_guard<std::mutex> g(mutex_);
  return loads_;
}

int HeadlessLibraries::open_count() const {
  std::lock_guard<std::mutex> g(mutex_);
  return open_;
}

// Only a total of zero, set through set_memory, makes this fail. The load is used*100/total with
// integer division: 8 GiB total and 3 GiB free give 500/8 = 62.
bool HeadlessProcess::memory_status(uint64_t* total, uint64_t* available, uint32_t* load_percent) const {
  std::lock_guard<std::mutex> g(mutex_);
  if (memory_total_ == 0) return false;
  *total = memory_total_;
  *available = memory_available_;
  *load_percent = static_cast<uint32_t>((memory_total_ - memory_available_) * 100 / memory_total_);
  return true;
}

void HeadlessProcess::set_memory(uint64_t total, uint64_t available) {
  std::lock_guard<std::mutex> g(mutex_);
  memory_total_ = total;
  // Clamping available to total keeps total-available from wrapping below zero: set_memory(4, 9)
  // stores 4 free and reports 0 load.
  memory_available_ = available < total ? available : total;
}

#include "progress.h"

#include "fatal_error.h"

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string time_left_text(double seconds) {
  // Rounded up: "0 s left" while nodes are left would be wrong.
  double whole = std::ceil(std::max(seconds, 0.0));
  auto s = whole > 1e15 ? static_cast<unsigned long long>(1e15) : static_cast<unsigned long long>(whole);
  if (s == 0) s = 1;
  char buf[64];
  if (s < 60) {
    std::snprintf(buf, sizeof buf, "%llu s", s);
  } else if (s < 3600) {
    std::snprintf(buf, sizeof buf, "%llu min %02llu s", s / 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%llu h %02llu min", s / 3600, s / 60 % 60);
  }
  return buf;
}

int progress_percent(const progress_state& state) {
  bool last = state.to >= 1;
  if (state.complete) return last ? 100 : static_cast<int>(std::floor(state.to * 100 + 1e-9));
  if (state.total == 0 || state.done > state.total) return -1;
  if (state.from <= 0 && last) {
    // Floored: 100% only when all is done.
    return static_cast<int>(state.done * 100.0L / static_cast<long double>(state.total));
  }
  long double in_phase = static_cast<long double>(state.done) / static_cast<long double>(state.total);
  long double share = state.from + (state.to - state.from) * in_phase;
  auto percent = static_cast<int>(std::floor(share * 100 + 1e-9L));
  // A phase that is not the last never reaches the end of the run.
  return percent >= 100 && !(last && state.done == state.total) ? 99 : percent;
}

std::string progress_text(const progress_state& state, const progress_phase& phase, unsigned width) {
  char buf[256];
  auto done = static_cast<unsigned long long>(state.done);
  std::string text = state.phase ? std::string(state.phase) + ": " : std::string();
  std::snprintf(buf, sizeof buf, "%llu %s %s", done, state.unit, state.verb);
  text += buf;
  int percent = progress_percent(state);
  if (percent >= 0) {
    std::snprintf(buf, sizeof buf, ", %d%% of %s", percent, state.whole);
    text += buf;
  }
  if (phase.seconds >= PROGRESS_RATE_AFTER_SECONDS) {
    double rate = static_cast<double>(phase.done) / phase.seconds;
    std::snprintf(buf, sizeof buf, ", %.0f %s/s", rate, state.unit);
    text += buf;
    if (percent >= 0 && !state.complete && rate > 0 && state.done < state.total) {
      // The phases still to come, in this one's steps by the part of the
      // run each covers.
      double left = static_cast<double>(state.total - state.done);
      if (state.to < 1 && state.to > state.from) {
        left += static_cast<double>(state.total) * (1 - state.to) / (state.to - state.from);
      }
      text += ", " + time_left_text(left / rate) + " left";
    }
  }
  if (width > 0 && text.size() > width - 1) text.resize(width - 1);
  return text;
}

namespace {

// The line as a signal handler sees it: one line at a time in a process.
std::atomic<int> signal_fd{-1};
std::atomic<bool> signal_drawn{false}, signalled{false}, drawing{false};
struct sigaction before_int {}, before_term {};

void on_signal(int sig, siginfo_t* info, void* context) {
  clear_progress_line_on_signal();
  const struct sigaction& before = sig == SIGINT ? before_int : before_term;
  if ((before.sa_flags & SA_SIGINFO) != 0) {
    before.sa_sigaction(sig, info, context);
  } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(sig);
  } else {
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  }
}

void install_signal_clear() {
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction& before = sig == SIGINT ? before_int : before_term;
    struct sigaction now {};
    now.sa_sigaction = on_signal;
    now.sa_flags = SA_SIGINFO;
    sigemptyset(&now.sa_mask);
    if (::sigaction(sig, nullptr, &before) != 0) continue;
    // A run started with the signal ignored (in the background) keeps it so.
    if ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &now, nullptr);
  }
}

void remove_signal_clear() {
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) != 0) continue;
    // Only where the handler is still this one: one installed since stays.
    if ((now.sa_flags & SA_SIGINFO) != 0 && now.sa_sigaction == on_signal) {
      ::sigaction(sig, sig == SIGINT ? &before_int : &before_term, nullptr);
    }
  }
}

// A frame written with SIGINT and SIGTERM held on this thread: a handler
// that waits for the frame to end runs on another thread, never on this one.
class frame_guard {
 public:
  frame_guard() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &held, &old_);
    drawing.store(true);
  }
  ~frame_guard() {
    drawing.store(false);
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  frame_guard(const frame_guard&) = delete;
  frame_guard& operator=(const frame_guard&) = delete;

 private:
  sigset_t old_;
};

}  // namespace

void clear_progress_line_on_signal() {
  signalled.store(true);
  while (drawing.load()) {
  }
  int fd = signal_fd.load();
  if (fd >= 0 && signal_drawn.load()) (void)!::write(fd, "\r\033[K", 4);
}

progress_line::progress_line(int fd, std::function<progress_state()> state, unsigned delay_ms)
    : fd_(fd),
      state_(std::move(state)),
      delay_ms_(delay_ms),
      start_(std::chrono::steady_clock::now()),
      phase_start_(start_),
      thread_([this] { run(); }) {
  signalled.store(false);
  signal_drawn.store(false);
  signal_fd.store(fd);
  install_signal_clear();
}

progress_line::~progress_line() {
  stop();
  remove_signal_clear();
  signal_fd.store(-1);
}

void progress_line::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  std::lock_guard<std::mutex> hold(terminal_);
  draw(false);
  if (drawn_) (void)!::write(fd_, "\r\033[K", 4);
  drawn_ = false;
  signal_drawn.store(false);
}

void progress_line::draw_now() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
  }
  std::lock_guard<std::mutex> hold(terminal_);
  draw(false);
}

void progress_line::around_message(bool before) {
  if (before) {
    terminal_.lock();
    if (drawn_) (void)!::write(fd_, "\r\033[K", 4);
  } else {
    terminal_.unlock();
  }
}

namespace {

unsigned columns(int fd) {
  winsize size{};
  return ::ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

}  // namespace

void progress_line::draw(bool due) {
  using clock = std::chrono::steady_clock;
  auto now = clock::now();
  if (!due && now - start_ < std::chrono::milliseconds(delay_ms_)) return;
  progress_state s = state_();
  if (!s.verb) return;
  // The first phase started with the run, from nothing done; a later one
  // when its verb is first seen, from what was done then.
  auto differs = [](const char* a, const char* b) { return (a == nullptr) != (b == nullptr) || (a && std::strcmp(a, b) != 0); };
  if (verb_ && (differs(verb_, s.verb) || differs(phase_, s.phase))) {
    phase_start_ = now;
    phase_from_ = s.done;
  }
  verb_ = s.verb;
  phase_ = s.phase;
  progress_phase phase{s.done >= phase_from_ ? s.done - phase_from_ : 0,
                       std::chrono::duration<double>(now - phase_start_).count()};
  std::string line = "\r" + progress_text(s, phase, columns(fd_)) + "\033[K";
  fatal_exit_held drawing;  // no frame after the last line of a run that ran out; taken before the frame's lock
  frame_guard frame;
  if (signalled.load()) return;  // cleared for good: the run ends
  (void)!::write(fd_, line.data(), line.size());
  drawn_ = true;
  signal_drawn.store(true);
}

void progress_line::run() {
  // Redrawn four times a second; with no delay (the tests), at once each time.
  unsigned period = delay_ms_ == 0 ? 1 : 250;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!wake_.wait_for(lock, std::chrono::milliseconds(delay_ms_), [&] { return stopping_; })) {
    do {
      std::lock_guard<std::mutex> hold(terminal_);
      draw(true);
    } while (!wake_.wait_for(lock, std::chrono::milliseconds(period), [&] { return stopping_; }));
  }
}

bool progress_wanted(bool enabled) { return enabled && ::isatty(2) == 1; }

unsigned progress_delay_ms() {
  const char* delay = std::getenv("BTREE_INSPECT_PROGRESS_DELAY_MS");
  if (!delay) return 1000;
  char* end = nullptr;
  unsigned long v = std::strtoul(delay, &end, 10);
  return end != delay && *end == '\0' && v <= 60000 ? static_cast<unsigned>(v) : 1000;
}

#include "progress.h"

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

std::string progress_text(const progress_state& state, const progress_phase& phase, unsigned width) {
  char buf[256];
  auto done = static_cast<unsigned long long>(state.done);
  std::snprintf(buf, sizeof buf, "%llu nodes %s", done, state.verb);
  std::string text = buf;
  bool share = state.total > 0 && state.done <= state.total;
  if (share) {
    // Floored: 100% only when all is done.
    auto percent = static_cast<unsigned>(state.done * 100.0L / static_cast<long double>(state.total));
    std::snprintf(buf, sizeof buf, ", %u%% of %s", percent, state.whole);
    text += buf;
  }
  if (phase.seconds >= PROGRESS_RATE_AFTER_SECONDS) {
    double rate = static_cast<double>(phase.done) / phase.seconds;
    std::snprintf(buf, sizeof buf, ", %.0f nodes/s", rate);
    text += buf;
    if (share && rate > 0 && state.done < state.total) {
      text += ", " + time_left_text(static_cast<double>(state.total - state.done) / rate) + " left";
    }
  }
  if (width > 0 && text.size() > width - 1) text.resize(width - 1);
  return text;
}

progress_line::progress_line(int fd, std::function<progress_state()> state, unsigned delay_ms)
    : fd_(fd),
      state_(std::move(state)),
      delay_ms_(delay_ms),
      start_(std::chrono::steady_clock::now()),
      phase_start_(start_),
      thread_([this] { run(); }) {}

progress_line::~progress_line() { stop(); }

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
  // The first phase started with the run, from nothing done; a later one
  // when its verb is first seen, from what was done then.
  if (verb_ && std::strcmp(verb_, s.verb) != 0) {
    phase_start_ = now;
    phase_from_ = s.done;
  }
  verb_ = s.verb;
  progress_phase phase{s.done >= phase_from_ ? s.done - phase_from_ : 0,
                       std::chrono::duration<double>(now - phase_start_).count()};
  std::string line = "\r" + progress_text(s, phase, columns(fd_)) + "\033[K";
  (void)!::write(fd_, line.data(), line.size());
  drawn_ = true;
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

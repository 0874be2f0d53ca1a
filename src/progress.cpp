#include "progress.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

progress_line::progress_line(int fd, std::function<progress_state()> state, unsigned delay_ms)
    : fd_(fd), state_(std::move(state)), delay_ms_(delay_ms), thread_([this] { run(); }) {}

progress_line::~progress_line() { stop(); }

void progress_line::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void progress_line::around_message(bool before) {
  if (before) {
    terminal_.lock();
    if (drawn_) (void)!::write(fd_, "\r\033[K", 4);
  } else {
    terminal_.unlock();
  }
}

void progress_line::run() {
  using clock = std::chrono::steady_clock;
  auto start = clock::now();
  const char* verb = nullptr;
  // Redrawn four times a second; with no delay (the tests), at once each time.
  unsigned period = delay_ms_ == 0 ? 1 : 250;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!wake_.wait_for(lock, std::chrono::milliseconds(delay_ms_), [&] { return stopping_; })) {
    do {
      progress_state s = state_();
      if (!verb || std::strcmp(verb, s.verb) != 0) {
        verb = s.verb;
        start = clock::now();
      }
      double seconds = std::chrono::duration<double>(clock::now() - start).count();
      double rate = seconds > 0 ? static_cast<double>(s.done) / seconds : 0;
      char line[200];
      int n;
      auto done = static_cast<unsigned long long>(s.done);
      if (s.total > 0 && s.done <= s.total) {
        double left = rate > 0 ? static_cast<double>(s.total - s.done) / rate : 0;
        n = std::snprintf(line, sizeof line, "\r%llu nodes %s, %.0f%% of %s, %.0f nodes/s, %.0f s left\033[K", done,
                          s.verb, 100.0 * static_cast<double>(s.done) / static_cast<double>(s.total), s.whole, rate, left);
      } else {
        n = std::snprintf(line, sizeof line, "\r%llu nodes %s, %.0f nodes/s\033[K", done, s.verb, rate);
      }
      {
        std::lock_guard<std::mutex> hold(terminal_);
        if (n > 0) (void)!::write(fd_, line, static_cast<std::size_t>(n));
        drawn_ = true;
      }
    } while (!wake_.wait_for(lock, std::chrono::milliseconds(period), [&] { return stopping_; }));
  }
  std::lock_guard<std::mutex> hold(terminal_);
  if (drawn_) (void)!::write(fd_, "\r\033[K", 4);
  drawn_ = false;
}

bool progress_wanted(bool enabled) { return enabled && ::isatty(2) == 1; }

unsigned progress_delay_ms() {
  const char* delay = std::getenv("BTREE_INSPECT_PROGRESS_DELAY_MS");
  if (!delay) return 1000;
  char* end = nullptr;
  unsigned long v = std::strtoul(delay, &end, 10);
  return end != delay && *end == '\0' && v <= 60000 ? static_cast<unsigned>(v) : 1000;
}

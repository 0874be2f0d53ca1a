/*
 * Redraws a status line from a thread of its own, which sleeps on a condition variable so that
 * stop() can end it at once. One mutex guards the stop flag; the other guards the terminal and
 * whether a line stands on it, so messages and redraws do not mix.
 */
#include "progress.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

// thread_ is declared last in the class, so the members run() uses exist before it starts.
progress_line::progress_line(int fd, const counting_source& source, std::uint64_t total, unsigned delay_ms)
    : fd_(fd), source_(source), total_(total), delay_ms_(delay_ms), thread_([this] { run(); }) {}

progress_line::~progress_line() { stop(); }

void progress_line::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined with mutex_ released, since run() must take it again to leave its wait.
  thread_.join();
}

// The two calls must be paired on one thread, with no stop() between them: run() needs terminal_
// to finish.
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
  std::unique_lock<std::mutex> lock(mutex_);
  // True means stopped within the delay, and nothing is drawn.
  if (!wake_.wait_for(lock, std::chrono::milliseconds(delay_ms_), [&] { return stopping_; })) {
    do {
      double seconds = std::chrono::duration<double>(clock::now() - start).count();
      std::uint64_t done = source_.reads();
      double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
      char line[160];
      int n;
      // Reads are counted, not distinct nodes, so done may pass total_. For 3000 of 12000 after 2
      // s: 25%, 1500 nodes/s, 6 s left.
      if (total_ > 0 && done <= total_) {
        double left = rate > 0 ? static_cast<double>(total_ - done) / rate : 0;
        n = std::snprintf(line, sizeof line, "\r%llu nodes read, %.0f%% of the node file, %.0f nodes/s, %.0f s left\033[K",
                          static_cast<unsigned long long>(done), 100.0 * static_cast<double>(done) / static_cast<double>(total_),
                          rate, left);
      } else {
        n = std::snprintf(line, sizeof line, "\r%llu nodes read, %.0f nodes/s\033[K", static_cast<unsigned long long>(done), rate);
      }
      {
        std::lock_guard<std::mutex> hold(terminal_);
        if (n > 0) (void)!::write(fd_, line, static_cast<std::size_t>(n));
        drawn_ = true;
      }
    } while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [&] { return stopping_; }));
  }
  std::lock_guard<std::mutex> hold(terminal_);
  if (drawn_) (void)!::write(fd_, "\r\033[K", 4);
  drawn_ = false;
}

bool progress_wanted(bool enabled) { return enabled && ::isatty(2) == 1; }

// A progress line on a terminal for the runs that take a while: nodes done,
// the share of the node file, the rate and the time left, redrawn in place
// and cleared at the end. Shown only where standard error is a terminal,
// after the run has lasted a second.
#ifndef PROGRESS_H_
#define PROGRESS_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include <functional>

// Where a run stands: `done` of `total` nodes (0: not known), what is done
// to them ("read", "built", "written"), and what `total` is a share of.
struct progress_state {
  std::uint64_t done = 0, total = 0;
  const char* verb = "read";
  const char* whole = "the node file";
};

class progress_line {
 public:
  // Draws on file descriptor `fd` what `state` tells, from `delay_ms` on; a
  // new verb starts the rate afresh. Takes care that the line is cleared
  // before any message (around_message()).
  progress_line(int fd, std::function<progress_state()> state, unsigned delay_ms);
  ~progress_line();
  progress_line(const progress_line&) = delete;
  progress_line& operator=(const progress_line&) = delete;
  // Clears the line; nothing more is drawn.
  void stop();
  // Around a message on the same terminal: clears the line and holds it
  // until the message is written (true), then lets it be drawn again.
  void around_message(bool before);

 private:
  void run();
  int fd_;
  std::function<progress_state()> state_;
  unsigned delay_ms_;
  std::mutex mutex_;
  std::mutex terminal_;  // held while the line or a message is written
  std::condition_variable wake_;
  bool stopping_ = false, drawn_ = false;
  std::thread thread_;
};

// Whether a run should show one: standard error a terminal, not turned off.
bool progress_wanted(bool enabled);

// The delay before the line shows: a second, or what the environment's
// BTREE_INSPECT_PROGRESS_DELAY_MS sets, for every tool (the tests need no
// second-long run).
unsigned progress_delay_ms();

#endif  // PROGRESS_H_

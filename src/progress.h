// A progress line on a terminal for the runs that take a while: nodes done,
// the share of the whole, the rate and the time left, redrawn in place and
// cleared at the end. Shown only where standard error is a terminal, after
// the run has lasted a second.
#ifndef PROGRESS_H_
#define PROGRESS_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Where a run stands: `done` of `total` nodes (0: not known), what is done
// to them ("read", "built", "written"; null: nothing to draw yet), and what
// `total` is a share of. A
// run over two trees gives the sum of both as `total` and says so in
// `whole` ("both node files").
//
// A run of several phases names the one it is in (`phase`: "reading",
// "inserting") and shows one share for the whole run: each phase covers a
// fixed part of it, from `from` to `to`, so that the share only grows from
// one phase to the next. A phase over (`complete`) stands at `to` however
// few of its planned `total` it needed.
struct progress_state {
  std::uint64_t done = 0, total = 0;
  const char* verb = "read";
  const char* whole = "the node file";
  const char* unit = "nodes";
  const char* phase = nullptr;
  double from = 0, to = 1;
  bool complete = false;
};

// The share of the run `state` stands at, in whole percent, floored: 100
// only at the end. -1 where it is not known (no total, or more done than
// the total, as of a file that grew).
int progress_percent(const progress_state& state);

// One phase of a run: the nodes of one verb. Its rate and time left come
// from its own nodes and time alone, never from an earlier phase's.
struct progress_phase {
  std::uint64_t done = 0;  // nodes done in this phase
  double seconds = 0;      // time spent in it
};

// A rate is shown only from this long into a phase: before, a few nodes
// over a few microseconds give an absurd one.
inline constexpr double PROGRESS_RATE_AFTER_SECONDS = 1.0;

// The line's text for `state`, in `phase`: "1200 nodes read, 42% of the
// node file, 3100 nodes/s, 4 s left", cut to `width` - 1 columns where
// width is not 0 (a line that wraps could not be redrawn in place).
std::string progress_text(const progress_state& state, const progress_phase& phase, unsigned width = 0);

// "4 s", "2 min 05 s", "3 h 12 min": a time left, rounded up to a second.
std::string time_left_text(double seconds);

class progress_line {
 public:
  // Draws on file descriptor `fd` what `state` tells, from `delay_ms` on; a
  // new verb starts a new phase. Takes care that the line is cleared
  // before any message (around_message()).
  progress_line(int fd, std::function<progress_state()> state, unsigned delay_ms);
  ~progress_line();
  progress_line(const progress_line&) = delete;
  progress_line& operator=(const progress_line&) = delete;
  // Clears the line; nothing more is drawn. Where the line is due (its
  // delay has passed), the state at the end is drawn once before it is
  // cleared, so that a short run still shows where it ended.
  void stop();
  // Draws the state now where the line is due: a caller about to change
  // phase shows the phase that ends, however short it was.
  void draw_now();
  // Around a message on the same terminal: clears the line and holds it
  // until the message is written (true), then lets it be drawn again.
  void around_message(bool before);
  // SIGINT and SIGTERM clear the line while it lives, then end the run as
  // they would have (by the handler there was before, or by default).

 private:
  void run();
  void draw(bool due);  // with terminal_ held
  int fd_;
  std::function<progress_state()> state_;
  unsigned delay_ms_;
  std::mutex mutex_;
  std::mutex terminal_;  // held while the line or a message is written
  std::condition_variable wake_;
  bool stopping_ = false, drawn_ = false;
  // The phase the last frame was in, kept with terminal_ held.
  std::chrono::steady_clock::time_point start_, phase_start_;
  std::uint64_t phase_from_ = 0;
  const char* verb_ = nullptr;
  const char* phase_ = nullptr;
  std::thread thread_;
};

// Clears the line on the terminal, if one is drawn; safe in a signal
// handler. For a handler installed over the line's own (which calls it).
void clear_progress_line_on_signal();

// Whether a run should show one: standard error a terminal, not turned off.
bool progress_wanted(bool enabled);

// The delay before the line shows: a second, or what the environment's
// BTREE_INSPECT_PROGRESS_DELAY_MS sets, for every tool (the tests need no
// second-long run).
unsigned progress_delay_ms();

#endif  // PROGRESS_H_

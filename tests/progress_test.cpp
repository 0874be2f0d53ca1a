// The progress line's text as a function of where a run stands and how long
// its phase has lasted.
#include <gtest/gtest.h>

#include <string>

#include "progress.h"

namespace {

TEST(progress_text, shows_a_rate_only_from_a_second_into_the_phase_and_the_time_left_from_it) {
  const progress_state BUILT{900, 0, "built", "the tree"};
  const struct {
    progress_state state;
    progress_phase phase;
    unsigned width;
    const char* text;
  } cases[] = {
      {{0, 100}, {0, 0}, 0, "0 nodes read, 0% of the node file"},
      // A first frame a few microseconds in: no absurd rate, no "0 s left".
      {{50, 100}, {50, 0.00001}, 0, "50 nodes read, 50% of the node file"},
      {{50, 100}, {50, 0.999}, 0, "50 nodes read, 50% of the node file"},
      {{50, 100}, {50, 1.0}, 0, "50 nodes read, 50% of the node file, 50 nodes/s, 1 s left"},
      {{1000, 4000}, {1000, 2}, 0, "1000 nodes read, 25% of the node file, 500 nodes/s, 6 s left"},
      // A later phase: the rate and the time left are its own (500 in 2 s),
      // not what the run did before it (3000 in those 2 s).
      {{3000, 4000, "written"}, {500, 2}, 0,
       "3000 nodes written, 75% of the node file, 250 nodes/s, 4 s left"},
      // Rounded up: a fraction of a second left is "1 s", never "0 s".
      {{999, 1000}, {999, 1}, 0, "999 nodes read, 99% of the node file, 999 nodes/s, 1 s left"},
      // Floored: 100% only when everything is done; then no time left.
      {{1000, 1000}, {1000, 4}, 0, "1000 nodes read, 100% of the node file, 250 nodes/s"},
      {{100, 6100}, {100, 1}, 0, "100 nodes read, 1% of the node file, 100 nodes/s, 1 min 00 s left"},
      {{10, 75010}, {10, 1}, 0, "10 nodes read, 0% of the node file, 10 nodes/s, 2 h 05 min left"},
      // Nothing done in a second: a rate of 0, no time left to guess.
      {{5, 100}, {0, 3}, 0, "5 nodes read, 5% of the node file, 0 nodes/s"},
      // No total, or more done than the total (a file that grew): no share.
      {BUILT, {900, 3}, 0, "900 nodes built, 300 nodes/s"},
      {{120, 100}, {120, 2}, 0, "120 nodes read, 60 nodes/s"},
      // Two trees: the share of both files.
      {{300, 400, "read", "both node files"}, {300, 3}, 0,
       "300 nodes read, 75% of both node files, 100 nodes/s, 1 s left"},
      // Cut to the terminal's width less one column, so that it never wraps.
      {{50, 100}, {50, 1}, 20, "50 nodes read, 50% "},
      {{50, 100}, {50, 1}, 200, "50 nodes read, 50% of the node file, 50 nodes/s, 1 s left"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progress_text(c.state, c.phase, c.width), c.text)
        << c.state.done << " of " << c.state.total << " after " << c.phase.seconds << " s";
  }
}

TEST(progress_text, time_left_reads_in_seconds_minutes_or_hours) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{0, "1 s"},          {0.01, "1 s"},         {1, "1 s"},           {1.2, "2 s"},
               {59, "59 s"},        {59.5, "1 min 00 s"},  {61, "1 min 01 s"},   {3599, "59 min 59 s"},
               {3600, "1 h 00 min"}, {7322, "2 h 02 min"}, {-4, "1 s"}};
  for (const auto& c : cases) EXPECT_EQ(time_left_text(c.seconds), c.text) << c.seconds;
}

}  // namespace

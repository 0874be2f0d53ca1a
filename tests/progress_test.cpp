// The progress line's text as a function of where a run stands and how long
// its phase has lasted.
#include <gtest/gtest.h>

#include <string>

#include "progress.h"
#include "run_progress.h"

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

// A phase of a run of several covers a fixed part of the one share: the
// share is of the run, the rate the phase's own, and the time left counts
// the phases still to come by the part of the run each covers.
TEST(progress_text, a_phase_of_a_run_shows_its_name_and_the_share_of_the_whole_run) {
  auto phased = [](const char* name, std::uint64_t done, std::uint64_t total, double from, double to,
                   bool complete = false, const char* verb = "read", const char* unit = "nodes") {
    progress_state s{done, total, verb, "the run", unit, name, from, to, complete};
    return s;
  };
  const struct {
    progress_state state;
    progress_phase phase;
    const char* text;
  } cases[] = {
      {phased("checking", 0, 100, 0, 0.5), {0, 0}, "checking: 0 nodes read, 0% of the run"},
      {phased("checking", 50, 100, 0, 0.5), {50, 0.5}, "checking: 50 nodes read, 25% of the run"},
      // 50 of 100 in 1 s: 50 more here, then as much again in the second half.
      {phased("checking", 50, 100, 0, 0.5), {50, 1}, "checking: 50 nodes read, 25% of the run, 50 nodes/s, 3 s left"},
      // All of a phase that is not the last: its end, never 100%.
      {phased("checking", 100, 100, 0, 0.5), {100, 1}, "checking: 100 nodes read, 50% of the run, 100 nodes/s"},
      {phased("reading", 0, 200, 0.5, 1), {0, 0}, "reading: 0 nodes read, 50% of the run"},
      {phased("reading", 100, 200, 0.5, 1), {100, 0.2}, "reading: 100 nodes read, 75% of the run"},
      {phased("reading", 199, 200, 0.5, 1), {199, 0.2}, "reading: 199 nodes read, 99% of the run"},
      {phased("reading", 200, 200, 0.5, 1), {200, 0.2}, "reading: 200 nodes read, 100% of the run"},
      // Over: at its part's end however few of its planned steps it took.
      {phased("drawing", 3, 500, 0.9, 1, true), {3, 0.1}, "drawing: 3 nodes read, 100% of the run"},
      {phased("checking", 70, 100, 0, 0.25, true), {70, 0.1}, "checking: 70 nodes read, 25% of the run"},
      // Another unit and verb: the rate in it.
      {phased("inserting", 3000, 6000, 0.4, 0.8, false, "inserted", "keys"), {3000, 2},
       "inserting: 3000 keys inserted, 60% of the run, 1500 keys/s, 4 s left"},
      // No total known: no share, no time left.
      {phased("inserting", 3000, 0, 0.4, 0.8, false, "inserted", "keys"), {3000, 2},
       "inserting: 3000 keys inserted, 1500 keys/s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progress_text(c.state, c.phase), c.text) << c.state.phase << " " << c.state.done << " of " << c.state.total;
  }
}

// The share of a planned run only grows: from phase to phase, through a
// phase that reads more than planned, and to 100% at the end.
TEST(run_progress, the_share_only_grows_from_phase_to_phase_and_ends_at_100) {
  run_progress p;
  p.set_file_nodes(100);
  int draws = 0;
  p.set_draw([&draws] { ++draws; });
  auto percent = [&p] { return progress_percent(p.state()); };
  // Before a plan: the reads, as a share of the file.
  p.add(10);
  EXPECT_EQ(percent(), 10);
  p.plan({{"checking", "read", "nodes", 3}, {"reading", "read", "nodes", 1}, {"locating", "read", "nodes", 4}});
  // Planned, not begun: the start of the first phase.
  EXPECT_STREQ(p.state().phase, "checking");
  EXPECT_EQ(p.state().done, 0u);
  EXPECT_EQ(percent(), 0);
  p.begin("checking", 100);
  EXPECT_STREQ(p.state().phase, "checking");
  EXPECT_EQ(p.state().done, 0u);  // what was read before is not this phase's
  EXPECT_EQ(percent(), 0);
  p.add(50);
  EXPECT_EQ(percent(), 18);  // half of the first 3/8
  p.add(60);                 // more than planned: the phase stands at its end
  EXPECT_EQ(p.state().done, 110u);
  EXPECT_EQ(percent(), 37);
  int before = draws;
  p.begin("reading", 40);
  EXPECT_EQ(draws, before + 1);  // the phase that ended was drawn at its end
  EXPECT_STREQ(p.state().phase, "reading");
  EXPECT_EQ(percent(), 37);
  p.add(20);
  EXPECT_EQ(percent(), 43);
  // A name not planned changes nothing.
  p.begin("sorting", 5);
  EXPECT_STREQ(p.state().phase, "reading");
  // A count kept elsewhere.
  std::atomic<std::uint64_t> elsewhere{7};
  p.begin("locating", 8, &elsewhere);
  EXPECT_EQ(p.state().done, 7u);
  EXPECT_EQ(percent(), 93);
  elsewhere = 8;
  EXPECT_EQ(percent(), 100);
  p.finish();
  EXPECT_TRUE(p.state().complete);
  EXPECT_EQ(percent(), 100);
}

TEST(run_progress, a_run_over_before_its_last_phase_still_ends_at_100) {
  run_progress p;
  p.set_file_nodes(10);
  p.add_other_file_nodes(30);
  EXPECT_EQ(p.file_nodes(false), 10u);
  EXPECT_EQ(p.file_nodes(true), 40u);
  p.plan({{"comparing", "read", "nodes", 1}, {"locating", "read", "nodes", 1}});
  p.begin("comparing", 40);
  p.add(12);
  EXPECT_EQ(progress_percent(p.state()), 15);
  p.finish();  // the trees were the same: nothing to locate
  EXPECT_EQ(progress_percent(p.state()), 100);
  // A run of one phase, no plan: the share of both files, not named.
  run_progress one;
  one.set_file_nodes(10);
  one.add_other_file_nodes(30);
  one.add(10);
  EXPECT_EQ(one.state().phase, nullptr);
  EXPECT_STREQ(one.state().whole, "both node files");
  EXPECT_EQ(progress_percent(one.state()), 25);
  one.finish();
  EXPECT_EQ(progress_percent(one.state()), 100);
}

}  // namespace

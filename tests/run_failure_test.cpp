// The kind a failed run's JSON error object gives, carried from where the
// run failed, and the object itself.
#include <gtest/gtest.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "report.h"
#include "run_failure.h"

namespace {

// A read that fails crosses into the commands as a failure of its kind,
// whatever the message's words.
TEST(run_failure, a_failed_read_is_a_failure_of_its_kind) {
  const struct {
    read_result r;
    status_kind kind;
    const char* message;
  } cases[] = {
      {{read_result::open_failed, 0, ENOENT}, status_kind::cannot_open,
       "cannot open btree.bin: No such file or directory"},
      {{read_result::read_failed, 0, EIO}, status_kind::cannot_read, "cannot read btree.bin: Input/output error"},
      {{read_result::truncated, 5, 0}, status_kind::cannot_read,
       "cannot read btree.bin: file is 5 bytes, shorter than a 16-byte header"},
      {{read_result::past_end, 0, 0}, status_kind::cannot_read,
       "cannot read btree.bin: file is 0 bytes, shorter than a 16-byte header"},
  };
  for (const auto& c : cases) {
    run_status s = read_failure(HEADER_FILE, c.r);
    EXPECT_EQ(s.kind, c.kind) << c.message;
    EXPECT_EQ(s.message, c.message);
    EXPECT_EQ(s.path, HEADER_FILE);
  }
}

// A part of a walk records its messages; replayed, a failure keeps its
// kind and a note stays a note, so the run's failure is the one that says
// why it failed.
TEST(run_failure, a_recorded_failure_keeps_its_kind_when_replayed) {
  const struct {
    std::vector<std::pair<bool, run_status>> said;  // note?, what
    status_kind kind;
    const char* message;
  } cases[] = {
      {{{false, failed(status_kind::cannot_read, "cannot read stu.bin: Input/output error")}},
       status_kind::cannot_read, "cannot read stu.bin: Input/output error"},
      {{{false, failed(status_kind::out_of_memory, "out of memory")}, {true, failed(status_kind::ok, "a note")}},
       status_kind::out_of_memory, "out of memory"},
      {{{true, failed(status_kind::ok, "cannot read the note's words")}}, status_kind::ok, ""},
      {{{false, failed(status_kind::usage, "node: index -3 is negative")},
        {false, failed(status_kind::cannot_write, "cannot write standard output: output limit reached")}},
       status_kind::cannot_write, "cannot write standard output: output limit reached"},
  };
  for (const auto& c : cases) {
    recorded_output record(1 << 20);
    output_sink recording(record);
    reporter part("t", recording, record);
    for (const auto& [note, what] : c.said) {
      if (note) {
        part.note(what.message);
      } else {
        part.fail(what);
      }
    }
    EXPECT_EQ(part.failure().kind, status_kind::ok) << "a part reports through its record only";
    output_sink out(output_sink::DISCARD), err(output_sink::DISCARD);
    reporter whole("t", out, err);
    ASSERT_TRUE(replay(record, whole));
    EXPECT_EQ(whole.failure().kind, c.kind) << c.message;
    EXPECT_EQ(whole.failure().message, c.message);
  }
}

TEST(run_failure, the_error_object_is_one_line_of_json_keeping_every_byte) {
  EXPECT_EQ(json_error("cannot_open", "cannot open btree.bin: No such file or directory"),
            "{\"version\":1,\"error\":{\"kind\":\"cannot_open\",\"message\":"
            "\"cannot open btree.bin: No such file or directory\"}}\n");
  EXPECT_EQ(json_error("usage", "bad value 'a\"b\\c'"),
            "{\"version\":1,\"error\":{\"kind\":\"usage\",\"message\":\"bad value 'a\\\"b\\\\c'\"}}\n");
  // A directory name that is not UTF-8: its bytes as hex, as roll numbers are.
  EXPECT_EQ(json_error("cannot_open", "cannot open directory \xff"),
            "{\"version\":1,\"error\":{\"kind\":\"cannot_open\",\"message\":"
            "{\"hex\":\"63616e6e6f74206f70656e206469726563746f727920ff\"}}}\n");
}

}  // namespace

// The kind a failed run's JSON error object gives, read from its message,
// and the object itself.
#include <gtest/gtest.h>

#include "run_failure.h"

namespace {

TEST(run_failure, the_kind_is_the_first_failure_the_message_names) {
  const struct {
    const char* message;
    const char* kind;
  } cases[] = {
      {"cannot open btree.bin: No such file or directory", "cannot_open"},
      {"cannot open directory sub: Permission denied", "cannot_open"},
      {"cannot read stu.bin: Is a directory", "cannot_read"},
      {"cannot read btree.bin: file is 5 bytes, shorter than a 16-byte header", "cannot_read"},
      {"ref: cannot read stu.bin: Input/output error", "cannot_read"},
      {"cannot write standard output: No space left on device", "cannot_write"},
      {"out of memory", "out_of_memory"},
      {"out of system resources: cannot start a thread to walk ref", "out_of_memory"},
      // The earliest wins where a message quotes another.
      {"cannot read x: cannot open y", "cannot_read"},
      {"option --root: node 9 lies past the end of stu.bin, which holds 3 nodes", "usage"},
      {"unknown option --bogus", "usage"},
      {"node: index -3 is negative", "usage"},
      {"", "usage"},
  };
  for (const auto& c : cases) EXPECT_STREQ(failure_kind(c.message), c.kind) << c.message;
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

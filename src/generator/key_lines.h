// A user's lines run against the textbook tree: keys to insert (--keys),
// or operations (--ops): "+ROLL" or a bare "ROLL" inserts, "-ROLL" deletes.
// Only the first byte is ever a sign: "+-5" inserts "-5", "--5" deletes it,
// and "++5" inserts "+5".
#ifndef KEY_LINES_H_
#define KEY_LINES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "generator.h"
#include "key_tree.h"
#include "status.h"

struct key_run {
  insert_order order = insert_order::bytes;
  bool operations = false;       // lines are operations, else every line a key to insert
  bool skip_duplicates = false;  // an insert of a key in the tree is left out, not an error
  bool skip_missing = false;     // a delete of a key not in the tree is left out, not an error
  step_observer* trace = nullptr;
  build_progress* progress = nullptr;
  // The lines that cannot be run named at most: past the first the run
  // goes on without them (and without the trace) to find the others.
  std::size_t max_bad_lines = 1;
};

struct key_run_counts {
  std::uint64_t inserts = 0, deletes = 0, skipped = 0;
};

// Why `key` cannot be a roll number in `order` ("" where it can): empty,
// longer than MAX_ROLL_NUMBER, holding a NUL, or under numeric order not an
// unsigned decimal number.
std::string roll_number_problem(std::string_view key, insert_order order);

// Whether byte order and numeric order can tell the lines' keys apart:
// every key a number, not all of one length (`operations`: each line's
// sign, + or -, is not the key's).
bool orders_part(const std::vector<std::string>& lines, bool operations);

// Runs lines[i] (line i + 1) in order, then gives the nodes left, renumbered
// in allocation order, with each one's allocation number in `numbers`. A
// line that cannot be run is an error naming it ("line 7: ..."), and a
// duplicate names the line that inserted the key; false with one message a
// bad line in `errors`, up to run.max_bad_lines, then one that counts the
// rest.
bool run_key_lines(const std::vector<std::string>& lines, const key_run& run, tree_image& tree,
                   std::vector<std::int32_t>& numbers, key_run_counts& counts, std::vector<std::string>& errors);

// The lines of the file at `path` ("-": standard input), a CR before each
// line feed dropped; cannot_open or cannot_read where it cannot be read.
run_status read_key_lines(const std::string& path, std::vector<std::string>& keys);

#endif  // KEY_LINES_H_

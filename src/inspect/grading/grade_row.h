// One submission graded: check's verdict on its tree and the comparison
// with the reference tree (keys and shape, as diff compares them), and the
// line each output form gives it.
#ifndef INSPECT_GRADE_ROW_H_
#define INSPECT_GRADE_ROW_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "check_problems.h"
#include "command_options.h"
#include "grade_tree.h"
#include "terminal_style.h"
#include "tree_shape.h"

enum class grade_verdict { ok, differs, damaged, unreadable };
inline constexpr int VERDICT_COUNT = 4;
// "ok", "differs", "damaged", "unreadable".
const char* verdict_name(grade_verdict v);

// A tree as grade compares it: its keys in walk order and its shape.
struct tree_outline {
  std::vector<std::string> keys;
  std::vector<shape_event> shape;
};

// What every submission is compared with, made once.
struct grade_reference {
  std::unique_ptr<tree_source> source;
  std::int32_t root = NO_NODE;
  key_order order = key_order::bytes;  // the order check finds its keys in
  tree_outline outline;
  // Its keys in each order, for a submission whose keys ascend in the other.
  std::vector<std::string> keys_bytes, keys_numeric;
  // Under --order=auto, a reference built from lines whose keys byte order
  // and numeric order part: the same lines built as numbers, for the
  // submissions whose keys check finds in numeric order.
  std::unique_ptr<grade_reference> numeric;
};

// The reference from its files, checked: empty, with `why`, where check
// finds it unsound (a wrong reference grades nobody right).
std::optional<grade_reference> make_reference(tree_files files, const command_options& options, const char* program,
                                              run_status& why);

struct grade_row {
  std::string submission;  // as given
  grade_verdict verdict = grade_verdict::unreadable;
  run_status error;            // unreadable: why, the file named with its directory
  std::optional<check_result> check;  // the first problem listed at most
  key_order order = key_order::bytes;  // the order the keys were compared in
  std::uint64_t keys_here = 0, keys_there = 0, only_here = 0, only_there = 0;
  shape_difference first;
  std::string difference;       // in words as diff says it, "" for the same shape
  std::string difference_json;  // diff --json's first_difference: null or {"here":..,"there":..}
};

// Grades the tree in directory `path` (the submission `name` as given,
// joined to -C's directory) against `ref`, by check's rules in `options`,
// on this thread.
grade_row grade_submission(const std::string& name, const std::string& path, const grade_reference& ref,
                           const command_options& options, const char* program);

// The first problem as check's text gives it, with its path: "" for none.
std::string first_problem_text(const grade_row& row);

// One JSON object, a line.
std::string grade_json_line(const grade_row& row);
// The CSV header row and a submission's row, each ending in CR LF.
std::string grade_csv_header();
std::string grade_csv_line(const grade_row& row);
// `field` as RFC 4180 has it: quoted, its quotes doubled, where it holds a
// comma, a quote, a CR or an LF.
std::string csv_field(std::string_view field);
// The rows as a table: a header, then one line each, columns aligned, the
// verdicts in colour where `style` has it.
std::string grade_table(const std::vector<grade_row>& rows, const terminal_style& style);

#endif  // INSPECT_GRADE_ROW_H_

#include "key_lines.h"

#include <unordered_map>

#include "tree_rules.h"

namespace {

std::string line_name(std::size_t i) { return "line " + std::to_string(i + 1); }

}  // namespace

std::string roll_number_problem(std::string_view key, insert_order order) {
  if (key.empty()) return "an empty roll number";
  if (key.find('\0') != std::string_view::npos) return "a NUL byte inside the roll number";
  if (key.size() > MAX_ROLL_NUMBER) {
    return "the roll number is " + std::to_string(key.size()) + " bytes, longer than the " +
           std::to_string(MAX_ROLL_NUMBER) + " a key record holds";
  }
  if (order == insert_order::numeric && !is_decimal(key)) {
    return "roll number " + std::string(key) + " is not a decimal number (--order=numeric takes digits only)";
  }
  return "";
}

bool run_key_lines(const std::vector<std::string>& lines, const key_run& run, tree_image& tree,
                   std::vector<std::int32_t>& numbers, key_run_counts& counts, std::string& error) {
  key_tree keys(run.order, run.trace);
  // The line that inserted each key in the tree, under the spelling the
  // tree holds it in: whether a key is there (and as what) the tree's own
  // search says, in the tree's order.
  std::unordered_map<std::string, std::uint64_t> inserted_by;
  std::string stored;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view key = lines[i];
    bool insert = true;
    if (run.operations && !key.empty() && (key[0] == '+' || key[0] == '-')) {
      insert = key[0] == '+';
      key.remove_prefix(1);
    }
    if (std::string problem = roll_number_problem(key, run.order); !problem.empty()) {
      error = line_name(i) + ": " + problem;
      return false;
    }
    bool present = keys.find(key, stored);
    tree_step skip{};
    skip.insert = insert;
    skip.key = key;
    if (insert && present) {
      std::uint64_t by = inserted_by.at(stored);
      if (!run.skip_duplicates) {
        error = line_name(i) + ": roll number " + std::string(key) + " is already in the tree" +
                (stored == key ? "" : " as " + stored) + ", inserted by line " + std::to_string(by) +
                " (--skip-duplicates leaves out such lines)";
        return false;
      }
      ++counts.skipped;
      skip.kind = tree_step::skipped_duplicate;
      skip.moved = stored;
      skip.line = by;
      if (run.trace) run.trace->step(skip);
      continue;
    }
    if (!insert && !present) {
      if (!run.skip_missing) {
        error = line_name(i) + ": roll number " + std::string(key) +
                " is not in the tree (--skip-missing leaves out such lines)";
        return false;
      }
      ++counts.skipped;
      skip.kind = tree_step::skipped_missing;
      if (run.trace) run.trace->step(skip);
      continue;
    }
    if (insert) {
      keys.insert(key);
      inserted_by.emplace(std::string(key), i + 1);
      ++counts.inserts;
    } else {
      keys.remove(key);
      inserted_by.erase(stored);
      ++counts.deletes;
    }
    if (run.progress && i % 4096 == 0) run.progress->built.store(keys.live(), std::memory_order_relaxed);
  }
  keys.survivors(tree, &numbers);
  return true;
}

bool build_tree_from_keys(const std::vector<std::string>& keys, insert_order order, bool skip_duplicates,
                          tree_image& tree, std::string& error) {
  key_run run;
  run.order = order;
  run.skip_duplicates = skip_duplicates;
  std::vector<std::int32_t> numbers;
  key_run_counts counts;
  return run_key_lines(keys, run, tree, numbers, counts, error);
}

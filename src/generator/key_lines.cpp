#include "key_lines.h"

#include <unordered_map>

#include "key_order.h"

namespace {

// One spelling for keys that are equal in the order: under numeric order
// the digits without leading zeros ("0" for zero).
std::string canonical(std::string_view key, insert_order order) {
  if (order == insert_order::bytes) return std::string(key);
  std::size_t z = key.find_first_not_of('0');
  return z == std::string_view::npos ? std::string("0") : std::string(key.substr(z));
}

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
  // The line that inserted each key in the tree, under its canonical spelling.
  std::unordered_map<std::string, std::uint64_t> inserted_by;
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
    std::string name = canonical(key, run.order);
    auto found = inserted_by.find(name);
    tree_step skip{};
    skip.insert = insert;
    skip.key = key;
    if (insert && found != inserted_by.end()) {
      std::string stored;
      keys.find(key, stored);
      if (!run.skip_duplicates) {
        error = line_name(i) + ": roll number " + std::string(key) + " is already in the tree" +
                (stored == key ? "" : " as " + stored) + ", inserted by line " + std::to_string(found->second) +
                " (--skip-duplicates leaves out such lines)";
        return false;
      }
      ++counts.skipped;
      skip.kind = tree_step::skipped_duplicate;
      skip.moved = stored;
      skip.line = found->second;
      if (run.trace) run.trace->step(skip);
      continue;
    }
    if (!insert && found == inserted_by.end()) {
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
      inserted_by.emplace(std::move(name), i + 1);
      ++counts.inserts;
    } else {
      keys.remove(key);
      inserted_by.erase(found);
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

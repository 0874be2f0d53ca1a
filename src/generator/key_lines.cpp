#include "key_lines.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <unordered_map>

#include "tree_rules.h"

namespace {

std::string line_name(std::size_t i) { return "line " + std::to_string(i + 1); }

// The line before `line` that inserted the key now in the tree equal to
// `key`: the last insert of an equal key (a delete after it would have
// taken it out). Looked for only where a message or the trace names it.
std::uint64_t inserting_line(const std::vector<std::string>& lines, std::size_t line, std::string_view key,
                             const key_run& run, const key_tree& keys) {
  for (std::size_t j = line; j-- > 0;) {
    std::string_view k = lines[j];
    if (run.operations && !k.empty() && (k[0] == '+' || k[0] == '-')) {
      if (k[0] == '-') continue;
      k.remove_prefix(1);
    }
    if (keys.compare(k, key) == 0) return j + 1;
  }
  return 0;
}

}  // namespace

bool orders_part(const std::vector<std::string>& lines, bool operations) {
  std::size_t length = 0;
  bool differ = false;
  for (const std::string& line : lines) {
    std::string_view key = line;
    if (operations && !key.empty() && (key[0] == '+' || key[0] == '-')) key.remove_prefix(1);
    if (!is_decimal(key)) return false;
    if (length != 0 && key.size() != length) differ = true;
    length = key.size();
  }
  return differ;
}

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
                   std::vector<std::int32_t>& numbers, key_run_counts& counts, std::vector<std::string>& errors) {
  step_observer* trace = run.trace;
  key_tree keys(run.order, trace);
  std::uint64_t bad = 0;
  // A line that cannot be run is left out; the trace ends there, since the
  // tree it would go on to describe is never written.
  auto bad_line = [&](std::size_t i, const std::string& why) {
    if (++bad <= run.max_bad_lines) errors.push_back(line_name(i) + ": " + why);
    trace = nullptr;
    keys.observe(nullptr);
    return run.max_bad_lines > 1;
  };
  // Whether a key is there (and as what) the tree's own search says, in the
  // tree's order. The trace names the line that inserted each duplicate it
  // leaves out: there the lines are kept, under the spelling the tree
  // holds the key in, rather than looked for each time.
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
      if (!bad_line(i, problem)) break;
      continue;
    }
    bool present = keys.find(key, stored);
    tree_step skip{};
    skip.insert = insert;
    skip.key = key;
    if (insert && present) {
      auto by = [&] { return run.trace ? inserted_by.at(stored) : inserting_line(lines, i, key, run, keys); };
      if (!run.skip_duplicates) {
        // The inserting line is looked for only where the message is listed:
        // a file of many duplicates is not searched back once each.
        std::string why = bad >= run.max_bad_lines ? std::string()
                                                   : "roll number " + std::string(key) + " is already in the tree" +
                                                         (stored == key ? "" : " as " + stored) + ", inserted by line " +
                                                         std::to_string(by()) + " (--skip-duplicates leaves out such lines)";
        if (!bad_line(i, why)) break;
        continue;
      }
      ++counts.skipped;
      skip.kind = tree_step::skipped_duplicate;
      skip.moved = stored;
      if (trace) {
        skip.line = by();
        trace->step(skip);
      }
      continue;
    }
    if (!insert && !present) {
      if (!run.skip_missing) {
        if (!bad_line(i, "roll number " + std::string(key) + " is not in the tree (--skip-missing leaves out such lines)")) {
          break;
        }
        continue;
      }
      ++counts.skipped;
      skip.kind = tree_step::skipped_missing;
      if (trace) trace->step(skip);
      continue;
    }
    if (insert) {
      keys.insert(key);
      if (run.trace) inserted_by.emplace(std::string(key), i + 1);
      ++counts.inserts;
    } else {
      keys.remove(key);
      if (run.trace) inserted_by.erase(stored);
      ++counts.deletes;
    }
    if (run.progress && i % 4096 == 0) {
      run.progress->built.store(keys.live(), std::memory_order_relaxed);
      run.progress->keys_in.store(i + 1, std::memory_order_relaxed);
    }
  }
  if (run.progress) run.progress->keys_in.store(lines.size(), std::memory_order_relaxed);
  if (bad > run.max_bad_lines) {
    errors.push_back(std::to_string(bad - run.max_bad_lines) + " more " +
                     (bad - run.max_bad_lines == 1 ? "line" : "lines") + " that cannot be run, " +
                     std::to_string(bad) + " in all");
  }
  if (bad > 0) return false;
  keys.take_survivors(tree, numbers);
  return true;
}

bool build_tree_from_keys(const std::vector<std::string>& keys, insert_order order, bool skip_duplicates,
                          tree_image& tree, std::string& error, build_progress* progress) {
  key_run run;
  run.progress = progress;
  run.order = order;
  run.skip_duplicates = skip_duplicates;
  std::vector<std::int32_t> numbers;
  key_run_counts counts;
  std::vector<std::string> errors;
  if (run_key_lines(keys, run, tree, numbers, counts, errors)) return true;
  error = errors.front();
  return false;
}

run_status read_key_lines(const std::string& path, std::vector<std::string>& keys) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (path != "-") {
    file.open(path, std::ios::binary);
    if (!file) return failed(status_kind::cannot_open, "cannot open " + path + ": " + std::strerror(errno), path);
    in = &file;
  }
  for (std::string line; std::getline(*in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    keys.push_back(std::move(line));
  }
  if (in->bad()) return failed(status_kind::cannot_read, "cannot read " + path, path);
  return {};
}

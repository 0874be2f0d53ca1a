#include "commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "counting_source.h"

std::optional<std::int32_t> start_node(command_context& c) {
  return c.options.root ? c.options.root : read_root(c.report, c.source);
}

std::string path_from_dir(const command_options& options, const std::string& given) {
  bool relative = !given.empty() && given[0] != '/' && !options.dir.empty();
  return relative ? tree_file_path(options.dir, given.c_str()) : given;
}

std::string other_tree_file(const command_options& options, const std::string& given, const char* file) {
  return tree_file_path(path_from_dir(options, given), file);
}

std::unique_ptr<tree_source> open_other_tree(command_context& c, const std::string& dir, std::int32_t& root) {
  std::unique_ptr<tree_source> other = c.open_other(dir);
  if (!other) return nullptr;
  btree_header header{};
  read_result hr = other->read_header(header);
  if (hr.kind != read_result::ok) {
    c.report.fail(read_failure(other_tree_file(c.options, dir, HEADER_FILE).c_str(), hr));
    return nullptr;
  }
  root = c.options.root ? *c.options.root : header.root;
  return other;
}

std::optional<file_start> start_file(command_context& c) {
  std::optional<std::int32_t> root = start_node(c);
  if (!root) return std::nullopt;
  std::int64_t size = 0;
  read_result r = c.source.node_file_size(size);
  if (r.kind != read_result::ok) {
    c.report.fail(read_failure(c.report.tree_file(NODE_FILE).c_str(), r));
    return std::nullopt;
  }
  return file_start{*root, size};
}

progress_counted::progress_counted(const command_context& c, tree_source& source) : source_(&source) {
  if (c.progress) {
    view_ = std::make_unique<counting_view>(source, c.progress->counter());
    source_ = view_.get();
  }
}

progress_counted::~progress_counted() = default;

void plan_progress(command_context& c, std::vector<planned_phase> phases) {
  if (c.progress) c.progress->plan(std::move(phases));
}

void begin_progress(command_context& c, const char* phase, std::uint64_t total,
                    const std::atomic<std::uint64_t>* steps) {
  if (c.progress) c.progress->begin(phase, total, steps);
}

std::uint64_t progress_file_nodes(const command_context& c, bool both) {
  return c.progress ? c.progress->file_nodes(both) : 0;
}

search_step search_node(const btree_node& node, std::string_view target, key_order order) {
  // As everywhere, only numeric order compares numbers.
  key_order as = order == key_order::numeric ? key_order::numeric : key_order::bytes;
  int shown = shown_key_count(node);
  int i = 0;
  while (i < shown && compare_keys(as, key_of(node, i), target) < 0) ++i;
  return {i < shown && compare_keys(as, key_of(node, i), target) == 0, i};
}

std::string count_of(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string readable_size(std::uint64_t bytes) {
  if (bytes < 1000) return count_of(bytes, "byte", "bytes");
  static const char* const UNITS[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  // 999,960 bytes is "1.0 MB", not "1000.0 kB".
  while (value >= 999.95 && unit + 1 < std::size(UNITS)) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, UNITS[unit]);
  return text;
}

level_cut cut_levels(const std::vector<std::uint64_t>& per_depth, std::uint64_t max_nodes,
                     std::uint32_t depth_limit) {
  level_cut c;
  for (std::uint64_t n : per_depth) c.total += n;
  std::uint64_t whole = 0;
  for (std::uint32_t d = 0; d < per_depth.size(); ++d) {
    if (d > depth_limit) {
      c.cut = true;
      break;
    }
    // The root's level, one node, always fits: max_nodes is at least 1.
    if (d > 0 && whole + per_depth[d] > max_nodes) {
      c.quota = max_nodes - whole;
      c.cut = true;
      break;
    }
    whole += per_depth[d];
    c.full_depth = d;
  }
  return c;
}

kept_path::kept_path(const node_place& place) : count(place.depth + 1) {
  auto at = [&](std::size_t i) {
    return i < place.depth ? path_step{place.ancestors[i].index, place.ancestors[i].slot, 0}
                           : path_step{place.index, static_cast<std::int8_t>(place.slot), 0};
  };
  for (std::size_t i = 0; i < HEAD && i < count; ++i) head[i] = at(i);
  for (std::size_t i = count > TAIL ? count - TAIL : 0; i < count; ++i) tail[i + TAIL - count] = at(i);
}

std::string path_text(const node_place& place) { return path_text(kept_path(place)); }

std::string path_text(const kept_path& path) {
  std::size_t count = path.count;
  constexpr std::size_t ENDS = 3;
  static_assert(ENDS <= kept_path::HEAD && 2 * ENDS + 1 <= kept_path::HEAD + kept_path::TAIL);
  std::string t = "root " + std::to_string(path.step(0).index);
  for (std::size_t i = 1; i < count; ++i) {
    if (count > 2 * ENDS + 1 && i == ENDS) {
      t += " \u2192 \u2026";
      i = count - ENDS - 1;
      continue;
    }
    t += " \u2192 slot " + std::to_string(int{path.step(i).slot}) + " \u2192 node " + std::to_string(path.step(i).index);
  }
  return t;
}

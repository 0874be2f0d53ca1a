/*
 * Gathers what a command starts from: a root index, the node file's size, paths and a second tree.
 * A failure travels back as a run_status inside the result, and a command hands it to cannot_start
 * to report it. The progress helpers at the end do nothing, or give 0, when the context has no
 * progress.
 */
#include "command_context.h"
#include "command_start.h"

#include <vector>

#include "counting_source.h"

int cannot_start(command_context& c, const run_status& why) {
  c.report.fail(why);
  return EXIT_FAILED;
}

start_or_failure<std::int32_t> start_node(command_context& c) {
  start_or_failure<std::int32_t> start;
  // With --root the header is not read, so an unreadable one does not stop the command here.
  if (c.options.root) {
    start.value = *c.options.root;
  } else {
    start.why = read_root(c.source, c.report.tree_file(HEADER_FILE), start.value);
  }
  return start;
}

std::string path_from_dir(const command_options& options, const std::string& given) {
  // Empty and absolute paths stay as given, and so does every path when options.dir is empty.
  bool relative = !given.empty() && given[0] != '/' && !options.dir.empty();
  return relative ? tree_file_path(options.dir, given.c_str()) : given;
}

std::string other_tree_file(const command_options& options, const std::string& given, const char* file) {
  return tree_file_path(path_from_dir(options, given), file);
}

opened_tree open_other_tree(command_context& c, const std::string& dir, std::int32_t& root) {
  opened_tree other = c.open_other(dir);
  if (!other.source) return other;
  btree_header header{};
  read_result hr = other.source->read_header(header);
  // The header is read even where --root replaces its root, so an unreadable one refuses the other
  // tree. On failure root keeps its old value.
  if (hr.kind != read_result::ok) {
    return {nullptr, read_failure(other_tree_file(c.options, dir, HEADER_FILE).c_str(), hr)};
  }
  root = c.options.root ? *c.options.root : header.root;
  return other;
}

start_or_failure<file_start> start_file(command_context& c) {
  start_or_failure<file_start> start;
  start_or_failure<std::int32_t> root = start_node(c);
  if (!root.ok()) {
    start.why = root.why;
    return start;
  }
  start.value.root = *root;
  read_result r = c.source.node_file_size(start.value.node_file_size);
  // The root is already set in value when this read fails, so callers must test ok() before using
  // either field.
  if (r.kind != read_result::ok) start.why = read_failure(c.report.tree_file(NODE_FILE).c_str(), r);
  return start;
}

// source_ points at the caller's source, or at a counting_view around it; either way that source
// must outlive this object.
progress_counted::progress_counted(const command_context& c, tree_source& source) : source_(&source) {
  if (c.progress) {
    view_ = std::make_unique<counting_view>(source, c.progress->counter());
    source_ = view_.get();
  }
}

// Defined where counting_view is complete, as unique_ptr needs to delete it.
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

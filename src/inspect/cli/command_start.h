// How a command finds where to start: the root, the node file's size,
// the other tree it compares with, and the paths its command line names.
#ifndef INSPECT_COMMAND_START_H_
#define INSPECT_COMMAND_START_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "command_context.h"
#include "command_options.h"
#include "status.h"
#include "tree_source.h"

// What a command starts from, or why it cannot start (nothing written yet:
// the command ends with cannot_start()).
template <class T>
struct start_or_failure {
  T value{};
  run_status why;
  bool ok() const { return why.ok(); }
  const T& operator*() const { return value; }
  const T* operator->() const { return &value; }
};

// Writes why a command cannot start; its exit status.
int cannot_start(command_context& c, const run_status& why);

// The root to start from: --root, or the header's.
start_or_failure<std::int32_t> start_node(command_context& c);

// A path the command line gives (another tree's directory, a file), taken
// from -C's directory as git takes paths; and a file of another tree, as
// messages name it.
std::string path_from_dir(const command_options& options, const std::string& given);
std::string other_tree_file(const command_options& options, const std::string& given, const char* file);

// The tree in `dir` that a command compares with (diff, --diff), and the
// root to start there: --root, or its header's; or why it cannot be
// opened or its header read.
opened_tree open_other_tree(command_context& c, const std::string& dir, std::int32_t& root);

// Where a whole-file command starts: its root and the node file's size
// (0 for a missing file, whose absence the walk reports where it matters).
struct file_start {
  std::int32_t root;
  std::int64_t node_file_size;
};
start_or_failure<file_start> start_file(command_context& c);

#endif  // INSPECT_COMMAND_START_H_

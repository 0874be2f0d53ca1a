// What a command runs with: the tree, the options, where its messages and
// its progress line go.
#ifndef INSPECT_COMMAND_CONTEXT_H_
#define INSPECT_COMMAND_CONTEXT_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "command_options.h"
#include "report.h"
#include "run_progress.h"
#include "terminal_style.h"
#include "tree_source.h"

// A tree opened in another directory, or why it could not be (nothing
// written yet: the command ends with cannot_start()).
struct opened_tree {
  std::unique_ptr<tree_source> source;
  run_status why;
};

struct command_context {
  reporter& report;
  tree_source& source;
  const command_options& options;
  // Opens the tree in another directory (diff, --diff).
  std::function<opened_tree(const std::string& dir)> open_other;
  // Colour on a terminal: text a command writes goes through style.paint().
  terminal_style style{};
  // Standard error is a terminal: a person reads there why a run takes a
  // slower way (notes a script comparing the messages never sees).
  bool error_terminal = false;
  // Where the run shows a progress line: its phases (null where none shows).
  run_progress* progress = nullptr;
};

// The phases of a run on its progress line, planned before it reads a
// node, and each one's start with its steps; nothing where none shows.
void plan_progress(command_context& c, std::vector<planned_phase> phases);
void begin_progress(command_context& c, const char* phase, std::uint64_t total,
                    const std::atomic<std::uint64_t>* steps = nullptr);
// `source`, or where a progress line shows, a view of it that counts the
// nodes a walk reads through it: a walk over memory reads no file.
class progress_counted {
 public:
  progress_counted(const command_context& c, tree_source& source);
  ~progress_counted();
  progress_counted(const progress_counted&) = delete;
  progress_counted& operator=(const progress_counted&) = delete;
  tree_source& source() { return *source_; }

 private:
  std::unique_ptr<tree_source> view_;
  tree_source* source_;
};

// The nodes in the node file here, or in both where `both` and another
// tree is open (0 where no line shows).
std::uint64_t progress_file_nodes(const command_context& c, bool both = false);

#endif  // INSPECT_COMMAND_CONTEXT_H_

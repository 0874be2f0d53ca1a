// What the commands of btree-inspect share: their options, how a command
// starts, and the key orders.
#ifndef INSPECT_COMMANDS_H_
#define INSPECT_COMMANDS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run_progress.h"
#include "tree_rules.h"
#include "report.h"
#include "terminal_style.h"
#include "traverse.h"
#include "tree_source.h"

struct command_options {
  std::optional<std::int32_t> root;  // instead of the header's root
  bool json = false;
  key_order order = key_order::automatic;
  std::uint64_t max_problems = 100;
  std::optional<std::uint64_t> max_nodes;  // each command has its default
  std::optional<std::uint64_t> min_keys;   // check: keys a non-root node holds at least
  std::optional<std::uint32_t> depth;      // tree, dot: levels shown
  std::optional<std::int32_t> around;      // dot: this node's path and subtree
  std::optional<std::string> find;         // dot: this key's search path
  bool all = false;        // find: also scan the whole tree
  bool hex = false;        // node: the bytes too
  bool keys_only = false;  // diff
  bool unreached = false;  // recover: also the keys of nodes no link reaches
  bool force = false;      // recover, html -o: replace the files written
  std::string dir;         // -C: the tree's directory, empty for the working directory
  std::optional<std::string> output;  // html: the page's file (taken from -C's directory)
  std::optional<std::string> diff;    // dot, html: the tree to mark the differences from
  bool progress = true;
  bool quiet = false;  // -q: nothing on standard output (main discards it), the status alone
  colour_mode colour = colour_mode::automatic;
  unsigned jobs = 1;
  // check, stats: the bytes the scan of the file may hold (0: walk the
  // tree instead); unset, a quarter of the memory available.
  std::optional<std::uint64_t> memory;
  // bisect: the operations file (grade: the reference built from it), every prefix run (not a binary search),
  // the runs' directories kept, and the time a run may take.
  std::optional<std::string> ops;
  bool linear = false;
  bool keep = false;
  double timeout = 60;
  // grade: the reference, a tree's directory or the keys mktree builds it
  // from (or the operations above), and the rows as CSV.
  std::optional<std::string> ref, key_file;
  bool csv = false;
  std::vector<std::string> args;  // the command's own arguments
};

// What a command runs with.
struct command_context {
  reporter& report;
  tree_source& source;
  const command_options& options;
  // Opens the tree in another directory (diff); empty with the message
  // written where it cannot.
  std::function<std::unique_ptr<tree_source>(const std::string& dir)> open_other;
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

inline constexpr int JSON_FORMAT_VERSION = 1;

int run_dump_command(command_context& c);
int run_check(command_context& c);
int run_stats(command_context& c);
int run_dot(command_context& c);
int run_find(command_context& c);
int run_node(command_context& c);
int run_keys(command_context& c);
int run_tree(command_context& c);
int run_diff(command_context& c);
int run_html(command_context& c);
int run_recover(command_context& c);
int run_bisect(command_context& c);
int run_grade(command_context& c);

// The root to start from: --root, or the header's. Empty (with the message
// written) where the header cannot be read.
std::optional<std::int32_t> start_node(command_context& c);

// A path the command line gives (another tree's directory, a file), taken
// from -C's directory as git takes paths; and a file of another tree, as
// messages name it.
std::string path_from_dir(const command_options& options, const std::string& given);
std::string other_tree_file(const command_options& options, const std::string& given, const char* file);

// The tree in `dir` that a command compares with (diff, --diff), and the
// root to start there: --root, or its header's. Empty (with the message
// written) where it cannot be opened or its header read.
std::unique_ptr<tree_source> open_other_tree(command_context& c, const std::string& dir, std::int32_t& root);

// Where a whole-file command starts: its root and the node file's size
// (0 for a missing file, whose absence the walk reports where it matters).
struct file_start {
  std::int32_t root;
  std::int64_t node_file_size;
};
std::optional<file_start> start_file(command_context& c);

// The walk of the commands that read each node once.
inline constexpr walk_options ONCE = {true};

// One node as dump --json writes it (no line feed); `place` null for a node
// read by index, outside a walk.
void append_node_json(std::string& line, const btree_node& node, std::int32_t index, const node_place* place);

// Which nodes a picture of a large tree holds: the levels down to
// `full_depth` whole, then the first `quota` nodes (in walk order) of the
// next, so that the top levels always show.
struct level_cut {
  std::uint32_t full_depth = 0;
  std::uint64_t quota = 0;
  std::uint64_t total = 0;  // nodes in all levels
  bool cut = false;         // some are left out
};
level_cut cut_levels(const std::vector<std::uint64_t>& per_depth, std::uint64_t max_nodes,
                     std::uint32_t depth_limit = UINT32_MAX);

// The steps of a path from the root that reports show: its first three
// and last sixteen, each node with the slot of its parent that leads to it
// (-1 for the root). Held by value, it outlives the walk's call.
struct kept_path {
  static constexpr std::size_t HEAD = 3, TAIL = 16;
  explicit kept_path(const node_place& place);
  std::size_t count = 0;  // steps in the whole path
  path_step head[HEAD];
  path_step tail[TAIL];
  // Step i, for i below HEAD or within TAIL of the end.
  const path_step& step(std::size_t i) const { return i < HEAD ? head[i] : tail[i + TAIL - count]; }
};

// "root 21 → slot 0 → node 1 → slot 3 → node 24": every step of a short
// path, the first and last three nodes of a long one.
std::string path_text(const node_place& place);
std::string path_text(const kept_path& path);

// One step of the textbook search in `node`: where `target` stands (found,
// `index` the key) or the slot it goes down (`index` the slot). In
// `numeric` keys compare as numbers where both are, in every other order as
// byte strings.
struct search_step {
  bool found;
  int index;
};
search_step search_node(const btree_node& node, std::string_view target, key_order order);

// "1 node", "2 nodes".
std::string count_of(std::uint64_t n, const char* one, const char* many);

// A size in the unit that keeps it readable, powers of 1000 as disks are
// sold: "512 bytes", "96.3 kB", "19.0 MB", "2.1 GB" (never "0.0 MB").
std::string readable_size(std::uint64_t bytes);

#endif  // INSPECT_COMMANDS_H_

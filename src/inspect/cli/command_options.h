// What btree-inspect's command line sets, for every command.
#ifndef INSPECT_COMMAND_OPTIONS_H_
#define INSPECT_COMMAND_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "terminal_style.h"
#include "tree_rules.h"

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

#endif  // INSPECT_COMMAND_OPTIONS_H_

// mktree's command line: what to build, where, and how to report it.
#ifndef MKTREE_OPTIONS_H_
#define MKTREE_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "generator.h"
#include "key_tree.h"

struct mktree_options {
  enum kind_t { run, help, version, usage_error } kind = run;
  std::string error;  // usage_error: what is wrong

  tree_plan plan;                       // random keys: -n or --nodes, -s, --shuffle
  std::optional<std::uint64_t> chain;   // --chain N
  std::optional<std::string> key_file;  // --keys FILE or --ops FILE
  bool operations = false;              // the file is --ops
  insert_order order = insert_order::bytes;
  bool skip_duplicates = false, skip_missing = false;
  bool trace = false, json = false;
  bool progress = true;
  bool quiet = false;  // -q: no counts, no progress line; the exit status (and a trace asked for)
  std::string dir = ".";
  bool force = false;
};

mktree_options parse_mktree_options(int argc, char** argv);

extern const char MKTREE_USAGE[];

#endif  // MKTREE_OPTIONS_H_

// The trees grade reads: a submission's or the reference's two files read
// whole into memory, one read a file, or the reference built in this
// process from a user's lines as mktree --ops and --keys build it.
#ifndef INSPECT_GRADE_TREE_H_
#define INSPECT_GRADE_TREE_H_

#include <optional>
#include <string>

#include "key_tree.h"
#include "status.h"

struct tree_files {
  std::string header, nodes;
};

// Both files of the tree in directory `dir` ("" for the working
// directory). False, with `why` naming the file with its directory
// ("cannot open subs/ann/btree.bin: No such file or directory"), where
// either is missing, empty, too short for a header or cannot be read. An
// empty node file is the empty tree's where the header names no root.
bool read_tree_files(const std::string& dir, tree_files& files, run_status& why);

// The tree that `mktree --ops FILE` (`operations`) or `mktree --keys FILE`
// writes for the lines of `path`, in `order`; false with `why` where the
// file cannot be read or a line cannot be run ("ops.txt: line 7: ...", a
// line each, as mktree names them). `numeric`, where given, gets the tree
// of the same lines as numbers too, where byte order and numeric order
// part on their keys and the lines run as numbers; it is left empty
// otherwise.
bool build_reference(const std::string& path, bool operations, insert_order order, tree_files& files,
                     run_status& why, std::optional<tree_files>* numeric = nullptr);

#endif  // INSPECT_GRADE_TREE_H_

// The textbook tree after each prefix of an operations file, as
// `mktree --ops` builds it, and whether a tree on disk is that tree (keys
// and shape as diff compares them, not node numbers).
#ifndef INSPECT_BISECT_REFERENCE_H_
#define INSPECT_BISECT_REFERENCE_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "generator.h"
#include "status.h"
#include "key_tree.h"
#include "tree_source.h"

struct operation {
  bool insert = true;
  std::string key;
};

// The lines of an operations file, as mktree reads them ("\r\n" ends a
// line too); cannot_open or cannot_read where it cannot be read.
run_status read_operation_lines(const std::string& path, std::vector<std::string>& lines);

class textbook_prefixes {
 public:
  textbook_prefixes() = default;
  textbook_prefixes(const textbook_prefixes&) = delete;  // its trees point at its relay
  textbook_prefixes& operator=(const textbook_prefixes&) = delete;
  // Runs every line once, so that a line mktree --ops would refuse (a bad
  // roll number, an insert of a key in the tree, a delete of one not
  // there) is an error here, before anything is run: "line 7: ...".
  bool load(const std::vector<std::string>& lines, insert_order order, std::string& error);

  std::size_t size() const { return ops_.size(); }
  const operation& op(std::size_t k) const { return ops_[k - 1]; }  // line k, from 1

  // The tree after the first `k` operations, built on from the nearest
  // prefix built before it, which a binary search always has.
  const key_tree& at(std::size_t k);
  // Prefixes below `k` are not asked for again.
  void forget_below(std::size_t k);
  // Operation k run on the tree of prefix k - 1; `steps` gets the trace's
  // line of each step it took.
  void apply(key_tree& tree, std::size_t k, std::vector<std::string>* steps = nullptr);
  // A fresh empty tree of this order.
  key_tree empty() { return key_tree(order_, &relay_); }

  // Time spent building prefixes, in seconds.
  double build_seconds() const { return build_seconds_; }

 private:
  // key_tree keeps its observer's address in every copy: this one stays
  // put and passes steps on only while a trace is wanted.
  struct step_relay : step_observer {
    std::vector<std::string>* lines = nullptr;
    void step(const tree_step& s) override;
  };
  insert_order order_ = insert_order::bytes;
  std::vector<operation> ops_;
  std::map<std::size_t, key_tree> built_;
  step_relay relay_;
  double build_seconds_ = 0;
};

// Whether the tree in `source` is `tree`: the same keys (as bytes) and the
// same child slots in every node, node by node in pre-order, and no damage
// on the way. Node numbers and nodes no link reaches do not count.
bool same_tree(tree_source& source, const key_tree& tree);

// `tree` as mktree writes it, into `dir` (which exists).
bool write_textbook(const key_tree& tree, const std::string& dir, std::string& error);

#endif  // INSPECT_BISECT_REFERENCE_H_

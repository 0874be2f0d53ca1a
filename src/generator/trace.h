// mktree --trace: each step of the insertions and deletions, one line a
// step, in words to hold against the textbook, or (--json) as JSON Lines
// with the same facts. Nodes are named by their allocation numbers
// (key_tree.h); the last line tells which node of the file each one is.
#ifndef TRACE_H_
#define TRACE_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "key_tree.h"

class trace_printer : public step_observer {
 public:
  trace_printer(std::FILE* out, bool json) : out_(out), json_(json) {}
  void step(const tree_step& s) override;
  // The nodes written: node i of the file is node numbers[i]; `root` is the
  // root's allocation number (NO_NODE: the tree is empty).
  void written(const std::vector<std::int32_t>& numbers, std::int32_t root);

 private:
  void emit(const std::string& line);
  std::FILE* out_;
  bool json_;
};

// The line of one step, without its line feed (for the tests too).
std::string trace_text(const tree_step& s);
std::string trace_json(const tree_step& s);

#endif  // TRACE_H_

/*
 * Turns an operations file into reference trees and tells whether a tree on disk matches one of
 * them. Lines are read first, then load checks and replays them all; at and apply may be used only
 * after load has succeeded, since a failed load leaves no prefix to build on. The trees are kept
 * by prefix length, and a missing one is made by copying the nearest shorter tree and replaying
 * the operations between. Comparison flattens the reference tree to pre-order and walks the disk
 * tree against that list.
 */
#include "bisect_reference.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

#include "key_lines.h"
#include "trace.h"
#include "tree_pairing.h"
#include "traverse.h"

run_status read_operation_lines(const std::string& path, std::vector<std::string>& lines) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return failed(status_kind::cannot_open, "cannot open " + path + ": " + std::strerror(errno), path);
  for (std::string line; std::getline(file, line);) {
    // Binary mode leaves the "\r" of a "\r\n" ending in place. A blank line is kept, so that entry
    // i stays line i + 1 in messages.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  if (file.bad()) return failed(status_kind::cannot_read, "cannot read " + path, path);
  return {};
}

void textbook_prefixes::step_relay::step(const tree_step& s) {
  if (lines) lines->push_back(trace_text(s));
}

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

bool textbook_prefixes::load(const std::vector<std::string>& lines, insert_order order, std::string& error) {
  auto start = std::chrono::steady_clock::now();
  order_ = order;
  ops_.clear();
  built_.clear();
  key_tree tree = empty();
  std::string stored;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view key = lines[i];
    bool insert = true;
    // One sign at most is taken off: "+12" and "12" both insert 12, "-12" deletes it.
    if (!key.empty() && (key[0] == '+' || key[0] == '-')) {
      insert = key[0] == '+';
      key.remove_prefix(1);
    }
    std::string where = "line " + std::to_string(i + 1) + ": ";
    if (std::string problem = roll_number_problem(key, order); !problem.empty()) {
      error = where + problem;
      return false;
    }
    bool present = tree.find(key, stored);
    if (insert && present) {
      error = where + "roll number " + std::string(key) + " is already in the tree" +
              (stored == key ? "" : " as " + stored);
      return false;
    }
    if (!insert && !present) {
      error = where + "roll number " + std::string(key) + " is not in the tree";
      return false;
    }
    if (insert) {
      tree.insert(key);
    } else {
      tree.remove(key);
    }
    ops_.push_back({insert, std::string(key)});
  }
  // The whole file is the first prefix a search asks for.
  built_.emplace(ops_.size(), std::move(tree));
  // Prefix 0 is what at falls back on. For an empty file the entry already exists and this does
  // nothing.
  built_.emplace(0, empty());
  build_seconds_ += seconds_since(start);
  return true;
}

void textbook_prefixes::apply(key_tree& tree, std::size_t k, std::vector<std::string>* steps) {
  const operation& o = op(k);
  relay_.lines = steps;
  if (o.insert) {
    tree.insert(o.key);
  } else {
    tree.remove(o.key);
  }
  // The relay is shared by all of this object's trees, so a pointer left here would send later
  // steps into the caller's vector.
  relay_.lines = nullptr;
}

const key_tree& textbook_prefixes::at(std::size_t k) {
  auto found = built_.find(k);
  if (found != built_.end()) return found->second;
  auto start = std::chrono::steady_clock::now();
  // With prefixes 0 and 100 built, at(50) copies 0 and replays 1 to 50; at(75) then starts from
  // 50.
  auto below = std::prev(built_.upper_bound(k));  // prefix 0 is never forgotten
  key_tree tree = below->second;
  for (std::size_t i = below->first + 1; i <= k; ++i) apply(tree, i);
  // Map entries don't move, so the reference outlives later calls of at, until forget_below or
  // load drops the entry.
  const key_tree& made = built_.emplace(k, std::move(tree)).first->second;
  build_seconds_ += seconds_since(start);
  return made;
}

void textbook_prefixes::forget_below(std::size_t k) {
  for (auto it = built_.begin(); it != built_.end() && it->first < k;) {
    it = it->first == 0 ? std::next(it) : built_.erase(it);
  }
}

namespace {

// The tree's nodes in pre-order, each child slot from the first.
void pre_order(const key_tree& tree, std::int32_t n, std::vector<const btree_node*>& out) {
  // The pointers lead into `tree`, which must outlive the list unchanged.
  const btree_node& node = tree.at(n);
  out.push_back(&node);
  for (std::int32_t c : node.children) {
    if (c != NO_NODE) pre_order(tree, c, out);
  }
}

// Walks the tree on disk against the textbook's nodes, to the first that
// differs.
struct matcher {
  const std::vector<const btree_node*>& expected;
  std::size_t next = 0;
  bool differs = false;
  walk_step on_node(const btree_node& node, const node_place&) {
    // Running past the list means the disk tree has a node too many.
    if (next >= expected.size() || !same_node(node, *expected[next])) {
      differs = true;
      return walk_step::stop;
    }
    ++next;
    return walk_step::go_on;
  }
  walk_step on_damage(const damage&) {
    differs = true;
    return walk_step::stop;
  }
};

}  // namespace

bool same_tree(tree_source& source, const key_tree& tree) {
  btree_header header{};
  if (source.read_header(header).kind != read_result::ok) return false;
  std::vector<const btree_node*> expected;
  if (tree.root() != NO_NODE) pre_order(tree, tree.root(), expected);
  matcher m{expected};
  walk_outcome outcome = traverse(source, header.root, m, walk_options{true});
  if (outcome.kind == walk_outcome::read_failed) return false;
  // A disk tree that ends early meets no differing node; only the count shows it: 3 nodes matched
  // of 5 expected is false.
  return !m.differs && m.next == expected.size();
}

bool write_textbook(const key_tree& tree, const std::string& dir, std::string& error) {
  tree_image image;
  tree.survivors(image, nullptr);
  return write_tree(dir, image, error);
}

/*
 * Renders the steps of insertions and deletions, each as a sentence or as one JSON object, and
 * prints them a line at a time. Both renderers switch on the step's kind and use the fields that
 * have a meaning for it; the same field can play another part in another kind. Small text helpers
 * and a chaining JSON builder keep the wording and the nulls alike across kinds. The printer picks
 * the renderer by its JSON flag, and steps and the closing summary of the written nodes leave
 * through the same output function.
 */
#include "trace.h"

#include "escape.h"
#include "json_writer.h"

namespace {

std::string node_name(std::int32_t n) { return "node " + std::to_string(n); }

std::string keys_of(int count) { return std::to_string(count) + (count == 1 ? " key" : " keys"); }

// "node 5 has 9 keys, left sibling node 4 has 12, no right sibling"
std::string siblings_text(const tree_step& s) {
  std::string out = node_name(s.node) + " has " + keys_of(s.key_count) + ", ";
  // The sibling's count is used just where there is a sibling. It goes without the word "keys",
  // which the node's own count has given already.
  out += s.left == NO_NODE ? "no left sibling" : "left sibling " + node_name(s.left) + " has " + std::to_string(s.left_keys);
  out += ", ";
  out += s.right == NO_NODE ? "no right sibling"
                            : "right sibling " + node_name(s.right) + " has " + std::to_string(s.right_keys);
  return out;
}

// A borrow is a rotation through the parent: the sibling's key `moved` goes up, the parent's key
// `down` comes down into the node. From the left it reads "borrow K7 from the left sibling through
// node 2 (K7 up into node 2, K9 down into node 5)".
std::string borrow_text(const tree_step& s, bool from_left) {
  std::string moved(s.moved), down(s.down);
  std::string out = "borrow " + moved + " from the " + (from_left ? "left" : "right") + " sibling through " +
                    node_name(s.parent) + " (" + moved + " up into " + node_name(s.parent) + ", " + down +
                    " down into " + node_name(s.node);
  // Where a child changes its parent along with the key, it comes from the sibling the key was
  // borrowed from; NO_NODE leaves the clause out.
  if (s.moved_child != NO_NODE) {
    out += ", child " + node_name(s.moved_child) + " of " + node_name(from_left ? s.left : s.right) + " to " +
           node_name(s.node);
  }
  return out + ")";
}

// A step's object, opened with what every step has: its operation and key.
// A node or count of none (NO_NODE, -1) is null.
class step_json {
 public:
  explicit step_json(const tree_step& s) : j_(out_) {
    j_.begin_object().field("version", 1).field("op", s.insert ? "insert" : "delete").key("key").bytes(s.key);
  }
  step_json& text(const char* name, const char* value) {
    j_.field(name, value);
    return *this;
  }
  step_json& bytes(const char* name, std::string_view value) {
    j_.key(name).bytes(value);
    return *this;
  }
  step_json& number(const char* name, std::int64_t value) {
    j_.field(name, value);
    return *this;
  }
  step_json& node(const char* name, std::int32_t value) {
    j_.key(name).number_or_null(value);
    return *this;
  }
  step_json& count(const char* name, int value) {
    j_.key(name).number_or_null(value);
    return *this;
  }
  // The object is whole only after end_object, so this has to be the last call, made once.
  std::string done() {
    j_.end_object();
    return out_;
  }

 private:
  // Declared before j_, which is constructed on it: members are initialised in the order of their
  // declaration.
  std::string out_;
  json_writer j_;
};

}  // namespace

// Each line starts with the operation and the key, as in "insert K5: into leaf node 3, now 12
// keys"; the kind decides the rest.
std::string trace_text(const tree_step& s) {
  std::string key(s.key), moved(s.moved);
  std::string out = (s.insert ? "insert " : "delete ") + key + ": ";
  // Without a default, a compiler that warns about unhandled enumerators can point at a kind added
  // later. Such a step would give the bare "insert K5: " by the return at the end.
  switch (s.kind) {
    case tree_step::new_root: return out + "the tree is empty, new root " + node_name(s.node);
    case tree_step::root_full:
      // Here `node` is the new root and `other` the old, full one.
      return out + "the root " + node_name(s.other) + " is full, new root " + node_name(s.node) + " above it";
    case tree_step::split:
      // `node` is the full node, `other` the new one that stands to its right, and `moved` the
      // median that goes up to separate them in the parent.
      return out + node_name(s.node) + " is full, split it: median " + moved + " up into " + node_name(s.parent) +
             ", new " + node_name(s.other) + " on its right";
    case tree_step::into_leaf: return out + "into leaf " + node_name(s.node) + ", now " + keys_of(s.key_count);
    case tree_step::from_leaf: return out + "from leaf " + node_name(s.node) + ", now " + keys_of(s.key_count);
    case tree_step::predecessor:
      // `moved` is the replacement key. It still stands in the child as well, so the deletion goes
      // on there, now for `moved`.
      return out + "in inner " + node_name(s.node) + ", child " + node_name(s.before) + " before it has " +
             keys_of(s.before_keys) + ": replace it with its predecessor " + moved + ", then delete " + moved +
             " from " + node_name(s.before);
    case tree_step::successor:
      // Both children's counts are told here, where the predecessor case tells the one before
      // alone; the deletion goes on in the child after the key.
      return out + "in inner " + node_name(s.node) + ", child " + node_name(s.before) + " before it has " +
             keys_of(s.before_keys) + ", child " + node_name(s.after) + " after it has " +
             std::to_string(s.after_keys) + ": replace it with its successor " + moved + ", then delete " + moved +
             " from " + node_name(s.after);
    case tree_step::merge_around_key:
      // The child before the key takes in the key and the child after it, which is freed; the
      // deletion then goes on in the child before.
      return out + "in inner " + node_name(s.node) + ", child " + node_name(s.before) + " before it has " +
             keys_of(s.before_keys) + ", child " + node_name(s.after) + " after it has " +
             std::to_string(s.after_keys) + ": merge " + node_name(s.before) + " and " + node_name(s.after) +
             " around " + moved + " from " + node_name(s.node) + ", " + node_name(s.after) + " freed, then delete " +
             moved + " from " + node_name(s.before);
    case tree_step::borrow_from_left: return out + siblings_text(s) + ": " + borrow_text(s, true);
    case tree_step::borrow_from_right: return out + siblings_text(s) + ": " + borrow_text(s, false);
    case tree_step::merge_with_left:
      // Of two merged nodes the left one stays. Merging with the left sibling therefore frees the
      // step's own node, merging with the right one frees the sibling.
      return out + siblings_text(s) + ": merge " + node_name(s.left) + " and " + node_name(s.node) + " around " +
             moved + " from " + node_name(s.parent) + ", " + node_name(s.node) + " freed";
    case tree_step::merge_with_right:
      return out + siblings_text(s) + ": merge " + node_name(s.node) + " and " + node_name(s.right) + " around " +
             moved + " from " + node_name(s.parent) + ", " + node_name(s.right) + " freed";
    case tree_step::root_shrink:
      return out + "the root " + node_name(s.node) + " is left with no key, its only child " + node_name(s.other) +
             " becomes the root";
    case tree_step::tree_empty: return out + "the root " + node_name(s.node) + " is left with no key, the tree is empty";
    case tree_step::skipped_duplicate:
      return out + "already in the tree" + (s.moved == s.key ? std::string() : " as " + moved) +
             ", inserted by line " + std::to_string(s.line) + ", skipped";
    case tree_step::skipped_missing: return out + "not in the tree, skipped";
  }
  return out;
}

// Adds the kind's name under "step" and then the fields of that kind to the opening that step_json
// writes. The kinds and fields match those of trace_text, so a change to one needs the same change
// in the other.
std::string trace_json(const tree_step& s) {
  step_json j(s);
  switch (s.kind) {
    case tree_step::new_root: j.text("step", "new_root").node("node", s.node); break;
    case tree_step::root_full: j.text("step", "root_full").node("node", s.node).node("old_root", s.other); break;
    case tree_step::split:
      j.text("step", "split").node("node", s.node).bytes("median", s.moved).node("parent", s.parent).node("new_node", s.other);
      break;
    case tree_step::into_leaf: j.text("step", "into_leaf").node("node", s.node).count("key_count", s.key_count); break;
    case tree_step::from_leaf: j.text("step", "from_leaf").node("node", s.node).count("key_count", s.key_count); break;
    case tree_step::predecessor:
      j.text("step", "predecessor").node("node", s.node).node("before", s.before).count("before_keys", s.before_keys);
      j.bytes("predecessor", s.moved);
      break;
    case tree_step::successor:
      j.text("step", "successor").node("node", s.node).node("before", s.before).count("before_keys", s.before_keys);
      j.node("after", s.after).count("after_keys", s.after_keys).bytes("successor", s.moved);
      break;
    case tree_step::merge_around_key:
      j.text("step", "merge_around_key").node("node", s.node).node("before", s.before).count("before_keys", s.before_keys);
      j.node("after", s.after).count("after_keys", s.after_keys).bytes("separator", s.moved);
      // Says outright what the sentence form tells by "freed": the child before the key survives
      // the merge.
      j.node("kept", s.before).node("freed", s.after);
      break;
    case tree_step::borrow_from_left:
    case tree_step::borrow_from_right:
    case tree_step::merge_with_left:
    case tree_step::merge_with_right: {
      // These four kinds share the block because they report the same surroundings: the node, both
      // siblings with their counts, and the parent. Only the fields after the parent differ.
      bool borrow = s.kind == tree_step::borrow_from_left || s.kind == tree_step::borrow_from_right;
      const char* name = s.kind == tree_step::borrow_from_left    ? "borrow_from_left"
                         : s.kind == tree_step::borrow_from_right ? "borrow_from_right"
                         : s.kind == tree_step::merge_with_left   ? "merge_with_left"
                                                                  : "merge_with_right";
      j.text("step", name).node("node", s.node).count("key_count", s.key_count);
      j.node("left", s.left).count("left_keys", s.left_keys).node("right", s.right).count("right_keys", s.right_keys);
      j.node("parent", s.parent);
      if (borrow) {
        // "up" is the key that leaves the sibling for the parent, "down" the one that leaves the
        // parent for the node; "moved_child" is null where no child moved.
        j.bytes("up", s.moved).bytes("down", s.down).node("moved_child", s.moved_child);
      } else {
        bool left = s.kind == tree_step::merge_with_left;
        // Node 7 merged with its left sibling 4 gives kept 4 and freed 7; merged with its right
        // sibling 9 it gives kept 7 and freed 9.
        j.bytes("separator", s.moved).node("kept", left ? s.left : s.node).node("freed", left ? s.node : s.right);
      }
      break;
    }
    case tree_step::root_shrink: j.text("step", "root_shrink").node("node", s.node).node("new_root", s.other); break;
    case tree_step::tree_empty: j.text("step", "tree_empty").node("node", s.node); break;
    case tree_step::skipped_duplicate:
      j.text("step", "skipped_duplicate").bytes("in_tree", s.moved).number("line", static_cast<std::int64_t>(s.line));
      break;
    case tree_step::skipped_missing: j.text("step", "skipped_missing"); break;
  }
  return j.done();
}

void trace_printer::emit(const std::string& line) {
  // The text names keys of the key file: a control byte in one is escaped
  // (JSON escapes its own), and a line stays one line.
  std::string safe = json_ ? line : terminal_safe(line);
  // Written by its length, not as a C string, so a NUL byte would not cut the line short.
  std::fwrite(safe.data(), 1, safe.size(), out_);
  std::fputc('\n', out_);
}

void trace_printer::step(const tree_step& s) { emit(json_ ? trace_json(s) : trace_text(s)); }

// Looks the root up in `numbers` to find its index in the file, and notes whether every node kept
// its allocation number. For numbers 3, 0, 1 and root 0 the text is "write: 3 nodes, stu.bin's
// nodes 0 to 2 are nodes 3 0 1, the root node 0 is node 1 there".
void trace_printer::written(const std::vector<std::int32_t>& numbers, std::int32_t root) {
  // Stays NO_NODE where no entry is the root, as with the empty tree.
  std::int32_t file_root = NO_NODE;
  bool as_allocated = true;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] == root) file_root = static_cast<std::int32_t>(i);
    if (numbers[i] != static_cast<std::int32_t>(i)) as_allocated = false;
  }
  std::string out;
  if (json_) {
    json_writer j(out);
    // The whole list is given here even where each number equals its index, so a reader of the
    // JSON needs no special case.
    j.begin_object().field("version", 1).field("op", "write").key("nodes").numbers(numbers);
    j.key("root").number_or_null(root).key("file_root").number_or_null(file_root).end_object();
  } else if (numbers.empty()) {
    // Tested before as_allocated, which is still true for an empty list and would lead to a line
    // naming a root.
    out = "write: no node, the tree is empty";
  } else {
    std::string count = std::to_string(numbers.size()) + (numbers.size() == 1 ? " node" : " nodes");
    if (numbers.size() == 1 && !as_allocated) {
      // One node under another number, say 5 left over after many deletions: "nodes 0 to 0" would
      // read badly, and the sole node is the root anyway.
      out = "write: 1 node, stu.bin's node 0 is node " + std::to_string(root) + ", the root";
    } else if (as_allocated) {
      out = "write: " + count + ", numbered as allocated, the root is node " + std::to_string(root);
    } else {
      out = "write: " + count + ", stu.bin's nodes 0 to " + std::to_string(numbers.size() - 1) + " are nodes";
      for (std::int32_t n : numbers) out += " " + std::to_string(n);
      out += ", the root node " + std::to_string(root) + " is node " + std::to_string(file_root) + " there";
    }
  }
  emit(out);
}

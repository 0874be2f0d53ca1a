/*
 * Keeps a B-tree as one vector of whole node records, where a node's number is its index and the
 * links are such numbers. Insertion and deletion each go down from the root once and never back
 * up: insertion splits a full node before entering it, deletion tops up a node at the minimum
 * before entering it. Both report their steps to the observer as they go. A freed node stays in
 * the vector as a blank until the nodes left are copied out with their links renumbered.
 */
#include "key_tree.h"

#include <cstring>

#include "tree_image.h"
#include "tree_rules.h"

namespace {

// A full node of 19 keys splits into 9, one for the parent and 9; a merge of 9, the separator and
// 9 gives 19 again.
constexpr int t = MIN_DEGREE;

char* key_record(btree_node& n, int i) { return reinterpret_cast<char*>(&n) + key_record_offset(i); }

// Whole key records move, so that a node's bytes are what the same keys
// inserted afresh would give: every unused record zero.
void copy_key(btree_node& to, int ti, const btree_node& from, int fi) {
  std::memcpy(key_record(to, ti), reinterpret_cast<const char*>(&from) + key_record_offset(fi), KEY_STRIDE);
}
void clear_key(btree_node& n, int i) { std::memset(key_record(n, i), 0, KEY_STRIDE); }
void set_key(btree_node& n, int i, std::string_view k) {
  // Cleared first, so that a shorter key leaves no tail of a longer one in the record.
  clear_key(n, i);
  set_roll_number(n, i, k);
}
// Slot 0 is enough to test: an inner node has a child there even while it is a new root with no
// key.
bool is_leaf(const btree_node& n) { return n.children[0] == NO_NODE; }

// Takes key i and the child after it out of an inner node (or key i alone
// out of a leaf), closing the gap.
void remove_key_and_right_child(btree_node& n, int i) {
  // With 3 keys and i = 1, key 2 moves to record 1, record 2 is zeroed, child 3 moves to slot 2
  // and slot 3 is emptied. The count drops last, since the loops need the old one.
  for (int j = i; j + 1 < n.key_count; ++j) copy_key(n, j, n, j + 1);
  clear_key(n, n.key_count - 1);
  for (int j = i + 1; j < n.key_count; ++j) n.children[j] = n.children[j + 1];
  n.children[n.key_count] = NO_NODE;
  --n.key_count;
}

}  // namespace

int key_tree::compare(std::string_view a, std::string_view b) const {
  return compare_keys(order_, a, b);
}

int key_tree::compare_at(const key_view& k, const btree_node& n, int i) const {
  return compare_views(order_, k, view_of(roll_number(n, i)));
}

// The result is both the place of an equal key and the child to go down to: among 10, 20, 30 the
// key 20 gives 1, 25 gives 2 and 35 gives 3, the key count.
int key_tree::below(const btree_node& n, const key_view& k) const {
  int low = 0, high = n.key_count;
  while (low < high) {
    int mid = (low + high) / 2;
    if (compare_at(k, n, mid) > 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

// Growing the vector may move the nodes, so a btree_node reference taken before this call must not
// be used after it.
std::int32_t key_tree::allocate() {
  if (nodes_.size() >= MAX_NODE_COUNT) throw too_many_nodes();
  nodes_.push_back(empty_node());
  freed_.push_back(false);
  ++live_;
  return static_cast<std::int32_t>(nodes_.size() - 1);
}

void key_tree::release(std::int32_t i) {
  freed_[static_cast<std::size_t>(i)] = true;
  // Blanked in place: erasing the entry would shift the later nodes and break the links to them.
  node(i) = empty_node();
  --live_;
}

tree_step key_tree::step_of(tree_step::kind_t kind) const {
  tree_step s{};
  s.kind = kind;
  s.insert = inserting_;
  s.key = key_;
  return s;
}

// Needs child i full and x not full. Keys 0 to 8 stay in y, key 9 goes up into x at i, and keys 10
// to 18 go to z with children 10 to 19.
void key_tree::split_child(std::int32_t x, int i) {
  std::int32_t y = node(x).children[i];
  std::int32_t z = allocate();  // before the references: it may move the nodes
  btree_node& nx = node(x);
  btree_node& ny = node(y);
  btree_node& nz = node(z);
  for (int j = 0; j < t - 1; ++j) copy_key(nz, j, ny, j + t);
  if (!is_leaf(ny)) {
    for (int j = 0; j < t; ++j) {
      nz.children[j] = ny.children[j + t];
      ny.children[j + t] = NO_NODE;
    }
  }
  nz.key_count = t - 1;
  // Links and keys shift from the right end down, so that none is overwritten before it is copied.
  for (int j = nx.key_count; j > i; --j) nx.children[j + 1] = nx.children[j];
  nx.children[i + 1] = z;
  for (int j = nx.key_count - 1; j >= i; --j) copy_key(nx, j + 1, nx, j);
  copy_key(nx, i, ny, t - 1);
  ++nx.key_count;
  ny.key_count = t - 1;
  // Starts at the median's record, which has been copied into the parent by now.
  for (int j = t - 1; j < MAX_KEYS; ++j) clear_key(ny, j);
  tree_step s = step_of(tree_step::split);
  s.node = y;
  s.parent = x;
  s.other = z;
  s.moved = roll_number(nx, i);
  tell(s);
}

void key_tree::insert(std::string_view key) {
  inserting_ = true;
  key_ = key;
  if (root_ == NO_NODE) {
    root_ = allocate();
    tree_step s = step_of(tree_step::new_root);
    s.node = root_;
    tell(s);
  }
  if (node(root_).key_count == MAX_KEYS) {
    // The tree grows in height only here: the new root starts with no key and the old root as its
    // one child, and the split gives it its first key.
    std::int32_t s = allocate();
    node(s).children[0] = root_;
    tree_step st = step_of(tree_step::root_full);
    st.node = s;
    st.other = root_;
    root_ = s;
    tell(st);
    split_child(s, 0);
  }
  key_view k = view_of(key);
  for (std::int32_t x = root_;;) {
    btree_node& n = node(x);
    int i = below(n, k);
    if (is_leaf(n)) {
      // There is room for one more key, since a full node was split before the descent entered it.
      for (int j = n.key_count; j > i; --j) copy_key(n, j, n, j - 1);
      set_key(n, i, key);
      ++n.key_count;
      tree_step s = step_of(tree_step::into_leaf);
      s.node = x;
      s.key_count = n.key_count;
      tell(s);
      return;
    }
    if (node(n.children[i]).key_count == MAX_KEYS) {
      split_child(x, i);
      // Key i is now the median that came up; a larger key belongs in the new node on its right.
      if (compare_at(k, node(x), i) > 0) ++i;
    }
    // Read through node(x) again, as the split may have moved the nodes and left `n` dangling.
    x = node(x).children[i];
  }
}

bool key_tree::find(std::string_view key, std::string& found) const {
  key_view k = view_of(key);
  for (std::int32_t x = root_; x != NO_NODE;) {
    const btree_node& n = at(x);
    int i = below(n, k);
    if (i < n.key_count && compare_at(k, n, i) == 0) {
      found = roll_number(n, i);
      return true;
    }
    // In a leaf this is NO_NODE, which ends the search.
    x = n.children[i];
  }
  return false;
}

// Both children must hold 9 keys, so that with the separator they just fit. Everything goes into
// the left one; nothing is allocated, so the references stay good.
void key_tree::merge_children(std::int32_t x, int i) {
  btree_node& nx = node(x);
  std::int32_t z = nx.children[i + 1];
  btree_node& ny = node(nx.children[i]);
  btree_node& nz = node(z);
  int a = ny.key_count;
  copy_key(ny, a, nx, i);
  for (int j = 0; j < nz.key_count; ++j) copy_key(ny, a + 1 + j, nz, j);
  for (int j = 0; j <= nz.key_count; ++j) ny.children[a + 1 + j] = nz.children[j];
  ny.key_count = a + 1 + nz.key_count;
  remove_key_and_right_child(nx, i);
  // Last, since releasing z blanks the record that nz refers to.
  release(z);
}

// Turns keys through the parent: its key i - 1 comes down to the front of child i, and the left
// sibling's last key takes its place. The sibling's last child moves too, as its keys lie between
// those two.
void key_tree::borrow_from_left(std::int32_t x, int i) {
  btree_node& nx = node(x);
  btree_node& nc = node(nx.children[i]);
  btree_node& nl = node(nx.children[i - 1]);
  for (int j = nc.key_count; j > 0; --j) copy_key(nc, j, nc, j - 1);
  for (int j = nc.key_count + 1; j > 0; --j) nc.children[j] = nc.children[j - 1];
  copy_key(nc, 0, nx, i - 1);
  nc.children[0] = nl.children[nl.key_count];
  ++nc.key_count;
  copy_key(nx, i - 1, nl, nl.key_count - 1);
  clear_key(nl, nl.key_count - 1);
  nl.children[nl.key_count] = NO_NODE;
  --nl.key_count;
}

void key_tree::borrow_from_right(std::int32_t x, int i) {
  btree_node& nx = node(x);
  btree_node& nc = node(nx.children[i]);
  btree_node& nr = node(nx.children[i + 1]);
  copy_key(nc, nc.key_count, nx, i);
  // Taken before the sibling's links shift left over slot 0; in a leaf it is just NO_NODE.
  nc.children[nc.key_count + 1] = nr.children[0];
  ++nc.key_count;
  copy_key(nx, i, nr, 0);
  for (int j = 0; j + 1 < nr.key_count; ++j) copy_key(nr, j, nr, j + 1);
  clear_key(nr, nr.key_count - 1);
  for (int j = 0; j < nr.key_count; ++j) nr.children[j] = nr.children[j + 1];
  nr.children[nr.key_count] = NO_NODE;
  --nr.key_count;
}

void key_tree::shrink_root_if_empty() {
  btree_node& r = node(root_);
  if (r.key_count > 0) return;
  tree_step s = step_of(tree_step::root_shrink);
  s.node = root_;
  // Read before the release blanks the root; it is the node the root's last two children were
  // merged into.
  s.other = r.children[0];
  release(root_);
  root_ = s.other;
  tell(s);
}

// Each node entered below the root has at least 10 keys, so it can lose one, to a leaf deletion or
// a merge of its children, and still hold 9.
void key_tree::remove(std::string_view key) {
  inserting_ = false;
  key_ = key;
  // The key looked for: the operation's, then a replacement's, kept here
  // since keys move inside the nodes.
  std::string wanted(key);
  std::int32_t x = root_;
  if (x == NO_NODE) return;
  for (;;) {
    btree_node& n = node(x);
    key_view k = view_of(wanted);
    int i = below(n, k);
    bool here = i < n.key_count && compare_at(k, n, i) == 0;
    if (is_leaf(n)) {
      if (!here) return;  // not in the tree: the caller makes sure it is
      remove_key_and_right_child(n, i);
      tree_step s = step_of(tree_step::from_leaf);
      s.node = x;
      s.key_count = n.key_count;
      tell(s);
      if (x == root_ && n.key_count == 0) {
        tree_step e = step_of(tree_step::tree_empty);
        e.node = x;
        release(x);
        root_ = NO_NODE;
        tell(e);
      }
      return;
    }
    if (here) {
      std::int32_t y = n.children[i], z = n.children[i + 1];
      tree_step s = step_of(tree_step::predecessor);
      s.node = x;
      s.before = y;
      s.before_keys = node(y).key_count;
      s.after = z;
      s.after_keys = node(z).key_count;
      // With 9 keys before and 12 after, the successor is taken; with 9 on both sides neither can
      // spare one, and the two are merged.
      if (s.before_keys >= t || s.after_keys >= t) {
        // The key's neighbour in key order: the last key of the subtree
        // before it, or the first of the subtree after it; always in a leaf.
        bool before = s.before_keys >= t;
        std::int32_t w = before ? y : z;
        while (!is_leaf(node(w))) w = node(w).children[before ? node(w).key_count : 0];
        std::string replacement(roll_number(node(w), before ? node(w).key_count - 1 : 0));
        set_key(n, i, replacement);
        s.kind = before ? tree_step::predecessor : tree_step::successor;
        if (before) {
          s.after = NO_NODE;
          s.after_keys = -1;
        }
        s.moved = replacement;
        tell(s);
        // The replacement now stands twice, here and in its leaf. The descent goes on below this
        // node to delete the leaf's copy.
        wanted = std::move(replacement);
        x = before ? y : z;
        continue;
      }
      s.kind = tree_step::merge_around_key;
      // The separator as the node holds it: in numeric order the line may
      // spell it otherwise ("10" deletes "0010").
      std::string separator(roll_number(n, i));
      s.moved = separator;
      merge_children(x, i);
      tell(s);
      if (x == root_) shrink_root_if_empty();
      // The key looked for went down into y, so the next round finds it there at index 9.
      x = y;
      continue;
    }
    std::int32_t child = n.children[i];
    if (node(child).key_count == t - 1) {
      tree_step s = step_of(tree_step::borrow_from_left);
      s.node = child;
      s.parent = x;
      s.key_count = t - 1;
      if (i > 0) {
        s.left = n.children[i - 1];
        s.left_keys = node(s.left).key_count;
      }
      if (i < n.key_count) {
        s.right = n.children[i + 1];
        s.right_keys = node(s.right).key_count;
      }
      // The keys that move, copied before they do.
      std::string up, down;
      // A missing sibling keeps its count of -1 and so fails these tests.
      if (s.left_keys >= t) {
        const btree_node& l = node(s.left);
        up = roll_number(l, l.key_count - 1);
        down = roll_number(n, i - 1);
        s.moved_child = l.children[l.key_count];
        borrow_from_left(x, i);
      } else if (s.right_keys >= t) {
        s.kind = tree_step::borrow_from_right;
        up = roll_number(node(s.right), 0);
        down = roll_number(n, i);
        s.moved_child = node(s.right).children[0];
        borrow_from_right(x, i);
      } else if (s.left != NO_NODE) {
        s.kind = tree_step::merge_with_left;
        up = roll_number(n, i - 1);
        merge_children(x, i - 1);
        // The child was merged away into its left sibling, so the descent goes there.
        child = s.left;
      } else {
        s.kind = tree_step::merge_with_right;
        up = roll_number(n, i);
        merge_children(x, i);
      }
      s.moved = up;
      s.down = down;
      tell(s);
      // After the merge is told, so that the observer hears of the merge before the root's
      // shrinking; after a borrow the root keeps its keys and nothing happens.
      if (x == root_) shrink_root_if_empty();
    }
    x = child;
  }
}

void key_tree::survivors(tree_image& out, std::vector<std::int32_t>* numbers) const {
  // Numbered in full before any link is rewritten, since a link may point to a later node. With
  // node 1 of 0 to 3 freed, nodes 0, 2 and 3 become 0, 1 and 2.
  std::vector<std::int32_t> new_number(nodes_.size(), NO_NODE);
  std::int32_t next = 0;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (!freed_[i]) new_number[i] = next++;
  }
  out.nodes.clear();
  out.nodes.reserve(live_);
  if (numbers) numbers->clear();
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (freed_[i]) continue;
    btree_node n = nodes_[i];
    for (std::int32_t& c : n.children) {
      if (c != NO_NODE) c = new_number[static_cast<std::size_t>(c)];
    }
    out.nodes.push_back(n);
    if (numbers) numbers->push_back(static_cast<std::int32_t>(i));
  }
  out.root = root_ == NO_NODE ? NO_NODE : new_number[static_cast<std::size_t>(root_)];
}

void key_tree::take_survivors(tree_image& out, std::vector<std::int32_t>& numbers) {
  // Equal counts mean that no node was freed, so each number already equals its index and the
  // links need no change.
  if (live_ != nodes_.size()) {
    survivors(out, &numbers);
    return;
  }
  numbers.resize(nodes_.size());
  for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<std::int32_t>(i);
  out.nodes = std::move(nodes_);
  out.root = root_;
  nodes_.clear();
  freed_.clear();
  root_ = NO_NODE;
  live_ = 0;
}

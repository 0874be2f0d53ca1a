#include "unreached_scan.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "count_text.h"
#include "tree_links.h"
#include "tree_rules.h"

namespace {

// Nodes a read of the scan takes: about 2.8 MB.
constexpr std::int32_t SCAN_CHUNK = 2048;
// Unreached tops whose keys are looked up in the reached tree, at most.
constexpr std::size_t MAX_CANDIDATES = 1000;

// The links a node's keys account for: slots 0 to key_count, in a node
// that holds 1 to 19 keys.
int counted_links(const btree_node& node) { return node.key_count >= 1 && node.key_count <= MAX_KEYS ? node.key_count + 1 : 0; }

struct edge {
  std::int32_t parent, child;
};

// Whether the textbook search from the reached root finds `key`, along
// links the walk followed.
bool tree_holds(tree_source& source, const reached_tree& tree, std::string_view key, const node_bitmap& reached,
                bool& failed, read_result& failure) {
  btree_node node;
  node_set on_path;
  for (std::int32_t at = tree.root; at != NO_NODE;) {
    if (refuse_before_read(at, [&on_path](std::int32_t i) { return on_path.contains(i); },
                           [](std::int32_t) { return false; }) ||
        !reached.contains(at)) {
      return false;
    }
    read_result r = source.read_node(at, node);
    if (r.kind != read_result::ok) {
      if (!refuse_by_read(r)) {
        failed = true;
        failure = r;
      }
      return false;
    }
    on_path.insert(at);
    auto [hit, i] = search_node(node, key, tree.order);
    if (hit) return true;
    at = i < MAX_CHILDREN ? node.children[i] : NO_NODE;
  }
  return false;
}

// Whether `node` holds a well-formed key that the reached tree lacks: the
// evidence that it is not a node left behind by a correct change (a root
// that shrank, a merged child) but part of the tree.
bool holds_lost_keys(tree_source& source, const reached_tree& tree, const btree_node& node,
                     const node_bitmap& reached, bool& failed, read_result& failure) {
  int terminated = faults_of(node).terminated;
  const char* bytes = reinterpret_cast<const char*>(&node);
  for (int i = 0; i < terminated; ++i) {
    if (!std::memchr(bytes + roll_number_offset(i), 0, ROLL_NUMBER_FIELD_SIZE)) continue;
    std::string_view key = key_of(node, i);
    if (key.empty()) continue;
    if (!tree_holds(source, tree, key, reached, failed, failure)) return !failed;
  }
  return false;
}

}  // namespace

bool scan_unreached(tree_source& links_source, tree_source& source, std::int64_t file_size, const node_bitmap& reached,
                    std::uint64_t max_ranges, const reached_tree* tree, unreached_nodes& listing,
                    std::vector<lost_root_note>& lost, read_result& failure) {
  std::int64_t in_file = file_size / static_cast<std::int64_t>(NODE_SIZE);
  auto unreached_at = [&](std::int64_t i) { return !reached.contains(static_cast<std::int32_t>(i)); };

  // The listing needs no reads: runs of indices outside the reached map.
  for (std::int64_t i = 0; i < in_file;) {
    if (!unreached_at(i)) {
      ++i;
      continue;
    }
    // The run ends before the next node reached, found a page at a time.
    std::int64_t next = reached.next_member(i);
    std::int64_t last = next < 0 || next > in_file ? in_file - 1 : next - 1;
    listing.count += last - i + 1;
    if (listing.ranges.size() < max_ranges) {
      listing.ranges.push_back({i, last});
    } else {
      listing.more_ranges = true;
    }
    i = last + 1;
  }
  if (!tree || listing.count == 0) return true;

  // One pass over the unreached nodes, in file order: their counted links
  // to other unreached nodes, and those that link to the root.
  std::vector<edge> edges;
  std::vector<std::int32_t> to_root;
  node_bitmap has_parent, plausible;
  const auto chunk_nodes = static_cast<std::int32_t>(std::min<std::int64_t>(SCAN_CHUNK, in_file));
  std::unique_ptr<btree_node[]> chunk(new btree_node[static_cast<std::size_t>(chunk_nodes)]);
  for (std::int64_t first = 0; first < in_file; first += chunk_nodes) {
    // A hole reads as zero nodes, which hold no links: skipped unread, so
    // that a sparse file costs what its data does.
    std::int64_t data = links_source.data_from(node_offset(static_cast<std::int32_t>(first)));
    if (data >= file_size) break;
    first = std::max(first, data / static_cast<std::int64_t>(NODE_SIZE));
    auto count = static_cast<std::int32_t>(std::min<std::int64_t>(chunk_nodes, in_file - first));
    // Chunks wholly reached need no read.
    bool any = false;
    for (std::int32_t k = 0; k < count && !any; ++k) any = unreached_at(first + k);
    if (!any) continue;
    read_result r = links_source.read_nodes(static_cast<std::int32_t>(first), count, chunk.get());
    if (r.kind != read_result::ok) {
      failure = r;
      return false;
    }
    for (std::int32_t k = 0; k < count; ++k) {
      auto index = static_cast<std::int32_t>(first + k);
      if (!unreached_at(index)) continue;
      const btree_node& node = chunk[k];
      int links = counted_links(node);
      if (links > 0) plausible.insert(index);
      bool linked_root = false;
      for (int s = 0; s < links; ++s) {
        std::int32_t child = node.children[s];
        if (!link_inside_file(child, in_file)) continue;
        if (child == tree->root) linked_root = true;
        if (unreached_at(child) && child != index) {
          edges.push_back({index, child});
          has_parent.insert(child);
        }
      }
      if (linked_root) to_root.push_back(index);
    }
  }

  // The unreached subtrees larger than the tree reached, each from its top.
  std::sort(edges.begin(), edges.end(), [](const edge& a, const edge& b) { return a.parent < b.parent; });
  auto children_of = [&](std::int32_t n) {
    auto lo = std::lower_bound(edges.begin(), edges.end(), n, [](const edge& e, std::int32_t v) { return e.parent < v; });
    auto hi = lo;
    while (hi != edges.end() && hi->parent == n) ++hi;
    return std::pair{lo, hi};
  };
  std::vector<std::int32_t> big_tops;
  node_bitmap seen;
  std::vector<std::int32_t> stack;
  // Only a plausible node can head one: none lies past that map's span.
  std::int64_t tops_end = std::min(in_file, plausible.span());
  for (std::int64_t i = 0; i < tops_end && big_tops.size() < MAX_CANDIDATES; ++i) {
    auto top = static_cast<std::int32_t>(i);
    if (!unreached_at(top) || !plausible.contains(top) || has_parent.contains(top) || seen.contains(top)) continue;
    std::uint64_t size = 0;
    stack.assign(1, top);
    while (!stack.empty() && size <= tree->nodes) {
      std::int32_t n = stack.back();
      stack.pop_back();
      if (seen.contains(n)) continue;
      seen.insert(n);
      ++size;
      auto [lo, hi] = children_of(n);
      for (auto e = lo; e != hi; ++e) {
        if (!seen.contains(e->child)) stack.push_back(e->child);
      }
    }
    if (size > tree->nodes) big_tops.push_back(top);
  }

  // Only a node holding keys the reached tree lacks is evidence.
  btree_node node;
  bool failed = false;
  auto evidence = [&](std::int32_t index) {
    read_result r = source.read_node(index, node);
    if (r.kind != read_result::ok) {
      failed = true;
      failure = r;
      return false;
    }
    return holds_lost_keys(source, *tree, node, reached, failed, failure);
  };
  std::string root_text = tree->root == NO_NODE ? std::string("no root (-1)") : "node " + std::to_string(tree->root);
  std::size_t checked = 0;
  for (std::int32_t index : to_root) {
    if (++checked > MAX_CANDIDATES) break;
    if (evidence(index)) {
      lost.push_back({index, "node " + std::to_string(index) + " is not reached and links to the root, " + root_text +
                                 ": was the root split without updating " + HEADER_FILE + "?"});
    }
    if (failed) return false;
  }
  node_bitmap named;
  for (const lost_root_note& n : lost) named.insert(n.node);
  for (std::int32_t top : big_tops) {
    if (named.contains(top)) continue;
    if (evidence(top)) {
      std::string than = tree->root == NO_NODE
                             ? std::string("the 0 nodes reached: ") + HEADER_FILE + " names no root (-1)"
                             : "the " + count_of(tree->nodes, "node", "nodes") + " reached from the root, " + root_text;
      lost.push_back({top, "node " + std::to_string(top) + " is not reached and holds, with its subtree, more nodes than " +
                               than + ": does " + HEADER_FILE + " name the wrong root?"});
    }
    if (failed) return false;
  }
  return true;
}

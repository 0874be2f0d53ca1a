/*
 * Collects the problems of a tree while it is walked, parents before children, and turns them into
 * one result. A node visit judges the node alone, then tests its keys against the bounds its
 * ancestors left on a stack of levels indexed by depth, and an inner node adds its own level for
 * its subtrees. Leaves are only noted by depth, since the common depth is unknown until the walk
 * ends. A running sequence number ties problems from separate lists into walk order. A walk can be
 * split: fork before a stretch, absorb the stretches back in walk order, then call finish once.
 */
#include "checker.h"

#include <algorithm>
#include <unordered_map>

#include "escape.h"
#include "traverse.h"
#include "unreached_scan.h"
#include "path_text.h"
#include "count_text.h"

namespace {

std::string node_prefix(std::int32_t index) { return "node " + std::to_string(index) + ": "; }

std::string bound_text(const key_arena::key& k) {
  return quoted(k.bytes) + ", key " + std::to_string(k.index) + " of node " + std::to_string(k.node);
}

// "slot 11 of node 1", or "the root".
std::string link_text(std::int32_t parent, int slot) {
  // With parent 1 and slot 11 this gives "through slot 11 of node 1"; a parent of NO_NODE gives
  // "as the root". Both wordings must read on from "reached a second time " and "first reached ".
  return parent == NO_NODE ? std::string("as the root") : "through slot " + std::to_string(slot) + " of node " + std::to_string(parent);
}

}  // namespace

// The options are held by reference, here and in forks, so they must outlive both. Automatic order
// sets up two result lists, bytes first, and a fixed order sets up one. Any other choice leaves
// orders_ empty, which is what switches off the order checks elsewhere.
checker::checker(const command_options& options, bool keep_marks)
    : options_(options),
      min_keys_(options.min_keys.value_or(DEFAULT_MIN_KEYS)),
      keep_marks_(keep_marks),
      common_(options.max_problems, keep_marks) {
  if (options.order == key_order::automatic || options.order == key_order::bytes) {
    orders_.push_back(order_result{key_order::bytes, problem_list(options.max_problems, keep_marks), 0});
  }
  if (options.order == key_order::automatic || options.order == key_order::numeric) {
    orders_.push_back(order_result{key_order::numeric, problem_list(options.max_problems, keep_marks), 0});
  }
}

// The levels, their arena marks and the arena itself have to be copied together, because levels
// refer to keys by their place in the arena. all_decimal_ goes along so that a key already met
// that is not a number keeps numeric order ruled out under auto. Sequence numbers and counts start
// at zero; absorb shifts them.
checker checker::fork(reporter&) const {
  checker c(options_, keep_marks_);
  c.bounds_ = bounds_.copy();
  c.levels_ = levels_;
  c.arena_marks_ = arena_marks_;
  c.all_decimal_ = all_decimal_;
  if (shape_) c.shape_ = std::make_unique<walk_shape>(shape_->fresh());
  return c;
}

// Must be called in walk order, as the numbers of the later stretch are moved up by seq_. If this
// checker has handed out 12 numbers, the later one's number 3 becomes 15. That is why seq_ itself
// grows only after the problems and leaf notes have been shifted. orders_ can be matched by
// position because both sides were built from the same options.
void checker::absorb(checker&& later) {
  common_.absorb(std::move(later.common_), seq_);
  for (std::size_t i = 0; i < orders_.size(); ++i) {
    orders_[i].problems.absorb(std::move(later.orders_[i].problems), seq_);
    orders_[i].breaks += later.orders_[i].breaks;
  }
  for (auto& [d, leaves] : later.leaf_depths_) {
    depth_leaves& mine = leaf_depths_[d];
    mine.count += leaves.count;
    for (leaf_note& n : leaves.kept) {
      // Only the notes are capped; the count above has already taken in all leaves of that depth.
      if (mine.kept.size() >= options_.max_problems) break;
      n.seq += seq_;
      mine.kept.push_back(n);
    }
  }
  leaves_.insert(leaves_.end(), later.leaves_.begin(), later.leaves_.end());
  all_decimal_ = all_decimal_ && later.all_decimal_;
  // This checker's stretch comes first in the walk, so its node wins over the later one's.
  if (first_not_number_ == NO_NODE) first_not_number_ = later.first_not_number_;
  any_number_ = any_number_ || later.any_number_;
  seq_ += later.seq_;
  nodes_ += later.nodes_;
  keys_reached_ += later.keys_reached_;
  if (shape_ && later.shape_) shape_->absorb(std::move(*later.shape_));
}

// Has to come before the walk and before any fork: nodes and damage are passed to the shape only
// while shape_ is set, and a fork gets one only if its origin has it.
void checker::gather_shape(const std::string& node_file, std::uint64_t listed) {
  shape_ = std::make_unique<walk_shape>();
  shape_->node_file = node_file;
  shape_->listed = listed;
}

// Takes the next sequence number, so the order of calls is the order in which finish lists the
// problems.
problem checker::at(problem_kind kind, const node_place& place) {
  problem p;
  p.seq = seq_++;
  p.kind = kind;
  p.node = place.index;
  p.parent = place.parent;
  p.slot = place.slot;
  set_path(p, place);
  return p;
}

// A null list stands for common_, the problems that hold whatever the key order. Once a list keeps
// no more, the problem is only counted, which saves building its path and message and uses up no
// sequence number.
void checker::add(problem_kind kind, const node_place& place, const std::string& text, int key, problem_list* list) {
  if (!list) list = &common_;
  if (!list->keeps()) {
    list->count_only(kind, place.index);
    return;
  }
  problem p = at(kind, place);
  p.key = key;
  p.message = node_prefix(place.index) + text;
  list->add(std::move(p));
}

// Damage never stops the walk: it is recorded, or just counted once the list is full, and the walk
// goes on. A kind not named in the chain is filed as LINK_OUTSIDE.
walk_step checker::on_damage(const damage& d) {
  if (shape_) shape_->add_damage(d);
  problem_kind kind = d.kind == damage::cycle                 ? CYCLE
                      : d.kind == damage::reached_again       ? REACHED_AGAIN
                      : d.kind == damage::key_count_too_large ? KEY_COUNT
                      : d.kind == damage::unterminated        ? UNTERMINATED
                                                              : LINK_OUTSIDE;
  if (!common_.keeps()) {
    common_.count_only(kind, d.place.index);
    return walk_step::go_on;
  }
  problem p = at(kind, d.place);
  // For an unterminated key, the damage's value is used as the key's number within the node.
  if (kind == UNTERMINATED) p.key = static_cast<int>(d.value);
  // A node's second link names its first too, once the walk is done
  // (name_first_links): either may be the stale one.
  p.message = kind == REACHED_AGAIN ? node_prefix(d.place.index) + "reached a second time " +
                                          link_text(d.place.parent, d.place.slot)
                                    : describe(d);
  common_.add(std::move(p));
  return walk_step::go_on;
}

// A node without links is noted as a leaf exactly once, at the point link_findings marks, so that
// a leaf depth problem sorts between the node's other findings. With three findings and
// link_findings at 1, the sequence is finding 0, the leaf, findings 1 and 2. If the mark lies at
// or past the end, the leaf is noted after the loop. check_order has to come last because it
// clears findings_ for its own use.
walk_step checker::on_node(const btree_node& node, const node_place& place) {
  if (shape_) shape_->add_node(node, place.depth);
  ++nodes_;
  findings_.clear();
  node_layout layout = judge_node(node, place.depth == 0, min_keys_, findings_);
  keys_reached_ += static_cast<std::uint64_t>(layout.shown);
  for (std::size_t i = 0; i < findings_.size(); ++i) {
    if (i == layout.link_findings && layout.links == 0) note_leaf(place);
    add(findings_[i].kind, place, findings_[i].text, findings_[i].key);
  }
  if (layout.link_findings >= findings_.size() && layout.links == 0) note_leaf(place);
  if (!orders_.empty()) check_order(node, place, layout);
  return walk_step::go_on;
}

// The map entry of the last depth is remembered to spare a lookup per leaf. The pointer stays good
// while other depths are added, as std::map does not move its entries. Each leaf is counted, but
// only the first max_problems of a depth get a sequence number and a path.
void checker::note_leaf(const node_place& place) {
  if (!last_leaves_ || last_leaf_depth_ != place.depth) {
    last_leaves_ = &leaf_depths_[place.depth];
    last_leaf_depth_ = place.depth;
  }
  depth_leaves& at_depth = *last_leaves_;
  ++at_depth.count;
  if (keep_marks_) leaves_.emplace_back(place.depth, place.index);
  if (at_depth.kept.size() < options_.max_problems) {
    at_depth.kept.push_back(leaf_note{seq_++, place.index, place.parent, place.slot, kept_path(place)});
  }
}

// With ends_only, the node must show at least one key, as keys 0 and shown - 1 are read. The
// bounds test comes before any count or note is touched, so after a false the caller can pass the
// whole node to on_node without counting it twice. The levels that inherited_bounds drops here
// would be dropped by on_node as well.
bool checker::on_judged_node(const btree_node& node, const node_place& place, bool all_decimal, bool ends_only) {
  node_layout layout = sound_layout(node);
  if (ends_only && !orders_.empty()) {
    std::uint32_t low = key_arena::NONE, high = key_arena::NONE;
    inherited_bounds(place, low, high);
    key_view first = view_of(key_of(node, 0)), last = view_of(key_of(node, layout.shown - 1));
    for (const order_result& r : orders_) {
      if (weighs(r.order, all_decimal) && !keys_inside(r.order, first, last, low, high)) return false;
    }
  }
  // What on_node does with a node judge_node finds nothing wrong with.
  if (shape_) shape_->add_node(node, place.depth);
  ++nodes_;
  keys_reached_ += static_cast<std::uint64_t>(layout.shown);
  if (layout.links == 0) note_leaf(place);
  if (orders_.empty()) return true;
  // All keys are at hand in this case, so the full order check runs, and it also pushes the level
  // an inner node needs for its children. The other branch pushes none, which is right only
  // because it is used for leaves.
  if (!ends_only) {
    check_order(node, place, layout);
  } else {
    // Inside its bounds and ascending: no problem, no key breaks an order.
    all_decimal_ = all_decimal_ && all_decimal;
    if (!all_decimal && first_not_number_ == NO_NODE) first_not_number_ = place.index;
    any_number_ = any_number_ || all_decimal || is_decimal(key_of(node, 0)) || is_decimal(key_of(node, layout.shown - 1));
  }
  return true;
}

// all_decimal_ speaks for the nodes already visited and node_decimal for the current one, so both
// are needed here. Byte order, and numeric order asked for by name, are weighed for every node.
bool checker::weighs(key_order order, bool node_decimal) const {
  // Under auto, numbers are weighed only while every key is one: a key
  // that is not rules numeric order out, so that what it would find there
  // is never shown.
  return order != key_order::numeric || options_.order != key_order::automatic || (all_decimal_ && node_decimal);
}

void checker::inherited_bounds(const node_place& place, std::uint32_t& low, std::uint32_t& high) {
  // Pre-order: the parent is the last level left standing.
  if (levels_.size() > place.depth) {
    // Level d belongs to the path's node at depth d, and its mark was taken before that node
    // stored its keys. Arriving at depth 3 thus keeps levels 0 to 2 and frees the keys of level 3
    // and below. Levels and marks must stay equally long for this to work.
    bounds_.pop_to(arena_marks_[place.depth]);
    levels_.resize(place.depth);
    arena_marks_.resize(place.depth);
  }
  low = high = key_arena::NONE;
  if (place.depth > 0 && !levels_.empty()) {
    // The ancestors' bounds hold below any node; the parent's own keys
    // bound its subtrees only where its child slots are right.
    const order_level& parent = levels_.back();
    low = parent.low;
    high = parent.high;
    if (parent.gives_bounds) {
      int slot = place.slot;
      // Slot s lies between key s - 1 and key s: slot 2 gets key 1 as its low bound and key 2 as
      // its high one. Slot 0 has no key to its left and keeps the inherited low bound. The same
      // goes for a key that was not kept.
      if (slot >= 1 && slot - 1 < MAX_KEYS && parent.at[slot - 1] != NO_KEY) low = parent.keys + parent.at[slot - 1];
      if (slot >= 0 && slot < MAX_KEYS && parent.at[slot] != NO_KEY) high = parent.keys + parent.at[slot];
    }
  }
}

// Both comparisons are strict, since a key equal to a bound is a duplicate. Between "d" and "m",
// keys from "e" to "k" pass, while a first key "d" fails. NONE leaves that side open. Testing the
// two ends is enough only for ascending keys.
bool checker::keys_inside(key_order order, const key_view& first, const key_view& last, std::uint32_t low,
                          std::uint32_t high) const {
  return (low == key_arena::NONE || compare_views(order, first, view_of(bounds_.get(low).bytes)) > 0) &&
         (high == key_arena::NONE || compare_views(order, last, view_of(bounds_.get(high).bytes)) < 0);
}

// Judges the keys within the node and against the inherited bounds, once per order weighed, then
// leaves a level for the subtrees if the node has links. Results go to the list of the order
// concerned, because finish shows only the order it settles on.
void checker::check_order(const btree_node& node, const node_place& place, const node_layout& layout) {
  std::uint32_t low = key_arena::NONE, high = key_arena::NONE;
  inherited_bounds(place, low, high);
  int shown = layout.ordered;
  key_view keys[MAX_KEYS];
  bool node_decimal = true;
  for (int i = 0; i < shown; ++i) {
    keys[i] = view_of(key_of(node, i));
    // An empty key is found as a key_count fault: it rules no order out.
    node_decimal = node_decimal && (keys[i].decimal || keys[i].bytes.empty());
    any_number_ = any_number_ || keys[i].decimal;
  }
  bool forced = options_.order != key_order::automatic;
  for (order_result& r : orders_) {
    if (!weighs(r.order, node_decimal)) continue;
    // Shared by the test inside the node and the bounds test, so a key that fails both adds one to
    // breaks, not two.
    bool broken[MAX_KEYS] = {};
    findings_.clear();
    bool ascending = judge_order_in_node(keys, shown, r.order, forced, broken, findings_);
    for (const node_finding& f : findings_) add(f.kind, place, f.text, f.key, &r.problems);
    check_bounds(r, keys, place, shown, ascending, low, high, broken);
    for (int i = 0; i < shown; ++i) r.breaks += broken[i];
  }
  all_decimal_ = all_decimal_ && node_decimal;
  if (!node_decimal && first_not_number_ == NO_NODE) first_not_number_ = place.index;
  if (layout.links == 0) return;
  // The mark is taken before the push below, so that returning to it also frees this node's own
  // keys.
  arena_marks_.push_back(bounds_.mark());
  order_level level;
  level.low = low;
  level.high = high;
  level.gives_bounds = layout.laid_out;
  if (layout.laid_out) {
    // Only the keys that bound a linked subtree: key i bounds slots i and i + 1.
    // An empty key bounds nothing: the ancestors' bounds hold there.
    std::uint32_t wanted = 0;
    // One bit per key, which requires MAX_KEYS to be no more than 32. With three non-empty keys
    // and only slot 2 linked, keys 1 and 2 are wanted and the mask is 6.
    for (int i = 0; i < shown; ++i) {
      if (!keys[i].bytes.empty() && (node.children[i] != NO_NODE || node.children[i + 1] != NO_NODE)) {
        wanted |= 1u << i;
      }
    }
    level.keys = bounds_.push(place.index, node, shown, wanted);
    // Without stored keys there is nothing to offset from, so the children fall back on the bounds
    // this node was given.
    if (level.keys == key_arena::NONE) {
      level.gives_bounds = false;
    } else {
      // The keys lie side by side in one chunk, in key order.
      std::uint32_t ref = level.keys;
      for (int i = 0; i < MAX_KEYS; ++i) {
        level.at[i] = NO_KEY;
        if (i >= shown || !(wanted >> i & 1)) continue;
        // Offsets count from the first stored key: with mask 6, key 1 is at 0, key 2 follows it,
        // and key 0 stays NO_KEY. An offset has to stay below NO_KEY to be told apart from it.
        level.at[i] = static_cast<std::uint16_t>(ref - level.keys);
        ref = bounds_.next(ref);
      }
    }
  }
  // Pushed even where the node gives no bounds of its own, because levels are found by depth and
  // the inherited bounds must still reach the nodes below.
  levels_.push_back(level);
}

// Every key outside the subtree's bounds, each once: a key equal to a
// bound does not hide those beyond it. Where the keys ascend, the first
// and the last key decide whether there is one.
void checker::check_bounds(order_result& r, const key_view* keys, const node_place& place, int shown, bool ascending,
                           std::uint32_t low, std::uint32_t high, bool* broken) {
  if (low == key_arena::NONE && high == key_arena::NONE) return;
  if (ascending && shown > 0 && keys_inside(r.order, keys[0], keys[shown - 1], low, high)) return;
  auto cmp = [&](const key_view& a, const key_view& b) { return compare_views(r.order, a, b); };
  key_arena::key lk{}, hk{};
  key_view lv{}, hv{};
  if (low != key_arena::NONE) lk = bounds_.get(low), lv = view_of(lk.bytes);
  if (high != key_arena::NONE) hk = bounds_.get(high), hv = view_of(hk.bytes);
  for (int i = 0; i < shown; ++i) {
    // Keys that are not numbers get this far in numeric order only when that order was asked for
    // by name; they cannot be compared with the bounds as numbers.
    if (keys[i].bytes.empty() || (r.order == key_order::numeric && !keys[i].decimal)) continue;
    const key_view& k = keys[i];
    if (low != key_arena::NONE) {
      int c = cmp(k, lv);
      // With a low bound "d", the key "c" is an order problem and "d" itself a duplicate. Either
      // way the high bound is skipped, so a key yields at most one problem here.
      if (c <= 0) {
        add(c < 0 ? ORDER : DUPLICATE, place,
            c < 0 ? key_text(i, k.bytes) + " is below " + bound_text(lk) + ", which bounds this subtree " +
                        describe_place(place)
                  : key_text(i, k.bytes) + " is a duplicate of " + bound_text(lk),
            i, &r.problems);
        broken[i] = true;
        continue;
      }
    }
    if (high != key_arena::NONE) {
      int c = cmp(k, hv);
      if (c >= 0) {
        add(c > 0 ? ORDER : DUPLICATE, place,
            c > 0 ? key_text(i, k.bytes) + " is above " + bound_text(hk) + ", which bounds this subtree " +
                        describe_place(place)
                  : key_text(i, k.bytes) + " is a duplicate of " + bound_text(hk),
            i, &r.problems);
        broken[i] = true;
      }
    }
  }
}

// The map runs from shallow to deep and only a strictly larger count replaces the choice: five
// leaves at depth 2 and five at depth 3 give 2. Without leaves, both results are 0.
std::uint32_t checker::common_leaf_depth(std::uint64_t& most) const {
  // Most leaves; a tie goes to the shallower depth.
  most = 0;
  std::uint32_t common_depth = 0;
  for (const auto& [d, leaves] : leaf_depths_) {
    if (leaves.count > most) {
      most = leaves.count;
      common_depth = d;
    }
  }
  return common_depth;
}

// The list holds only the noted leaves, while count covers every leaf off the common depth. With a
// limit of 10, 100 leaves at depth 3 and 25 at depth 4 give 10 problems and a count of 25. The
// problems carry the numbers taken when the leaves were met, so they sort into their place in the
// walk.
std::vector<problem> checker::leaf_depth_problems(std::uint64_t& count) const {
  std::uint64_t most = 0;
  std::uint32_t common_depth = common_leaf_depth(most);
  std::vector<problem> out;
  count = 0;
  for (const auto& [d, leaves] : leaf_depths_) {
    if (d == common_depth) continue;
    for (const leaf_note& n : leaves.kept) {
      problem p;
      p.seq = n.seq;
      p.kind = LEAF_DEPTH;
      p.node = n.index;
      p.parent = n.parent;
      p.slot = n.slot;
      set_path(p, n.path);
      p.message = node_prefix(n.index) + "leaf at depth " + std::to_string(d) + ", but most leaves are at depth " +
                  std::to_string(common_depth) + " (" + count_of(most, "leaf", "leaves") + ")";
      out.push_back(std::move(p));
    }
    count += leaves.count;
  }
  return out;
}

// The pointer leads into orders_ and is null if that order was not among those set up.
checker::order_result* checker::chosen(const order_choice& choice) {
  for (order_result& r : orders_) {
    if (r.order == choice.order) return &r;
  }
  return nullptr;
}

// Each node reached twice is named with the link that reached it first: a
// second walk, made only where the tree has such nodes, notes the first
// link of each.
bool checker::name_first_links(tree_source& source, std::int32_t root, read_result& failure) {
  std::unordered_map<std::int32_t, std::pair<std::int32_t, int>> first;
  for (const problem& p : common_.kept()) {
    // NO_NODE - 1 means "not seen yet"; NO_NODE itself cannot serve, as it is the parent recorded
    // for the root. A node with several such problems gets a single entry.
    if (p.kind == REACHED_AGAIN) first.emplace(p.node, std::pair{NO_NODE - 1, -1});
  }
  if (first.empty()) return true;
  struct first_link_visitor {
    std::unordered_map<std::int32_t, std::pair<std::int32_t, int>>& first;
    walk_step on_node(const btree_node&, const node_place& place) {
      auto it = first.find(place.index);
      // Only the first visit replaces the placeholder, so later links to the same node cannot
      // overwrite it.
      if (it != first.end() && it->second.first == NO_NODE - 1) it->second = {place.parent, place.slot};
      return walk_step::go_on;
    }
    walk_step on_damage(const damage&) { return walk_step::go_on; }
  } v{first};
  walk_outcome o = traverse(source, root, v, ONCE);
  if (o.kind == walk_outcome::read_failed) {
    failure = o.failure;
    return false;
  }
  // Changes the kept problems in place, so it has to happen before finish copies them into the
  // listing. A node the second walk did not visit keeps its message as it was.
  for (problem& p : common_.kept()) {
    if (p.kind != REACHED_AGAIN) continue;
    auto it = first.find(p.node);
    if (it != first.end() && it->second.first != NO_NODE - 1) {
      p.message += "; first reached " + link_text(it->second.first, it->second.second);
    }
  }
  return true;
}

namespace {

// The first key of node `index` that is not a number (nor empty): in a
// tree that holds numbers, why auto checked its keys as byte strings.
// Empty where there is none, or it cannot be read.
std::optional<check_result::odd_key> not_a_number_in(tree_source& file, std::int32_t index) {
  btree_node node;
  // A failed read gives no key instead of failing the whole check, as the key only helps to
  // explain the choice of order.
  if (index == NO_NODE || file.read_node(index, node).kind != read_result::ok) return std::nullopt;
  for (int i = 0; i < shown_key_count(node); ++i) {
    std::string_view key = key_of(node, i);
    if (!key.empty() && !is_decimal(key)) return check_result::odd_key{index, i, std::string(key)};
  }
  return std::nullopt;
}

}  // namespace

// Runs after all stretches are absorbed. The first links are named first, then the order is
// settled, since the scan for unreached nodes and the counts depend on it. A read failure in the
// second walk or in that scan returns nothing, with the cause in failure.
std::optional<check_result> checker::finish(const sources& from, std::int32_t root, std::int64_t file_size,
                                            bool root_from_header, read_result& failure) {
  check_result r;
  r.node_file_size = file_size;
  r.nodes_reached = nodes_;
  r.keys_reached = keys_reached_;
  if (!name_first_links(from.walk, root, failure)) return std::nullopt;

  order_tally tally;
  tally.all_decimal = all_decimal_;
  // The conditional picks the variable to assign to. An order that was not weighed leaves its
  // tally at the initial value.
  for (const order_result& o : orders_) (o.order == key_order::bytes ? tally.bytes_breaks : tally.numeric_breaks) = o.breaks;
  // Without a key that is a number, numeric order was not weighed at all.
  r.order = orders_.empty() ? order_choice{key_order::none, false} : resolve_order(options_.order, tally);
  order_result* order = orders_.empty() ? nullptr : chosen(r.order);
  if (order) r.order_breaks = order->breaks;
  if (order && order->breaks > 0 && options_.order == key_order::automatic && all_decimal_) {
    // The other order's breaks are comparable only if every key was a number; otherwise numeric
    // order was dropped partway and its count covers just part of the tree.
    r.other_order_breaks = r.order.order == key_order::bytes ? tally.numeric_breaks : tally.bytes_breaks;
  }
  if (order && order->breaks > 0 && options_.order == key_order::automatic && !all_decimal_) {
    if (any_number_) r.not_a_number = not_a_number_in(from.file, first_not_number_);
  }

  std::uint64_t leaf_count = 0;
  std::vector<problem> leaves = leaf_depth_problems(leaf_count);

  std::vector<lost_root_note> lost;
  reached_tree tree{root, nodes_, order ? order->order : key_order::bytes};
  if (!scan_unreached(from.links, from.file, file_size, reached_, options_.max_problems, root_from_header ? &tree : nullptr,
                      r.unreached, lost, failure)) {
    return std::nullopt;
  }
  for (const lost_root_note& n : lost) {
    problem p;
    // These numbers follow all those of the walk, so lost roots sort to the end of the listing.
    p.seq = seq_++;
    p.kind = LOST_ROOT;
    p.node = n.node;
    p.path = {n.node};
    p.message = n.message;
    common_.add(std::move(p));
  }

  for (int k = 0; k < KIND_COUNT; ++k) {
    auto kind = static_cast<problem_kind>(k);
    // Problems of the order not chosen are left out. Leaf depth problems never enter common_, so
    // their full count is added here.
    r.counts[k] = common_.count(kind) + (order ? order->problems.count(kind) : 0) + (kind == LEAF_DEPTH ? leaf_count : 0);
    r.total += r.counts[k];
  }
  r.listing = common_.kept();
  r.listing.insert(r.listing.end(), leaves.begin(), leaves.end());
  if (order) r.listing.insert(r.listing.end(), order->problems.kept().begin(), order->problems.kept().end());
  // Each source list has its own limit, so together they can exceed it: with a limit of 20, 20
  // common problems and 20 leaves are cut to the first 20 in walk order. The totals above are not
  // affected by the cut.
  std::sort(r.listing.begin(), r.listing.end(), [](const problem& a, const problem& b) { return a.seq < b.seq; });
  if (r.listing.size() > options_.max_problems) r.listing.resize(options_.max_problems);
  if (keep_marks_) {
    r.marks = common_.marks();
    if (order) r.marks.merge(order->problems.marks());
    std::uint64_t most = 0;
    std::uint32_t common_depth = common_leaf_depth(most);
    // Goes through leaves_, which has every leaf, and not the capped notes, so that leaves beyond
    // the listing limit are marked too.
    for (const auto& [d, index] : leaves_) {
      if (d != common_depth) r.marks.add(index, 1u << LEAF_DEPTH);
    }
    r.marks.seal();
  }
  return r;
}

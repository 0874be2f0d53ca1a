// check: whether the tree is a sound B-tree of minimum degree 10, in one
// walk that follows each link once; every problem in walk order, then a
// summary (or one JSON object).
#include <algorithm>
#include <deque>
#include <map>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "check_problems.h"
#include "commands.h"
#include "escape.h"
#include "node_set.h"
#include "parallel_walk.h"

namespace {

// Keys a node other than the root holds at least: t - 1 for t = 10.
constexpr std::uint64_t DEFAULT_MIN_KEYS = (MAX_KEYS + 1) / 2 - 1;
static_assert(DEFAULT_MIN_KEYS == 9);

// Keys that bound the subtrees still to be walked, stored once on a stack
// of chunks (no copy as it grows) and named by a 32-bit reference: a path
// deep enough to need more than 4 GiB of keys could not be held anyway.
class key_stack {
 public:
  static constexpr std::uint32_t NONE = UINT32_MAX;
  struct key {
    std::int32_t node;
    int index;
    std::string_view bytes;
  };

  key_stack() = default;
  key_stack(key_stack&&) = default;
  key_stack& operator=(key_stack&&) = default;
  // A copy of the keys on the stack, which is what a fork of the walk's
  // place needs: only the used bytes are copied.
  key_stack copy() const {
    key_stack c;
    std::size_t last = top_ >> CHUNK_BITS, offset = top_ & (CHUNK_SIZE - 1);
    for (std::size_t i = 0; i < chunks_.size() && i <= last; ++i) {
      std::size_t used = i < last ? CHUNK_SIZE : offset;
      if (used == 0) continue;
      c.reserve(i, used);
      std::memcpy(c.chunks_[i].get(), chunks_[i].get(), used);
    }
    c.top_ = top_;
    return c;
  }

  std::uint32_t mark() const { return top_; }
  void pop_to(std::uint32_t mark) { top_ = mark; }
  // Stores the keys of `node` whose bit is set in `wanted`, side by side in
  // one chunk; the reference of the first, or NONE where the stack is full.
  std::uint32_t push(std::int32_t index, const btree_node& node, int shown, std::uint32_t wanted) {
    std::size_t need = 0;
    for (int i = 0; i < shown; ++i) {
      if (wanted >> i & 1) need += 6 + stored_key(node, i).size();
    }
    std::size_t chunk = top_ >> CHUNK_BITS, offset = top_ & (CHUNK_SIZE - 1);
    if (offset + need > CHUNK_SIZE) {
      ++chunk;
      offset = 0;
    }
    if (chunk >= MAX_CHUNKS) return NONE;
    reserve(chunk, offset + need);
    char* p = chunks_[chunk].get() + offset;
    for (int i = 0; i < shown; ++i) {
      if (!(wanted >> i & 1)) continue;
      std::string_view bytes = stored_key(node, i);
      std::memcpy(p, &index, 4);
      p[4] = static_cast<char>(i);
      p[5] = static_cast<char>(bytes.size());
      std::memcpy(p + 6, bytes.data(), bytes.size());
      p += 6 + bytes.size();
    }
    auto ref = static_cast<std::uint32_t>(chunk << CHUNK_BITS | offset);
    top_ = static_cast<std::uint32_t>((chunk << CHUNK_BITS) + offset + need);
    return ref;
  }
  // The key after `ref` in the same push.
  std::uint32_t next(std::uint32_t ref) const {
    return ref + 6 + static_cast<unsigned char>(chunks_[ref >> CHUNK_BITS].get()[(ref & (CHUNK_SIZE - 1)) + 5]);
  }
  key get(std::uint32_t ref) const {
    const char* p = chunks_[ref >> CHUNK_BITS].get() + (ref & (CHUNK_SIZE - 1));
    key k;
    std::memcpy(&k.node, p, 4);
    k.index = static_cast<unsigned char>(p[4]);
    k.bytes = std::string_view(p + 6, static_cast<unsigned char>(p[5]));
    return k;
  }

 private:
  static constexpr unsigned CHUNK_BITS = 20;
  static constexpr std::size_t CHUNK_SIZE = std::size_t{1} << CHUNK_BITS;
  static constexpr std::size_t MAX_CHUNKS = (std::size_t{1} << 32) / CHUNK_SIZE - 1;
  static_assert(ROLL_NUMBER_FIELD_SIZE < 256);
  // Room for `bytes` at the start of chunk `chunk`. Chunks start small and
  // double up to CHUNK_SIZE, so that the copy a fork makes costs what the
  // path holds; left uninitialised, as pages are touched only as keys fill
  // them.
  void reserve(std::size_t chunk, std::size_t bytes) {
    while (chunks_.size() <= chunk) {
      chunks_.emplace_back();
      capacity_.push_back(0);
    }
    if (capacity_[chunk] >= bytes) return;
    std::size_t capacity = std::max<std::size_t>(capacity_[chunk] * 2, 4096);
    while (capacity < bytes) capacity *= 2;
    capacity = std::min(capacity, CHUNK_SIZE);
    std::unique_ptr<char[]> bigger(new char[capacity]);
    // Only the chunk at the top is in use as it grows.
    std::size_t used = chunk == top_ >> CHUNK_BITS ? top_ & (CHUNK_SIZE - 1) : 0;
    if (used > 0) std::memcpy(bigger.get(), chunks_[chunk].get(), used);
    chunks_[chunk] = std::move(bigger);
    capacity_[chunk] = capacity;
  }

  std::vector<std::unique_ptr<char[]>> chunks_;
  std::vector<std::size_t> capacity_;
  std::uint32_t top_ = 0;
};

// What an inner node on the current path leaves to its subtrees: its own
// bounds, and the keys its links need as bounds (on the key stack from
// `keys`, `key_total` of them).
struct order_level {
  std::uint32_t low = key_stack::NONE, high = key_stack::NONE;
  std::uint32_t keys = key_stack::NONE;
  std::uint8_t key_total = 0;
  bool gives_bounds = true;  // false where the node's child slots are wrong
};

std::string node_prefix(std::int32_t index) { return "node " + std::to_string(index) + ": "; }

std::string key_text(int i, std::string_view roll) { return "key " + std::to_string(i) + " " + quoted(roll); }

std::string bound_text(const key_stack::key& k) {
  return quoted(k.bytes) + ", key " + std::to_string(k.index) + " of node " + std::to_string(k.node);
}

// Per order checked: its problems and how many keys break it.
struct order_result {
  key_order order;
  problem_list problems;
  std::uint64_t breaks = 0;
};

class checker {
 public:
  explicit checker(const command_options& options)
      : options_(options),
        min_keys_(options.min_keys.value_or(DEFAULT_MIN_KEYS)),
        common_(options.max_problems) {
    if (options.order == key_order::automatic || options.order == key_order::bytes) {
      orders_.push_back(order_result{key_order::bytes, problem_list(options.max_problems), 0});
    }
    if (options.order == key_order::automatic || options.order == key_order::numeric) {
      orders_.push_back(order_result{key_order::numeric, problem_list(options.max_problems), 0});
    }
  }

  checker(checker&&) = default;

  // The same options and place in the walk, no results yet.
  checker fork(reporter&) const {
    checker c(options_);
    c.bounds_ = bounds_.copy();
    c.levels_ = levels_;
    c.marks_ = marks_;
    c.all_decimal_ = all_decimal_;
    return c;
  }

  void absorb(checker&& later) {
    common_.absorb(std::move(later.common_), seq_);
    for (std::size_t i = 0; i < orders_.size(); ++i) {
      orders_[i].problems.absorb(std::move(later.orders_[i].problems), seq_);
      orders_[i].breaks += later.orders_[i].breaks;
    }
    for (auto& [d, leaves] : later.leaf_depths_) {
      depth_leaves& mine = leaf_depths_[d];
      mine.count += leaves.count;
      for (leaf_note& n : leaves.kept) {
        if (mine.kept.size() >= options_.max_problems) break;
        n.seq += seq_;
        mine.kept.push_back(n);
      }
    }
    all_decimal_ = all_decimal_ && later.all_decimal_;
    if (later.root_ != NO_NODE) root_ = later.root_;
    seq_ += later.seq_;
    nodes_ += later.nodes_;
    keys_reached_ += later.keys_reached_;
  }

  // Where the walk keeps the nodes it reads: what check reports unreached.
  node_bitmap& reached() { return reached_; }

  walk_step on_damage(const damage& d) {
    problem_kind kind = d.kind == damage::cycle            ? CYCLE
                        : d.kind == damage::reached_again  ? REACHED_AGAIN
                        : d.kind == damage::key_count_too_large ? KEY_COUNT
                        : d.kind == damage::unterminated   ? UNTERMINATED
                                                           : LINK_OUTSIDE;
    if (!common_.keeps()) {
      common_.count_only(kind);
      return walk_step::go_on;
    }
    problem p = at(kind, d.place);
    if (kind == UNTERMINATED) p.key = static_cast<int>(d.value);
    p.message = describe(d);
    common_.add(std::move(p));
    return walk_step::go_on;
  }

  walk_step on_node(const btree_node& node, const node_place& place) {
    if (place.depth == 0) root_ = place.index;
    ++nodes_;
    int shown = shown_key_count(node);
    keys_reached_ += static_cast<std::uint64_t>(shown);
    if (node.key_count < 0) {
      add(KEY_COUNT, place, "key_count " + std::to_string(node.key_count) + " is negative");
    }
    check_key_records(node, place, shown);
    int links = 0;
    bool laid_out = check_child_slots(node, place, links);
    if (links == 0) note_leaf(place);
    check_occupancy(node, place, links);
    int ordered = shown;
    check_empty_tail(node, place, shown, ordered);
    if (!orders_.empty()) check_order(node, place, ordered, links, laid_out);
    return walk_step::go_on;
  }

  // After the walk: leaves off the common depth, a root the header lost.
  void finish(tree_source& source, std::int64_t file_size, bool root_from_header) {
    file_size_ = file_size;
    std::uint64_t most = 0;
    for (const auto& [d, leaves] : leaf_depths_) {
      if (leaves.count > most) {
        most = leaves.count;
        common_depth_ = d;
      }
    }
    for (auto& [d, leaves] : leaf_depths_) {
      if (d == common_depth_) continue;
      for (const leaf_note& n : leaves.kept) {
        problem p;
        p.seq = n.seq;
        p.kind = LEAF_DEPTH;
        p.node = n.index;
        p.parent = n.parent;
        p.slot = n.slot;
        set_path(p, n.path);
        p.message = node_prefix(n.index) + "leaf at depth " + std::to_string(d) + ", but most leaves are at depth " +
                    std::to_string(common_depth_) + " (" + count_of(most, "leaf", "leaves") + ")";
        leaf_problems_.push_back(std::move(p));
      }
      leaf_problem_count_ += leaves.count;
    }
    if (root_from_header && root_ != NO_NODE) find_lost_root(source);
    choose_order();
  }

  std::vector<problem> take_listing() const { return listing(); }
  key_order checked_order() const { return chosen_ ? chosen_->order : key_order::none; }

  std::uint64_t problems() const {
    return common_.total() + leaf_problem_count_ + (chosen_ ? chosen_->problems.total() : 0);
  }

  void print_text(output_sink& out) const {
    std::vector<problem> shown = listing();
    std::string line;
    for (const problem& p : shown) {
      line = p.message;
      if (!p.path_text.empty()) {
        line += " [";
        line += p.path_text;
        line += "]";
      }
      line += '\n';
      out.append(line);
    }
    std::uint64_t total = problems();
    if (shown.size() < total) {
      out.append("... " + count_of(total - shown.size(), "more problem", "more problems") + " not listed\n");
    }
    std::int64_t in_file = file_size_ / static_cast<std::int64_t>(NODE_SIZE);
    std::int64_t rest = file_size_ % static_cast<std::int64_t>(NODE_SIZE);
    std::uint64_t notes = 0;
    std::int64_t unreached = 0;
    for (std::int64_t i = 0; i < in_file;) {
      if (reached_.contains(static_cast<std::int32_t>(i))) {
        ++i;
        continue;
      }
      std::int64_t last = i;
      while (last + 1 < in_file && !reached_.contains(static_cast<std::int32_t>(last + 1))) ++last;
      unreached += last - i + 1;
      if (notes < options_.max_problems) {
        out.append(i == last ? "info: node " + std::to_string(i)
                             : "info: nodes " + std::to_string(i) + " to " + std::to_string(last));
        out.append(std::string(" in ") + NODE_FILE + " not reached from the root\n");
      } else if (notes == options_.max_problems) {
        out.append("info: ... further unreached nodes not listed\n");
      }
      ++notes;
      i = last + 1;
    }
    if (rest != 0) {
      out.append(std::string("info: ") + NODE_FILE + " is " + std::to_string(file_size_) +
                 " bytes, not a whole number of " + std::to_string(NODE_SIZE) + "-byte nodes (" +
                 std::to_string(rest) + " bytes over)\n");
    }
    std::string summary = "check: ";
    if (total == 0) {
      summary += "no problems";
    } else {
      summary += count_of(total, "problem", "problems") + " (";
      bool first = true;
      for (int k = 0; k < KIND_COUNT; ++k) {
        std::uint64_t n = count(static_cast<problem_kind>(k));
        if (n == 0) continue;
        summary += (first ? "" : ", ") + std::to_string(n) + " " + kind_name(static_cast<problem_kind>(k));
        first = false;
      }
      summary += ")";
    }
    summary += " in " + count_of(nodes_, "node", "nodes") + " and " + count_of(keys_reached_, "key", "keys") +
               " reached; " + count_of(static_cast<std::uint64_t>(unreached), "node", "nodes") +
               " not reached; " + order_summary() + "\n";
    out.append(summary);
  }

  void print_json(output_sink& out) const {
    std::vector<problem> shown = listing();
    std::uint64_t total = problems();
    auto number = [](std::int64_t v, bool null_if_negative) {
      return null_if_negative && v < 0 ? std::string("null") : std::to_string(v);
    };
    std::string text = "{\"version\":" + std::to_string(JSON_FORMAT_VERSION);
    text += std::string(",\"sound\":") + (total == 0 ? "true" : "false");
    text += std::string(",\"order\":\"") +
            (!chosen_ ? "none" : chosen_->order == key_order::numeric ? "numeric" : "bytes") + "\"";
    text += ",\"nodes_reached\":" + std::to_string(nodes_);
    text += ",\"keys_reached\":" + std::to_string(keys_reached_);
    text += ",\"nodes_unreached\":" + std::to_string(unreached_count());
    text += ",\"counts\":{";
    for (int k = 0; k < KIND_COUNT; ++k) {
      text += (k ? ",\"" : "\"") + std::string(kind_name(static_cast<problem_kind>(k))) + "\":" +
              std::to_string(count(static_cast<problem_kind>(k)));
    }
    text += "},\"problems\":[";
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const problem& p = shown[i];
      text += i ? ",{" : "{";
      text += "\"kind\":\"" + std::string(kind_name(p.kind)) + "\"";
      text += ",\"node\":" + std::to_string(p.node);
      text += ",\"parent\":" + number(p.parent, true);
      text += ",\"slot\":" + number(p.slot, true);
      text += ",\"key\":" + number(p.key, true);
      text += ",\"path\":[";
      for (std::size_t j = 0; j < p.path.size(); ++j) text += (j ? "," : "") + std::to_string(p.path[j]);
      text += "]";
      if (p.path_cut) text += ",\"path_cut\":true";
      text += ",\"message\":";
      append_json_bytes(text, p.message);
      text += "}";
    }
    text += std::string("],\"truncated\":") + (shown.size() < total ? "true" : "false") + "}\n";
    out.append(text);
  }

 private:
  // A leaf, noted in case its depth is not the common one: the problem is
  // made only then, as a sound tree has none.
  struct leaf_note {
    std::uint64_t seq;
    std::int32_t index, parent;
    int slot;
    kept_path path;
  };
  struct depth_leaves {
    std::uint64_t count = 0;
    std::vector<leaf_note> kept;  // the first ones
  };

  problem at(problem_kind kind, const node_place& place) {
    problem p;
    p.seq = seq_++;
    p.kind = kind;
    p.node = place.index;
    p.parent = place.parent;
    p.slot = place.slot;
    set_path(p, place);
    return p;
  }

  void add(problem_kind kind, const node_place& place, const std::string& text, int key = -1,
           problem_list* list = nullptr) {
    if (!list) list = &common_;
    if (!list->keeps()) {
      list->count_only(kind);
      return;
    }
    problem p = at(kind, place);
    p.key = key;
    p.message = node_prefix(place.index) + text;
    list->add(std::move(p));
  }

  void check_key_records(const btree_node& node, const node_place& place, int shown) {
    const char* bytes = reinterpret_cast<const char*>(&node);
    int terminated = terminated_key_count(node, shown);
    for (int i = 0; i < terminated; ++i) {
      if (!std::memchr(bytes + roll_number_offset(i), 0, ROLL_NUMBER_FIELD_SIZE)) {
        add(UNTERMINATED, place,
            "roll number of key " + std::to_string(i) + " has no NUL inside its " +
                std::to_string(KEY_STRIDE) + "-byte key record",
            i);
      }
    }
  }

  // Whether the links stand exactly in slots 0..key_count (or nowhere).
  bool check_child_slots(const btree_node& node, const node_place& place, int& links) {
    std::string used;
    bool laid_out = true;
    int k = node.key_count;
    for (int s = 0; s < MAX_CHILDREN; ++s) {
      bool in_use = node.children[s] != NO_NODE;
      if (in_use) used += (links++ ? "," : "") + std::to_string(s);
      if (in_use != (s <= k)) laid_out = false;
    }
    if (links == 0) return true;
    if (k >= 0 && k <= MAX_KEYS && !laid_out) {
      add(SHAPE, place,
          count_of(static_cast<std::uint64_t>(k), "key", "keys") + " but children in slots " + used +
              "; a leaf has none, an inner node exactly slots 0 to " + std::to_string(k));
    }
    return laid_out;
  }

  void note_leaf(const node_place& place) {
    depth_leaves& at_depth = leaf_depths_[place.depth];
    ++at_depth.count;
    if (at_depth.kept.size() < options_.max_problems) {
      at_depth.kept.push_back(leaf_note{seq_++, place.index, place.parent, place.slot, kept_path(place)});
    }
  }

  void check_occupancy(const btree_node& node, const node_place& place, int links) {
    int k = node.key_count;
    if (k < 0 || k > MAX_KEYS) return;
    if (place.depth == 0) {
      if (k == 0 && links > 0) add(UNDERFULL, place, "the root holds no keys but has children");
      return;
    }
    if (static_cast<std::uint64_t>(k) < min_keys_) {
      add(UNDERFULL, place,
          count_of(static_cast<std::uint64_t>(k), "key", "keys") + ", fewer than the " +
              std::to_string(min_keys_) + " a node other than the root holds");
    }
  }

  // Keys that stand empty at the end of the node: a key_count above the
  // keys the node holds. They are reported once and not ordered.
  void check_empty_tail(const btree_node& node, const node_place& place, int shown, int& ordered) {
    int first = shown;
    while (first > 0 && roll_number(node, first - 1).empty()) --first;
    if (first == shown || first == 0) return;
    ordered = first;
    add(KEY_COUNT, place,
        "key_count " + std::to_string(node.key_count) + " looks too high: " +
            (shown - first == 1 ? "key " + std::to_string(first) + " is empty"
                                : "keys " + std::to_string(first) + " to " + std::to_string(shown - 1) +
                                      " are empty"),
        first);
  }

  void check_order(const btree_node& node, const node_place& place, int shown, int links, bool laid_out) {
    // Pre-order: the parent is the last level left standing.
    if (levels_.size() > place.depth) {
      bounds_.pop_to(marks_[place.depth]);
      levels_.resize(place.depth);
      marks_.resize(place.depth);
    }
    std::uint32_t low = key_stack::NONE, high = key_stack::NONE;
    if (place.depth > 0 && !levels_.empty()) {
      const order_level& parent = levels_.back();
      if (parent.gives_bounds) {
        low = parent.low;
        high = parent.high;
        for (std::uint32_t i = 0, ref = parent.keys; i < parent.key_total; ++i, ref = bounds_.next(ref)) {
          key_stack::key k = bounds_.get(ref);
          if (k.index == place.slot - 1) low = ref;
          if (k.index == place.slot) high = ref;
        }
      }
    }
    key_view keys[MAX_KEYS];
    for (int i = 0; i < shown; ++i) keys[i] = view_of(stored_key(node, i));
    // Each key against the one before it as bytes, once for both orders.
    int adjacent[MAX_KEYS];
    for (int i = 1; i < shown; ++i) adjacent[i] = compare_views(key_order::bytes, keys[i], keys[i - 1]);
    for (order_result& r : orders_) check_keys_in(r, keys, adjacent, place, shown, low, high);
    for (int i = 0; i < shown && all_decimal_; ++i) all_decimal_ = keys[i].decimal;
    if (links == 0) return;
    marks_.push_back(bounds_.mark());
    order_level level;
    level.low = low;
    level.high = high;
    level.gives_bounds = laid_out;
    if (laid_out) {
      // Only the keys that bound a linked subtree: key i bounds slots i and i + 1.
      std::uint32_t wanted = 0;
      for (int i = 0; i < shown; ++i) {
        if (node.children[i] != NO_NODE || node.children[i + 1] != NO_NODE) {
          wanted |= 1u << i;
          ++level.key_total;
        }
      }
      level.keys = bounds_.push(place.index, node, shown, wanted);
      if (level.keys == key_stack::NONE) level.gives_bounds = false;
    }
    levels_.push_back(level);
  }

  // A key as the orders compare it, worked out once a node.
  struct key_view {
    std::string_view bytes;
    std::string_view digits;  // without leading zeros, where the key is a number
    bool decimal;
  };
  static key_view view_of(std::string_view k) {
    key_view v{k, {}, is_decimal(k)};
    if (v.decimal) {
      std::size_t z = k.find_first_not_of('0');
      v.digits = z == std::string_view::npos ? std::string_view{} : k.substr(z);
    }
    return v;
  }
  static int compare_views(key_order order, const key_view& a, const key_view& b) {
    if (order == key_order::numeric && a.decimal && b.decimal) {
      if (a.digits.size() != b.digits.size()) return a.digits.size() < b.digits.size() ? -1 : 1;
      int c = a.digits.compare(b.digits);
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    int c = a.bytes.compare(b.bytes);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }

  void check_keys_in(order_result& r, const key_view* keys, const int* adjacent, const node_place& place, int shown,
                     std::uint32_t low, std::uint32_t high) {
    bool forced = options_.order != key_order::automatic;
    if (r.order == key_order::numeric && !forced && !all_decimal_) return;
    auto cmp = [&](const key_view& a, const key_view& b) { return compare_views(r.order, a, b); };
    // Two neighbours compare as numbers as they do as bytes where both are
    // numbers of as many digits, without leading zeros.
    auto neighbours = [&](int i) {
      const key_view& a = keys[i];
      const key_view& b = keys[i - 1];
      bool same = r.order == key_order::bytes ||
                  (a.decimal && b.decimal && a.bytes.size() == b.bytes.size() && a.digits.size() == a.bytes.size() &&
                   b.digits.size() == b.bytes.size());
      return same ? adjacent[i] : cmp(a, b);
    };
    // First the keys against each other.
    bool broken[MAX_KEYS] = {};
    bool ascending = true;
    int previous_i = -1;
    for (int i = 0; i < shown; ++i) {
      if (r.order == key_order::numeric && !keys[i].decimal) {
        ascending = false;
        if (forced) {
          broken[i] = true;
          add(ORDER, place, key_text(i, keys[i].bytes) + " is not an unsigned decimal number", i, &r.problems);
        }
        continue;
      }
      if (previous_i >= 0) {
        int c = previous_i == i - 1 ? neighbours(i) : cmp(keys[i], keys[previous_i]);
        if (c <= 0) {
          broken[i] = true;
          ascending = false;
          add(c < 0 ? ORDER : DUPLICATE, place,
              key_text(i, keys[i].bytes) + (c < 0 ? " is below " : " equals ") +
                  key_text(previous_i, keys[previous_i].bytes) + (c < 0 ? "" : " of the same node: a duplicate"),
              i, &r.problems);
        }
      }
      previous_i = i;
    }
    // Then the first key outside the subtree's bounds. Where the keys
    // ascend, the first and the last key decide whether there is one.
    if (low != key_stack::NONE || high != key_stack::NONE) {
      key_stack::key lk{}, hk{};
      key_view lv{}, hv{};
      if (low != key_stack::NONE) lk = bounds_.get(low), lv = view_of(lk.bytes);
      if (high != key_stack::NONE) hk = bounds_.get(high), hv = view_of(hk.bytes);
      bool inside = ascending && shown > 0 && (low == key_stack::NONE || cmp(keys[0], lv) > 0) &&
                    (high == key_stack::NONE || cmp(keys[shown - 1], hv) < 0);
      for (int i = 0; i < shown && !inside; ++i) {
        if (r.order == key_order::numeric && !keys[i].decimal) continue;
        const key_view& k = keys[i];
        if (low != key_stack::NONE) {
          int c = cmp(k, lv);
          if (c <= 0) {
            add(c < 0 ? ORDER : DUPLICATE, place,
                c < 0 ? key_text(i, k.bytes) + " is below " + bound_text(lk) + ", which bounds this subtree " +
                            describe_place(place)
                      : key_text(i, k.bytes) + " is a duplicate of " + bound_text(lk),
                i, &r.problems);
            broken[i] = true;
            break;
          }
        }
        if (high != key_stack::NONE) {
          int c = cmp(k, hv);
          if (c >= 0) {
            add(c > 0 ? ORDER : DUPLICATE, place,
                c > 0 ? key_text(i, k.bytes) + " is above " + bound_text(hk) + ", which bounds this subtree " +
                            describe_place(place)
                      : key_text(i, k.bytes) + " is a duplicate of " + bound_text(hk),
                i, &r.problems);
            broken[i] = true;
            break;
          }
        }
      }
    }
    for (int i = 0; i < shown; ++i) r.breaks += broken[i];
  }

  // An unreached node that links to the root, or whose subtree is larger
  // than the tree reached: the root was likely split or moved without the
  // header being updated.
  void find_lost_root(tree_source& source) {
    std::int64_t in_file = file_size_ / static_cast<std::int64_t>(NODE_SIZE);
    node_bitmap has_unreached_parent;
    btree_node node;
    std::vector<std::int32_t> unreached;
    for (std::int64_t i = 0; i < in_file; ++i) {
      auto index = static_cast<std::int32_t>(i);
      if (reached_.contains(index)) continue;
      unreached.push_back(index);
      if (source.read_node(index, node).kind != read_result::ok) continue;
      for (std::int32_t child : node.children) {
        if (child < 0 || child >= in_file) continue;
        if (child == root_) {
          lost_root(index, "links to the root, node " + std::to_string(root_) +
                               ": was the root split without updating " + HEADER_FILE + "?");
        }
        if (!reached_.contains(child)) has_unreached_parent.insert(child);
      }
    }
    // The largest unreached subtree, walked from each unreached top.
    node_bitmap seen;
    for (std::int32_t top : unreached) {
      if (has_unreached_parent.contains(top) || seen.contains(top)) continue;
      std::uint64_t size = 0;
      std::vector<std::int32_t> stack{top};
      while (!stack.empty() && size <= nodes_) {
        std::int32_t n = stack.back();
        stack.pop_back();
        if (seen.contains(n) || reached_.contains(n)) continue;
        seen.insert(n);
        if (source.read_node(n, node).kind != read_result::ok) continue;
        ++size;
        for (std::int32_t child : node.children) {
          if (child >= 0 && child < in_file && !seen.contains(child)) stack.push_back(child);
        }
      }
      if (size > nodes_) {
        lost_root(top, "holds, with its subtree, more nodes than the " + count_of(nodes_, "node", "nodes") +
                           " reached from the root, node " + std::to_string(root_) + ": does " + HEADER_FILE +
                           " name the wrong root?");
      }
    }
  }

  void lost_root(std::int32_t index, const std::string& why) {
    problem p;
    p.seq = seq_++;
    p.kind = LOST_ROOT;
    p.node = index;
    p.path = {index};
    p.message = "node " + std::to_string(index) + " is not reached and " + why;
    common_.add(std::move(p));
  }

  void choose_order() {
    if (orders_.empty()) return;
    if (orders_.size() == 1) {
      chosen_ = &orders_[0];
      return;
    }
    order_result& bytes = orders_[0];
    order_result& numeric = orders_[1];
    bool numeric_fits = all_decimal_ && numeric.breaks == 0;
    if (bytes.breaks == 0 || numeric_fits) {
      chosen_ = numeric_fits ? &numeric : &bytes;
      both_fit_ = numeric_fits && bytes.breaks == 0;
      return;
    }
    // Keys that are all numbers are taken as numbers where the two tie.
    chosen_ = all_decimal_ && numeric.breaks <= bytes.breaks ? &numeric : &bytes;
    other_ = chosen_ == &numeric ? &bytes : &numeric;
    if (!all_decimal_) other_ = nullptr;
  }

  std::vector<problem> listing() const {
    std::vector<problem> all = common_.kept();
    all.insert(all.end(), leaf_problems_.begin(), leaf_problems_.end());
    if (chosen_) all.insert(all.end(), chosen_->problems.kept().begin(), chosen_->problems.kept().end());
    std::sort(all.begin(), all.end(), [](const problem& a, const problem& b) { return a.seq < b.seq; });
    if (all.size() > options_.max_problems) all.resize(options_.max_problems);
    return all;
  }

  std::uint64_t count(problem_kind kind) const {
    std::uint64_t n = common_.count(kind);
    if (kind == LEAF_DEPTH) n += leaf_problem_count_;
    if (chosen_) n += chosen_->problems.count(kind);
    return n;
  }

  std::string order_summary() const {
    if (!chosen_) return "key order not checked (--order=none)";
    const char* name = chosen_->order == key_order::numeric ? "as decimal numbers" : "as byte strings";
    if (chosen_->breaks == 0) {
      return both_fit_ ? "keys ascend as decimal numbers and as byte strings" : std::string("keys ascend ") + name;
    }
    std::string text = std::string("keys checked ") + name + " (" +
                       count_of(chosen_->breaks, "key breaks", "keys break") + " that order";
    if (other_) {
      text += "; " + count_of(other_->breaks, "key breaks", "keys break") + " the order " +
              (other_->order == key_order::numeric ? "as decimal numbers" : "as byte strings");
    }
    return text + ")";
  }

  std::int64_t unreached_count() const {
    std::int64_t in_file = file_size_ / static_cast<std::int64_t>(NODE_SIZE);
    std::int64_t n = 0;
    for (std::int64_t i = 0; i < in_file; ++i) n += !reached_.contains(static_cast<std::int32_t>(i));
    return n;
  }


  const command_options& options_;
  std::uint64_t min_keys_;
  problem_list common_;
  std::vector<order_result> orders_;
  order_result* chosen_ = nullptr;
  order_result* other_ = nullptr;
  bool both_fit_ = false;
  bool all_decimal_ = true;
  std::map<std::uint32_t, depth_leaves> leaf_depths_;  // only the depths leaves stand at
  std::vector<problem> leaf_problems_;
  std::uint64_t leaf_problem_count_ = 0;
  std::uint32_t common_depth_ = 0;
  key_stack bounds_;
  // A deque: a path a million levels deep grows it without copies.
  std::deque<order_level> levels_;
  std::deque<std::uint32_t> marks_;
  node_bitmap reached_;
  std::int32_t root_ = NO_NODE;
  std::uint64_t seq_ = 0;
  std::uint64_t nodes_ = 0, keys_reached_ = 0;
  std::int64_t file_size_ = 0;

 public:
  // The number of keys reached, counted in on_node.
  std::uint64_t keys_reached() const { return keys_reached_; }
};

}  // namespace

const char* kind_name(problem_kind kind) {
  static const char* const NAMES[KIND_COUNT] = {
      "link_outside", "cycle", "reached_again", "key_count", "unterminated", "shape",
      "order", "duplicate", "underfull", "leaf_depth", "lost_root",
  };
  return NAMES[kind];
}

void set_path(problem& p, const node_place& place) { set_path(p, kept_path(place)); }

void set_path(problem& p, const kept_path& path) {
  static_assert(PATH_KEPT <= kept_path::TAIL);
  std::size_t count = path.count;
  std::size_t first = count > PATH_KEPT ? count - PATH_KEPT : 0;
  p.path_cut = first > 0;
  p.path.clear();
  for (std::size_t i = first; i < count; ++i) p.path.push_back(path.step(i).index);
  p.path_text = path_text(path);
}

int run_check(command_context& c) {
  std::optional<file_start> start = start_file(c);
  if (!start) return EXIT_FAILED;
  checker check(c.options);
  walk_outcome outcome =
      parallel_traverse(c.source, start->root, check, c.report, walk_options{true, &check.reached()}, c.options.jobs);
  if (outcome.kind != walk_outcome::done) return finish_run(c.report, outcome, 0);
  check.finish(c.source, start->node_file_size, !c.options.root.has_value());
  if (c.options.json) {
    check.print_json(c.report.out());
  } else {
    check.print_text(c.report.out());
  }
  return finish_run(c.report, outcome, check.problems());
}

std::optional<tree_verdict> check_tree(command_context& c, std::int32_t root, std::uint64_t limit) {
  std::int64_t size = 0;
  if (c.source.node_file_size(size).kind != read_result::ok) size = 0;
  command_options options = c.options;
  options.max_problems = limit;
  options.json = false;
  checker check(options);
  walk_outcome outcome =
      parallel_traverse(c.source, root, check, c.report, walk_options{true, &check.reached()}, c.options.jobs);
  if (outcome.kind != walk_outcome::done) {
    if (outcome.kind == walk_outcome::read_failed) (void)finish_run(c.report, outcome, 0);
    return std::nullopt;
  }
  check.finish(c.source, size, !c.options.root.has_value());
  return tree_verdict{check.checked_order(), check.take_listing()};
}

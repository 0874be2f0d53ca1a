// The keys of a walk in key order: a node's keys wait on a byte stack
// until the walk has been through the subtree before each of them.
#ifndef INSPECT_IN_ORDER_H_
#define INSPECT_IN_ORDER_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <deque>
#include <vector>

#include "traverse.h"
#include "tree_rules.h"

// Hands each key, in key order, to `emit(key, node, index)`; the walk's
// events are passed on to it (on_node, on_leave) by the visitor that owns
// it. `emit` returns false to end the walk.
template <class Emit>
class in_order_keys {
 public:
  explicit in_order_keys(Emit emit) : emit_(std::move(emit)) {}
  // At the same place in the walk as `at` (the keys of the path waiting),
  // emitting to `emit`: a part of a walk in parts.
  in_order_keys(Emit emit, const in_order_keys& at) : emit_(std::move(emit)), frames_(at.frames_), stack_(at.stack_) {}

  bool on_node(const btree_node& node, const node_place& place) {
    std::string_view keys[MAX_KEYS];
    for (int i = 0; i < shown_key_count(node); ++i) keys[i] = key_of(node, i);
    return on_node(node, place, keys);
  }
  // The same, with the node's shown keys already found.
  bool on_node(const btree_node& node, const node_place& place, const std::string_view* keys) {
    if (place.depth > 0 && !frames_.empty() && !write_until(frames_.back(), place.slot)) return false;
    frame f{place.index, 0, static_cast<std::uint8_t>(shown_key_count(node)), stack_.size()};
    for (int i = 0; i < f.count; ++i) {
      std::string_view key = keys[i];
      auto size = static_cast<std::uint16_t>(key.size());
      stack_.append(reinterpret_cast<const char*>(&size), 2);
      stack_.append(key);
    }
    frames_.push_back(f);
    return true;
  }
  // A link not followed (damage): the parent's keys before its slot are
  // due all the same, as they would be at the next child's node.
  bool on_link_damage(const node_place& place) {
    if (frames_.empty() || place.depth == 0 || frames_.back().index != place.parent) return true;
    return write_until(frames_.back(), place.slot);
  }
  // The link at `place` went to a part of the walk, which writes the
  // parent's keys before its slot itself.
  void handed_off(const node_place& place) {
    if (frames_.empty() || frames_.back().index != place.parent) return;
    frame& f = frames_.back();
    f.next = static_cast<std::uint8_t>(std::max<int>(f.next, std::min<int>(place.slot, f.count)));
  }
  bool on_leave() {
    frame& f = frames_.back();
    bool go = write_until(f, f.count);
    stack_.resize(f.start);
    frames_.pop_back();
    return go;
  }

 private:
  // 16 bytes a level: a path a million levels deep costs 16 MB here.
  struct frame {
    std::int32_t index;
    std::uint8_t next;  // the next key to write
    std::uint8_t count;
    std::size_t start;  // where its keys begin on the stack
  };

  bool write_until(frame& f, int end) {
    if (f.next >= end || f.next >= f.count) return true;
    // Past the keys already written: at most 19 lengths to step over.
    std::size_t at = f.start;
    std::uint16_t size;
    for (int i = 0; i < f.next; ++i) {
      std::memcpy(&size, stack_.data() + at, 2);
      at += 2 + size;
    }
    for (; f.next < end && f.next < f.count; ++f.next) {
      std::memcpy(&size, stack_.data() + at, 2);
      std::string_view key(stack_.data() + at + 2, size);
      at += 2 + size;
      if (!emit_(key, f.index, f.next)) return false;
    }
    return true;
  }

  Emit emit_;
  std::deque<frame> frames_;
  std::string stack_;
};

#endif  // INSPECT_IN_ORDER_H_

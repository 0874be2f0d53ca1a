// A set of node indices (>= 0): the nodes on the walk's current path, or
// every node a walk has reached. Open addressing keeps it at a few bytes per
// member, however deep the path.
#ifndef NODE_SET_H_
#define NODE_SET_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

class node_set {
 public:
  bool contains(std::int32_t index) const;
  // Returns false where `index` was already a member.
  bool insert(std::int32_t index);
  void erase(std::int32_t index);
  std::size_t size() const { return size_; }
  // The members, in no order.
  std::vector<std::int32_t> members() const;
  template <class F>
  void for_each(F f) const {
    for (std::int32_t i : slots_) {
      if (i != EMPTY) f(i);
    }
  }

 private:
  static constexpr std::int32_t EMPTY = -1;
  std::size_t slot_of(std::int32_t index) const;
  void grow();

  std::vector<std::int32_t> slots_;
  std::size_t size_ = 0;
};

// The nodes a walk has reached, a bit each: the index of a node read lies
// inside the node file, so the map is at most the file's size / 11392.
class node_bitmap {
 public:
  bool contains(std::int32_t index) const {
    auto i = static_cast<std::size_t>(index);
    return i / 64 < words_.size() && (words_[i / 64] >> (i % 64) & 1) != 0;
  }
  void insert(std::int32_t index) {
    auto i = static_cast<std::size_t>(index);
    if (i / 64 >= words_.size()) words_.resize(std::max(i / 64 + 1, words_.size() * 2), 0);
    words_[i / 64] |= std::uint64_t{1} << (i % 64);
  }
  // Every member lies below this index.
  std::int64_t span() const { return static_cast<std::int64_t>(words_.size()) * 64; }

 private:
  std::vector<std::uint64_t> words_;
};

#endif  // NODE_SET_H_

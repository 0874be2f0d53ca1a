// A set of node indices (>= 0): the nodes on the walk's current path, or
// every node a walk has reached. Open addressing keeps it at a few bytes per
// member, however deep the path.
#ifndef NODE_SET_H_
#define NODE_SET_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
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

// The nodes a walk has reached, a bit each, in pages made as they are
// first written: a map costs what the indices reached span in pages, not
// what the largest index is, so that one node far out in a sparse file
// (or a root of 2^31 - 1) takes one page.
class node_bitmap {
 public:
  static constexpr unsigned PAGE_BITS = 16;  // 8 KiB a page
  bool contains(std::int32_t index) const {
    auto i = static_cast<std::size_t>(index);
    std::size_t page = i >> PAGE_BITS;
    if (page >= pages_.size() || !pages_[page]) return false;
    std::size_t bit = i & PAGE_MASK;
    return (pages_[page][bit / 64] >> (bit % 64) & 1) != 0;
  }
  void insert(std::int32_t index) {
    auto i = static_cast<std::size_t>(index);
    std::size_t page = i >> PAGE_BITS;
    if (page >= pages_.size()) pages_.resize(page + 1);
    if (!pages_[page]) pages_[page] = std::make_unique<std::uint64_t[]>(PAGE_WORDS);
    std::size_t bit = i & PAGE_MASK;
    pages_[page][bit / 64] |= std::uint64_t{1} << (bit % 64);
  }
  // Every member lies below this index.
  std::int64_t span() const { return static_cast<std::int64_t>(pages_.size()) << PAGE_BITS; }
  // The smallest member at or above `from` (>= 0), or -1: pages never
  // written are passed over whole.
  std::int64_t next_member(std::int64_t from) const;
  // Members in [from, to).
  std::int64_t count_in(std::int64_t from, std::int64_t to) const {
    std::int64_t n = 0;
    for (std::int64_t m = next_member(from); m >= 0 && m < to; m = next_member(m + 1)) ++n;
    return n;
  }

 private:
  static constexpr std::size_t PAGE_MASK = (std::size_t{1} << PAGE_BITS) - 1;
  static constexpr std::size_t PAGE_WORDS = (std::size_t{1} << PAGE_BITS) / 64;
  std::vector<std::unique_ptr<std::uint64_t[]>> pages_;
};

#endif  // NODE_SET_H_

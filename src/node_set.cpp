/*
 * Implements an open-addressing hash set with linear probing, and the forward scan of a paged
 * bitmap. In the hash set, lookups, insertions and erasures start at an index's home slot and step
 * cyclically until they meet the index or an empty slot. They rely on a power-of-two table that
 * never fills, and on runs without gaps.
 */
#include "node_set.h"

#include <bit>

std::size_t node_set::slot_of(std::int32_t index) const {
  // Fibonacci hashing: consecutive indices spread over the table.
  std::uint64_t h = static_cast<std::uint64_t>(static_cast<std::uint32_t>(index)) *
                    0x9E3779B97F4A7C15ULL;
  return static_cast<std::size_t>(h >> 32) & (slots_.size() - 1);
}

bool node_set::contains(std::int32_t index) const {
  if (slots_.empty()) return false;
  for (std::size_t i = slot_of(index);; i = (i + 1) & (slots_.size() - 1)) {
    if (slots_[i] == index) return true;
    if (slots_[i] == EMPTY) return false;
  }
}

bool node_set::insert(std::int32_t index) {
  // Keeps the table at most half full, so a probe loop reaches an empty slot: with 64 slots, the
  // 33rd member doubles the table first.
  if ((size_ + 1) * 2 > slots_.size()) grow();
  std::size_t i = slot_of(index);
  for (; slots_[i] != EMPTY; i = (i + 1) & (slots_.size() - 1)) {
    if (slots_[i] == index) return false;
  }
  slots_[i] = index;
  ++size_;
  return true;
}

void node_set::erase(std::int32_t index) {
  if (slots_.empty()) return;
  std::size_t mask = slots_.size() - 1;
  std::size_t i = slot_of(index);
  for (; slots_[i] != index; i = (i + 1) & mask) {
    if (slots_[i] == EMPTY) return;
  }
  // Backward-shift deletion: pull later members of the probe run into the
  // hole so that lookups never need tombstones.
  std::size_t hole = i;
  for (std::size_t j = (hole + 1) & mask; slots_[j] != EMPTY; j = (j + 1) & mask) {
    std::size_t home = slot_of(slots_[j]);
    // A member may fill the hole only if its home is not cyclically after the hole, up to j. With
    // the hole at 5 and j at 7, home 3 moves, but home 6 stays, as a search from 6 would never
    // look at 5.
    bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
    if (movable) {
      slots_[hole] = slots_[j];
      hole = j;
    }
  }
  slots_[hole] = EMPTY;
  --size_;
}

std::vector<std::int32_t> node_set::members() const {
  std::vector<std::int32_t> out;
  out.reserve(size_);
  for_each([&out](std::int32_t v) { out.push_back(v); });
  return out;
}

void node_set::grow() {
  std::vector<std::int32_t> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, EMPTY);
  // The count restarts because insert() counts each member again; the doubled table has room, so
  // these calls do not grow it.
  size_ = 0;
  for (std::int32_t v : old) {
    if (v != EMPTY) insert(v);
  }
}

std::int64_t node_bitmap::next_member(std::int64_t from) const {
  for (auto page = static_cast<std::size_t>(from >> PAGE_BITS); page < pages_.size(); ++page) {
    if (!pages_[page]) continue;
    std::int64_t base = static_cast<std::int64_t>(page) << PAGE_BITS;
    std::size_t bit = from > base ? static_cast<std::size_t>(from - base) : 0;
    for (std::size_t w = bit / 64; w < PAGE_WORDS; ++w) {
      std::uint64_t word = pages_[page][w];
      // Clears the bits below the start in the first word only: from 70, word 1 loses its lowest 6
      // bits.
      if (w == bit / 64) word &= ~std::uint64_t{0} << (bit % 64);
      if (word != 0) return base + static_cast<std::int64_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(word)));
    }
  }
  return -1;
}

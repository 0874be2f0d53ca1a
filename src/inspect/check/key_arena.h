// The keys that bound the subtrees a walk has still to go through: check
// carries them down the current path.
#ifndef INSPECT_KEY_ARENA_H_
#define INSPECT_KEY_ARENA_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "btree_file.h"
#include "tree_rules.h"

// Keys that bound the subtrees still to be walked, stored once on a stack
// of chunks (no copy as it grows) and named by a 32-bit reference: a path
// deep enough to need more than 4 GiB of keys could not be held anyway.
class key_arena {
 public:
  static constexpr std::uint32_t NONE = UINT32_MAX;
  struct key {
    std::int32_t node;
    int index;
    std::string_view bytes;
  };

  key_arena() = default;
  key_arena(key_arena&&) = default;
  key_arena& operator=(key_arena&&) = default;
  // A copy of the keys on the stack, which is what a fork of the walk's
  // place needs: only the used bytes are copied.
  key_arena copy() const {
    key_arena c;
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
      if (wanted >> i & 1) need += 6 + key_of(node, i).size();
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
      std::string_view bytes = key_of(node, i);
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

#endif  // INSPECT_KEY_ARENA_H_

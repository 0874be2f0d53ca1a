// The keys of a recovery all held in memory and sorted there, the first of
// equal keys kept: the reference recover's sort in bounded memory is held
// to. Side by side in chunks with a length byte before each.
#ifndef INSPECT_KEY_STORE_H_
#define INSPECT_KEY_STORE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "btree_file.h"
#include "tree_rules.h"

class key_store {
 public:
  // A key's place in the store; later keys have larger ones.
  using ref = std::uint64_t;

  // `key` is a roll number read from its field, so shorter than the field.
  void add(std::string_view key) {
    std::size_t need = 1 + key.size();
    if (used_ + need > CHUNK_SIZE) {
      chunks_.emplace_back(new char[CHUNK_SIZE]);
      used_ = 0;
    }
    char* p = chunks_.back().get() + used_;
    p[0] = static_cast<char>(key.size());
    std::memcpy(p + 1, key.data(), key.size());
    refs_.push_back(static_cast<ref>(chunks_.size() - 1) << CHUNK_BITS | used_);
    used_ += need;
  }

  // Every key added before has a smaller ref than this, every key added
  // after one at least as large.
  ref mark() const {
    return chunks_.empty() ? 0 : static_cast<ref>(chunks_.size() - 1) << CHUNK_BITS | used_;
  }

  std::size_t size() const { return refs_.size(); }
  ref ref_at(std::size_t i) const { return refs_[i]; }
  std::string_view at(std::size_t i) const { return key(refs_[i]); }

  // Adds the keys of a later stretch of the walk after these, in their order.
  void append(const key_store& later) {
    for (ref r : later.refs_) add(later.key(r));
  }

  // What sort_unique dropped: the later copies of keys that stand twice,
  // counted by whether the copy dropped was added before `boundary`.
  struct dropped {
    std::uint64_t before = 0, after = 0;
  };

  // Sorts the keys in `order` (bytes, or numeric where every key is a
  // number) and keeps the first added of each set of equal keys: in
  // numeric order "1" and "01" are one key, and the one added first stays.
  dropped sort_unique(key_order order, ref boundary) {
    auto less = [this, order](ref a, ref b) {
      std::string_view x = key(a), y = key(b);
      return (order == key_order::numeric ? compare_numeric(x, y) : compare_bytes(x, y)) < 0;
    };
    // Stable: among equal keys the first added comes first and is kept.
    std::stable_sort(refs_.begin(), refs_.end(), less);
    dropped d;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < refs_.size(); ++i) {
      if (kept > 0 && !less(refs_[kept - 1], refs_[i])) {
        ++(refs_[i] < boundary ? d.before : d.after);
        continue;
      }
      refs_[kept++] = refs_[i];
    }
    refs_.resize(kept);
    refs_.shrink_to_fit();
    return d;
  }

  // The keys as the generator takes them; the store is left empty.
  std::vector<std::string> take_strings() {
    std::vector<std::string> out;
    out.reserve(refs_.size());
    for (ref r : refs_) out.emplace_back(key(r));
    refs_.clear();
    refs_.shrink_to_fit();
    chunks_.clear();
    used_ = CHUNK_SIZE;
    return out;
  }

 private:
  static constexpr unsigned CHUNK_BITS = 20;
  static constexpr std::size_t CHUNK_SIZE = std::size_t{1} << CHUNK_BITS;
  static_assert(ROLL_NUMBER_FIELD_SIZE < 256 && ROLL_NUMBER_FIELD_SIZE < CHUNK_SIZE);

  std::string_view key(ref r) const {
    const char* p = chunks_[r >> CHUNK_BITS].get() + (r & (CHUNK_SIZE - 1));
    return {p + 1, static_cast<unsigned char>(p[0])};
  }

  std::vector<std::unique_ptr<char[]>> chunks_;
  std::size_t used_ = CHUNK_SIZE;  // in the last chunk: none yet
  std::vector<ref> refs_;
};

#endif  // INSPECT_KEY_STORE_H_

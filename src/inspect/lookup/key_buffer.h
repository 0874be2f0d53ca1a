// Keys in one buffer, each with its view worked out once where it was
// read: what diff's merges take in, a batch or a stretch of a tree at a
// time, without an allocation a key.
#ifndef INSPECT_LOOKUP_KEY_BUFFER_H_
#define INSPECT_LOOKUP_KEY_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tree_rules.h"

class key_buffer {
 public:
  void add(const key_view& v) {
    auto start = static_cast<std::uint32_t>(bytes_.size());
    bytes_.append(v.bytes);
    keys_.push_back({start, static_cast<std::uint16_t>(v.bytes.size()),
                     static_cast<std::uint16_t>(v.bytes.size() - v.digits.size()), v.decimal});
  }
  std::size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }
  void clear() {
    bytes_.clear();
    keys_.clear();
  }
  // Valid until the next add or clear.
  key_view operator[](std::size_t i) const {
    const entry& e = keys_[i];
    std::string_view b(bytes_.data() + e.start, e.size);
    return {b, e.decimal ? b.substr(e.zeros) : std::string_view{}, e.decimal};
  }

 private:
  struct entry {
    std::uint32_t start;
    std::uint16_t size, zeros;  // leading zeros of a number
    bool decimal;
  };
  std::string bytes_;
  std::vector<entry> keys_;
};

#endif  // INSPECT_LOOKUP_KEY_BUFFER_H_

#include "ordered_writer.h"

#include <algorithm>

namespace {

constexpr std::size_t BATCH = 256;  // records an append: 364 KB

}  // namespace

ordered_writer::ordered_writer(record_file& file, std::size_t window)
    : file_(file), slots_(std::max<std::size_t>(window, 1)), present_(slots_.size()) {
  buffer_.reserve(BATCH);
}

bool ordered_writer::write_buffered() {
  if (buffer_.empty()) return true;
  bool ok = file_.append_batch(buffer_, error_);
  buffer_.clear();
  buffer_.reserve(BATCH);
  return ok;
}

bool ordered_writer::advance() {
  std::size_t s = next_ % slots_.size();
  if (present_[s]) {
    buffer_.push_back(slots_[s]);
    present_[s] = false;
  } else {
    // Its content does not matter: the node overwrites it once final.
    buffer_.push_back(empty_node());
  }
  ++next_;
  return buffer_.size() < BATCH || write_buffered();
}

bool ordered_writer::put(std::int32_t index, const btree_node& node) {
  auto i = static_cast<std::uint64_t>(index);
  if (i < next_) {
    // A stand-in was written for it: still in the buffer, or in the file.
    std::uint64_t buffered_from = next_ - buffer_.size();
    ++rewritten_;
    if (i >= buffered_from) {
      buffer_[i - buffered_from] = node;
      return true;
    }
    return file_.write_at(i, node, error_);
  }
  while (i >= next_ + slots_.size()) {
    if (!advance()) return false;
  }
  std::size_t s = i % slots_.size();
  slots_[s] = node;
  present_[s] = true;
  while (present_[next_ % slots_.size()]) {
    if (!advance()) return false;
  }
  return true;
}

bool ordered_writer::flush() { return write_buffered(); }

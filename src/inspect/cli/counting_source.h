// A source that counts the nodes read through it, for the progress line.
#ifndef INSPECT_COUNTING_SOURCE_H_
#define INSPECT_COUNTING_SOURCE_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "tree_source.h"

// Counts the nodes read through it, for the progress line: in a counter of
// its own, or in `shared`, which outlives it, so that the sources of two
// trees (diff) count into one and the line never reads a source gone.
class counting_source : public tree_source {
 public:
  explicit counting_source(std::unique_ptr<tree_source> inner, std::atomic<std::uint64_t>* shared = nullptr)
      : inner_(std::move(inner)), reads_(shared ? shared : &own_) {}
  read_result read_header(btree_header& h) override { return inner_->read_header(h); }
  read_result node_file_size(std::int64_t& s) override { return inner_->node_file_size(s); }
  read_result read_node(std::int32_t i, btree_node& n) override {
    reads_->fetch_add(1, std::memory_order_relaxed);
    return inner_->read_node(i, n);
  }
  read_result read_nodes(std::int32_t first, std::int32_t count, btree_node* nodes) override {
    reads_->fetch_add(static_cast<std::uint64_t>(count), std::memory_order_relaxed);
    return inner_->read_nodes(first, count, nodes);
  }
  std::int64_t data_from(std::int64_t offset) override { return inner_->data_from(offset); }
  bool map_nodes() override { return inner_->map_nodes(); }
  std::uint64_t reads() const { return reads_->load(std::memory_order_relaxed); }

 private:
  std::unique_ptr<tree_source> inner_;
  std::atomic<std::uint64_t> own_{0};
  std::atomic<std::uint64_t>* reads_;
};

// The same count for a source it does not own: a walk over a scan's
// summary in memory, which the count of the file's reads misses.
class counting_view : public tree_source {
 public:
  counting_view(tree_source& inner, std::atomic<std::uint64_t>& reads) : inner_(inner), reads_(reads) {}
  read_result read_header(btree_header& h) override { return inner_.read_header(h); }
  read_result node_file_size(std::int64_t& s) override { return inner_.node_file_size(s); }
  read_result read_node(std::int32_t i, btree_node& n) override {
    reads_.fetch_add(1, std::memory_order_relaxed);
    return inner_.read_node(i, n);
  }
  read_result read_nodes(std::int32_t first, std::int32_t count, btree_node* nodes) override {
    reads_.fetch_add(static_cast<std::uint64_t>(count), std::memory_order_relaxed);
    return inner_.read_nodes(first, count, nodes);
  }

 private:
  tree_source& inner_;
  std::atomic<std::uint64_t>& reads_;
};

#endif  // INSPECT_COUNTING_SOURCE_H_

// Where a walk reads the tree from. trav reads each block as the format's
// reader does (open, read, close); btree-inspect holds one descriptor per
// file for the run; the fuzzer and tests read bytes held in memory.
#ifndef TREE_SOURCE_H_
#define TREE_SOURCE_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "btree_file.h"

// "subs/ann/stu.bin": a tree file named with the directory it is in, as
// messages name it; the name alone for the working directory ("").
std::string tree_file_path(const std::string& dir, const char* file);

class tree_source {
 public:
  virtual ~tree_source() = default;
  virtual read_result read_header(btree_header& header) = 0;
  // Safe to call from several threads at once.
  virtual read_result read_node(std::int32_t index, btree_node& node) = 0;
  // The node file's size in bytes; a missing file holds no nodes (0).
  virtual read_result node_file_size(std::int64_t& size) = 0;
  // Nodes first to first + count - 1, all wholly inside the file, into
  // `nodes`: one large read where the source can make it, for scans of the
  // file in file order.
  virtual read_result read_nodes(std::int32_t first, std::int32_t count, btree_node* nodes) {
    for (std::int32_t i = 0; i < count; ++i) {
      read_result r = read_node(first + i, nodes[i]);
      if (r.kind != read_result::ok) return r;
    }
    return {};
  }
  // The first offset at or after `offset` (>= 0) of the node file that may
  // hold a byte other than zero: a scan in file order skips a hole of a
  // sparse file up to there without reading it, since a hole reads as
  // zeros. INT64_MAX where no data follows; `offset` itself where the
  // source cannot tell.
  virtual std::int64_t data_from(std::int64_t offset) { return offset; }
  // Asks that node reads come from a mapping of the node file into memory
  // (a walk that reads every node at random saves a system call a node);
  // false where the source cannot map it, and reads go on as before.
  virtual bool map_nodes() { return false; }
};

// Every read opens its file in `dir`, reads and closes it again.
class reopening_source : public tree_source {
 public:
  explicit reopening_source(tree_dir dir) : dir_(dir) {}
  read_result read_header(btree_header& header) override;
  read_result read_node(std::int32_t index, btree_node& node) override;
  read_result node_file_size(std::int64_t& size) override;

 private:
  tree_dir dir_;
};

// Each file opened once, when the source is made; reads are positioned.
// Each thread that reads nodes gets a descriptor of its own on the same
// open file (through /proc/self/fd): threads sharing one descriptor make
// the kernel count every read's use of it on one cache line, which costs
// more than the read. A file that cannot be opened, or is not a regular
// file, gives its error at each read.
class held_source : public tree_source {
 public:
  explicit held_source(tree_dir dir);
  // The first of the two files that is there but not a regular file (a
  // device, a FIFO, a socket), as the read_failed result its reads give;
  // ok where neither is. `name` is set to its file's name.
  read_result refused(const char*& name) const;
  ~held_source() override;
  held_source(const held_source&) = delete;
  held_source& operator=(const held_source&) = delete;
  read_result read_header(btree_header& header) override;
  read_result read_node(std::int32_t index, btree_node& node) override;
  read_result read_nodes(std::int32_t first, std::int32_t count, btree_node* nodes) override;
  read_result node_file_size(std::int64_t& size) override;
  std::int64_t data_from(std::int64_t offset) override;
  // A regular node file mapped whole, as large as it is now: a node read
  // inside it is copied from the page cache without a read, one past it
  // (a file grown since) is read from the file as before.
  bool map_nodes() override;

 private:
  // This thread's descriptor of the node file.
  int thread_node_fd();

  int header_fd_, header_errno_ = 0;
  int node_fd_, node_errno_ = 0;
  read_result header_refused_, node_refused_;
  std::uint64_t id_;  // tells this source from any earlier one at the same address
  std::atomic<bool> first_taken_{false};
  std::mutex fds_mutex_;
  std::vector<int> thread_fds_;  // closed with the source
  const char* mapped_ = nullptr;
  std::int64_t mapped_size_ = 0;
};

// Both files as bytes; an absent one reads as a missing file.
class memory_source : public tree_source {
 public:
  memory_source(std::optional<std::string> header, std::optional<std::string> nodes)
      : header_(std::move(header)), nodes_(std::move(nodes)) {}
  read_result read_header(btree_header& header) override;
  read_result read_node(std::int32_t index, btree_node& node) override;
  read_result node_file_size(std::int64_t& size) override;

 private:
  std::optional<std::string> header_, nodes_;
};

#endif  // TREE_SOURCE_H_

// Final nodes, handed over out of the order of their numbers, written to
// the node file in that order where they come close enough to it: a node
// waits in a window of `window` records until the ones before it are
// written. One that holds the window up past that (a node high on the
// path, final only at the end) gets a stand-in record, which it overwrites
// at its place once final. So the file is written in order, at the cost
// of a few records written twice, in memory that is the window's.
#ifndef ORDERED_WRITER_H_
#define ORDERED_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "ascending_tree.h"
#include "generator.h"

inline constexpr std::size_t DEFAULT_WINDOW = 4096;  // records: 5.8 MB
// A window within the cache for a tree built from ascending keys: only the
// few nodes high on its path, final late, are written twice.
inline constexpr std::size_t GENERATOR_WINDOW = 512;  // records: 730 KB

class ordered_writer : public node_sink {
 public:
  ordered_writer(record_file& file, std::size_t window = DEFAULT_WINDOW);
  bool put(std::int32_t index, const btree_node& node) override;
  // Writes what waits: every node must have been put.
  bool flush();
  const std::string& error() const { return error_; }
  std::uint64_t rewritten() const { return rewritten_; }

 private:
  // Writes record next_ (a stand-in where it is not there yet) and moves on.
  bool advance();
  bool write_buffered();

  record_file& file_;
  std::vector<btree_node> slots_;
  std::vector<bool> present_;
  std::uint64_t next_ = 0;  // the first record not yet written
  std::vector<btree_node> buffer_;
  std::uint64_t rewritten_ = 0;
  std::string error_;
};

#endif  // ORDERED_WRITER_H_

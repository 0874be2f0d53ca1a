// check and stats by a scan of the node file in file order, as a filesystem
// checker's first pass reads its disk: threads read the file in large
// reads and judge each node by itself (tree_rules.h), keeping of it only
// what the rules of the whole tree read. The walk then runs by the same
// rules as ever (traverse.h, checker.h) over that summary in memory, so
// that the output is the walk's byte for byte, with the file read once in
// file order instead of a read a node in walk order.
#ifndef INSPECT_CHECK_SCAN_H_
#define INSPECT_CHECK_SCAN_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "checker.h"
#include "command_context.h"
#include "parallel_walk.h"
#include "summary_spill.h"
#include "tree_rules.h"
#include "tree_source.h"

// What the scan judges a node by, and what it keeps of it.
struct scan_rules {
  // check: judge_node's rules, and the keys that the rules of the tree
  // compare (none for --order=none); stats: only what the walk itself
  // meets in a node, and no keys.
  bool judge = true;
  bool keys = true;
  key_order order = key_order::automatic;  // as asked: auto weighs both orders
  std::uint64_t min_keys = DEFAULT_MIN_KEYS;
  std::int32_t root = NO_NODE;  // the node judged as the root
  // Every key of a leaf kept, not only its first and last (keys writes
  // them all); a key whose NUL lies past its field makes the node one to
  // read again, so that a key kept is the roll number the walk reads.
  bool all_keys = false;
};

// What the scan keeps of each whole node of the file, a record a node:
// about 13 bytes a leaf of ten-digit keys and 130 an inner node, 2.3
// bytes of index a node besides (README, "check"). In memory, or where
// that would pass --memory, in a temporary file read back through a cache
// (summary_spill.h): the same records either way.
class file_summary {
 public:
  enum kind_t {
    judged,   // nothing wrong with it by itself: its key count, links and the keys kept
    zero,     // every byte zero (free space): known whole
    damaged,  // something wrong with it by itself: its key count and links; read again where reached
  };
  struct facts {
    kind_t kind;
    bool all_decimal;  // judged: every key an unsigned decimal number
    bool ends_only;    // judged: a leaf of which only the first and last key are kept
    // judged: a leaf of three keys or more that ascend in each order
    // weighed (ends_only, or every key kept): check reads its first and
    // last key only.
    bool ascending;
  };

  // `keys`: the judged nodes' records hold keys; `all_keys`: all of them,
  // not only a leaf's first and last where its keys ascend.
  file_summary(std::int64_t file_size, bool keys, bool all_keys = false);
  ~file_summary();
  file_summary(const file_summary&) = delete;
  file_summary& operator=(const file_summary&) = delete;
  std::int64_t file_size() const { return file_size_; }
  // Whole nodes in the file: the nodes summarised.
  std::int32_t nodes() const { return nodes_; }
  // A node outside the summary (a file that grew since the scan) counts as
  // damaged: it is read from the file.
  facts facts_of(std::int32_t index) const;
  // A judged or zero node as the walk and check read it: its key count, its
  // links and the keys kept, each ended by a NUL; the keys not kept (all
  // without keys, the middle ones where ends_only) empty.
  // `ends_of_ascending`: of an ascending leaf, only the first and last
  // key, though the summary keeps all (check's walk reads no other).
  void fill(std::int32_t index, btree_node& node, bool ends_of_ascending = false) const;
  // Any node's key count and links; its keys empty.
  void fill_links(std::int32_t index, btree_node& node) const;
  // Reads the records of the children of node `index` (filled in `node`)
  // at once: into the processor's cache, or where the summary is spilled,
  // from the temporary file into this thread's memory.
  void fetch_children(std::int32_t index, const btree_node& node) const;
  // The bytes it holds in memory.
  std::uint64_t bytes() const;
  // Whether its records are in a temporary file, not in memory.
  bool spilled() const { return spill_ != nullptr; }
  const summary_spill* spill() const { return spill_.get(); }
  // The first node at or after `index` outside the file's holes (as the
  // scan found them: whole chunks of zero bytes); nodes() where none is.
  std::int64_t first_outside_holes(std::int64_t index) const;
  // Whether the judged nodes' records hold keys.
  bool has_keys() const { return keys_; }
  // A judged node with every key kept, its record read in place where the
  // summary is in memory: for a walk of every key without a node filled.
  struct keys_in_place {
    int count = 0;
    const std::uint8_t* links = nullptr;  // count + 1 unaligned links; null for a leaf
    const std::uint8_t* keys = nullptr;   // the first key, for next_key
  };
  // False for any other node: damaged, zero, ends only, outside the
  // summary, or the summary spilled or without keys.
  bool judged_keys(std::int32_t index, keys_in_place& out) const;
  // The key at `p` (from keys_in_place) into `to`, which has room for
  // ROLL_NUMBER_FIELD_SIZE + 1 bytes (an odd count of packed digits
  // writes one past the key), without a NUL; `size` its length.
  // Returns the key after it.
  static const std::uint8_t* next_key(const std::uint8_t* p, char* to, std::size_t& size);
  // Asks the processor for the node's record ahead of judged_keys, where
  // the summary is in memory: a node's children asked for together have
  // their cache misses at once.
  void prefetch(std::int32_t index) const;

 private:
  friend class summary_scan;
  // Room for a record copied out of a spilled block.
  struct record_copy;
  // The node's record: in its block in memory, or copied to `copy`.
  const std::uint8_t* record(std::int32_t index, record_copy& copy) const;
  // Keeps the block of `chunk`, from any thread; false where it cannot be
  // written to the temporary file.
  bool store(std::size_t chunk, const std::uint8_t* block, std::size_t size);
  // Moves the blocks so far to a temporary file, and those to come;
  // false where that cannot be done (the blocks stay in memory).
  bool start_spilling();
  // Room for `size` bytes of a chunk's block, under slab_mutex_.
  std::uint8_t* allocate(std::size_t size);
  // Spilled, once the scan is done: writes each judged inner node's
  // children's records side by side to the temporary file, in three
  // passes over it that hold about `memory` bytes. False where a write
  // fails.
  bool gather_families(std::uint64_t memory);
  // The size of a spilled node's record, from its block's head.
  std::size_t spilled_record_size(std::int32_t index) const;
  // A record of the node found among the children fetched on this thread.
  bool fetched_record(std::int32_t index, record_copy& copy) const;

  std::uint64_t id_;  // one a summary of the run, never reused
  std::int64_t file_size_;
  bool keys_;
  bool all_keys_;
  std::int32_t nodes_;
  // A block a chunk of nodes of the scan: its index, then its records.
  std::vector<const std::uint8_t*> chunks_;
  // The blocks lie side by side in slabs that the system is asked to map
  // with huge pages: the walk reads them at random, a node after another,
  // and the translation of a small page for each costs more than the read.
  std::vector<std::uint8_t*> slabs_;
  std::size_t slab_used_ = 0;
  std::mutex slab_mutex_;
  // The chunks whose blocks are in the slabs, with their sizes: what
  // start_spilling writes out.
  std::vector<std::pair<std::size_t, std::uint32_t>> held_;
  std::unique_ptr<summary_spill> spill_;
  // Where each judged inner node's family (its children's records) lies
  // in the temporary file, by the node's index.
  struct family {
    std::int32_t parent;
    std::uint32_t size;
    std::uint64_t offset;
  };
  std::vector<family> families_;
  std::atomic<bool> spilling_{false};
  std::uint64_t index_bytes_ = 0;
  // The one block every chunk inside a hole of the file shares: its nodes
  // are all zero.
  std::vector<std::uint8_t> zero_block_;
};

// The scan of the node file by `rules`, on the run's threads, within the
// memory the run may use (--memory). Empty where the walk does better or
// must do instead: the summary would outgrow the memory (said on standard
// error where a person reads it there), a quarter of the nodes are damaged
// (each would be read again), --memory 0, or a read of the file fails or
// falls short (the walk meets that as it always has).
std::unique_ptr<file_summary> scan_file(command_context& c, const scan_rules& rules, std::int64_t file_size);

// The scan for a walk of every key (keys, diff): the walk's own rules
// for a node, every key kept. Empty where the walk must do instead.
std::unique_ptr<file_summary> scan_all_keys(command_context& c, std::int64_t file_size);

// The memory the scan may use by default: a quarter of what the system
// has available (MemAvailable), or of its memory where that is not known.
std::uint64_t default_scan_memory();

// "512M", "4G", "1000": a size as --memory takes it.
std::string size_text(std::uint64_t bytes);

// The tree as a walk reads it, from a summary: the judged and zero nodes
// from memory; a damaged one, and a link to any node past the whole ones,
// read from `file`, as the walk would read them.
class summary_source : public tree_source {
 public:
  // `whole`: a node of which the summary keeps only some keys (all, where
  // it keeps none) is read from `file` too, so that every node comes whole.
  summary_source(const file_summary& summary, tree_source& file, bool whole = false)
      : summary_(summary), file_(file), whole_(whole) {}
  // From here the nodes from memory come with their key counts, links and
  // empty keys, for a walk that reads no key (stats).
  void links_only() { links_only_ = true; }
  // From here an ascending leaf comes with its first and last key only,
  // for check's walk, which reads no other (facts::ascending).
  void ends_of_ascending() { ends_of_ascending_ = true; }
  read_result read_header(btree_header& header) override { return file_.read_header(header); }
  read_result read_node(std::int32_t index, btree_node& node) override;
  read_result node_file_size(std::int64_t& size) override;

 private:
  const file_summary& summary_;
  tree_source& file_;
  bool whole_;
  bool links_only_ = false;
  bool ends_of_ascending_ = false;
};

// Where a walk over a summary is split into parts (parallel_walk.h): it
// takes larger parts than a walk over the file.
parallel_tuning summary_tuning(tree_source& source, std::int32_t root, unsigned jobs);

// What a walk after a scan reads: the summary where there is one (with
// keys where the walk shows keys), else the file, and the parts it is
// walked in on that source.
class scanned_or_file {
 public:
  scanned_or_file(const file_summary* summary, tree_source& file) {
    if (summary) scanned_.emplace(*summary, file);
    source_ = scanned_ ? static_cast<tree_source*>(&*scanned_) : &file;
  }
  tree_source& source() { return *source_; }
  // The summary's nodes without their keys (summary_source::links_only).
  void links_only() {
    if (scanned_) scanned_->links_only();
  }
  parallel_tuning tuning(std::int32_t root, unsigned jobs) {
    return scanned_ ? summary_tuning(*source_, root, jobs) : parallel_tuning{};
  }

 private:
  std::optional<summary_source> scanned_;
  tree_source* source_;
};

// The key counts and links of the whole nodes, without their keys: what
// the scan for unreached nodes and a lost root reads of every node.
class summary_links_source : public tree_source {
 public:
  explicit summary_links_source(const file_summary& summary) : summary_(summary) {}
  read_result read_header(btree_header&) override { return {read_result::past_end}; }
  read_result read_node(std::int32_t index, btree_node& node) override;
  read_result node_file_size(std::int64_t& size) override;
  std::int64_t data_from(std::int64_t offset) override;

 private:
  const file_summary& summary_;
};

// check's walk over a summary, by the walk's rules: each node judged in
// the scan given to the checker as such, the others whole. A leaf whose
// keys the tree needs all of is read again from `file`. Its result is the
// walk's; empty where a read fails (`failure`, or the outcome's).
walk_outcome walk_summary(command_context& c, summary_source& source, const file_summary& summary,
                          std::int32_t root, checker& check, std::optional<read_result>& failure);

#endif  // INSPECT_CHECK_SCAN_H_

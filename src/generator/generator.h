// Writes real tree files by the textbook B-tree insertion with minimum
// degree 10 (19 keys, 20 children), each new node allocated at the end of
// the node file: random distinct roll numbers, or a user's own keys.
#ifndef GENERATOR_H_
#define GENERATOR_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "btree_file.h"
#include "build_plan.h"
#include "key_tree.h"
#include "tree_image.h"

// The roll number of the n-th key of a seed: ten decimal digits, distinct
// for distinct n.
std::string generated_roll_number(std::uint64_t seed, std::uint64_t n);

tree_image build_tree(const tree_plan& plan);
tree_counts count_tree(const tree_image& tree);

// Inserts `keys` in their order, by key_tree (the nodes numbered as
// allocated). A key that is not a roll number in `order` is an error naming
// its line (keys[i] is line i + 1), as is a duplicate unless
// `skip_duplicates`. The keys in are counted into `progress` where set.
bool build_tree_from_keys(const std::vector<std::string>& keys, insert_order order, bool skip_duplicates,
                          tree_image& tree, std::string& error, build_progress* progress = nullptr);

// Where the files go and whether existing ones may be replaced. Both files
// are written under temporary names in `dir` and put in place together
// only when both are whole (safe_write.h).
struct write_target {
  write_target() = default;
  explicit write_target(std::string dir_, bool force_ = false, build_progress* progress_ = nullptr)
      : dir(std::move(dir_)), force(force_), progress(progress_) {}

  std::string dir = ".";
  bool force = false;
  build_progress* progress = nullptr;  // counted into where set
  // Called once both files are whole, before they are renamed into place
  // (the summary is printed there: where it cannot be, nothing is placed);
  // false, with the reason, stops the write.
  std::function<bool(std::string& error)> before_commit;
  // Told what target_free found an earlier run left in the directory.
  std::function<void(const std::string& what)> note;
};

// Puts right what an earlier, stopped run left in the target (see
// file_replacement::settle), then refuses (false, with the reason) where a
// tree file exists in it and it is not forced.
bool target_free(const write_target& target, std::string& error);

// Builds the plan's tree and writes it, holding a node in far fewer bytes
// than its record, so a million nodes fit in a few hundred MiB.
bool write_generated_tree(const write_target& target, const tree_plan& plan, tree_counts& counts,
                          std::string& error);
bool write_tree(const write_target& target, const tree_image& tree, std::string& error);
inline bool write_tree(const std::string& dir, const tree_image& tree, std::string& error) {
  return write_tree(write_target{dir}, tree, error);
}

// A node file written as it is made, records appended in order or put
// again at their place, then placed with its header as write_tree places
// its files (removed where it is not).
class record_file {
 public:
  virtual ~record_file() = default;
  // Appends `count` records; false with the reason in `error`.
  virtual bool append(const btree_node* nodes, std::size_t count, std::string& error) = 0;
  // The same for a batch the file may keep: `batch` comes back empty,
  // perhaps with room to fill again.
  virtual bool append_batch(std::vector<btree_node>& batch, std::string& error) {
    bool ok = append(batch.data(), batch.size(), error);
    batch.clear();
    return ok;
  }
  // Writes record `index` again, over the one appended there.
  virtual bool write_at(std::uint64_t index, const btree_node& node, std::string& error) = 0;
};

class streamed_tree : public record_file {
 public:
  explicit streamed_tree(const write_target& target);
  ~streamed_tree() override;
  streamed_tree(const streamed_tree&) = delete;
  streamed_tree& operator=(const streamed_tree&) = delete;

  // Creates the temporary files; the caller has asked target_free() first
  // (once: it names an earlier run's leftovers).
  bool open(std::string& error);
  bool append(const btree_node* nodes, std::size_t count, std::string& error) override;
  bool write_at(std::uint64_t index, const btree_node& node, std::string& error) override;
  bool commit(std::int32_t root, std::string& error);

 private:
  struct staged;
  std::unique_ptr<staged> staged_;
};

// A chain: node i holds one key and links to node i + 1 in slot 0.
// Written as it goes, so any length fits in little memory.
bool write_chain(const write_target& target, std::uint64_t length, std::string& error);
inline bool write_chain(const std::string& dir, std::uint64_t length, std::string& error) {
  return write_chain(write_target{dir}, length, error);
}

#endif  // GENERATOR_H_

// Keys sorted in bounded memory: they are held up to a budget, then sorted
// and written out as a run, all runs to one file in a temporary directory
// (removed with it when the sort ends, however it ends); the runs are
// merged at the end. Among equal keys the first added comes first, as a
// stable sort would have them. Numeric order is compare_views_total: keys
// that are not numbers sort after the numbers.
#ifndef INSPECT_KEY_SORT_H_
#define INSPECT_KEY_SORT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tree_rules.h"

class key_sort {
 public:
  // Runs go to a directory made in `parent` where more than `memory`
  // bytes of keys come (4 KiB at least); the keys sort in `order` (bytes
  // or numeric). At most 64 runs are read at once, each through a buffer
  // of memory / runs (4 KiB to 1 MiB): more are merged in passes first.
  key_sort(std::string parent, std::uint64_t memory, key_order order);
  ~key_sort();
  key_sort(const key_sort&) = delete;
  key_sort& operator=(const key_sort&) = delete;

  // False with the reason where a run cannot be written.
  bool add(std::string_view key, std::string& error);
  std::uint64_t size() const { return added_; }
  // Whether every key added is as long as every other (or none was added).
  bool same_lengths() const { return added_ == 0 || shortest_ == longest_; }
  std::uint64_t runs() const { return runs_.size(); }

  // Hands every key over in `order` (ties: the first added first) to
  // take(key, n), n the key's place in the adding from 0; stops at the
  // first take that returns false. Runs sorted in another order are sorted
  // again first, unless the two orders agree on these keys (numbers all
  // as long). Call once.
  using take_key = std::function<bool(std::string_view key, std::uint64_t n)>;
  bool merge(key_order order, const take_key& take, std::string& error);

  // The later copies of keys that stand twice, by whether the copy was
  // added before `boundary`.
  struct dropped {
    std::uint64_t before = 0, after = 0;
  };
  // merge, each set of equal keys given once: its first added.
  bool merge_unique(key_order order, std::uint64_t boundary, const std::function<bool(std::string_view)>& take,
                    dropped& d, std::string& error);

 private:
  struct run {
    std::uint64_t start, end;  // bytes of the run file
    key_order order;
  };
  void hold(std::string_view key, std::uint64_t n);
  bool spill(std::string& error);
  void sort_held(key_order order);
  bool write_held(std::uint64_t at, std::string& error);
  bool sort_run_again(const run& r, key_order order, std::string& error);
  // The keys of `runs` (sorted in `order`) merged into take.
  bool merge_runs(const std::vector<run>& runs, key_order order, const take_key& take, std::string& error);
  bool open_file(std::string& error);

  std::string parent_;
  std::uint64_t memory_;
  key_order order_;
  // Held keys: [length byte][bytes], and where each starts with its place.
  std::string held_;
  struct held_key {
    std::uint64_t at;
    std::uint64_t n;
    std::uint8_t zeros;  // leading zeros, where a number: the digits compared as such follow them
    bool decimal;
  };
  std::vector<held_key> refs_;
  std::uint64_t added_ = 0;
  std::size_t shortest_ = SIZE_MAX, longest_ = 0;
  bool all_numbers_ = true;
  std::vector<run> runs_;
  std::string dir_, file_path_;
  int fd_ = -1;
  int dir_slot_ = -1, file_slot_ = -1;  // removed on a signal (cleanup_on_signal.h)
  std::uint64_t file_size_ = 0;
};

#endif  // INSPECT_KEY_SORT_H_

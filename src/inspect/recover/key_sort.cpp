/*
 * Sorts more keys than memory may hold by spilling sorted runs to a file and merging them back.
 * add packs each key into held_ with an entry in refs_; past the budget, spill sorts the entries
 * and appends them to the file as one run, noted in runs_ by its byte range. merge hands the keys
 * straight from memory where nothing was spilled; otherwise it spills the rest, brings the runs to
 * one order, cuts their number down and streams them through merge_runs. A key's place in the
 * adding travels with it throughout, since it settles ties.
 */
#include "key_sort.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <queue>

#include "cleanup_on_signal.h"

namespace {

// A key in a run: its length byte, its bytes, then its place (8 bytes).
constexpr std::size_t PLACE_SIZE = 8;
// The least memory a sort holds, so that a run is never a key or two
// (with --memory=0 the runs would be as many as the keys).
constexpr std::uint64_t LEAST_MEMORY = 4096;
// Runs merged at once: more are merged in passes, a group into one run at
// the end of the file, so that the readers' buffers stay bounded.
constexpr std::size_t MERGE_WIDTH = 64;

int compare_in(key_order order, std::string_view a, std::string_view b) {
  return order == key_order::numeric ? compare_numeric(a, b) : compare_bytes(a, b);
}

// pwrite may take less than asked, so the rest is written from where it stopped. A return of 0
// sets no errno, hence EIO: the callers build their message from errno.
bool write_fully(int fd, const char* p, std::size_t size, std::uint64_t at) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    at += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads [start, end) of the run file a buffer at a time, key by key.
class run_reader {
 public:
  // A record takes at most 1 + 255 + 8 = 264 bytes, so the least buffer, 528, holds a whole one
  // once fill has moved it to the front.
  run_reader(int fd, std::uint64_t start, std::uint64_t end, std::size_t buffer)
      : fd_(fd), at_(start), end_(end), buffer_(std::max<std::size_t>(buffer, 2 * (256 + PLACE_SIZE))) {}

  // The next key into key and n; false at the end, or with error set.
  bool next(std::string& error) {
    // The length byte has to be in the buffer before the size of the record is known. The second
    // fill may move the record to the front, which is why the length is read again through pos_
    // below.
    if (!fill(1, error) || !fill(1 + static_cast<unsigned char>(buffer_[pos_]) + PLACE_SIZE, error)) return false;
    auto size = static_cast<unsigned char>(buffer_[pos_]);
    key.assign(buffer_.data() + pos_ + 1, size);
    view = view_of(key);
    std::memcpy(&n, buffer_.data() + pos_ + 1 + size, PLACE_SIZE);
    pos_ += 1 + size + PLACE_SIZE;
    return true;
  }
  std::string key;
  key_view view;  // of key, for the comparisons of the merge
  std::uint64_t n = 0;

 private:
  // At least `want` bytes after pos_ in the buffer, where the run has them.
  bool fill(std::size_t want, std::string& error) {
    if (have_ - pos_ >= want) return true;
    std::memmove(buffer_.data(), buffer_.data() + pos_, have_ - pos_);
    have_ -= pos_;
    pos_ = 0;
    while (have_ < want && at_ < end_) {
      std::size_t room = std::min<std::uint64_t>(buffer_.size() - have_, end_ - at_);
      ssize_t got = ::pread(fd_, buffer_.data() + have_, room, static_cast<off_t>(at_));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        error = std::string("cannot read the sort's runs back: ") + (got < 0 ? std::strerror(errno) : "cut short");
        return false;
      }
      have_ += static_cast<std::size_t>(got);
      at_ += static_cast<std::uint64_t>(got);
    }
    // Bytes left over that do not make up what was wanted mean a torn record. With none left,
    // false without an error is the run's ordinary end.
    if (have_ - pos_ < want && have_ > pos_) error = "cannot read the sort's runs back: cut short";
    return have_ - pos_ >= want;
  }

  int fd_;
  std::uint64_t at_, end_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0, have_ = 0;
};

}  // namespace

key_sort::key_sort(std::string parent, std::uint64_t memory, key_order order)
    : parent_(std::move(parent)), memory_(std::max(memory, LEAST_MEMORY)), order_(order) {}

// The file goes before its directory, as rmdir takes only an empty one.
key_sort::~key_sort() {
  if (fd_ >= 0) ::close(fd_);
  if (!file_path_.empty()) ::unlink(file_path_.c_str());
  if (!dir_.empty()) ::rmdir(dir_.c_str());
  keep_on_signal(file_slot_);
  keep_on_signal(dir_slot_);
}

// The length is held in one byte, so a key is cut to its first 255 bytes, and the shortest and
// longest are measured after the cut. Where a held_key takes 24 bytes, a 10-byte key costs 35:
// with a budget of 4096 the 118th key (4130 bytes) brings on the spill.
bool key_sort::add(std::string_view key, std::string& error) {
  std::size_t size = std::min<std::size_t>(key.size(), 255);
  key = key.substr(0, size);
  hold(key, added_++);
  shortest_ = std::min(shortest_, size);
  longest_ = std::max(longest_, size);
  if (all_numbers_ && !is_decimal(key)) all_numbers_ = false;
  if (held_.size() + refs_.size() * sizeof(held_key) > memory_) return spill(error);
  return true;
}

void key_sort::hold(std::string_view key, std::uint64_t n) {
  key_view v = view_of(key);
  auto zeros = static_cast<std::uint8_t>(key.size() - v.digits.size());
  // An offset and not a pointer, because held_ moves as it grows; it is taken before the append
  // and so points at the length byte.
  refs_.push_back(held_key{held_.size(), n, zeros, v.decimal});
  held_.push_back(static_cast<char>(key.size()));
  held_.append(key);
}

void key_sort::sort_held(key_order order) {
  auto key_at = [this](const held_key& r) {
    return std::string_view(held_.data() + r.at + 1, static_cast<unsigned char>(held_[r.at]));
  };
  // compare_views_total, the views worked out as the keys came.
  auto compare = [&](const held_key& a, const held_key& b) {
    std::string_view x = key_at(a), y = key_at(b);
    if (order == key_order::numeric && a.decimal != b.decimal) return a.decimal ? -1 : 1;
    if (order == key_order::numeric && a.decimal && b.decimal) {
      x.remove_prefix(a.zeros);
      y.remove_prefix(b.zeros);
      // Without leading zeros the longer number is the greater, so "007" comes before "12"; at
      // equal lengths the bytes decide.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    }
    return compare_bytes(x, y);
  };
  std::sort(refs_.begin(), refs_.end(), [&](const held_key& a, const held_key& b) {
    int c = compare(a, b);
    // std::sort does not keep equal elements in order; the place does, and so "7" and "007" stay
    // as they were added.
    return c != 0 ? c < 0 : a.n < b.n;
  });
}

bool key_sort::open_file(std::string& error) {
  if (fd_ >= 0) return true;
  std::string dir = parent_ + "/.btree-sort.XXXXXX";
  signals_held held;  // between each path's creation and its registration
  if (!::mkdtemp(dir.data())) {
    error = "cannot create a directory for the sort in " + parent_ + ": " + std::strerror(errno);
    return false;
  }
  dir_ = dir;
  dir_slot_ = remove_on_signal(dir_, true);
  file_path_ = dir_ + "/runs";
  fd_ = ::open(file_path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    error = "cannot create " + file_path_ + ": " + std::strerror(errno);
    // Cleared so that the destructor does not unlink a file this sort did not create; dir_ stays
    // set and is still removed.
    file_path_.clear();
    return false;
  }
  file_slot_ = remove_on_signal(file_path_, false);
  return true;
}

bool key_sort::write_held(std::uint64_t at, std::string& error) {
  std::string out;
  constexpr std::size_t BLOCK = 1 << 20;
  // Room for one record past the block, so that out never has to grow.
  out.reserve(BLOCK + 256 + PLACE_SIZE);
  for (const held_key& r : refs_) {
    auto size = static_cast<unsigned char>(held_[r.at]);
    out.append(held_.data() + r.at, 1 + size);
    out.append(reinterpret_cast<const char*>(&r.n), PLACE_SIZE);
    if (out.size() >= BLOCK || &r == &refs_.back()) {
      if (!write_fully(fd_, out.data(), out.size(), at)) {
        error = "cannot write " + file_path_ + ": " + std::strerror(errno);
        return false;
      }
      at += out.size();
      out.clear();
    }
  }
  return true;
}

bool key_sort::spill(std::string& error) {
  if (refs_.empty()) return true;
  if (!open_file(error)) return false;
  sort_held(order_);
  std::uint64_t start = file_size_;
  // held_ counts the length bytes already: "ab" and "cde" make 7 bytes there and 7 + 2 * 8 = 23 in
  // the file. The run is recorded only after its write has succeeded.
  std::uint64_t bytes = held_.size() + refs_.size() * PLACE_SIZE;
  if (!write_held(start, error)) return false;
  file_size_ += bytes;
  runs_.push_back(run{start, file_size_, order_});
  held_.clear();
  refs_.clear();
  return true;
}

// Rewrites the run over its own bytes: the same records in another order fill the same range. It
// uses held_ and refs_ for this, so whatever they held must have been spilled before.
bool key_sort::sort_run_again(const run& r, key_order order, std::string& error) {
  run_reader in(fd_, r.start, r.end, 1 << 20);
  held_.clear();
  refs_.clear();
  while (in.next(error)) hold(in.key, in.n);
  if (!error.empty()) return false;
  sort_held(order);
  bool ok = write_held(r.start, error);
  held_.clear();
  refs_.clear();
  return ok;
}

// `error` must come in empty. When false is returned and it is still empty, a take refused a key.
bool key_sort::merge(key_order order, const take_key& take, std::string& error) {
  if (runs_.empty()) {
    sort_held(order);
    for (const held_key& r : refs_) {
      if (!take(std::string_view(held_.data() + r.at + 1, static_cast<unsigned char>(held_[r.at])), r.n)) {
        return false;
      }
    }
    return true;
  }
  // Set before the spill, so that the last run is already in the order wanted.
  order_ = order;
  if (!spill(error)) return false;
  // clear would keep the capacity; the swap gives the memory back before the readers take their
  // buffers.
  std::string().swap(held_);
  std::vector<held_key>().swap(refs_);
  // At one length both orders agree, as with "007" and "012"; "7" and "12" would differ, since
  // bytes put "12" first.
  bool orders_agree = all_numbers_ && same_lengths();
  for (run& r : runs_) {
    if (r.order == order || orders_agree) continue;
    if (!sort_run_again(r, order, error)) return false;
    r.order = order;
  }
  // Passes first where the runs are too many to merge at once: ties go by
  // the place a key was added, so the order of the groups does not matter.
  while (runs_.size() > MERGE_WIDTH) {
    // Each pass turns 64 runs into one, 63 fewer: 200 runs become 137, 74, then 11. The merged run
    // grows past file_size_, clear of the ranges being read.
    std::vector<run> group(runs_.begin(), runs_.begin() + MERGE_WIDTH);
    run merged{file_size_, file_size_, order};
    std::string out;
    constexpr std::size_t BLOCK = 1 << 20;
    auto write_out = [&] {
      if (!write_fully(fd_, out.data(), out.size(), merged.end)) {
        error = "cannot write " + file_path_ + ": " + std::strerror(errno);
        return false;
      }
      merged.end += out.size();
      out.clear();
      return true;
    };
    bool ok = merge_runs(group, order,
                         [&](std::string_view key, std::uint64_t n) {
                           out.push_back(static_cast<char>(key.size()));
                           out.append(key);
                           out.append(reinterpret_cast<const char*>(&n), PLACE_SIZE);
                           return out.size() < BLOCK || write_out();
                         },
                         error);
    if (!ok || (!out.empty() && !write_out())) return false;
    file_size_ = merged.end;
    runs_.erase(runs_.begin(), runs_.begin() + MERGE_WIDTH);
    runs_.push_back(merged);
  }
  return merge_runs(runs_, order, take, error);
}

bool key_sort::merge_runs(const std::vector<run>& runs, key_order order, const take_key& take, std::string& error) {
  // 64 MiB over 64 runs gives 1 MiB each. `runs` must not be empty, as its size divides.
  std::size_t buffer = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(memory_ / runs.size(), 4096, std::uint64_t{1} << 20));
  std::vector<run_reader> readers;
  readers.reserve(runs.size());
  for (const run& r : runs) readers.emplace_back(fd_, r.start, r.end, buffer);
  auto later = [&](std::size_t a, std::size_t b) {
    int c = compare_views_total(order, readers[a].view, readers[b].view);
    return c != 0 ? c > 0 : readers[a].n > readers[b].n;
  };
  // The queue keeps its greatest on top, so comparing by "later" brings up the earliest key. It
  // compares the readers' current keys, so a reader moves on only while its index is out of the
  // heap.
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heap(later);
  for (std::size_t i = 0; i < readers.size(); ++i) {
    if (readers[i].next(error)) heap.push(i);
    if (!error.empty()) return false;
  }
  while (!heap.empty()) {
    std::size_t i = heap.top();
    heap.pop();
    if (!take(readers[i].key, readers[i].n)) return false;
    if (readers[i].next(error)) heap.push(i);
    if (!error.empty()) return false;
  }
  return error.empty();
}

bool key_sort::merge_unique(key_order order, std::uint64_t boundary,
                            const std::function<bool(std::string_view)>& take, dropped& d, std::string& error) {
  std::string last;
  bool any = false;
  return merge(
      order,
      [&](std::string_view key, std::uint64_t n) {
        // Equal keys arrive next to each other, the first added leading. With boundary 5 and a key
        // added at places 2, 4 and 9, the first is taken and d gains one before and one after.
        // `any` keeps an empty first key from matching the still empty `last`.
        if (any && compare_in(order, last, key) == 0) {
          ++(n < boundary ? d.before : d.after);
          return true;
        }
        any = true;
        // A copy, because the reader reuses the key's storage for its next one.
        last.assign(key);
        return take(key);
      },
      error);
}

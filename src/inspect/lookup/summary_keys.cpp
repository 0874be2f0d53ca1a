#include "summary_keys.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "thread_team.h"

namespace {

// Levels a part holds: some 3,000 nodes of text, some 300 of JSON (five
// times the bytes a key), so that a part's output is a few hundred KiB.
constexpr std::uint32_t TEXT_PART_LEVELS = 3;
constexpr std::uint32_t JSON_PART_LEVELS = 2;
// The output a part holds before it waits to be first in line and writes
// it: with PARTS_A_THREAD parts waiting a thread, the memory stays a few
// tens of MiB at any size of tree.
constexpr std::size_t PART_BYTES = std::size_t{1} << 20;
constexpr std::size_t PARTS_A_THREAD = 8;

std::int32_t link_at(const file_summary::keys_in_place& r, int slot) {
  std::int32_t child;
  std::memcpy(&child, r.links + sizeof child * static_cast<std::size_t>(slot), sizeof child);
  return child;
}

// A stretch of the output in key order: the keys of the subtree at `node`
// (key < 0), or key `key` of `node` (a node above the parts).
struct piece {
  std::int32_t node;
  std::int32_t key;
};

class key_walk {
 public:
  key_walk(const file_summary& summary, const key_line_style& style) : summary_(summary), style_(style) {}

  // The piece's lines appended to `text`; `full(text)` is called where the
  // text has grown past `limit` and returns false to end the walk. False
  // where a node is not in place or the walk ends.
  template <class Full>
  bool write(const piece& p, std::string& text, std::size_t limit, Full&& full) {
    if (p.key >= 0) {
      file_summary::keys_in_place r;
      if (!summary_.judged_keys(p.node, r) || p.key >= r.count) return fail();
      const std::uint8_t* at = r.keys;
      std::size_t size = 0;
      for (int i = 0; i <= p.key; ++i) at = file_summary::next_key(at, key_, size);
      append_key_line(text, std::string_view(key_, size), p.node, p.key, style_);
      return true;
    }
    path_.clear();
    if (!enter(p.node, text)) return false;
    while (!path_.empty()) {
      frame& f = path_.back();
      if (f.key_due) {
        std::size_t size = 0;
        f.key = file_summary::next_key(f.key, key_, size);
        append_key_line(text, std::string_view(key_, size), f.index, f.next - 1, style_);
        f.key_due = false;
        if (text.size() >= limit && !full(text)) return false;
      }
      if (f.next > f.node.count) {
        path_.pop_back();
        continue;
      }
      std::int32_t child = link_at(f.node, f.next);
      ++f.next;
      f.key_due = f.next <= f.node.count;
      // A path longer than the nodes would go round a cycle, which a
      // sound tree has none of.
      if (path_.size() >= static_cast<std::size_t>(summary_.nodes())) return fail();
      if (!enter(child, text)) return false;
      if (text.size() >= limit && !full(text)) return false;
    }
    return true;
  }

  bool failed() const { return failed_; }

 private:
  struct frame {
    file_summary::keys_in_place node;
    const std::uint8_t* key;  // the next key to write
    std::int32_t index;
    int next;  // the next child to walk
    bool key_due;
  };

  bool fail() {
    failed_ = true;
    return false;
  }
  // A leaf's keys written at once; an inner node put on the path.
  bool enter(std::int32_t index, std::string& text) {
    file_summary::keys_in_place r;
    if (!summary_.judged_keys(index, r)) return fail();
    if (r.links) {
      for (int s = 0; s <= r.count; ++s) summary_.prefetch(link_at(r, s));
      path_.push_back(frame{r, r.keys, index, 0, false});
      return true;
    }
    const std::uint8_t* at = r.keys;
    for (int i = 0; i < r.count; ++i) {
      std::size_t size = 0;
      at = file_summary::next_key(at, key_, size);
      append_key_line(text, std::string_view(key_, size), index, i, style_);
    }
    return true;
  }

  const file_summary& summary_;
  key_line_style style_;
  std::vector<frame> path_;
  char key_[ROLL_NUMBER_FIELD_SIZE + 1];
  bool failed_ = false;
};

// The depth of the first leaf down the first links, as far as the nodes
// are in place; 0 for a leaf root.
std::uint32_t first_leaf_depth(const file_summary& summary, std::int32_t root) {
  std::uint32_t depth = 0;
  file_summary::keys_in_place r;
  for (std::int32_t at = root; summary.judged_keys(at, r) && r.links && depth < 64; ++depth) at = link_at(r, 0);
  return depth;
}

// The pieces in key order: the nodes above `split` give their keys one a
// piece, the subtrees at `split` one a piece. False where a node is not in
// place.
bool cut(const file_summary& summary, std::int32_t root, std::uint32_t split, std::vector<piece>& pieces) {
  if (split == 0) {
    pieces.push_back({root, -1});
    return true;
  }
  struct frame {
    file_summary::keys_in_place node;
    std::int32_t index;
    int next;
  };
  std::vector<frame> path;
  auto enter = [&](std::int32_t index) {
    file_summary::keys_in_place r;
    if (!summary.judged_keys(index, r)) return false;
    if (r.links) {
      path.push_back(frame{r, index, 0});
    } else {
      for (int i = 0; i < r.count; ++i) pieces.push_back({index, i});
    }
    return true;
  };
  if (!enter(root)) return false;
  while (!path.empty()) {
    frame& f = path.back();
    if (f.next > 0 && f.next <= f.node.count) pieces.push_back({f.index, f.next - 1});
    if (f.next > f.node.count) {
      path.pop_back();
      continue;
    }
    std::int32_t child = link_at(f.node, f.next++);
    if (path.size() >= split) {
      pieces.push_back({child, -1});
    } else if (path.size() >= static_cast<std::size_t>(summary.nodes()) || !enter(child)) {
      return false;
    }
  }
  return true;
}

// The pieces on the threads, written in order by this one. A piece's
// output waits in its slot until the pieces before it are written; one
// that outgrows its buffer waits until it is first in line and writes it
// itself, while this thread waits for it.
class piece_run {
 public:
  piece_run(const file_summary& summary, const std::vector<piece>& pieces, output_sink& out,
            const key_line_style& style, std::size_t limit, std::size_t slots)
      : summary_(summary), pieces_(pieces), out_(out), style_(style), limit_(limit), slots_(slots) {}

  summary_keys_result run(unsigned jobs) {
    thread_team team([this] { stop(); });
    for (unsigned i = 0; i < jobs && team.start([this] { work(); }); ++i) {
    }
    if (team.size() == 0) {
      // No thread to be had: the pieces in order on this one.
      key_walk walk(summary_, style_);
      std::string text;
      auto full = [&](std::string& t) {
        out_.append(t);
        t.clear();
        return out_.good();
      };
      for (const piece& p : pieces_) {
        if (!walk.write(p, text, limit_, full)) break;
      }
      if (!walk.failed()) (void)full(text);
      return walk.failed() ? summary_keys_result::not_in_place
                           : out_.good() ? summary_keys_result::done : summary_keys_result::output_failed;
    }
    write_in_order();
    team.join();
    if (not_in_place_) return summary_keys_result::not_in_place;
    return out_.good() ? summary_keys_result::done : summary_keys_result::output_failed;
  }

 private:
  struct slot {
    std::string text;
    bool done = false;
  };

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    turn_.notify_all();
    ready_.notify_all();
  }

  void write_in_order() {
    for (std::size_t k = 0; k < pieces_.size(); ++k) {
      slot& s = slots_[k % slots_.size()];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return stopped_ || s.done; });
        if (stopped_) return;
      }
      out_.append(s.text);
      s.text.clear();
      bool good = out_.good();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        s.done = false;
        written_ = k + 1;
        if (!good) stopped_ = true;
      }
      turn_.notify_all();
      if (!good) {
        ready_.notify_all();
        return;
      }
    }
  }

  void work() {
    key_walk walk(summary_, style_);
    for (;;) {
      std::size_t k = next_.fetch_add(1);
      if (k >= pieces_.size()) return;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        turn_.wait(lock, [&] { return stopped_ || k < written_ + slots_.size(); });
        if (stopped_) return;
      }
      slot& s = slots_[k % slots_.size()];
      // Past its buffer: once the pieces before it are written, the
      // writing thread waits for this one, which writes its text itself.
      auto full = [&](std::string& text) {
        {
          std::unique_lock<std::mutex> lock(mutex_);
          turn_.wait(lock, [&] { return stopped_ || written_ == k; });
          if (stopped_) return false;
        }
        out_.append(text);
        text.clear();
        if (out_.good()) return true;
        stop();
        return false;
      };
      bool ok = walk.write(pieces_[k], s.text, limit_, full);
      if (!ok) {
        if (walk.failed()) {
          std::lock_guard<std::mutex> lock(mutex_);
          not_in_place_ = true;
        }
        stop();
        return;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        s.done = true;
      }
      ready_.notify_one();
    }
  }

  const file_summary& summary_;
  const std::vector<piece>& pieces_;
  output_sink& out_;
  key_line_style style_;
  std::size_t limit_;
  std::vector<slot> slots_;
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable turn_, ready_;
  std::size_t written_ = 0;
  bool stopped_ = false;
  bool not_in_place_ = false;
};

}  // namespace

bool summary_keys_apply(const file_summary& summary) { return summary.has_keys() && !summary.spilled(); }

summary_keys_result write_summary_keys(const file_summary& summary, std::int32_t root, output_sink& out,
                                       const key_line_style& style, unsigned jobs,
                                       const summary_keys_tuning& tuning) {
  std::uint32_t levels = tuning.part_levels > 0 ? tuning.part_levels : style.json ? JSON_PART_LEVELS : TEXT_PART_LEVELS;
  std::size_t limit = tuning.part_bytes > 0 ? tuning.part_bytes : PART_BYTES;
  std::uint32_t height = jobs > 1 ? first_leaf_depth(summary, root) : 0;
  std::vector<piece> pieces;
  if (!cut(summary, root, height > levels ? height - levels : 0, pieces)) return summary_keys_result::not_in_place;
  piece_run run(summary, pieces, out, style, limit, PARTS_A_THREAD * std::max(1u, jobs));
  return run.run(jobs > 1 ? jobs : 0);
}

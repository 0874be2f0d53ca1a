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

// A piece's output, with where each of its stretches ends: a leaf's lines,
// or an inner node's key. Each goes to the output in a call of its own,
// as the walk hands them over, so that an output with a limit on its
// bytes takes the same ones.
struct piece_lines {
  std::string text;
  std::vector<std::uint32_t> ends;
  void close() {
    if (ends.empty() ? !text.empty() : ends.back() != text.size()) ends.push_back(static_cast<std::uint32_t>(text.size()));
  }
  void clear() {
    text.clear();
    ends.clear();
  }
  void swap(piece_lines& other) {
    text.swap(other.text);
    ends.swap(other.ends);
  }
  void write_to(output_sink& out) const {
    std::size_t start = 0;
    for (std::uint32_t end : ends) {
      out.append(text.data() + start, end - start);
      start = end;
    }
  }
};

// A stretch of the output in key order: the keys of the subtree at `node`
// (key < 0), or key `key` of `node` (a node above the parts).
struct piece {
  std::int32_t node;
  std::int32_t key;
};

class key_walk {
 public:
  key_walk(const file_summary& summary, const key_line_style& style) : summary_(summary), style_(style) {}

  // The piece's lines appended to `lines`; `full(lines)` is called where
  // they have grown past `limit` and returns false to end the walk. False
  // where a node is not in place or the walk ends.
  template <class Full>
  bool write(const piece& p, piece_lines& lines, std::size_t limit, Full&& full) {
    std::string& text = lines.text;
    if (p.key >= 0) {
      file_summary::keys_in_place r;
      if (!summary_.judged_keys(p.node, r) || p.key >= r.count) return fail();
      const std::uint8_t* at = r.keys;
      std::size_t size = 0;
      for (int i = 0; i <= p.key; ++i) at = file_summary::next_key(at, key_, size);
      append_key_line(text, std::string_view(key_, size), p.node, p.key, style_);
      lines.close();
      return true;
    }
    path_.clear();
    if (!enter(p.node, lines)) return false;
    while (!path_.empty()) {
      frame& f = path_.back();
      if (f.key_due) {
        std::size_t size = 0;
        f.key = file_summary::next_key(f.key, key_, size);
        append_key_line(text, std::string_view(key_, size), f.index, f.next - 1, style_);
        lines.close();
        f.key_due = false;
        if (text.size() >= limit && !full(lines)) return false;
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
      if (!enter(child, lines)) return false;
      if (text.size() >= limit && !full(lines)) return false;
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
  bool enter(std::int32_t index, piece_lines& lines) {
    file_summary::keys_in_place r;
    if (!summary_.judged_keys(index, r)) return fail();
    if (r.links) {
      for (int s = 0; s <= r.count; ++s) summary_.prefetch(link_at(r, s));
      path_.push_back(frame{r, r.keys, index, 0, false});
      return true;
    }
    if (style_.json || !append_plain_leaf(r, lines.text)) {
      const std::uint8_t* at = r.keys;
      for (int i = 0; i < r.count; ++i) {
        std::size_t size = 0;
        at = file_summary::next_key(at, key_, size);
        append_key_line(lines.text, std::string_view(key_, size), index, i, style_);
      }
    }
    lines.close();
    return true;
  }
  // A leaf's text lines made in one buffer and appended at once: most of
  // keys' output is leaves' keys, and a string's append a key costs more
  // than its digits. False, `text` untouched, where a key is to be quoted.
  bool append_plain_leaf(const file_summary::keys_in_place& r, std::string& text) {
    // A key and its line feed a slot, and room for the last unpacking's
    // word past its end.
    char buffer[MAX_KEYS * (ROLL_NUMBER_FIELD_SIZE + 1) + sizeof(std::uint64_t)];
    if (r.count > MAX_KEYS) return false;
    char* out = buffer;
    const std::uint8_t* at = r.keys;
    for (int i = 0; i < r.count; ++i) {
      std::size_t size = 0;
      at = file_summary::next_key(at, out, size);
      if (style_.terminal && !plain_key(std::string_view(out, size))) return false;
      out += size;
      *out++ = '\n';
    }
    text.append(buffer, static_cast<std::size_t>(out - buffer));
    return true;
  }

  const file_summary& summary_;
  key_line_style style_;
  std::vector<frame> path_;
  char key_[ROLL_NUMBER_FIELD_SIZE + 1] = {};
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

// The pieces on the threads, this one among them. A piece's output waits
// in its slot until the pieces before it are written; the thread that
// finishes the piece first in line writes it and the finished pieces after
// it, so that no thread waits on one that only writes. A piece that
// outgrows its buffer waits until it is first in line and writes its text
// so far itself.
class piece_run {
 public:
  piece_run(const file_summary& summary, const std::vector<piece>& pieces, output_sink& out,
            const key_line_style& style, std::size_t limit, std::size_t slots)
      : summary_(summary), pieces_(pieces), out_(out), style_(style), limit_(limit), slots_(slots) {}

  summary_keys_result run(unsigned jobs) {
    {
      thread_team team([this] { stop(); });
      for (unsigned i = 1; i < jobs && team.start([this] { work(); }); ++i) {
      }
      work();
      team.join();
    }
    if (not_in_place_) return summary_keys_result::not_in_place;
    return out_.good() ? summary_keys_result::done : summary_keys_result::output_failed;
  }

 private:
  // A cache line each: the threads writing into neighbouring slots would
  // otherwise pass the line between them.
  struct alignas(64) slot {
    piece_lines lines;
    bool done = false;
  };

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    turn_.notify_all();
  }

  // Under `lock`, with the output this thread's: the finished pieces
  // first in line written, in order. False where the output failed.
  bool write_ready(std::unique_lock<std::mutex>& lock) {
    bool wrote = false;
    while (!stopped_ && written_ < pieces_.size() && slots_[written_ % slots_.size()].done) {
      slot& s = slots_[written_ % slots_.size()];
      lock.unlock();
      s.lines.write_to(out_);
      s.lines.clear();
      bool good = out_.good();
      lock.lock();
      s.done = false;
      ++written_;
      wrote = true;
      if (!good) stopped_ = true;
    }
    if (wrote) turn_.notify_all();
    return !stopped_;
  }

  void work() {
    key_walk walk(summary_, style_);
    piece_lines lines;
    for (;;) {
      std::size_t k = next_.fetch_add(1);
      if (k >= pieces_.size()) return;
      slot& s = slots_[k % slots_.size()];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        turn_.wait(lock, [&] { return stopped_ || k < written_ + slots_.size(); });
        if (stopped_) return;
        // Written on this thread's own string, handed over in the slot.
        lines.swap(s.lines);
      }
      // Past its buffer: once the pieces before it are written, this
      // thread writes its text so far.
      auto full = [&](piece_lines& t) {
        std::unique_lock<std::mutex> lock(mutex_);
        turn_.wait(lock, [&] { return stopped_ || (written_ == k && !writing_); });
        if (stopped_) return false;
        writing_ = true;
        lock.unlock();
        t.write_to(out_);
        t.clear();
        bool good = out_.good();
        lock.lock();
        writing_ = false;
        if (!good) stopped_ = true;
        lock.unlock();
        if (!good) turn_.notify_all();
        return good;
      };
      bool ok = walk.write(pieces_[k], lines, limit_, full);
      std::unique_lock<std::mutex> lock(mutex_);
      if (!ok) {
        if (walk.failed()) not_in_place_ = true;
        stopped_ = true;
        lock.unlock();
        turn_.notify_all();
        return;
      }
      lines.swap(s.lines);
      s.done = true;
      if (written_ == k && !writing_) {
        writing_ = true;
        bool good = write_ready(lock);
        writing_ = false;
        if (!good) {
          lock.unlock();
          turn_.notify_all();
          return;
        }
      }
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
  std::condition_variable turn_;
  std::size_t written_ = 0;  // the pieces written, in order
  bool writing_ = false;     // a thread is writing the output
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
  return run.run(std::max(1u, jobs));
}

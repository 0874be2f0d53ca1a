#include "sound_outline.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "parallel_walk.h"
#include "thread_team.h"
#include "tree_links.h"

namespace {

// Levels below the top that a part draws: some hundreds to thousands of
// nodes, a few hundred kB of text.
constexpr std::uint32_t PART_LEVELS = 3;
// Parts drawn ahead of the one being written, a few a thread: what the
// outline holds at once does not grow with the tree.
constexpr std::size_t AHEAD_PER_THREAD = 4;

// A subtree below the top, drawn by one thread.
struct part {
  std::int32_t index = NO_NODE;
  std::uint32_t depth = 0;
  std::vector<char> later;  // by depth on its path: a later sibling follows
  std::string before;       // the top's lines before it
  std::string text;
  bool failed = false;
  read_result failure;
  enum state_t : int { queued, running, done };
  std::atomic<int> state{queued};
};

// Draws a subtree depth first, as the walk goes: children slot by slot.
class drawer {
 public:
  drawer(tree_source& source, const outline_look& look) : source_(source), look_(look) {}

  // The subtree of `index` at `depth` into `text`, `later` its path's
  // flags (size depth + 1). Nodes at depth `split` (0: none) are handed to
  // `hand_off` instead of drawn. False where a node is not as check
  // found it (`failure`).
  template <class HandOff>
  bool draw(std::int32_t index, std::uint32_t depth, std::vector<char>& later, std::string& text, std::uint32_t split,
            HandOff hand_off, read_result& failure) {
    stack_.clear();
    if (!visit(index, depth, later, text, failure)) return false;
    while (!stack_.empty()) {
      frame& f = stack_.back();
      int s = f.next;
      while (s < MAX_CHILDREN && f.children[s] == NO_NODE) ++s;
      if (s == MAX_CHILDREN) {
        stack_.pop_back();
        continue;
      }
      f.next = s + 1;
      std::uint32_t d = f.depth + 1;
      std::int32_t child = f.children[s];
      later.resize(d + 1);
      later[d] = (f.mask >> s & 1) != 0;
      if (split > 0 && d == split) {
        hand_off(child, d, later, text);
        continue;
      }
      if (!visit(child, d, later, text, failure)) return false;
    }
    return true;
  }

 private:
  struct frame {
    std::int32_t children[MAX_CHILDREN];
    std::uint32_t mask;
    std::uint32_t depth;
    int next;
  };

  bool visit(std::int32_t index, std::uint32_t depth, const std::vector<char>& later, std::string& text,
             read_result& failure) {
    // What the walk would refuse, check would have named: the tree
    // changed since.
    if (index < 0) {
      failure = read_result{read_result::past_end};
      return false;
    }
    read_result r = source_.read_node(index, node_);
    if (r.kind != read_result::ok || faults_of(node_).any()) {
      failure = r.kind != read_result::ok ? r : read_result{read_result::past_end};
      return false;
    }
    append_indent(text, look_.g, depth, [&](std::uint32_t j) { return later[j] != 0; });
    append_node_text(text, look_.g, node_, index);
    int links = 0;
    std::uint32_t mask = later_links(node_, links);
    append_marks(text, look_, index);
    bool shown = !(look_.max_depth && depth >= *look_.max_depth);
    if (!shown && links > 0) append_not_shown(text, links);
    text += '\n';
    if (shown && links > 0) {
      frame& f = stack_.emplace_back();
      std::memcpy(f.children, node_.children, sizeof f.children);
      f.mask = mask;
      f.depth = depth;
      f.next = 0;
    }
    return true;
  }

  tree_source& source_;
  const outline_look& look_;
  btree_node node_{};
  std::vector<frame> stack_;
};

class sound_outline {
 public:
  sound_outline(tree_source& source, const outline_look& look, output_sink& out, unsigned jobs)
      : source_(source), look_(look), out_(out), jobs_(std::max(1u, jobs)) {}

  walk_outcome run(std::int32_t root) {
    walk_outcome outcome;
    std::uint32_t height = root >= 0 ? parallel_detail::first_leaf_depth(source_, root) : 0;
    std::uint32_t split = height > PART_LEVELS ? height - PART_LEVELS : 0;
    // The top, drawn here, its lines between the parts.
    std::string top;
    std::vector<char> later(1, 0);
    read_result failure;
    drawer d(source_, look_);
    bool top_ok = d.draw(
        root, 0, later, top, split,
        [this](std::int32_t index, std::uint32_t depth, const std::vector<char>& path, std::string& text) {
          auto& p = parts_.emplace_back(std::make_unique<part>());
          p->index = index;
          p->depth = depth;
          p->later = path;
          p->before.swap(text);
        },
        failure);
    thread_team team([this] { stop(); });
    // This thread draws too, each part it comes to that no other has taken.
    for (unsigned t = 1; t < jobs_ && !parts_.empty() && team.start([this] { work(); }); ++t) {
    }
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      part& p = *parts_[i];
      if (!write_lines(p.before)) break;
      take(p);
      if (p.failed) {
        // The lines before the node that failed, as the walk writes them.
        if (write_lines(p.text)) {
          outcome.kind = walk_outcome::read_failed;
          outcome.failure = p.failure;
        } else {
          outcome.kind = walk_outcome::output_failed;
        }
        break;
      }
      bool written = write_lines(p.text);
      std::string().swap(p.text);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        written_ = i + 1;
      }
      room_.notify_all();
      if (!written) break;
    }
    stop();
    team.join();
    if (outcome.kind == walk_outcome::done) {
      // write_lines is false also where an earlier part's write failed.
      if (!write_lines(top)) {
        outcome.kind = walk_outcome::output_failed;
      } else if (!top_ok) {
        outcome.kind = walk_outcome::read_failed;
        outcome.failure = failure;
      }
    }
    return outcome;
  }

 private:
  // Line by line, as the walk writes them: the sink's writes fall where
  // they would.
  bool write_lines(const std::string& text) {
    const char* at = text.data();
    const char* end = at + text.size();
    while (at < end && out_.good()) {
      const char* nl = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
      const char* stop = nl ? nl + 1 : end;
      out_.append(at, static_cast<std::size_t>(stop - at));
      at = stop;
    }
    return out_.good();
  }

  void draw(part& p) {
    // Room for as much as the last part took, so that a part's text is
    // not copied again and again as it grows.
    thread_local std::size_t last_size = 0;
    p.text.reserve(last_size + last_size / 4);
    drawer d(source_, look_);
    p.failed = !d.draw(
        p.index, p.depth, p.later, p.text, 0, [](std::int32_t, std::uint32_t, const std::vector<char>&, std::string&) {},
        p.failure);
    last_size = p.text.size();
  }

  // The part drawn, unless another thread took it first.
  bool claim(part& p) {
    int expected = part::queued;
    if (!p.state.compare_exchange_strong(expected, part::running)) return false;
    draw(p);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      p.state.store(part::done, std::memory_order_release);
    }
    drawn_.notify_all();
    return true;
  }

  // The part to write next: drawn here where no thread has taken it.
  void take(part& p) {
    if (claim(p)) return;
    std::unique_lock<std::mutex> lock(mutex_);
    drawn_.wait(lock, [&] { return p.state.load(std::memory_order_acquire) == part::done; });
  }

  void work() {
    for (;;) {
      std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
      if (i >= parts_.size()) return;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return stopping_ || i < written_ + AHEAD_PER_THREAD * jobs_; });
        if (stopping_) return;
      }
      claim(*parts_[i]);
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    room_.notify_all();
  }

  tree_source& source_;
  const outline_look& look_;
  output_sink& out_;
  unsigned jobs_;
  std::vector<std::unique_ptr<part>> parts_;
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable room_, drawn_;
  std::size_t written_ = 0;
  bool stopping_ = false;
};

}  // namespace

walk_outcome write_sound_outline(tree_source& source, std::int32_t root, const outline_look& look, output_sink& out,
                                 unsigned jobs) {
  sound_outline outline(source, look, out, jobs);
  return outline.run(root);
}

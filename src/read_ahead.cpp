#include "read_ahead.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Nodes asked for ahead and not yet taken or dropped, at most: some 24 MiB,
// whatever the file holds.
constexpr std::size_t MAX_OUTSTANDING = 16384;

struct request {
  enum state_t : int { queued, reading, done, dropped };
  // cppcheck-suppress uninitMemberVar
  explicit request(std::atomic<std::size_t>& live) : live_count(live) { ++live_count; }
  ~request() { --live_count; }
  request(const request&) = delete;
  request& operator=(const request&) = delete;
  std::atomic<std::size_t>& live_count;  // requests alive, read or not: the memory bound
  std::int32_t index = NO_NODE;
  bool asked_by_walk = true;  // else by a thread, which then asks for no more below it
  std::atomic<int> state{queued};
  bool taken = false;
  read_result result;
  btree_node node;  // filled by the read; left unset before, as 1424 bytes a node add up
  // The node's own children, asked for by the thread that read it, so that
  // they are under way before the walk gets there.
  std::vector<std::shared_ptr<request>> children;
};

// The children of the node the walk last read at depth - 1.
struct group {
  std::uint32_t depth;
  std::vector<std::shared_ptr<request>> children;
  std::size_t left;  // not yet taken
};

class read_ahead_source final : public tree_source {
 public:
  // The threads start with the first read of a walk: a run that walks in
  // parts on threads of its own (parallel_walk.h) never needs them.
  read_ahead_source(std::unique_ptr<tree_source> inner, unsigned threads)
      : inner_(std::move(inner)), thread_count_(threads) {}

  ~read_ahead_source() override {
    while (!groups_.empty()) drop_top();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      stopping_flag_.store(true, std::memory_order_release);
      queue_.clear();
    }
    queued_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  read_result read_header(btree_header& header) override { return inner_->read_header(header); }
  read_result node_file_size(std::int64_t& size) override { return inner_->node_file_size(size); }
  read_result read_node(std::int32_t index, btree_node& node) override { return inner_->read_node(index, node); }
  read_result read_nodes(std::int32_t first, std::int32_t count, btree_node* nodes) override {
    return inner_->read_nodes(first, count, nodes);
  }

  read_result read_node_in_walk(std::int32_t index, std::uint32_t depth, btree_node& node) override {
    if (threads_.size() < thread_count_) {
      for (unsigned i = 0; i < thread_count_; ++i) threads_.emplace_back([this] { work(); });
    }
    // The walk has left the subtrees of deeper groups.
    while (!groups_.empty() && groups_.back().depth > depth) drop_top();
    read_result r;
    bool served = false;
    if (!groups_.empty() && groups_.back().depth == depth) {
      group& g = groups_.back();
      for (const std::shared_ptr<request>& q : g.children) {
        if (q->taken || q->index != index) continue;
        wait_for(*q);
        q->taken = true;
        if (q->state.load(std::memory_order_acquire) == request::done) {
          node = q->node;
          r = q->result;
          served = true;
        }
        std::vector<std::shared_ptr<request>> ahead = std::move(q->children);
        if (--g.left == 0) drop_top();
        if (served && !ahead.empty()) {
          groups_.push_back(group{depth + 1, std::move(ahead), 0});
          groups_.back().left = groups_.back().children.size();
          return r;
        }
        break;
      }
    }
    if (!served) r = inner_->read_node(index, node);
    if (r.kind == read_result::ok) read_children(node, depth + 1);
    return r;
  }

 private:
  // Requests for the children of `node`, queued; none for a lone child,
  // which is what the walk reads next anyway.
  std::vector<std::shared_ptr<request>> ask_for_children(const btree_node& node, bool by_walk) {
    std::vector<std::shared_ptr<request>> asked;
    for (std::int32_t child : node.children) {
      if (child < 0) continue;
      bool twice = false;
      for (const std::shared_ptr<request>& q : asked) twice = twice || q->index == child;
      if (twice) continue;  // the walk takes it once; a second link reads it again
      if (outstanding_.load(std::memory_order_relaxed) >= MAX_OUTSTANDING) break;
      auto q = std::make_shared<request>(outstanding_);
      q->index = child;
      q->asked_by_walk = by_walk;
      asked.push_back(std::move(q));
    }
    if (asked.size() < 2) return {};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A stack: the latest asked lie deepest in the walk and are wanted
      // first; among them, slot order.
      for (auto it = asked.rbegin(); it != asked.rend(); ++it) queue_.push_back(*it);
      waiting_.store(queue_.size(), std::memory_order_release);
    }
    if (sleepers_.load(std::memory_order_acquire) > 0) queued_.notify_all();
    return asked;
  }

  void read_children(const btree_node& node, std::uint32_t depth) {
    std::vector<std::shared_ptr<request>> asked = ask_for_children(node, true);
    if (asked.empty()) return;
    std::size_t n = asked.size();
    groups_.push_back(group{depth, std::move(asked), n});
  }

  void drop_top() {
    for (const std::shared_ptr<request>& q : groups_.back().children) {
      int expected = request::queued;
      q->state.compare_exchange_strong(expected, request::dropped);
    }
    groups_.pop_back();
  }

  // Waits until `q` has been read; a read is about a microsecond away. A
  // request no thread has taken yet the walk reads itself.
  void wait_for(request& q) {
    int expected = request::queued;
    if (q.state.compare_exchange_strong(expected, request::reading)) {
      q.result = inner_->read_node(q.index, q.node);
      q.state.store(request::done, std::memory_order_release);
      return;
    }
    for (unsigned spin = 0;; ++spin) {
      int s = q.state.load(std::memory_order_acquire);
      if (s == request::done || s == request::dropped) return;
      if (spin > 4096) std::this_thread::yield();
    }
  }

  // Threads look for work without being woken for a moment after their
  // last (a wake-up per node would cost more than the read), then sleep
  // until work is queued: a thread with nothing to read takes no CPU.
  void work() {
    unsigned idle = 0;
    for (;;) {
      if (stopping_flag_.load(std::memory_order_acquire)) return;
      std::shared_ptr<request> q;
      if (waiting_.load(std::memory_order_acquire) > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!queue_.empty()) {
          q = std::move(queue_.back());
          queue_.pop_back();
          waiting_.store(queue_.size(), std::memory_order_release);
        }
      }
      if (!q) {
        if (stopping_flag_.load(std::memory_order_acquire)) return;
        if (++idle < SPINS_BEFORE_SLEEP) {
          if (idle > SPINS_BEFORE_SLEEP / 4) std::this_thread::yield();
          continue;
        }
        // A request queued after this thread counts itself a sleeper
        // wakes it: the queue and the count change under the same lock.
        std::unique_lock<std::mutex> lock(mutex_);
        ++sleepers_;
        queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        --sleepers_;
        if (stopping_) return;
        idle = 0;
        continue;
      }
      idle = 0;
      int expected = request::queued;
      if (q->state.compare_exchange_strong(expected, request::reading)) {
        q->result = inner_->read_node(q->index, q->node);
        // One level ahead of the walk's own requests, no further: a cycle
        // or a shared node cannot make the threads read on and on.
        if (q->result.kind == read_result::ok && q->asked_by_walk) q->children = ask_for_children(q->node, false);
        q->state.store(request::done, std::memory_order_release);
      }
    }
  }

  static constexpr unsigned SPINS_BEFORE_SLEEP = 64;

  std::unique_ptr<tree_source> inner_;
  std::vector<group> groups_;  // the walk's thread only
  std::atomic<std::size_t> outstanding_{0};
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::shared_ptr<request>> queue_;
  std::atomic<std::size_t> waiting_{0};  // queue_.size(), to look at without the lock
  std::atomic<unsigned> sleepers_{0};
  bool stopping_ = false;
  std::atomic<bool> stopping_flag_{false};
  unsigned thread_count_;
  std::vector<std::thread> threads_;
};

}  // namespace

std::unique_ptr<tree_source> make_read_ahead(std::unique_ptr<tree_source> source, unsigned jobs) {
  if (jobs <= 1) return source;
  return std::make_unique<read_ahead_source>(std::move(source), jobs - 1);
}

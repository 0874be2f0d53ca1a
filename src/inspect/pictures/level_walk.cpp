#include "level_walk.h"

#include <algorithm>
#include <atomic>
#include <numeric>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "thread_team.h"
#include "tree_links.h"

level_walk::level_walk(tree_source& source, std::int32_t root) : source_(source) {
  if (root != NO_NODE) {
    links_.push_back(level_link{root, NO_NODE, -1, NO_ENTRY});
    links_parent_read_.push_back(NO_ENTRY);
  }
}

level_walk::level_walk(tree_source& source, std::int32_t index, const btree_node& node,
                       const std::vector<std::int32_t>& ancestors)
    : source_(source) {
  for (std::int32_t a : ancestors) {
    read_parent_.push_back(read_.empty() ? NO_ENTRY : static_cast<std::uint32_t>(read_.size() - 1));
    read_.push_back(a);
    seen_.insert(a);
  }
  auto here = static_cast<std::uint32_t>(read_.size());
  read_parent_.push_back(here == 0 ? NO_ENTRY : here - 1);
  read_.push_back(index);
  seen_.insert(index);
  for (int s = 0; s < MAX_CHILDREN; ++s) {
    if (node.children[s] == NO_NODE) continue;
    links_.push_back(level_link{node.children[s], index, s, 0});
    links_parent_read_.push_back(here);
  }
  depth_ = 1;
}

bool level_walk::follow_all(const visitor& visit) {
  std::vector<std::uint32_t> all(links_.size());
  std::iota(all.begin(), all.end(), 0u);
  return follow(all, visit);
}

level_walk::~level_walk() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  given_.notify_all();
  for (std::thread& t : threads_) t.join();
}

// Gives the level's `chosen` links to the threads, starting them the first
// time; false where none could start (the walk then reads its nodes
// itself). Each link's node is read by itself: a node linked twice is read
// twice, and the walk then takes the first and calls the second a second
// link, as it would have. The threads do not look at what the walk has
// read (it changes as they read): a link to a node read before is read
// again, and the walk passes it by.
bool level_walk::start_ahead(const std::vector<std::uint32_t>& chosen) {
  if (threads_.empty() && !alone_) {
    // A thread that cannot start leaves its share to the others.
    for (unsigned t = 0; t < jobs_ && thread_start_allowed(); ++t) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    alone_ = threads_.empty();
  }
  if (alone_) return false;
  if (ring_nodes_.empty()) {
    ring_nodes_.resize(RING);
    ring_results_.resize(RING);
    ring_faults_.resize(RING);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    chosen_ = &chosen;
    count_ = chosen.size();
    claim_.store(0, std::memory_order_relaxed);
    freed_.store(0, std::memory_order_relaxed);
    stop_.store(false, std::memory_order_relaxed);
    for (std::atomic<std::size_t>& d : done_) d.store(0, std::memory_order_relaxed);
    busy_ = static_cast<unsigned>(threads_.size());
    ++generation_;
  }
  given_.notify_all();
  return true;
}

// The nodes of the stretch in the ring (counted over the level) are read.
void level_walk::wait_stretch(std::size_t stretch) {
  std::size_t size = std::min(STRETCH, count_ - stretch * STRETCH);
  std::atomic<std::size_t>& done = done_[stretch % STRETCHES];
  if (done.load(std::memory_order_acquire) == size) return;
  std::unique_lock<std::mutex> lock(mutex_);
  stretch_read_.wait(lock, [&] { return done.load(std::memory_order_acquire) == size; });
}

// The walk is through the stretch: its slots may take the nodes of the
// stretch a ring later.
void level_walk::free_stretch(std::size_t stretch) {
  done_[stretch % STRETCHES].store(0, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    freed_.store(stretch + 1, std::memory_order_release);
  }
  room_.notify_all();
}

// No thread reads on: those still reading stop at their next link.
void level_walk::end_ahead() {
  std::unique_lock<std::mutex> lock(mutex_);
  stop_.store(true, std::memory_order_relaxed);
  room_.notify_all();
  done_with_level_.wait(lock, [this] { return busy_ == 0; });
}

void level_walk::read_level() {
  for (;;) {
    std::size_t i = claim_.fetch_add(1, std::memory_order_relaxed);
    if (i >= count_) return;
    std::size_t stretch = i / STRETCH;
    if (stretch >= freed_.load(std::memory_order_acquire) + STRETCHES) {
      std::unique_lock<std::mutex> lock(mutex_);
      room_.wait(lock, [&] {
        return stop_.load(std::memory_order_relaxed) || stretch < freed_.load(std::memory_order_acquire) + STRETCHES;
      });
    }
    if (stop_.load(std::memory_order_relaxed)) return;
    std::size_t k = i % RING;
    std::int32_t child = links_[(*chosen_)[i]].child;
    ring_results_[k] = read_result{};
    if (child >= 0) {
      btree_node& node = ring_nodes_[k];
      ring_results_[k] = source_.read_node(child, node);
      if (ring_results_[k].kind == read_result::ok) {
        ring_faults_[k] = faults_of(node);
        if (prepare_) prepare_(static_cast<std::uint32_t>(i), child, node);
      }
    }
    std::size_t size = std::min(STRETCH, count_ - stretch * STRETCH);
    if (done_[stretch % STRETCHES].fetch_add(1, std::memory_order_acq_rel) + 1 == size) {
      std::lock_guard<std::mutex> lock(mutex_);
      stretch_read_.notify_one();
    }
  }
}

void level_walk::serve() {
  std::uint64_t served = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      given_.wait(lock, [&] { return quit_ || generation_ != served; });
      if (quit_) return;
      served = generation_;
    }
    read_level();
    bool last = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last = --busy_ == 0;
    }
    if (last) done_with_level_.notify_all();
  }
}

bool level_walk::follow(const std::vector<std::uint32_t>& chosen, const visitor& visit) {
  std::vector<level_link> next;
  std::vector<std::uint32_t> next_parent_read;
  bool ahead = jobs_ > 1 && !chosen.empty() && start_ahead(chosen);
  // Whatever way this returns, no thread reads on.
  struct joined {
    level_walk& walk;
    bool ahead;
    ~joined() {
      if (ahead) walk.end_ahead();
    }
  } joined_at_end{*this, ahead};
  for (std::uint32_t entry = 0; entry < chosen.size(); ++entry) {
    if (ahead && entry % STRETCH == 0) {
      if (entry > 0) free_stretch(entry / STRETCH - 1);
      wait_stretch(entry / STRETCH);
    }
    const level_link link = links_[chosen[entry]];
    std::uint32_t parent_read = links_parent_read_[chosen[entry]];
    auto damaged = [&](damage::kind_t kind, std::int64_t value) {
      met_.push_back(met{kind, link.child, link.parent, link.slot, value, parent_read});
      visit(entry, link, result{nullptr, kind});
    };
    // A second link is told apart from a cycle only in report().
    if (auto why = refuse_before_read(
            link.child, [](std::int32_t) { return false; }, [this](std::int32_t i) { return seen_.contains(i); })) {
      damaged(why->kind, why->value);
      continue;
    }
    read_result r;
    // The node as read: in its stretch, where read ahead, with its faults.
    const btree_node* got = &node_;
    std::optional<node_faults> faults;
    if (ahead) {
      std::size_t k = entry % RING;
      r = ring_results_[k];
      if (r.kind == read_result::ok) {
        got = &ring_nodes_[k];
        faults = ring_faults_[k];
      }
    } else {
      r = source_.read_node(link.child, node_);
    }
    if (auto why = refuse_by_read(r)) {
      damaged(why->kind, why->value);
      continue;
    }
    if (r.kind != read_result::ok) {
      failure_ = r;
      return false;
    }
    seen_.insert(link.child);
    auto here = static_cast<std::uint32_t>(read_.size());
    read_.push_back(link.child);
    read_parent_.push_back(parent_read);
    const btree_node& node = *got;
    visit(entry, link, result{got, damage::reached_again});
    (void)tell_faults(faults ? *faults : faults_of(node), node_place{link.child, link.parent, link.slot, 0, nullptr},
                      [&](const damage& d) {
                        met_.push_back(met{d.kind, link.child, link.parent, link.slot, d.value, NO_ENTRY});
                        return true;
                      });
    for (int s = 0; s < MAX_CHILDREN; ++s) {
      if (node.children[s] == NO_NODE) continue;
      next.push_back(level_link{node.children[s], link.child, s, entry});
      next_parent_read.push_back(here);
    }
  }
  links_ = std::move(next);
  links_parent_read_ = std::move(next_parent_read);
  ++depth_;
  return true;
}

std::uint64_t level_walk::report(damage_log& log) {
  // Where a second link goes back to an ancestor of its node, the walk
  // calls it a cycle: ancestors by their intervals in a depth-first order
  // of the nodes read.
  std::size_t n = read_.size();
  bool any_again = false;
  for (const met& m : met_) any_again = any_again || m.kind == damage::reached_again;
  std::vector<std::uint32_t> enter(any_again ? n : 0), leave(any_again ? n : 0);
  std::unordered_map<std::int32_t, std::uint32_t> place;
  if (any_again) {
    std::vector<std::uint32_t> first_child(n, NO_ENTRY), next_sibling(n, NO_ENTRY);
    for (std::size_t i = n; i-- > 0;) {
      place.emplace(read_[i], static_cast<std::uint32_t>(i));
      std::uint32_t p = read_parent_[i];
      if (p == NO_ENTRY) continue;
      next_sibling[i] = first_child[p];
      first_child[p] = static_cast<std::uint32_t>(i);
    }
    std::uint32_t clock = 0;
    std::vector<std::uint32_t> stack;
    for (std::uint32_t r = 0; r < n; ++r) {
      if (read_parent_[r] != NO_ENTRY) continue;
      stack.push_back(r);
      enter[r] = clock++;
      while (!stack.empty()) {
        std::uint32_t top = stack.back();
        std::uint32_t& c = first_child[top];  // consumed as the walk goes down
        if (c == NO_ENTRY) {
          leave[top] = clock++;
          stack.pop_back();
          continue;
        }
        std::uint32_t child = c;
        c = next_sibling[child];
        enter[child] = clock++;
        stack.push_back(child);
      }
    }
  }
  std::uint64_t count = 0;
  for (const met& m : met_) {
    damage d{m.kind, node_place{m.index, m.parent, m.slot, 0, nullptr}, m.value};
    auto it = m.kind == damage::reached_again && m.parent_read != NO_ENTRY ? place.find(m.index) : place.end();
    if (it != place.end()) {
      std::uint32_t a = it->second, p = m.parent_read;
      d.kind = repeated_link_kind(a < enter.size() && p < enter.size() && enter[a] <= enter[p] && leave[p] <= leave[a]);
    }
    ++count;
    if (log.on_damage(d) != walk_step::go_on) break;
  }
  return count;
}

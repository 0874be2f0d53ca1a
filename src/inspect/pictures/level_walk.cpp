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

namespace {
// Links a stretch read ahead holds: some 6 MB of nodes.
constexpr std::size_t AHEAD = 4096;
}  // namespace

level_walk::~level_walk() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  given_.notify_all();
  for (std::thread& t : threads_) t.join();
}

// The nodes of a stretch of `chosen` from `first`, each link's own read, on
// the threads while the walk goes on: a node linked twice is read twice,
// and the walk then takes the first and calls the second a second link, as
// it would have. The threads do not look at what the walk has read (it
// changes as they read): a link to a node read before is read again, and
// the walk passes it by.
void level_walk::start_ahead(const std::vector<std::uint32_t>& chosen, std::size_t first, stretch& s) {
  s.chosen = &chosen;
  s.from = first;
  s.count = std::min(AHEAD, chosen.size() - first);
  s.nodes.resize(s.count);
  s.results.assign(s.count, read_result{});
  s.faults.resize(s.count);
  s.next.store(0, std::memory_order_relaxed);
  if (threads_.empty() && !alone_) {
    // A thread that cannot start leaves its share to the others; with
    // none, the stretch is read here.
    for (unsigned t = 0; t < jobs_ && thread_start_allowed(); ++t) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    alone_ = threads_.empty();
  }
  if (alone_) {
    read_stretch(s);
    s.busy = 0;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    s.busy = static_cast<unsigned>(threads_.size());
    job_ = &s;
    ++generation_;
  }
  given_.notify_all();
}

void level_walk::join_ahead(stretch& s) {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&s] { return s.busy == 0; });
}

void level_walk::read_stretch(stretch& s) {
  for (std::size_t i; (i = s.next.fetch_add(1, std::memory_order_relaxed)) < s.count;) {
    std::int32_t child = links_[(*s.chosen)[s.from + i]].child;
    if (child < 0) continue;
    s.results[i] = source_.read_node(child, s.nodes[i]);
    if (s.results[i].kind != read_result::ok) continue;
    s.faults[i] = faults_of(s.nodes[i]);
    if (prepare_) prepare_(static_cast<std::uint32_t>(s.from + i), child, s.nodes[i]);
  }
}

void level_walk::serve() {
  std::uint64_t served = 0;
  for (;;) {
    stretch* s = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      given_.wait(lock, [&] { return quit_ || generation_ != served; });
      if (quit_) return;
      served = generation_;
      s = job_;
    }
    read_stretch(*s);
    bool last = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last = --s->busy == 0;
    }
    if (last) done_.notify_all();
  }
}

bool level_walk::follow(const std::vector<std::uint32_t>& chosen, const visitor& visit) {
  std::vector<level_link> next;
  std::vector<std::uint32_t> next_parent_read;
  bool ahead = jobs_ > 1 && !chosen.empty();
  // Whatever way this returns, no thread reads on.
  struct joined {
    level_walk& walk;
    ~joined() {
      walk.join_ahead(walk.ahead_[0]);
      walk.join_ahead(walk.ahead_[1]);
    }
  } joined_at_end{*this};
  if (ahead) start_ahead(chosen, 0, ahead_[0]);
  std::size_t stretch_end = 0;
  int current = 1;
  for (std::uint32_t entry = 0; entry < chosen.size(); ++entry) {
    if (ahead && entry == stretch_end) {
      current ^= 1;
      join_ahead(ahead_[current]);
      stretch_end = ahead_[current].from + ahead_[current].count;
      if (stretch_end < chosen.size()) start_ahead(chosen, stretch_end, ahead_[current ^ 1]);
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
      const stretch& s = ahead_[current];
      std::size_t i = entry - s.from;
      r = s.results[i];
      if (r.kind == read_result::ok) {
        got = &s.nodes[i];
        faults = s.faults[i];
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

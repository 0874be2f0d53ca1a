/*
 * Walks a tree breadth first, one level a call, the caller choosing which links of the level to
 * follow. links_ and links_parent_read_ run in parallel and hold the links still to follow; follow
 * visits the chosen ones in order and replaces both with the links of the nodes it read. seen_
 * keeps a node from being visited twice, while read_ and read_parent_ remember the tree as walked.
 * Damage gathers in met_ until report, called after the levels wanted, tells second links from
 * cycles and logs it.
 */
#include "level_walk.h"

#include <algorithm>
#include <atomic>
#include <numeric>
#include <thread>
#include <unordered_map>

// The root's link has no parent and slot -1. An empty tree starts with no links, so following it
// visits nothing.
level_walk::level_walk(tree_source& source, std::int32_t root) : source_(source) {
  if (root != NO_NODE) {
    links_.push_back(level_link{root, NO_NODE, -1, NO_ENTRY});
    links_parent_read_.push_back(NO_ENTRY);
  }
}

// Starts below a node already read. The ancestors must come top down, as each is taken for the
// parent of the next: ancestors 5 and 9 with index 12 give read_ 5, 9, 12 and read_parent_
// NO_ENTRY, 0, 1. They go into seen_ too, so that a link back up is met as a second link and
// report can call it a cycle.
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

// The nodes of chosen[first .. first + count), each link's own read, on the
// threads: a node linked twice is read twice, and the walk then takes the
// first and calls the second a second link, as it would have.
void level_walk::read_ahead(const std::vector<std::uint32_t>& chosen, std::size_t first, std::size_t count) {
  ahead_.resize(count);
  // Results are reset, since a skipped link writes none and would otherwise show that of the
  // stretch before. The nodes are not, so ahead_[i] counts only where its result is ok.
  ahead_result_.assign(count, read_result{});
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // Each index goes to one thread, which writes only that slot; the joins make the results
    // visible, so relaxed order is enough.
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      std::int32_t child = links_[chosen[first + i]].child;
      // Skipping is sound because follow tests both conditions again before it looks at a result,
      // and a node once in seen_ stays there.
      if (child < 0 || seen_.contains(child)) continue;  // seen_ is only read here
      ahead_result_[i] = source_.read_node(child, ahead_[i]);
      if (prepare_ && ahead_result_[i].kind == read_result::ok) {
        // Runs on the worker threads, several at a time, with the same entry number that visit
        // gets later. It may also run for a second link, whose node visit never receives.
        prepare_(static_cast<std::uint32_t>(first + i), child, ahead_[i]);
      }
    }
  };
  std::vector<std::thread> threads;
  // One thread for each 64 links begun, up to jobs_: 100 links use at most two, and 64 or fewer
  // stay on the calling thread.
  unsigned n = static_cast<unsigned>(std::min<std::size_t>(jobs_, (count + 63) / 64));
  for (unsigned t = 1; t < n; ++t) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
}

// Links not chosen are dropped with the level. False means a read failed for a reason other than
// damage: failure_ says which, and links_ still holds the old level.
bool level_walk::follow(const std::vector<std::uint32_t>& chosen, const visitor& visit) {
  std::vector<level_link> next;
  std::vector<std::uint32_t> next_parent_read;
  std::size_t ahead_from = 0, ahead_count = 0;
  for (std::uint32_t entry = 0; entry < chosen.size(); ++entry) {
    // A new stretch starts when the last is used up: 10000 chosen links are read as 4096, 4096 and
    // 1808.
    if (jobs_ > 1 && entry >= ahead_from + ahead_count) {
      ahead_from = entry;
      ahead_count = std::min(AHEAD, chosen.size() - entry);
      read_ahead(chosen, ahead_from, ahead_count);
    }
    const level_link link = links_[chosen[entry]];
    std::uint32_t parent_read = links_parent_read_[chosen[entry]];
    auto damaged = [&](damage::kind_t kind, std::int64_t value) {
      // The parent's place in read_ is kept because report needs it to see whether the link goes
      // back to an ancestor.
      met_.push_back(met{kind, link.child, link.parent, link.slot, value, parent_read});
      visit(entry, link, result{nullptr, kind});
    };
    if (link.child < 0) {
      damaged(damage::negative_index, 0);
      continue;
    }
    if (seen_.contains(link.child)) {
      damaged(damage::reached_again, 0);
      continue;
    }
    read_result r;
    if (jobs_ > 1) {
      // Read ahead, unless an earlier link of the stretch read it first.
      std::size_t i = entry - ahead_from;
      r = ahead_result_[i];
      if (r.kind == read_result::ok) node_ = ahead_[i];
    } else {
      r = source_.read_node(link.child, node_);
    }
    // A node past the end or cut short is damage and the walk goes on. It never enters seen_, so
    // another link to it is reported the same way and not as reached again.
    if (r.kind == read_result::past_end) {
      damaged(damage::past_end, 0);
      continue;
    }
    if (r.kind == read_result::truncated) {
      damaged(damage::truncated, r.bytes);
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
    // node_ is overwritten by the next read, so a visitor must copy what it keeps. The kind beside
    // a node is only a filler; a null node is what marks damage.
    visit(entry, link, result{&node_, damage::reached_again});
    if (node_.key_count > MAX_KEYS) {
      met_.push_back(met{damage::key_count_too_large, link.child, link.parent, link.slot, node_.key_count, NO_ENTRY});
    }
    int shown = shown_key_count(node_);
    // Every key from the first unterminated one on gets its own record: with 3 shown and 1
    // terminated, keys 1 and 2 do.
    for (int i = terminated_key_count(node_, shown); i < shown; ++i) {
      met_.push_back(met{damage::unterminated, link.child, link.parent, link.slot, i, NO_ENTRY});
    }
    for (int s = 0; s < MAX_CHILDREN; ++s) {
      if (node_.children[s] == NO_NODE) continue;
      next.push_back(level_link{node_.children[s], link.child, s, entry});
      next_parent_read.push_back(here);
    }
  }
  // Replaced only now, since the loop still looks up links_ by the numbers in `chosen`.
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
  // Only second links can be cycles, so the index over all nodes read is built only where one was
  // met.
  bool any_again = false;
  for (const met& m : met_) any_again = any_again || m.kind == damage::reached_again;
  std::vector<std::uint32_t> enter(any_again ? n : 0), leave(any_again ? n : 0);
  std::unordered_map<std::int32_t, std::uint32_t> place;
  if (any_again) {
    std::vector<std::uint32_t> first_child(n, NO_ENTRY), next_sibling(n, NO_ENTRY);
    // Goes backwards because each child is put at the front of its parent's list, which leaves
    // siblings in the order they were read.
    for (std::size_t i = n; i-- > 0;) {
      place.emplace(read_[i], static_cast<std::uint32_t>(i));
      std::uint32_t p = read_parent_[i];
      if (p == NO_ENTRY) continue;
      next_sibling[i] = first_child[p];
      first_child[p] = static_cast<std::uint32_t>(i);
    }
    // Each node gets an interval that encloses those of its descendants: a root with one child has
    // 0 to 3, the child 1 to 2. The stack is explicit so that a very deep tree cannot exhaust the
    // call stack.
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
      // The linked node is an ancestor where its interval encloses that of the node holding the
      // link. Equality counts, so a node that links to itself is a cycle.
      if (a < enter.size() && p < enter.size() && enter[a] <= enter[p] && leave[p] <= leave[a]) d.kind = damage::cycle;
    }
    // Counted before logging, so the damage at which the log stops the loop is included.
    ++count;
    if (log.on_damage(d) != walk_step::go_on) break;
  }
  return count;
}

/*
 * Turns a tree into JSON breadth first, one level per pass of the main loop. The calling thread
 * vets a level's links, then it and its helpers claim stretches from a shared counter, each
 * filling a stretch of its own without a lock. After the join the stretches are taken in index
 * order, so the text does not depend on which thread drew what, and their child links become the
 * next level.
 */
#include "sound_levels.h"

#include <algorithm>
#include <atomic>

#include "node_json.h"
#include "node_set.h"
#include "thread_team.h"
#include "tree_links.h"

namespace {

// Nodes a stretch: a few hundred kB of JSON, many stretches a level.
constexpr std::size_t STRETCH = 512;

struct stretch {
  std::string json;
  std::vector<std::int32_t> links;  // the links of its nodes, in order
  bool sound = true;
};

// The nodes at `links[from, to)` into `s`.
void read_stretch(tree_source& source, const std::vector<std::int32_t>& links, std::size_t from, std::size_t to,
                  std::int32_t nodes, stretch& s) {
  btree_node node{};
  for (std::size_t i = from; i < to; ++i) {
    std::int32_t index = links[i];
    if (!link_inside_file(index, nodes) || source.read_node(index, node).kind != read_result::ok ||
        faults_of(node).any()) {
      // The other stretches run on; the caller looks at this flag after the join.
      s.sound = false;
      return;
    }
    if (i > from) s.json += ',';
    // Written in place; made script-safe where it has a "<", as
    // page_node_json makes it.
    std::size_t at = s.json.size();
    append_node(s.json, node, index);
    if (s.json.find('<', at) != std::string::npos) {
      std::string raw = s.json.substr(at);
      s.json.resize(at);
      append_script_safe(s.json, raw);
    }
    for (std::int32_t child : node.children) {
      if (child != NO_NODE) s.links.push_back(child);
    }
  }
}

}  // namespace

// On false, `levels` may already hold the text of earlier levels.
bool read_sound_levels(tree_source& source, std::int32_t root, std::uint64_t max_nodes, unsigned jobs,
                       sound_levels& levels) {
  std::int64_t size = 0;
  if (root < 0 || source.node_file_size(size).kind != read_result::ok) return false;
  // The division drops a partial node at the end of the file, and the cap keeps the cast in range.
  auto nodes = static_cast<std::int32_t>(std::min<std::int64_t>(size / static_cast<std::int64_t>(NODE_SIZE), INT32_MAX));
  // Each node once: a link to one read before is a damaged tree's.
  node_bitmap seen;
  std::vector<std::int32_t> links{root};
  while (!links.empty()) {
    // With max_nodes 1000, 700 written and 500 links, room is 300: those are still written, then
    // cut ends the loop.
    std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(max_nodes - levels.written, links.size()));
    if (room < links.size()) levels.cut = true;
    if (room == 0) break;
    // Done before any thread starts, so `seen` needs no lock; inserting one by one also catches a
    // link repeated within the level.
    for (std::size_t i = 0; i < room; ++i) {
      if (!link_inside_file(links[i], nodes) || seen.contains(links[i])) return false;
      seen.insert(links[i]);
    }
    // Rounded up: 1000 nodes make 2 stretches, the second covering 512 to 999.
    std::vector<stretch> parts((room + STRETCH - 1) / STRETCH);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < parts.size();) {
        read_stretch(source, links, k * STRETCH, std::min(room, (k + 1) * STRETCH), nodes, parts[k]);
      }
    };
    {
      thread_team team([&next, &parts] { next.store(parts.size()); });
      // This thread counts as one of `jobs`. If no helper starts, work() below still does every
      // stretch.
      for (unsigned t = 1; t < jobs && t < parts.size() && team.start(work); ++t) {
      }
      work();
      team.join();
    }
    std::vector<std::int32_t> below;
    for (stretch& s : parts) {
      if (!s.sound) return false;
      levels.data.push_back(std::move(s.json));
      below.insert(below.end(), s.links.begin(), s.links.end());
    }
    levels.written += room;
    links.swap(below);
    if (levels.cut) break;
  }
  return true;
}

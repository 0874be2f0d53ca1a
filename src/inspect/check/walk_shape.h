// The shape of a tree as a walk meets it (stats): nodes and keys a level,
// the key counts, and the damage the walk meets, gathered by check's walk
// so that stats walks the tree once.
#ifndef INSPECT_WALK_SHAPE_H_
#define INSPECT_WALK_SHAPE_H_

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "btree_file.h"
#include "damage.h"
#include "level_counts.h"
#include "report.h"

struct walk_shape {
  std::uint64_t nodes = 0, keys = 0;
  level_counts levels;
  std::uint64_t histogram[MAX_KEYS + 1] = {};
  std::uint64_t other_key_counts = 0;  // below 0 or above MAX_KEYS
  // Damage the walk met, and the messages of the first `listed` of it:
  // no more than the run writes (its damage budget).
  std::uint64_t damage_count = 0;
  std::vector<std::string> messages;
  std::uint64_t listed = UINT64_MAX;
  std::string node_file = NODE_FILE;  // as the messages name it
  std::int64_t reached_in_file = 0;   // nodes reached inside the file, after the walk

  // The same settings, nothing counted: for a part of the walk.
  walk_shape fresh() const {
    walk_shape s;
    s.listed = listed;
    s.node_file = node_file;
    return s;
  }

  void add_node(const btree_node& node, std::uint32_t depth) {
    ++nodes;
    auto shown = static_cast<std::uint64_t>(shown_key_count(node));
    keys += shown;
    levels.add(depth, shown);
    if (node.key_count >= 0 && node.key_count <= MAX_KEYS) {
      ++histogram[node.key_count];
    } else {
      ++other_key_counts;
    }
  }

  void add_damage(const damage& d) {
    if (damage_count++ < listed) messages.push_back(describe(d, node_file));
  }

  // A later stretch of the walk's shape added to this one.
  void absorb(walk_shape&& later) {
    nodes += later.nodes;
    keys += later.keys;
    levels.absorb(later.levels);
    for (int k = 0; k <= MAX_KEYS; ++k) histogram[k] += later.histogram[k];
    other_key_counts += later.other_key_counts;
    for (std::string& m : later.messages) {
      if (messages.size() >= listed) break;
      messages.push_back(std::move(m));
    }
    damage_count += later.damage_count;
  }

  // The damage messages to `report`, as a walk reporting as it went would
  // have written them; false where the output failed.
  bool write_damage(reporter& report) const {
    for (const std::string& m : messages) report.damage_message(m);
    std::uint64_t kept = messages.size();
    for (std::uint64_t i = kept; i < damage_count; ++i) report.damage_message(std::string());
    return report.good();
  }
};

#endif  // INSPECT_WALK_SHAPE_H_

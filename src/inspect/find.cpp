// find: the textbook search for one roll number, step by step; with --all
// also every place the key stands in the whole tree.
#include <string>
#include <vector>

#include "commands.h"
#include "escape.h"

namespace {

// A key's position: the node's index and the key's index within that node, not its text.
struct place_found {
  std::int32_t node;
  int key;
};

// Walks a single path: on_node picks a slot and stores it in want_parent and want_slot, and
// follows admits only that link. The walk ends with found set, or with ending saying why the key
// was not reached.
struct searcher {
  const std::string& target;
  key_order order;
  damage_log log;
  std::string text;
  std::string json_path;
  std::int32_t want_parent = NO_NODE;
  int want_slot = -1;
  std::optional<place_found> found;
  std::string ending;   // how a search that found nothing ended
  std::int32_t last_node = NO_NODE;

  walk_step on_node(const btree_node& node, const node_place& place) {
    // Set before any return, so it names the node where the search ended, whether or not the key
    // was there.
    last_node = place.index;
    int shown = shown_key_count(node);
    // Without a hit, i is the gap where the key belongs, which is also the child slot to go down.
    // With keys 10, 20 and 30, searching for 25 gives i = 2, reported in a leaf as between keys 1
    // and 2.
    auto [hit, i] = search_node(node, target, order);
    if (hit) {
      found = place_found{place.index, i};
      return walk_step::stop;
    }
    std::int32_t child = i < MAX_CHILDREN ? node.children[i] : NO_NODE;
    if (child == NO_NODE) {
      bool leaf = true;
      // An empty slot is the normal end only in a node without children. If other slots are
      // filled, the missing child itself is what ends the search.
      for (std::int32_t c : node.children) leaf = leaf && c == NO_NODE;
      std::string where = "node " + std::to_string(place.index);
      if (!leaf) {
        ending = where + " has no child in slot " + std::to_string(i) + ", where it would be";
      } else if (shown == 0) {
        ending = "would be in " + where + ", which holds no keys";
      } else if (i == 0) {
        ending = "would be in " + where + " before key 0";
      } else if (i == shown) {
        ending = "would be in " + where + " after key " + std::to_string(shown - 1);
      } else {
        ending = "would be in " + where + " between keys " + std::to_string(i - 1) + " and " + std::to_string(i);
      }
      return walk_step::stop;
    }
    // Both forms of the path grow only when the search goes down, so the node where it ends is not
    // in them; run_find reports that one separately.
    text += "node " + std::to_string(place.index) + ", slot " + std::to_string(i) + "\n";
    json_path += (json_path.empty() ? "{\"node\":" : ",{\"node\":") + std::to_string(place.index) +
                 ",\"slot\":" + std::to_string(i) + "}";
    want_parent = place.index;
    want_slot = i;
    return walk_step::go_on;
  }
  bool follows(std::int32_t parent, int slot, std::int32_t) const {
    return parent == want_parent && slot == want_slot;
  }
  walk_step on_damage(const damage& d) {
    // Only a damaged link cuts the path. Other damage is logged, and the ending is left to
    // on_node.
    if (is_link_damage(d.kind)) {
      ending = "the search ends at node " + std::to_string(d.place.parent) + ", slot " +
               std::to_string(d.place.slot) + ", whose link is damaged";
    }
    return log.on_damage(d);
  }
};

// Every place the key stands, in walk order.
struct scanner {
  const std::string& target;
  key_order order;
  damage_log log;
  std::vector<place_found> places;
  walk_step on_node(const btree_node& node, const node_place& place) {
    int shown = shown_key_count(node);
    for (int i = 0; i < shown; ++i) {
      // Compares every shown key instead of searching, so keys standing out of order are found
      // too.
      if (compare_keys(order, stored_key(node, i), target) == 0) places.push_back({place.index, i});
    }
    return walk_step::go_on;
  }
  walk_step on_damage(const damage& d) { return log.on_damage(d); }
};

}  // namespace

int run_find(command_context& c) {
  std::optional<std::int32_t> root = start_node(c);
  if (!root) return EXIT_FAILED;
  const std::string& target = c.options.args[0];
  // As the search compares: bytes where asked, else numbers where both are.
  key_order order = c.options.order == key_order::bytes ? key_order::bytes : key_order::numeric;
  // The values follow the order of the fields in searcher, so a field added there has to be added
  // here in the same place.
  searcher s{target, order, damage_log(c.report), {}, {}, NO_NODE, -1, {}, {}, NO_NODE};
  // Set before the walk, so that one which visits no node still has a reason to report.
  if (*root == NO_NODE) s.ending = "the tree is empty";
  walk_outcome outcome = traverse(c.source, *root, s);
  // A stopped walk is a normal end here, since on_node stops both at a hit and at a dead end.
  if (outcome.kind == walk_outcome::read_failed || outcome.kind == walk_outcome::output_failed) {
    return finish_run(c.report, outcome, 0);
  }
  std::vector<place_found> places;
  if (c.options.all) {
    scanner scan{target, order, damage_log(c.report), {}};
    walk_outcome o = traverse(c.source, *root, scan, ONCE);
    // The scanner never asks to stop, so anything but done means the scan is incomplete and its
    // places are dropped.
    if (o.kind != walk_outcome::done) return finish_run(c.report, o, 0);
    places = std::move(scan.places);
  }
  // Recognises the search's own hit, which the text output leaves out of the further places; the
  // JSON places list keeps it.
  auto same = [&](const place_found& p) { return s.found && p.node == s.found->node && p.key == s.found->key; };
  // Built in full after both walks and written once, so a failed read leaves no partial result on
  // standard output.
  std::string out;
  if (c.options.json) {
    out = "{\"version\":" + std::to_string(JSON_FORMAT_VERSION) + ",\"key\":";
    append_json_bytes(out, target);
    out += std::string(",\"found\":") + (s.found ? "true" : "false");
    out += ",\"path\":[" + s.json_path + "]";
    if (s.found) {
      out += ",\"node\":" + std::to_string(s.found->node) + ",\"index\":" + std::to_string(s.found->key);
    } else {
      // null where the search visited no node, as in an empty tree.
      out += ",\"node\":" + (s.last_node == NO_NODE ? std::string("null") : std::to_string(s.last_node));
      out += ",\"ending\":";
      append_json_bytes(out, s.ending);
    }
    if (c.options.all) {
      out += ",\"places\":[";
      for (std::size_t i = 0; i < places.size(); ++i) {
        out += (i ? ",{\"node\":" : "{\"node\":") + std::to_string(places[i].node) +
               ",\"index\":" + std::to_string(places[i].key) + "}";
      }
      out += "]";
    }
    out += "}\n";
  } else {
    out = s.text;
    if (s.found) {
      out += "found: node " + std::to_string(s.found->node) + ", key " + std::to_string(s.found->key) + "\n";
    } else {
      out += "not found: " + s.ending + "\n";
    }
    for (const place_found& p : places) {
      if (same(p)) continue;
      // After a hit, another place means a duplicate key. After a miss, it means the key exists
      // where the search does not lead, so the order of the keys is broken.
      out += s.found ? "also found in node " + std::to_string(p.node) + ", key " + std::to_string(p.key) +
                           ": the key stands twice in the tree\n"
                     : "found in node " + std::to_string(p.node) + ", key " + std::to_string(p.key) +
                           ", but the search ends in node " + std::to_string(s.last_node) +
                           ": keys are out of order on that path\n";
    }
  }
  c.report.out().append(out);
  // The search alone decides the status: a key that only the --all scan finds still counts as not
  // found.
  return finish_output(c.report, s.found ? EXIT_SOUND : EXIT_DAMAGED);
}

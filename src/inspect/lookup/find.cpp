// find: the textbook search for one roll number, step by step; with --all
// also every place the key stands in the whole tree. Under --order=auto a
// tree whose path does not tell its order is searched both ways, so that a
// key of a sound tree is found in either order, reading at most twice the
// path. A key is found where its bytes are the query's; only
// --order=numeric takes another spelling of the same number for it.
#include <string>
#include <vector>

#include "check_scan.h"
#include "command_context.h"
#include "command_start.h"
#include "commands.h"
#include "json_version.h"
#include "tree_rules.h"
#include "walk.h"
#include "escape.h"
#include "parallel_walk.h"

namespace {

struct place_found {
  std::int32_t node;
  int key;
};

// What the nodes of a path say of the tree's order: keys that are not all
// numbers, or that ascend one way and not the other, decide it.
struct order_evidence {
  bool bytes = false, numeric = false;
  void weigh(const btree_node& node) {
    int shown = shown_key_count(node);
    bool decimal = true, as_bytes = true, as_numbers = true;
    for (int i = 0; i < shown; ++i) {
      std::string_view k = key_of(node, i);
      decimal = decimal && is_decimal(k);
      if (i == 0) continue;
      std::string_view p = key_of(node, i - 1);
      as_bytes = as_bytes && compare_bytes(p, k) < 0;
      as_numbers = as_numbers && compare_numeric(p, k) < 0;
    }
    if (!decimal || (as_bytes && !as_numbers)) bytes = true;
    if (decimal && as_numbers && !as_bytes) numeric = true;
  }
};

struct searcher {
  const std::string& target;
  key_order order;
  bool spelling_counts;  // a key equal as a number counts as found
  std::vector<std::string> messages;  // the damage met, reported once this search is the one shown
  std::string text;
  std::string json_path;
  std::int32_t want_parent = NO_NODE;
  int want_slot = -1;
  std::optional<place_found> found;
  std::optional<place_found> other_spelling;  // the number found, spelt otherwise
  std::string key_met;  // the key found, or the other spelling
  std::string ending;   // how a search that found nothing ended
  std::int32_t last_node = NO_NODE;
  order_evidence evidence;
  std::string_view node_file = NODE_FILE;  // as the messages name it

  walk_step on_node(const btree_node& node, const node_place& place) {
    last_node = place.index;
    evidence.weigh(node);
    int shown = shown_key_count(node);
    auto [hit, i] = search_node(node, target, order);
    if (hit) {
      key_met = key_of(node, i);
      if (spelling_counts || key_of(node, i) == target) {
        found = place_found{place.index, i};
      } else {
        other_spelling = place_found{place.index, i};
        ending = "node " + std::to_string(place.index) + ", key " + std::to_string(i) +
                 " is the same number spelt otherwise";
      }
      return walk_step::stop;
    }
    std::int32_t child = i < MAX_CHILDREN ? node.children[i] : NO_NODE;
    if (child == NO_NODE) {
      bool leaf = true;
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
    if (is_link_damage(d.kind)) {
      ending = "the search ends at node " + std::to_string(d.place.parent) + ", slot " +
               std::to_string(d.place.slot) + ", whose link is damaged";
    }
    messages.push_back(describe(d, node_file));
    return walk_step::go_on;
  }
};

// Every place the key stands, in walk order; walked in parts.
struct scanner {
  const std::string& target;
  key_order order;  // bytes: the query's bytes alone
  damage_log log;
  std::vector<place_found> places;
  scanner fork(reporter& r) const { return scanner{target, order, damage_log(r), {}}; }
  void absorb(scanner&& later) {
    log.count += later.log.count;
    places.insert(places.end(), later.places.begin(), later.places.end());
  }
  walk_step on_node(const btree_node& node, const node_place& place) {
    int shown = shown_key_count(node);
    for (int i = 0; i < shown; ++i) {
      if (compare_keys(order, key_of(node, i), target) == 0) places.push_back({place.index, i});
    }
    return walk_step::go_on;
  }
  walk_step on_damage(const damage& d) { return log.on_damage(d); }
};

// One search from `root`, reading only its path (the searcher follows
// one link a node).
walk_outcome search(tree_source& source, std::int32_t root, searcher& s) { return traverse(source, root, s); }

}  // namespace

int run_find(command_context& c) {
  std::optional<std::int32_t> root = start_node(c);
  if (!root) return EXIT_FAILED;
  const std::string& target = c.options.args[0];
  // The line (of --all) counts the scan alone, not the searches before it.
  plan_progress(c, {{"reading", "read", "nodes", 1}});
  bool automatic = c.options.order == key_order::automatic || c.options.order == key_order::none;
  key_order first = c.options.order == key_order::numeric ? key_order::numeric : key_order::bytes;
  bool numeric_asked = c.options.order == key_order::numeric;
  searcher first_search{target, first, numeric_asked, {}, {}, {}, NO_NODE, -1, {}, {}, {}, {}, NO_NODE, {}};
  first_search.node_file = c.report.node_file();
  if (*root == NO_NODE) first_search.ending = "the tree is empty";
  walk_outcome outcome = search(c.source, *root, first_search);
  if (outcome.kind == walk_outcome::read_failed || outcome.kind == walk_outcome::output_failed) {
    return finish_run(c.report, outcome, 0);
  }
  // Under auto: where the bytes search missed a number and its path does
  // not rule numbers out, the numeric search too. The damage reported is
  // that of the search shown.
  const searcher* shown = &first_search;
  std::optional<searcher> second;
  bool both = false;
  if (automatic && !first_search.found && is_decimal(target) && !first_search.evidence.bytes && *root != NO_NODE) {
    second.emplace(searcher{target, key_order::numeric, false, {}, {}, {}, NO_NODE, -1, {}, {}, {}, {}, NO_NODE, {}});
    second->node_file = c.report.node_file();
    walk_outcome o = search(c.source, *root, *second);
    if (o.kind == walk_outcome::read_failed || o.kind == walk_outcome::output_failed) {
      return finish_run(c.report, o, 0);
    }
    both = true;
    // Shown: the search that found the key, else the one the path favours.
    if (second->found || first_search.evidence.numeric || second->evidence.numeric) shown = &*second;
  }
  const searcher& s = *shown;
  for (const std::string& m : s.messages) c.report.damage_message(m);
  key_order shown_order = s.order;

  std::vector<place_found> places;
  if (c.options.all) {
    begin_progress(c, "reading", progress_file_nodes(c));
    scanner scan{target, numeric_asked ? key_order::numeric : key_order::bytes, damage_log(c.report), {}};
    // Over the file read once in file order with every key kept, where
    // memory allows; the same walk, from memory (the line counts the scan).
    std::int64_t size = 0;
    std::unique_ptr<file_summary> summary;
    if (c.source.node_file_size(size).kind == read_result::ok) summary = scan_all_keys(c, size);
    scanned_or_file from(summary.get(), c.source);
    walk_outcome o = parallel_traverse(from.source(), *root, scan, c.report, ONCE, c.options.jobs,
                                       from.tuning(*root, c.options.jobs));
    if (o.kind != walk_outcome::done) return finish_run(c.report, o, 0);
    places = std::move(scan.places);
  }
  // Under auto the numeric search may meet the number spelt otherwise
  // (0150 for 150): not the key asked for, but named.
  const searcher* spelt = s.other_spelling ? &s : second && second->other_spelling ? &*second : nullptr;
  auto same = [&](const place_found& p) { return s.found && p.node == s.found->node && p.key == s.found->key; };
  std::string how;
  if (automatic) {
    how = s.found || !both ? std::string(" (keys compared ") + order_phrase(shown_order) + ")"
                           : std::string(" (searched as byte strings and as decimal numbers)");
  }
  std::string out;
  if (c.options.json) {
    out = "{\"version\":" + std::to_string(JSON_FORMAT_VERSION) + ",\"roll\":";
    append_json_bytes(out, target);
    out += std::string(",\"found\":") + (s.found ? "true" : "false");
    out += std::string(",\"order\":\"") + order_name(shown_order) + "\"";
    out += std::string(",\"orders_searched\":[\"") + order_name(first) + "\"" + (both ? ",\"numeric\"]" : "]");
    out += ",\"steps\":[" + s.json_path + "]";
    if (s.found) {
      out += ",\"node\":" + std::to_string(s.found->node) + ",\"key\":" + std::to_string(s.found->key);
    } else {
      out += ",\"node\":" + (s.last_node == NO_NODE ? std::string("null") : std::to_string(s.last_node));
      out += ",\"ending\":";
      append_json_bytes(out, s.ending);
    }
    if (const searcher* e = s.found && s.key_met != target ? &s : spelt) {
      const place_found& p = s.found && s.key_met != target ? *s.found : *e->other_spelling;
      out += ",\"equal_as_number\":{\"node\":" + std::to_string(p.node) + ",\"key\":" + std::to_string(p.key) +
             ",\"roll\":";
      append_json_bytes(out, e->key_met);
      out += "}";
    }
    if (c.options.all) {
      out += ",\"places\":[";
      for (std::size_t i = 0; i < places.size(); ++i) {
        out += (i ? ",{\"node\":" : "{\"node\":") + std::to_string(places[i].node) +
               ",\"key\":" + std::to_string(places[i].key) + "}";
      }
      out += "]";
    }
    out += "}\n";
  } else {
    out = s.text;
    if (s.found) {
      out += "found: node " + std::to_string(s.found->node) + ", key " + std::to_string(s.found->key) + how;
      // Both are numbers: nothing to escape.
      if (s.key_met != target) out += " (found " + s.key_met + ", equal as a number to " + target + ")";
      out += "\n";
    } else {
      out += c.style.paint(paint_kind::not_found, "not found: " + s.ending + how) + "\n";
      if (spelt) {
        out += "note: node " + std::to_string(spelt->other_spelling->node) + ", key " +
               std::to_string(spelt->other_spelling->key) + " holds " + spelt->key_met +
               ", equal as a number to " + target + " but another key; --order=numeric finds it\n";
      }
    }
    for (const place_found& p : places) {
      if (same(p)) continue;
      out += s.found ? "also found in node " + std::to_string(p.node) + ", key " + std::to_string(p.key) +
                           ": the key stands twice in the tree\n"
                     : "found in node " + std::to_string(p.node) + ", key " + std::to_string(p.key) +
                           ", but the search ends in node " + std::to_string(s.last_node) +
                           ": keys are out of order on that path\n";
    }
  }
  c.report.out().append(out);
  return finish_output(c.report, s.found ? EXIT_SOUND : EXIT_DAMAGED);
}

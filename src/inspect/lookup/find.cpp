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
#include "json_writer.h"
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

// A node of the path and the slot followed from it.
struct followed_slot {
  std::int32_t node;
  int slot;
};

struct searcher {
  searcher(const std::string& t, key_order o, bool spelling, std::string_view file)
      : target(t), order(o), spelling_counts(spelling), node_file(file) {}
  const std::string& target;
  key_order order;
  bool spelling_counts;  // a key equal as a number counts as found
  std::vector<std::string> messages;  // the damage met, reported once this search is the one shown
  std::vector<followed_slot> steps;
  std::int32_t want_parent = NO_NODE;
  int want_slot = -1;
  std::optional<place_found> found;
  std::optional<place_found> other_spelling;  // the number found, spelt otherwise
  std::string key_met;  // the key found, or the other spelling
  std::string ending;   // how a search that found nothing ended
  std::int32_t last_node = NO_NODE;
  order_evidence evidence;
  std::string_view node_file;  // as the messages name it

  walk_step on_node(const btree_node& node, const node_place& place) {
    last_node = place.index;
    evidence.weigh(node);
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
      ending = missing_child(node, place.index, i);
      return walk_step::stop;
    }
    steps.push_back({place.index, i});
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

  // Where the key would be, the search having no child to follow in slot
  // `i` of node `index`.
  static std::string missing_child(const btree_node& node, std::int32_t index, int i) {
    bool leaf = true;
    for (std::int32_t c : node.children) leaf = leaf && c == NO_NODE;
    int shown = shown_key_count(node);
    std::string where = "node " + std::to_string(index);
    if (!leaf) return where + " has no child in slot " + std::to_string(i) + ", where it would be";
    if (shown == 0) return "would be in " + where + ", which holds no keys";
    if (i == 0) return "would be in " + where + " before key 0";
    if (i == shown) return "would be in " + where + " after key " + std::to_string(shown - 1);
    return "would be in " + where + " between keys " + std::to_string(i - 1) + " and " + std::to_string(i);
  }
};

// The damage a walk met, as the lines that tell it: as many kept as the
// run may list (--max-problems), the rest counted, so that a file damaged
// everywhere holds no line a node.
struct damage_met {
  std::uint64_t budget = UINT64_MAX;
  std::vector<std::string> listed;
  std::uint64_t unlisted = 0;
  void add(std::string text) {
    if (listed.size() < budget) {
      listed.push_back(std::move(text));
    } else {
      ++unlisted;
    }
  }
  void add(damage_met&& later) {
    for (std::string& text : later.listed) add(std::move(text));
    unlisted += later.unlisted;
  }
};

// Every place the key stands, and the damage met, in walk order; walked
// in parts, writing nothing.
struct scanner {
  const std::string& target;
  key_order order;  // bytes: the query's bytes alone
  std::string_view node_file;  // as the messages name it
  damage_met met;
  std::vector<place_found> places;
  scanner fork() const { return scanner{target, order, node_file, damage_met{met.budget, {}, 0}, {}}; }
  void absorb(scanner&& later) {
    met.add(std::move(later.met));
    places.insert(places.end(), later.places.begin(), later.places.end());
  }
  walk_step on_node(const btree_node& node, const node_place& place) {
    int shown = shown_key_count(node);
    for (int i = 0; i < shown; ++i) {
      if (compare_keys(order, key_of(node, i), target) == 0) places.push_back({place.index, i});
    }
    return walk_step::go_on;
  }
  walk_step on_damage(const damage& d) {
    met.add(describe(d, node_file));
    return walk_step::go_on;
  }
};

// What find tells, gathered before anything is written: the search shown,
// how it was searched, with --all every place the key stands and the
// damage the scan met, and how the walks ended.
struct find_result {
  find_result(const std::string& t, key_order asked, std::string_view node_file)
      : target(t),
        first(asked == key_order::numeric ? key_order::numeric : key_order::bytes),
        automatic(asked == key_order::automatic || asked == key_order::none),
        first_search(t, first, asked == key_order::numeric, node_file) {}
  const std::string& target;
  key_order first;   // the first search's order
  bool automatic;    // --order=auto or none: the order is named
  bool both = false; // searched as bytes and as numbers
  bool all = false;
  searcher first_search;
  std::optional<searcher> second_search;
  const searcher* shown = nullptr;
  // The search that met the number spelt otherwise (0150 for 150), if any.
  const searcher* spelt = nullptr;
  std::vector<place_found> places;
  damage_met scan_damage;
  // A read that failed ends the run: in a search (whose damage is then not
  // told), or in the scan (after the damage met before it).
  walk_outcome search_end, scan_end;
};

// A search ends where it finds the key (stopped): only a read or the
// output that failed ends the run.
bool ends_run(const walk_outcome& o) {
  return o.kind == walk_outcome::read_failed || o.kind == walk_outcome::output_failed;
}

// The search from `root` (reading only its path: the searcher follows one
// link a node), and under auto where the bytes search missed a number and
// its path does not rule numbers out, the numeric search too. False where
// a read fails (r.search_end says how).
bool search_tree(command_context& c, std::int32_t root, find_result& r) {
  searcher& first = r.first_search;
  if (root == NO_NODE) first.ending = "the tree is empty";
  auto failed = [&](const walk_outcome& o) {
    r.search_end = o;
    return ends_run(o);
  };
  if (failed(traverse(c.source, root, first))) return false;
  r.shown = &first;
  if (r.automatic && !first.found && is_decimal(r.target) && !first.evidence.bytes && root != NO_NODE) {
    searcher& second = r.second_search.emplace(r.target, key_order::numeric, false, c.report.node_file());
    if (failed(traverse(c.source, root, second))) return false;
    r.both = true;
    // Shown: the search that found the key, else the one the path favours.
    if (second.found || first.evidence.numeric || second.evidence.numeric) r.shown = &second;
  }
  const searcher* second = r.second_search ? &*r.second_search : nullptr;
  r.spelt = r.shown->other_spelling ? r.shown : second && second->other_spelling ? second : nullptr;
  return true;
}

// --all: every place the key stands, over the file read once in file
// order with every key kept where memory allows; the same walk, from
// memory (the progress line counts the scan).
void scan_places(command_context& c, std::int32_t root, find_result& r) {
  begin_progress(c, "reading", progress_file_nodes(c));
  bool numeric_asked = c.options.order == key_order::numeric;
  scanner scan{r.target, numeric_asked ? key_order::numeric : key_order::bytes, c.report.node_file(),
               damage_met{c.report.damage_budget(), {}, 0}, {}};
  std::int64_t size = 0;
  std::unique_ptr<file_summary> summary;
  if (c.source.node_file_size(size).kind == read_result::ok) summary = scan_all_keys(c, size);
  scanned_or_file from(summary.get(), c.source);
  r.scan_end = parallel_traverse(from.source(), root, scan, ONCE, c.options.jobs, from.tuning(root, c.options.jobs));
  r.places = std::move(scan.places);
  r.scan_damage = std::move(scan.met);
}

// Everything find reads, and nothing written: the searches, then with
// --all the scan.
void find_key(command_context& c, std::int32_t root, find_result& r) {
  if (!search_tree(c, root, r)) return;
  if (c.options.all) {
    r.all = true;
    scan_places(c, root, r);
  }
}

void print_find_json(const find_result& r, std::string& out) {
  const searcher& s = *r.shown;
  json_writer j(out);
  j.begin_object().field("version", JSON_FORMAT_VERSION).key("roll").bytes(r.target);
  j.field("found", s.found.has_value()).field("order", order_name(s.order));
  j.key("orders_searched").begin_array().text(order_name(r.first));
  if (r.both) j.text("numeric");
  j.end_array().key("steps").begin_array();
  for (const followed_slot& step : s.steps) j.begin_object().field("node", step.node).field("slot", step.slot).end_object();
  j.end_array();
  if (s.found) {
    j.field("node", s.found->node).field("key", s.found->key);
  } else {
    j.key("node").number_or_null(s.last_node).key("ending").bytes(s.ending);
  }
  // A key found under --order=numeric spelt otherwise, or the other
  // spelling met and not taken.
  bool spelt_found = s.found && s.key_met != r.target;
  if (const searcher* e = spelt_found ? &s : r.spelt) {
    const place_found& p = spelt_found ? *s.found : *e->other_spelling;
    j.key("equal_as_number").begin_object().field("node", p.node).field("key", p.key);
    j.key("roll").bytes(e->key_met).end_object();
  }
  if (r.all) {
    j.key("places").begin_array();
    for (const place_found& p : r.places) j.begin_object().field("node", p.node).field("key", p.key).end_object();
    j.end_array();
  }
  j.end_object();
  out += '\n';
}

void print_find_text(const find_result& r, const terminal_style& style, std::string& out) {
  const searcher& s = *r.shown;
  for (const followed_slot& step : s.steps) {
    out += "node " + std::to_string(step.node) + ", slot " + std::to_string(step.slot) + "\n";
  }
  std::string how;
  if (r.automatic) {
    how = s.found || !r.both ? std::string(" (keys compared ") + order_phrase(s.order) + ")"
                             : std::string(" (searched as byte strings and as decimal numbers)");
  }
  if (s.found) {
    out += "found: node " + std::to_string(s.found->node) + ", key " + std::to_string(s.found->key) + how;
    // Both are numbers: nothing to escape.
    if (s.key_met != r.target) out += " (found " + s.key_met + ", equal as a number to " + r.target + ")";
    out += "\n";
  } else {
    out += style.paint(paint_kind::not_found, "not found: " + s.ending + how) + "\n";
    if (const searcher* e = r.spelt) {
      out += "note: node " + std::to_string(e->other_spelling->node) + ", key " +
             std::to_string(e->other_spelling->key) + " holds " + e->key_met + ", equal as a number to " + r.target +
             " but another key; --order=numeric finds it\n";
    }
  }
  for (const place_found& p : r.places) {
    if (s.found && p.node == s.found->node && p.key == s.found->key) continue;
    out += s.found ? "also found in node " + std::to_string(p.node) + ", key " + std::to_string(p.key) +
                         ": the key stands twice in the tree\n"
                   : "found in node " + std::to_string(p.node) + ", key " + std::to_string(p.key) +
                         ", but the search ends in node " + std::to_string(s.last_node) +
                         ": keys are out of order on that path\n";
  }
}

// The one writer of a find run: the damage met on standard error, then
// the answer on standard output (or the read that failed); the status.
int tell_find(command_context& c, const find_result& r) {
  if (ends_run(r.search_end)) return finish_run(c.report, r.search_end, 0);
  // The damage reported is that of the search shown.
  for (const std::string& m : r.shown->messages) c.report.damage_message(m);
  for (const std::string& m : r.scan_damage.listed) c.report.damage_message(m);
  c.report.add_unlisted(r.scan_damage.unlisted);
  if (ends_run(r.scan_end)) return finish_run(c.report, r.scan_end, 0);
  std::string out;
  if (c.options.json) {
    print_find_json(r, out);
  } else {
    print_find_text(r, c.style, out);
  }
  c.report.out().append(out);
  return finish_output(c.report, r.shown->found ? EXIT_SOUND : EXIT_DAMAGED);
}

}  // namespace

int run_find(command_context& c) {
  start_or_failure<std::int32_t> root = start_node(c);
  if (!root.ok()) return cannot_start(c, root.why);
  // The line (of --all) counts the scan alone, not the searches before it.
  plan_progress(c, {{"reading", "read", "nodes", 1}});
  find_result r(c.options.args[0], c.options.order, c.report.node_file());
  find_key(c, *root, r);
  return tell_find(c, r);
}

// html: one self-contained page to explore the tree in a browser: the
// tree drawn top-down, opened a subtree at a time, a search, each node's
// detail and the problems of check; with --diff, the nodes that differ
// from another tree. The page's template, style and script are files of
// their own (src/inspect/pictures/page/), built into the tool.
//
// The tree is read a level at a time, top down, so that each node the page
// holds is read once and a level cut by --max-nodes is read only as far as
// the cut; check's walk gives the problems and the key order. Where check
// scanned the file, the page's nodes come from its summary (a leaf of
// which it kept only the ends, from the file), and each node's JSON is
// written on the thread that reads it.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "check_problems.h"
#include "check_scan.h"
#include "command_context.h"
#include "command_options.h"
#include "command_start.h"
#include "commands.h"
#include "count_text.h"
#include "json_version.h"
#include "json_writer.h"
#include "escape.h"
#include "level_walk.h"
#include "node_json.h"
#include "page_file.h"
#include "sound_levels.h"
#include "tree_pairing.h"

extern const char PAGE_HTML[];
extern const char PAGE_CSS[];
extern const char PAGE_JS[];

namespace {

constexpr std::uint64_t DEFAULT_MAX_NODES = 200000;
constexpr std::uint64_t MAX_PROBLEMS_SHOWN = 1000;

// `text` with each @NAME@ of `values` put in.
std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) {
    std::string mark = "@" + name + "@";
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

// The page in parts, without one copy of it whole: `text` with each @DATA@
// put in, left to right as fill() puts a value in: the JSON of `head`,
// then the nodes' (script-safe already) between commas, then `tail`, made
// script-safe.
struct page_parts {
  std::string text, head, tail;
  std::vector<std::string_view> parts;
  std::size_t size = 0;
  page_parts(std::string filled, const std::string& json_head, const std::vector<std::string>& nodes,
             const std::string& json_tail)
      : text(std::move(filled)) {
    append_script_safe(head, json_head);
    append_script_safe(tail, json_tail);
    const std::string_view mark = "@DATA@";
    std::string_view all = text;
    std::size_t from = 0;
    for (std::size_t at = all.find(mark); at != std::string_view::npos; at = all.find(mark, from)) {
      add(all.substr(from, at - from));
      add(head);
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (i) add(",");
        add(nodes[i]);
      }
      add(tail);
      from = at + mark.size();
    }
    add(all.substr(from));
  }
  page_parts(const page_parts&) = delete;
  page_parts& operator=(const page_parts&) = delete;
  void add(std::string_view part) {
    parts.push_back(part);
    size += part.size();
  }
};

std::string html_escaped(const std::string& text) {
  std::string out;
  append_html_text(out, text, text.size());
  return out;
}

// What --diff found, as JSON: each node that is not the same as its pair.
struct diff_marks {
  std::string json;
  std::uint64_t differs = 0, only_here = 0, same = 0;
  void add(std::int32_t index, const node_pair& p) {
    if (p.kind == node_pair::same) {
      ++same;
      return;
    }
    (p.kind == node_pair::differs ? differs : only_here)++;
    json += json.empty() ? "[" : ",[";
    json += std::to_string(index) + ",\"" + (p.kind == node_pair::differs ? "differs" : "only_here") + "\"";
    if (p.kind == node_pair::differs) {
      json += ",";
      append_node(json, p.node, p.there);
    } else if (p.refused) {
      // Why the other tree has no node here: its link, as check names it.
      json += ",";
      append_json_bytes(json, refusal_text(p));
    }
    json += "]";
  }
};

// The nodes the page holds, a level at a time from the top, each one's
// JSON in `data`; with --diff, each paired with the other tree's.
struct page_nodes {
  std::vector<std::string> data;
  std::uint64_t written = 0;
  bool cut = false;  // levels left out by --max-nodes
  diff_marks marks;
};

// The page's nodes, whole, from check's summary where it keeps them so,
// else from the file: a summary_source of whole nodes, but that the walk
// here goes a level at a time, so that a node's children are not read
// next and their records are not fetched ahead.
class page_source : public tree_source {
 public:
  page_source(const file_summary& summary, tree_source& file) : summary_(summary), file_(file) {}
  read_result read_header(btree_header& header) override { return file_.read_header(header); }
  read_result read_node(std::int32_t index, btree_node& node) override {
    file_summary::facts f = summary_.facts_of(index);
    bool partial = f.kind == file_summary::judged && (f.ends_only || !summary_.has_keys());
    if (f.kind == file_summary::damaged || partial) return file_.read_node(index, node);
    summary_.fill(index, node);
    return {};
  }
  read_result node_file_size(std::int64_t& size) override {
    size = summary_.file_size();
    return {};
  }

 private:
  const file_summary& summary_;
  tree_source& file_;
};

// Reads the page's nodes into `nodes`. False where a read fails (said).
bool read_page_nodes(command_context& c, level_walk& walk, std::optional<tree_pairing>& pairing,
                     std::uint64_t max_nodes, page_nodes& nodes) {
  // The nodes' JSON, script-safe; each written ahead on the thread that
  // read it, where the walk reads ahead.
  std::vector<std::string> prepared;
  walk.set_prepare([&prepared](std::uint32_t entry, std::int32_t index, const btree_node& node) {
    prepared[entry] = page_node_json(node, index);
  });
  walk.set_jobs(c.options.jobs);
  // The links of each pair on the level above, by entry (none: only here).
  using links = paired_links;
  std::vector<std::optional<links>> pairs, next_pairs;
  bool paired = true;
  while (!walk.links().empty()) {
    std::size_t n = walk.links().size();
    std::vector<std::uint32_t> chosen;
    for (std::uint32_t i = 0; i < n && nodes.written + chosen.size() < max_nodes; ++i) chosen.push_back(i);
    if (chosen.size() < n) nodes.cut = true;
    if (chosen.empty()) break;
    if (pairing) next_pairs.assign(chosen.size(), std::nullopt);
    prepared.assign(chosen.size(), std::string());
    bool ok = walk.follow(chosen, [&](std::uint32_t entry, const level_link& link, const level_walk::result& r) {
      if (!r.node) return;
      ++nodes.written;
      std::string& ahead = prepared[entry];
      nodes.data.push_back(ahead.empty() ? page_node_json(*r.node, link.child) : std::move(ahead));
      if (!pairing || !paired) return;
      node_pair p;
      if (link.from == NO_ENTRY) {
        paired = pairing->pair_root(*r.node, p);
      } else {
        const std::optional<links>& above = pairs[link.from];
        paired = pairing->pair_child(above ? above->there : NO_NODE, above ? above->children.data() : nullptr,
                                    link.slot, *r.node, p);
      }
      nodes.marks.add(link.child, p);
      if (p.kind != node_pair::only_here) {
        next_pairs[entry] = paired_links_of(p);
      }
    });
    if (!ok) {
      c.report.fail(read_failure(c.report.tree_file(NODE_FILE).c_str(), walk.failure()));
      return false;
    }
    if (!paired) {
      c.report.fail(read_failure(other_tree_file(c.options, *c.options.diff, NODE_FILE).c_str(), pairing->failure()));
      return false;
    }
    pairs.swap(next_pairs);
    if (nodes.cut) break;
  }
  return true;
}

// The page's JSON before its nodes: the array of nodes left open.
std::string page_head_json(std::int32_t root, key_order search, key_order checked) {
  std::string head;
  json_writer j(head);
  j.begin_object().field("version", JSON_FORMAT_VERSION).field("root", root).field("order", order_name(search));
  j.field("checked_order", order_name(checked)).field("compared_bytes", ROLL_NUMBER_FIELD_SIZE);
  j.key("nodes").begin_array();
  return head;
}

// The page's JSON after its nodes: check's problems, the links it refuses
// (which the page's search stops at), --diff's marks and a note.
std::string page_tail_json(const std::vector<problem>& problems, const page_nodes& nodes,
                           const command_options& o, std::int32_t other_root, std::uint64_t max_nodes) {
  std::string tail = "],";
  json_writer j(tail);
  j.key("problems").begin_array();
  for (const problem& p : problems) {
    j.begin_array().number(p.node).text(kind_name(p.kind)).bytes(p.message).end_array();
  }
  j.end_array().key("refused").begin_array();
  for (const problem& p : problems) {
    bool link = p.kind == LINK_OUTSIDE || p.kind == CYCLE || p.kind == REACHED_AGAIN;
    if (!link || p.parent < 0 || p.slot < 0) continue;
    j.begin_array().number(p.parent).number(p.slot).bytes(p.message).end_array();
  }
  j.end_array().key("diff");
  if (o.diff) {
    const diff_marks& m = nodes.marks;
    j.begin_object().key("dir").bytes(*o.diff).field("root", other_root).field("same", m.same);
    j.field("differs", m.differs).field("only_here", m.only_here);
    j.key("nodes").begin_array().raw(m.json).end_array().end_object();
  } else {
    j.null();
  }
  std::string note;
  if (nodes.cut) {
    note = "This page holds " + std::to_string(nodes.written) + " nodes of the tree, the top levels first (--max-nodes " +
           std::to_string(max_nodes) + "); the levels below are left out. btree-inspect html --root N makes a page "
           "of one subtree.";
  }
  if (problems.size() == MAX_PROBLEMS_SHOWN) {
    note += (note.empty() ? "" : " ") + std::string("The first ") + std::to_string(MAX_PROBLEMS_SHOWN) +
            " problems of check are listed; btree-inspect check lists them all.";
  }
  j.key("note").bytes(note);
  tail += '}';
  return tail;
}

// The page to its file, or to standard output where that is no terminal.
int deliver_page(command_context& c, const page_parts& page, int status, std::uint64_t problems) {
  const command_options& o = c.options;
  if (o.output) {
    run_status why = write_page_file(*o.output, page.parts, o.force);
    if (!why.ok()) {
      c.report.fail(why);
      return EXIT_FAILED;
    }
    return state_verdict(c, problems, status);
  }
  // A page of HTML is no use on a terminal: as compressors do, refuse.
  int fd = c.report.out().fd();
  if (fd >= 0 && ::isatty(fd) == 1) {
    c.report.message("the page is " + readable_size(page.size) + " of HTML: redirect it to a file or use -o FILE");
    return EXIT_FAILED;
  }
  for (std::string_view part : page.parts) c.report.out().append(part);
  return state_verdict(c, problems, finish_output(c.report, status));
}

}  // namespace

int run_html(command_context& c) {
  const command_options& o = c.options;
  start_or_failure<std::int32_t> root = start_node(c);
  if (!root.ok()) return cannot_start(c, root.why);
  if (o.output) {
    run_status why = check_page_path(*o.output, o.force, [&c](const std::string& what) { c.report.message(what); });
    if (!why.ok()) {
      c.report.fail(why);
      return EXIT_FAILED;
    }
  }
  std::unique_ptr<tree_source> other;
  std::int32_t other_root = NO_NODE;
  if (o.diff) {
    opened_tree opened = open_other_tree(c, *o.diff, other_root);
    if (!opened.source) return cannot_start(c, opened.why);
    other = std::move(opened.source);
  }
  std::uint64_t max_nodes = o.max_nodes.value_or(DEFAULT_MAX_NODES);
  // check reads the whole tree here; the page, at most max_nodes of it
  // (and as many of the other tree).
  std::uint64_t nodes = progress_file_nodes(c);
  std::uint64_t drawn = std::min(progress_file_nodes(c, true), (other ? 2 : 1) * max_nodes);
  plan_progress(c, {{"checking", "read", "nodes", static_cast<double>(nodes)},
                    {"drawing", "read", "nodes", static_cast<double>(drawn)}});
  begin_progress(c, "checking", nodes);
  // The page's nodes are read from its summary where it keeps them whole.
  std::optional<tree_verdict> verdict = check_tree(c, *root, MAX_PROBLEMS_SHOWN);
  if (!verdict) return EXIT_FAILED;
  begin_progress(c, "drawing", drawn);
  // The search on the page compares as find does: bytes, or numbers where
  // both keys are (also where check was told --order=none).
  key_order search = verdict->order == key_order::numeric ? key_order::numeric : key_order::bytes;

  std::optional<page_source> scanned;
  if (verdict->summary) scanned.emplace(*verdict->summary, c.source);
  // The line counts the reads from the summary as it counts those of the
  // file (which count themselves).
  std::optional<progress_counted> counted;
  if (scanned) counted.emplace(c, *scanned);
  level_walk walk(counted ? counted->source() : c.source, *root);
  std::optional<tree_pairing> pairing;
  if (other) pairing.emplace(*other, other_root);
  page_nodes read;
  // Without --diff a tree check scanned and found sound is read in
  // stretches on the threads; where it turns out not to be, the walk reads
  // it again.
  sound_levels sound;
  if (counted && verdict->total == 0 && !pairing &&
      read_sound_levels(counted->source(), *root, max_nodes, c.options.jobs, sound)) {
    read.data = std::move(sound.data);
    read.written = sound.written;
    read.cut = sound.cut;
  } else if (!read_page_nodes(c, walk, pairing, max_nodes, read)) {
    return EXIT_FAILED;
  }
  damage_log log(c.report);
  walk.report(log);

  std::string title = "B-tree: " + (read.cut ? std::to_string(read.written) + "+" : std::to_string(read.written)) +
                      " nodes from root " + std::to_string(*root) + (o.diff ? " against " + *o.diff : "");
  page_parts page(fill(PAGE_HTML, {{"TITLE", html_escaped(title)}, {"STYLE", PAGE_CSS}, {"SCRIPT", PAGE_JS}}),
                  page_head_json(*root, search, verdict->order), read.data,
                  page_tail_json(verdict->problems, read, o, other_root, max_nodes));
  return deliver_page(c, page, log.count > 0 ? EXIT_DAMAGED : EXIT_SOUND, verdict->total);
}

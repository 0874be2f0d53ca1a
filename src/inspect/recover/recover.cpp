// recover DIR: a new, sound tree in DIR holding every key that can be read
// from this one. The walk is check's (each link followed once); every
// well-formed key of every node reached is kept, with --unreached those of
// the nodes no link reaches too, each key once; the kept keys are inserted
// in key order by mktree --keys's insertion, and written as mktree writes.
// The report says what was kept and what could not be, and why.
//
// Keys inserted in ascending order only go down the rightmost path, so the
// new tree is written as its keys come (ascending_tree.h). A sound tree
// gives them in order straight from an in-order walk; where anything
// else turns up (damage, a key out of order or lost, keys of unreached
// nodes to take) that try is given up, and the keys of check's walk are
// sorted in bounded memory (key_sort.h) first.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ascending_tree.h"
#include "check_problems.h"
#include "command_context.h"
#include "command_options.h"
#include "command_start.h"
#include "commands.h"
#include "count_text.h"
#include "json_version.h"
#include "escape.h"
#include "generator.h"
#include "in_order.h"
#include "key_pipe.h"
#include "key_sort.h"
#include "tree_destination.h"
#include "node_set.h"
#include "ordered_writer.h"
#include "traverse.h"
#include "tree_links.h"

namespace {

// Why a key of a node read is not in the new tree.
enum loss_reason { UNTERMINATED, EMPTY, KEY_COUNT_ABOVE_MAX, NOT_A_NUMBER, REASON_COUNT };

const char* const REASON_NAMES[REASON_COUNT] = {"unterminated", "empty", "key_count_above_19", "not_a_number"};
const char* const REASON_TEXT[REASON_COUNT] = {"without a NUL", "empty", "beyond the 19 a node holds",
                                               "not a number"};

// Lost keys listed one by one; the counts stay exact past them.
constexpr std::size_t LISTED = 100;

struct loss {
  loss(std::int32_t n, int k, loss_reason w, bool r) : node(n), key(k), why(w), reached(r) {}
  std::int32_t node;
  int key;               // the first key lost
  loss_reason why;
  bool reached;
  std::int64_t keys = 1;  // KEY_COUNT_ABOVE_MAX: the keys claimed past MAX_KEYS
  std::int32_t key_count = 0;
  std::string roll;  // NOT_A_NUMBER: the key
};

// The well-formed keys of `node`, given to keep(key, is_number): those up to
// key_count (at most MAX_KEYS) whose roll number ends inside its field, not
// empty, and a number where `numbers_only`. The others go to lose(loss).
template <class Keep, class Lose>
void read_keys(const btree_node& node, std::int32_t index, bool reached, bool numbers_only, Keep keep, Lose lose) {
  if (faults_of(node).too_many_keys()) {
    loss l{index, MAX_KEYS, KEY_COUNT_ABOVE_MAX, reached};
    l.keys = static_cast<std::int64_t>(node.key_count) - MAX_KEYS;
    l.key_count = node.key_count;
    lose(std::move(l));
  }
  const char* bytes = reinterpret_cast<const char*>(&node);
  int shown = shown_key_count(node);
  for (int i = 0; i < shown; ++i) {
    const char* field = bytes + roll_number_offset(i);
    const void* nul = std::memchr(field, 0, ROLL_NUMBER_FIELD_SIZE);
    if (!nul) {
      lose(loss{index, i, UNTERMINATED, reached});
      continue;
    }
    std::string_view key(field, static_cast<std::size_t>(static_cast<const char*>(nul) - field));
    if (key.empty()) {
      lose(loss{index, i, EMPTY, reached});
      continue;
    }
    bool number = is_decimal(key);
    if (numbers_only && !number) {
      loss l{index, i, NOT_A_NUMBER, reached};
      l.roll = key;
      lose(std::move(l));
      continue;
    }
    keep(key, number);
  }
}

// The keys taken from nodes and the keys that could not be.
struct harvest {
  explicit harvest(key_sort* k) : keys(k) {}
  key_sort* keys;    // where kept keys go; none where only counted
  std::uint64_t taken = 0;
  std::string error;  // a sort that failed
  std::uint64_t lost[2][REASON_COUNT] = {};  // [reached][why], in keys
  std::uint64_t losses = 0;                  // entries, listed or not
  std::uint64_t not_numbers = 0;             // keys kept that are not decimal numbers
  std::vector<loss> listed;

  void take(const btree_node& node, std::int32_t index, bool reached, bool numbers_only) {
    read_keys(
        node, index, reached, numbers_only,
        [this](std::string_view key, bool number) {
          not_numbers += !number;
          ++taken;
          if (keys && error.empty()) (void)keys->add(key, error);
        },
        [this](loss l) {
          lost[l.reached][l.why] += static_cast<std::uint64_t>(l.keys);
          ++losses;
          if (listed.size() < LISTED) listed.push_back(std::move(l));
        });
  }

  std::uint64_t lost_keys(bool reached) const {
    std::uint64_t n = 0;
    for (std::uint64_t v : lost[reached]) n += v;
    return n;
  }
};

// The children of `node` are read next, one after the other: asked for at
// once, their reads from a cold disk overlap. `fd` is stu.bin, or -1.
void advise_children(int fd, const btree_node& node) {
  if (fd < 0) return;
  for (std::int32_t child : node.children) {
    if (child < 0) continue;
    (void)::posix_fadvise(fd, static_cast<off_t>(child) * static_cast<off_t>(NODE_SIZE),
                          static_cast<off_t>(NODE_SIZE), POSIX_FADV_WILLNEED);
  }
}

// stu.bin opened for the advice alone, closed with it.
struct advice_file {
  explicit advice_file(const std::string& dir)
      : fd(::open((dir + "/" + NODE_FILE).c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~advice_file() {
    if (fd >= 0) ::close(fd);
  }
  advice_file(const advice_file&) = delete;
  advice_file& operator=(const advice_file&) = delete;
  int fd;
};

// Links the walk does not follow, by kind (the damage kinds up to
// reached_again).
constexpr int LINK_KINDS = damage::reached_again + 1;
const char* const LINK_NAMES[LINK_KINDS] = {"negative_index", "past_end", "truncated", "cycle", "reached_again"};

// The walk's visitor: takes the keys of every node read, counts the links
// not followed and reports them as every command does.
struct gatherer {
  bool numbers_only;
  harvest h;
  std::uint64_t links[LINK_KINDS] = {};
  std::uint64_t nodes = 0;
  int node_file = -1;  // stu.bin, for read-ahead advice where open
  damage_log log;

  gatherer(bool numbers, reporter& r, key_sort* keys) : numbers_only(numbers), h(keys), log(r) {}
  walk_step on_node(const btree_node& node, const node_place& place) {
    ++nodes;
    advise_children(node_file, node);
    h.take(node, place.index, true, numbers_only);
    return h.error.empty() ? walk_step::go_on : walk_step::stop;
  }
  walk_step on_damage(const damage& d) {
    if (is_link_damage(d.kind)) ++links[d.kind];
    return log.on_damage(d);
  }
};

// DIR as the user meant it: a relative path is taken from -C's directory
// where -C is given, as git takes paths after -C.
std::string target_path(const command_options& o, const std::string& dir) {
  if (o.dir.empty() || dir.front() == '/') return dir;
  return o.dir + "/" + dir;
}

// The directory written into: refused where it is the tree's own (by
// device and inode, whatever the spelling) or holds tree files and
// --force is not given; created (one level) where missing, and removed
// again where the run ends before its files are in place.
class new_tree_dir {
 public:
  new_tree_dir(std::string path, bool force, reporter& report)
      : destination_(std::move(path), force, [&report](const std::string& what) { report.message(what); }) {}

  bool prepare(const std::string& tree_path, std::string& error) {
    const std::string& dir = destination_.dir();
    struct stat tree_st{}, st{};
    if (::stat(tree_path.c_str(), &tree_st) != 0) {
      error = "cannot reach the tree's directory " + tree_path + ": " + std::strerror(errno);
      return false;
    }
    if (!destination_.make(error)) {
      error = "cannot write the new tree: " + error;
      return false;
    }
    if (::stat(dir.c_str(), &st) != 0) {
      error = "cannot reach " + dir + ": " + std::strerror(errno);
      return false;
    }
    if (!S_ISDIR(st.st_mode)) {
      error = dir + " is not a directory";
      return false;
    }
    if (st.st_dev == tree_st.st_dev && st.st_ino == tree_st.st_ino) {
      error = dir + " is the directory the tree is read from: recover writes the new tree elsewhere";
      return false;
    }
    return destination_.free(error);
  }
  // Puts the streamed tree in place; `report` runs once both files are
  // whole, before they are put in place.
  bool commit(streamed_tree& tree, std::int32_t root, const std::function<bool(std::string&)>& report,
              std::string& error) {
    return destination_.commit(tree, root, report, error);
  }
  const write_target& target() const { return destination_.target(); }
  const std::string& path() const { return destination_.dir(); }

 private:
  tree_destination destination_;
};

// What the run found, for the report.
struct findings {
  std::string dir;
  key_order order = key_order::bytes;
  bool numeric_refused = false;  // auto found numbers, but a key kept is not one
  tree_counts tree;
  std::uint64_t taken[2] = {};  // keys taken [reached]
  std::uint64_t kept[2] = {};
  std::uint64_t duplicates[2] = {};
  std::uint64_t nodes_reached = 0;
  std::uint64_t nodes_unreached = 0, unreached_keys = 0;
  bool unreached_taken = false;
  std::int64_t partial_bytes = 0;  // past the last whole node of the file
};

std::string lost_text(const loss& l) {
  std::string t = std::string(l.reached ? "" : "unreached ") + "node " + std::to_string(l.node);
  switch (l.why) {
    case UNTERMINATED:
      return t + " key " + std::to_string(l.key) + ": no NUL inside its " + std::to_string(ROLL_NUMBER_FIELD_SIZE) +
             "-byte roll number field";
    case EMPTY: return t + " key " + std::to_string(l.key) + ": an empty roll number";
    case KEY_COUNT_ABOVE_MAX:
      return t + ": key_count " + std::to_string(l.key_count) + " claims " +
             count_of(static_cast<std::uint64_t>(l.keys), "key", "keys") + " beyond the " + std::to_string(MAX_KEYS) +
             " a node holds";
    case NOT_A_NUMBER:
      return t + " key " + std::to_string(l.key) + " " + quoted(l.roll) + ": not a decimal number (--order=numeric)";
    case REASON_COUNT: break;
  }
  return t;
}

// "(1 without a NUL, 2 empty)": the non-zero counts.
std::string reasons_text(const std::uint64_t* counts) {
  std::string t;
  for (int w = 0; w < REASON_COUNT; ++w) {
    if (counts[w] == 0) continue;
    t += (t.empty() ? " (" : ", ") + std::to_string(counts[w]) + " " + REASON_TEXT[w];
  }
  return t.empty() ? t : t + ")";
}

void print_text(output_sink& out, const findings& f, const gatherer& g) {
  const harvest& h = g.h;
  std::string t = "recover: wrote " + count_of(f.kept[1] + f.kept[0], "key", "keys") + " to " + f.dir + " (" +
                  count_of(f.tree.nodes, "node", "nodes") + ", " + count_of(f.tree.depth, "level", "levels") +
                  "), in " + order_name(f.order) + " order";
  if (f.numeric_refused) t += " (numeric would not hold the keys that are not numbers)";
  t += "\nkept: " + std::to_string(f.kept[1]) + " of reached nodes, " + std::to_string(f.kept[0]) +
       " of unreached nodes\n";
  t += "duplicates dropped: " + std::to_string(f.duplicates[1]) + " of reached nodes, " +
       std::to_string(f.duplicates[0]) + " of unreached nodes\n";
  for (int reached = 1; reached >= 0; --reached) {
    std::uint64_t n = h.lost_keys(reached);
    if (reached == 0 && n == 0 && !f.unreached_taken) continue;
    t += "not kept: " + count_of(n, "key", "keys") + (reached ? " of reached nodes" : " of unreached nodes") +
         reasons_text(h.lost[reached]) + "\n";
    for (const loss& l : h.listed) {
      if (l.reached == (reached == 1)) t += "  " + lost_text(l) + "\n";
    }
  }
  if (h.losses > h.listed.size()) {
    t += "  ... " + std::to_string(h.losses - h.listed.size()) + " more not listed\n";
  }
  std::uint64_t links = 0;
  std::string kinds;
  static const char* const LINK_TEXT[LINK_KINDS] = {"negative index", "past the end of stu.bin", "cut short",
                                                    "in a cycle", "reached a second time"};
  for (int k = 0; k < LINK_KINDS; ++k) {
    if (g.links[k] == 0) continue;
    links += g.links[k];
    kinds += (kinds.empty() ? " (" : ", ") + std::to_string(g.links[k]) + " " + LINK_TEXT[k];
  }
  t += "not followed: " + count_of(links, "link", "links") + (kinds.empty() ? "" : kinds + ")") + "\n";
  t += "not reached: " + count_of(f.nodes_unreached, "node", "nodes") + " holding " +
       count_of(f.unreached_keys, "key", "keys") +
       (f.unreached_keys == 0 ? "" : f.unreached_taken ? ", taken" : ", not taken (--unreached takes them)") + "\n";
  if (f.partial_bytes > 0) {
    t += std::string("not read: the last ") + std::to_string(f.partial_bytes) + " bytes of " + NODE_FILE +
         ", less than a whole node\n";
  }
  out.append(t);
}

void print_json(output_sink& out, const findings& f, const gatherer& g) {
  const harvest& h = g.h;
  std::string t = "{\"version\":" + std::to_string(JSON_FORMAT_VERSION) + ",\"dir\":";
  append_json_bytes(t, f.dir);
  t += std::string(",\"order\":\"") + order_name(f.order) + "\"";
  t += std::string(",\"numeric_refused\":") + (f.numeric_refused ? "true" : "false");
  t += ",\"nodes_written\":" + std::to_string(f.tree.nodes) + ",\"keys_written\":" + std::to_string(f.tree.keys) +
       ",\"levels\":" + std::to_string(f.tree.depth);
  t += ",\"kept\":{\"reached\":" + std::to_string(f.kept[1]) + ",\"unreached\":" + std::to_string(f.kept[0]) + "}";
  t += ",\"duplicates\":{\"reached\":" + std::to_string(f.duplicates[1]) +
       ",\"unreached\":" + std::to_string(f.duplicates[0]) + "}";
  for (int reached = 1; reached >= 0; --reached) {
    t += reached ? ",\"not_kept_reached\":{" : ",\"not_kept_unreached\":{";
    for (int w = 0; w < REASON_COUNT; ++w) {
      t += (w ? ",\"" : "\"") + std::string(REASON_NAMES[w]) + "\":" + std::to_string(h.lost[reached][w]);
    }
    t += "}";
  }
  t += ",\"not_kept_listed\":[";
  for (std::size_t i = 0; i < h.listed.size(); ++i) {
    const loss& l = h.listed[i];
    t += i ? ",{" : "{";
    t += "\"node\":" + std::to_string(l.node) + ",\"key\":" + std::to_string(l.key);
    t += ",\"lost\":" + std::to_string(l.keys);
    t += std::string(",\"node_reached\":") + (l.reached ? "true" : "false");
    t += std::string(",\"why\":\"") + REASON_NAMES[l.why] + "\"";
    if (l.why == NOT_A_NUMBER) {
      t += ",\"roll\":";
      append_json_bytes(t, l.roll);
    }
    if (l.why == KEY_COUNT_ABOVE_MAX) t += ",\"key_count\":" + std::to_string(l.key_count);
    t += ",\"message\":";
    append_json_bytes(t, lost_text(l));
    t += "}";
  }
  t += std::string("],\"listed_all\":") + (h.listed.size() == h.losses ? "true" : "false");
  t += ",\"links_not_followed\":{";
  for (int k = 0; k < LINK_KINDS; ++k) {
    t += (k ? ",\"" : "\"") + std::string(LINK_NAMES[k]) + "\":" + std::to_string(g.links[k]);
  }
  t += "},\"nodes_reached\":" + std::to_string(f.nodes_reached);
  t += ",\"nodes_unreached\":" + std::to_string(f.nodes_unreached);
  t += ",\"unreached_keys\":" + std::to_string(f.unreached_keys);
  t += std::string(",\"unreached_taken\":") + (f.unreached_taken ? "true" : "false");
  t += ",\"partial_node_bytes\":" + std::to_string(f.partial_bytes) + "}\n";
  out.append(t);
}

// The new tree, written as its keys come, in ascending order.
class new_tree {
 public:
  explicit new_tree(const write_target& target) : file_(target), writer_(file_), tree_(writer_) {}
  bool open(std::string& error) { return file_.open(error); }
  bool insert(std::string_view key) {
    try {
      if (tree_.insert(key)) return true;
      error_ = "cannot write the new tree: " + writer_.error();
    } catch (const too_many_nodes& e) {
      error_ = std::string("cannot build the new tree: ") + e.what();
    }
    return false;
  }
  bool finish() {
    if (tree_.finish() && writer_.flush()) return true;
    error_ = "cannot write the new tree: " + writer_.error();
    return false;
  }
  streamed_tree& file() { return file_; }
  const ascending_tree& tree() const { return tree_; }
  // Why insert or finish failed, the message as the report gives it.
  const std::string& error() const { return error_; }

 private:
  streamed_tree file_;
  ordered_writer writer_;
  ascending_tree tree_;
  std::string error_;
};

// The walk of a tree taken to be sound, its keys going in key order
// straight into the new tree. It stops (given_up) at the first thing
// that is not as a sound tree has it: damage, a node out of shape, a key
// lost, keys that ascend in no order that can be asked for. Under auto
// it also finds the order check would (resolve_order): in a tree of that
// shape, keys ascending in an order break none of its rules, so numbers
// where all are numbers and ascend as such, bytes where some are not and
// all ascend as bytes; anything else is left to check.
struct sound_walk {
  struct emit {
    sound_walk* w;
    bool operator()(std::string_view key, std::int32_t, int) { return w->take(key); }
  };
  sound_walk(key_pipe& p, key_order o, bool numbers) : pipe(p), asked(o), numbers_only(numbers), keys(emit{this}) {}

  // Whether the keys so far still leave an order the tree can be sound in.
  bool possible() const {
    switch (asked) {
      case key_order::bytes: return ascend_bytes;
      case key_order::numeric: return all_decimal && ascend_numeric;
      default: return all_decimal ? ascend_numeric || ascend_bytes : ascend_bytes;
    }
  }
  // The order the tree is sound in, or none.
  key_order order() const {
    if (asked != key_order::automatic) return possible() ? asked : key_order::none;
    if (kept == 0) return key_order::none;  // check weighs no order
    if (all_decimal && ascend_numeric) return key_order::numeric;
    return !all_decimal && ascend_bytes ? key_order::bytes : key_order::none;
  }
  bool take(std::string_view key) {
    key_view k = view_of(key);
    if (kept > 0) {
      key_view before = view_of(last);
      if (compare_views(key_order::bytes, before, k) >= 0) ascend_bytes = false;
      if (all_decimal && k.decimal && compare_views(key_order::numeric, before, k) >= 0) ascend_numeric = false;
    }
    all_decimal = all_decimal && k.decimal;
    if (!possible()) {
      given_up = true;
      return false;
    }
    last.assign(key);
    ++kept;
    if (!pipe.put(key)) {
      failed = true;
      return false;
    }
    return true;
  }
  walk_step on_node(const btree_node& node, const node_place& place) {
    ++nodes;
    bool lost = node.key_count < 0;
    read_keys(node, place.index, true, numbers_only, [](std::string_view, bool) {}, [&lost](const loss&) { lost = true; });
    // Children in slots 0 to key_count, or none.
    bool leaf = node.children[0] == NO_NODE;
    for (int s = 0; s < MAX_CHILDREN && !lost; ++s) {
      if ((node.children[s] != NO_NODE) != (!leaf && s <= node.key_count)) lost = true;
    }
    if (lost) {
      given_up = true;
      return walk_step::stop;
    }
    advise_children(node_file, node);
    return keys.on_node(node, place) ? walk_step::go_on : walk_step::stop;
  }
  walk_step on_leave(const node_place&) { return keys.on_leave() ? walk_step::go_on : walk_step::stop; }
  walk_step on_damage(const damage&) {
    given_up = true;
    return walk_step::stop;
  }

  key_pipe& pipe;  // to the new tree
  int node_file = -1;  // stu.bin, for read-ahead advice where open
  key_order asked;
  bool numbers_only;
  in_order_keys<emit> keys;
  std::string last;
  std::uint64_t kept = 0, nodes = 0;
  bool ascend_bytes = true, ascend_numeric = true, all_decimal = true;
  bool given_up = false, failed = false;
};

// The memory recover's sort holds where --memory does not say.
constexpr std::uint64_t SORT_MEMORY = std::uint64_t{64} << 20;

}  // namespace

int run_recover(command_context& c) {
  const command_options& o = c.options;
  reporter& report = c.report;
  if (o.order == key_order::none) {
    report.message("recover: --order=none leaves no order to build a tree in (auto, bytes or numeric)");
    return EXIT_FAILED;
  }
  if (o.args[0].empty()) {
    report.message("recover: DIR is empty");
    return EXIT_FAILED;
  }
  std::optional<file_start> start = start_file(c);
  if (!start) return EXIT_FAILED;
  // A sound tree is read once, its new tree written meanwhile; any other
  // is checked where its order is to be found, read again, its keys
  // sorted and the new tree written. The weights are guesses in the time
  // of a node read, the first way taken to be the usual one.
  auto nodes = static_cast<double>(progress_file_nodes(c));
  std::vector<planned_phase> phases;
  phases.push_back({"reading", "read", "nodes", 4 * nodes});
  if (o.order == key_order::automatic) phases.push_back({"checking", "read", "nodes", nodes / 4});
  phases.push_back({"sorting", "read", "nodes", nodes / 4});
  phases.push_back({"writing", "written", "keys", nodes / 4});
  plan_progress(c, std::move(phases));
  new_tree_dir target(target_path(o, o.args[0]), o.force, report);
  std::string error;
  if (!target.prepare(o.dir.empty() ? "." : o.dir, error)) {
    report.message(error);
    return EXIT_FAILED;
  }

  findings f;
  f.dir = target.path();
  f.order = o.order;
  advice_file node_file(o.dir.empty() ? "." : o.dir);
  bool numbers_only = o.order == key_order::numeric;
  std::int64_t in_file = start->node_file_size / static_cast<std::int64_t>(NODE_SIZE);
  f.partial_bytes = start->node_file_size % static_cast<std::int64_t>(NODE_SIZE);
  f.unreached_taken = o.unreached;
  btree_node node;
  // The nodes no link reached, in file order: their keys are counted, and
  // given to `take` (node, index) with --unreached. False where a read fails.
  // A hole of a sparse file reads as zero nodes, which hold no keys: its
  // unreached nodes are counted unread. Asked once a stretch of nodes.
  constexpr std::int64_t STRETCH = 2048;
  auto scan_unreached = [&](const node_bitmap& reached, auto take) {
    for (std::int64_t i = 0; i < in_file; ++i) {
      if (i % STRETCH == 0) {
        std::int64_t data = c.source.data_from(i * static_cast<std::int64_t>(NODE_SIZE));
        std::int64_t skip_to = std::min(in_file, data / static_cast<std::int64_t>(NODE_SIZE));
        if (skip_to > i) {
          f.nodes_unreached += static_cast<std::uint64_t>(skip_to - i - reached.count_in(i, skip_to));
          i = skip_to - 1;
          continue;
        }
      }
      auto index = static_cast<std::int32_t>(i);
      if (reached.contains(index)) continue;
      ++f.nodes_unreached;
      read_result r = c.source.read_node(index, node);
      if (r.kind != read_result::ok) {
        report.message(describe_read_failure(NODE_FILE, r));
        return false;
      }
      take(index);
    }
    return true;
  };
  // The report goes out before the files are put in place: where it
  // cannot be written, the new tree is not put there either.
  auto commit_reported = [&](new_tree& tree, const gatherer& g) {
    int status = EXIT_FAILED;
    bool output_failed = false;
    auto report_first = [&](std::string&) {
      if (o.json) {
        print_json(report.out(), f, g);
      } else {
        print_text(report.out(), f, g);
      }
      status = finish_output(report, g.h.lost_keys(true) > 0 ? EXIT_DAMAGED : EXIT_SOUND);
      output_failed = status == EXIT_FAILED;
      return !output_failed;
    };
    std::string why;
    if (!target.commit(tree.file(), tree.tree().root(), report_first, why)) {
      if (!output_failed) report.message("cannot write the new tree: " + why);
      return EXIT_FAILED;
    }
    return status;
  };

  {
    // A sound tree: its keys in order, straight into the new tree.
    begin_progress(c, "reading", progress_file_nodes(c));
    new_tree tree(target.target());
    if (!tree.open(error)) {
      report.message("cannot write the new tree: " + error);
      return EXIT_FAILED;
    }
    {
      key_pipe pipe([&tree](std::string_view key) { return tree.insert(key); });
      sound_walk w(pipe, o.order, numbers_only);
      w.node_file = node_file.fd;
      node_bitmap reached;
      walk_outcome outcome = traverse(c.source, start->root, w, walk_options{true, &reached});
      bool sound = outcome.kind == walk_outcome::done && !w.given_up && w.order() != key_order::none;
      if (sound || w.failed) {
        w.failed = !pipe.close();
      } else {
        pipe.stop();
      }
      if (w.failed) {
        report.message(tree.error());
        return EXIT_FAILED;
      }
      if (sound) {
        f.order = w.order();
        f.nodes_reached = w.nodes;
        bool taken = false;
        bool read = scan_unreached(reached, [&](std::int32_t index) {
          read_keys(
              node, index, false, numbers_only, [&](std::string_view, bool) { ++f.unreached_keys; taken = true; },
              [&taken](const loss&) { taken = true; });
        });
        if (!read) return EXIT_FAILED;
        sound = !(o.unreached && taken);
      }
      if (sound) {
        if (!tree.finish()) {
          report.message(tree.error());
          return EXIT_FAILED;
        }
        f.taken[1] = f.kept[1] = w.kept;
        f.tree = tree.tree().counts();
        gatherer none(numbers_only, report, nullptr);
        return commit_reported(tree, none);
      }
      f.nodes_unreached = f.unreached_keys = 0;
    }
    error.clear();
  }

  // Anything else: the keys of check's walk, sorted in bounded memory.
  if (o.order == key_order::automatic) {
    // check's verdict on the tree reached: only the order is wanted.
    begin_progress(c, "checking", progress_file_nodes(c));
    std::optional<tree_verdict> verdict = check_tree(c, start->root, 0, false);
    if (!verdict) return EXIT_FAILED;
    f.order = verdict->order == key_order::numeric ? key_order::numeric : key_order::bytes;
  }
  begin_progress(c, "sorting", progress_file_nodes(c));
  key_sort keys(target.path(), o.memory ? *o.memory : SORT_MEMORY, f.order);
  gatherer g(numbers_only, report, &keys);
  g.node_file = node_file.fd;
  node_bitmap reached;
  walk_outcome outcome = traverse(c.source, start->root, g, walk_options{true, &reached});
  if (!g.h.error.empty()) {
    report.message("cannot write the new tree: " + g.h.error);
    return EXIT_FAILED;
  }
  if (outcome.kind != walk_outcome::done) {
    (void)finish_run(report, outcome, 0);
    return EXIT_FAILED;
  }
  f.nodes_reached = g.nodes;
  f.taken[1] = g.h.taken;
  // Taken after every key reached, so that a key both reached and not is
  // kept as reached.
  bool read = scan_unreached(reached, [&](std::int32_t index) {
    if (o.unreached) {
      std::uint64_t before = g.h.taken;
      g.h.take(node, index, false, numbers_only);
      f.unreached_keys += g.h.taken - before;
    } else {
      read_keys(
          node, index, false, numbers_only, [&f](std::string_view, bool) { ++f.unreached_keys; }, [](const loss&) {});
    }
  });
  if (!read) return EXIT_FAILED;
  if (!g.h.error.empty()) {
    report.message("cannot write the new tree: " + g.h.error);
    return EXIT_FAILED;
  }
  f.taken[0] = g.h.taken - f.taken[1];
  if (f.order == key_order::numeric && g.h.not_numbers > 0) {
    // Only --unreached can bring such keys under auto: bytes keep them all.
    f.order = key_order::bytes;
    f.numeric_refused = true;
  }

  // Numbers all as long compare as their bytes do, and sort so at well
  // under the cost.
  key_order as = f.order == key_order::numeric && keys.same_lengths() ? key_order::bytes : f.order;
  new_tree tree(target.target());
  if (!tree.open(error)) {
    report.message("cannot write the new tree: " + error);
    return EXIT_FAILED;
  }
  // The first added of equal keys is kept; the later copies are counted
  // as reached or not by when they were added.
  key_sort::dropped d;
  std::atomic<std::uint64_t> written{0};
  begin_progress(c, "writing", g.h.taken, &written);
  key_pipe pipe([&tree, &written](std::string_view key) {
    written.fetch_add(1, std::memory_order_relaxed);
    return tree.insert(key);
  });
  bool merged = keys.merge_unique(as, f.taken[1], [&pipe](std::string_view key) { return pipe.put(key); }, d, error);
  bool built = pipe.close() && merged;
  if (!built) {
    report.message(error.empty() ? tree.error() : "cannot write the new tree: " + error);
    return EXIT_FAILED;
  }
  if (!tree.finish()) {
    report.message(tree.error());
    return EXIT_FAILED;
  }
  f.duplicates[1] = d.before;
  f.duplicates[0] = d.after;
  f.kept[1] = f.taken[1] - f.duplicates[1];
  f.kept[0] = f.taken[0] - f.duplicates[0];
  f.tree = tree.tree().counts();
  return commit_reported(tree, g);
}

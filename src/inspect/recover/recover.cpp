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
#include "json_writer.h"
#include "key_pipe.h"
#include "key_sort.h"
#include "tree_destination.h"
#include "node_set.h"
#include "ordered_writer.h"
#include "record_queue.h"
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

  // Where it cannot be written into: what is wrong with it (usage), or
  // that it cannot be made (cannot_write).
  bool prepare(const std::string& tree_path, run_status& error) {
    const std::string& dir = destination_.dir();
    struct stat tree_st{}, st{};
    std::string why;
    if (::stat(tree_path.c_str(), &tree_st) != 0) {
      error = failed(status_kind::usage, "cannot reach the tree's directory " + tree_path + ": " + std::strerror(errno),
                     tree_path);
      return false;
    }
    if (!destination_.make(why)) {
      error = failed(status_kind::cannot_write, "cannot write the new tree: " + why, dir);
      return false;
    }
    if (::stat(dir.c_str(), &st) != 0) {
      why = "cannot reach " + dir + ": " + std::strerror(errno);
    } else if (!S_ISDIR(st.st_mode)) {
      why = dir + " is not a directory";
    } else if (st.st_dev == tree_st.st_dev && st.st_ino == tree_st.st_ino) {
      why = dir + " is the directory the tree is read from: recover writes the new tree elsewhere";
    } else if (destination_.free(why)) {
      return true;
    }
    error = failed(status_kind::usage, why, dir);
    return false;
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

void print_text(std::string& t, const findings& f, const gatherer& g) {
  const harvest& h = g.h;
  t += "recover: wrote " + count_of(f.kept[1] + f.kept[0], "key", "keys") + " to " + f.dir + " (" +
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
}

void print_json(json_writer& j, const findings& f, const gatherer& g) {
  const harvest& h = g.h;
  j.begin_object().field("version", JSON_FORMAT_VERSION).key("dir").bytes(f.dir);
  j.field("order", order_name(f.order)).field("numeric_refused", f.numeric_refused);
  j.field("nodes_written", f.tree.nodes).field("keys_written", f.tree.keys).field("levels", f.tree.depth);
  j.key("kept").begin_object().field("reached", f.kept[1]).field("unreached", f.kept[0]).end_object();
  j.key("duplicates").begin_object().field("reached", f.duplicates[1]).field("unreached", f.duplicates[0]);
  j.end_object();
  for (int reached = 1; reached >= 0; --reached) {
    j.key(reached ? "not_kept_reached" : "not_kept_unreached").begin_object();
    for (int w = 0; w < REASON_COUNT; ++w) j.field(REASON_NAMES[w], h.lost[reached][w]);
    j.end_object();
  }
  j.key("not_kept_listed").begin_array();
  for (const loss& l : h.listed) {
    j.begin_object().field("node", l.node).field("key", l.key).field("lost", l.keys);
    j.field("node_reached", l.reached).field("why", REASON_NAMES[l.why]);
    if (l.why == NOT_A_NUMBER) j.key("roll").bytes(l.roll);
    if (l.why == KEY_COUNT_ABOVE_MAX) j.field("key_count", l.key_count);
    j.key("message").bytes(lost_text(l)).end_object();
  }
  j.end_array().field("listed_all", h.listed.size() == h.losses);
  j.key("links_not_followed").begin_object();
  for (int k = 0; k < LINK_KINDS; ++k) j.field(LINK_NAMES[k], g.links[k]);
  j.end_object().field("nodes_reached", f.nodes_reached).field("nodes_unreached", f.nodes_unreached);
  j.field("unreached_keys", f.unreached_keys).field("unreached_taken", f.unreached_taken);
  j.field("partial_node_bytes", f.partial_bytes).end_object();
  j.out() += '\n';
}

// The new tree, written as its keys come, in ascending order.
class new_tree {
 public:
  // `threaded`: the writes on a thread of their own, behind the building.
  new_tree(const write_target& target, bool threaded)
      : dir_(target.dir), file_(target), queue_(file_, threaded), writer_(queue_, GENERATOR_WINDOW), tree_(writer_) {}
  bool open(std::string& error) { return file_.open(error); }
  bool insert(std::string_view key) {
    try {
      if (tree_.insert(key)) return true;
      error_ = failed(status_kind::cannot_write, "cannot write the new tree: " + writer_.error(), dir_);
    } catch (const too_many_nodes& e) {
      error_ = failed(status_kind::usage, std::string("cannot build the new tree: ") + e.what(), dir_);
    }
    return false;
  }
  bool finish() {
    std::string why;
    if (tree_.finish() && writer_.flush()) {
      if (queue_.drain(why)) return true;
    } else {
      why = writer_.error();
    }
    error_ = failed(status_kind::cannot_write, "cannot write the new tree: " + why, dir_);
    return false;
  }
  streamed_tree& file() { return file_; }
  const ascending_tree& tree() const { return tree_; }
  // Why insert or finish failed, the message as the report gives it.
  const run_status& failure() const { return error_; }

 private:
  std::string dir_;
  streamed_tree file_;
  record_queue queue_;
  ordered_writer writer_;
  ascending_tree tree_;
  run_status error_;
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

// A node's keys counted, none kept: those of unreached nodes not taken.
void count_keys(const btree_node& node, std::int32_t index, bool numbers_only, std::uint64_t& keys) {
  read_keys(node, index, false, numbers_only, [&keys](std::string_view, bool) { ++keys; }, [](const loss&) {});
}

// One run of recover: the target, the file's figures and what is found,
// the sound way tried first, the sorted way where it is given up.
class recover_run {
 public:
  recover_run(command_context& c, const file_start& start)
      : c_(c),
        o_(c.options),
        report_(c.report),
        start_(start),
        target_(target_path(o_, o_.args[0]), o_.force, report_),
        node_file_(o_.dir.empty() ? "." : o_.dir),
        numbers_only_(o_.order == key_order::numeric),
        in_file_(start.node_file_size / static_cast<std::int64_t>(NODE_SIZE)) {
    f_.order = o_.order;
    f_.partial_bytes = start.node_file_size % static_cast<std::int64_t>(NODE_SIZE);
    f_.unreached_taken = o_.unreached;
  }

  // The directory written into, made ready. False where it cannot be (said).
  bool prepare() {
    run_status refused;
    if (!target_.prepare(o_.dir.empty() ? "." : o_.dir, refused)) {
      report_.fail(refused);
      return false;
    }
    f_.dir = target_.path();
    return true;
  }

  // A sound tree: its keys in order, straight into the new tree. The
  // run's status where that way holds (or fails); none where it is given
  // up.
  std::optional<int> try_sound() {
    begin_progress(c_, "reading", progress_file_nodes(c_));
    new_tree tree(target_.target(), c_.options.jobs != 1);
    if (!open(tree)) return EXIT_FAILED;
    key_pipe pipe([&tree](std::string_view key) { return tree.insert(key); });
    sound_walk w(pipe, o_.order, numbers_only_);
    w.node_file = node_file_.fd;
    node_bitmap reached;
    walk_outcome outcome = traverse(c_.source, start_.root, w, walk_options{true, &reached});
    bool sound = outcome.kind == walk_outcome::done && !w.given_up && w.order() != key_order::none;
    if (sound || w.failed) {
      w.failed = !pipe.close();
    } else {
      pipe.stop();
    }
    if (w.failed) {
      report_.fail(tree.failure());
      return EXIT_FAILED;
    }
    if (!sound) return std::nullopt;
    f_.order = w.order();
    f_.nodes_reached = w.nodes;
    bool taken = false;
    bool read = scan_unreached(reached, [&](std::int32_t index) {
      read_keys(
          node_, index, false, numbers_only_, [&](std::string_view, bool) { ++f_.unreached_keys; taken = true; },
          [&taken](const loss&) { taken = true; });
    });
    if (!read) return EXIT_FAILED;
    if (o_.unreached && taken) {
      f_.nodes_unreached = f_.unreached_keys = 0;
      return std::nullopt;
    }
    if (!tree.finish()) {
      report_.fail(tree.failure());
      return EXIT_FAILED;
    }
    f_.taken[1] = f_.kept[1] = w.kept;
    f_.tree = tree.tree().counts();
    gatherer none(numbers_only_, report_, nullptr);
    return commit_reported(tree, none);
  }

  // Anything else: the keys of check's walk, sorted in bounded memory,
  // then written.
  int sort_and_write() {
    if (o_.order == key_order::automatic) {
      // check's verdict on the tree reached: only the order is wanted.
      begin_progress(c_, "checking", progress_file_nodes(c_));
      std::optional<tree_verdict> verdict = check_tree(c_, start_.root, 0, false);
      if (!verdict) return EXIT_FAILED;
      f_.order = verdict->order == key_order::numeric ? key_order::numeric : key_order::bytes;
    }
    begin_progress(c_, "sorting", progress_file_nodes(c_));
    key_sort keys(target_.path(), o_.memory ? *o_.memory : SORT_MEMORY, f_.order);
    gatherer g(numbers_only_, report_, &keys);
    if (!gather(g)) return EXIT_FAILED;
    if (f_.order == key_order::numeric && g.h.not_numbers > 0) {
      // Only --unreached can bring such keys under auto: bytes keep them all.
      f_.order = key_order::bytes;
      f_.numeric_refused = true;
    }
    new_tree tree(target_.target(), c_.options.jobs != 1);
    if (!open(tree) || !write_sorted(keys, g, tree)) return EXIT_FAILED;
    return commit_reported(tree, g);
  }

 private:
  // False, the failure said.
  bool said(const run_status& failure) {
    report_.fail(failure);
    return false;
  }
  // A failure to write the new tree, in its directory.
  run_status write_failure(const std::string& why) const {
    return failed(status_kind::cannot_write, "cannot write the new tree: " + why, target_.path());
  }
  bool open(new_tree& tree) {
    std::string error;
    if (tree.open(error)) return true;
    return said(write_failure(error));
  }

  // The nodes no link reached, in file order: their keys are counted, and
  // given to `take` (index), read into node_, with --unreached. False
  // where a read fails. A hole of a sparse file reads as zero nodes, which
  // hold no keys: its unreached nodes are counted unread. Asked once a
  // stretch of nodes.
  template <class Take>
  bool scan_unreached(const node_bitmap& reached, Take take) {
    constexpr std::int64_t STRETCH = 2048;
    for (std::int64_t i = 0; i < in_file_; ++i) {
      if (i % STRETCH == 0) {
        std::int64_t data = c_.source.data_from(i * static_cast<std::int64_t>(NODE_SIZE));
        std::int64_t skip_to = std::min(in_file_, data / static_cast<std::int64_t>(NODE_SIZE));
        if (skip_to > i) {
          f_.nodes_unreached += static_cast<std::uint64_t>(skip_to - i - reached.count_in(i, skip_to));
          i = skip_to - 1;
          continue;
        }
      }
      auto index = static_cast<std::int32_t>(i);
      if (reached.contains(index)) continue;
      ++f_.nodes_unreached;
      read_result r = c_.source.read_node(index, node_);
      if (r.kind != read_result::ok) {
        report_.fail(read_failure(NODE_FILE, r));
        return false;
      }
      take(index);
    }
    return true;
  }

  // check's walk, every key reached into the sort, then with --unreached
  // those of the nodes not reached. False where it fails (said).
  bool gather(gatherer& g) {
    g.node_file = node_file_.fd;
    node_bitmap reached;
    walk_outcome outcome = traverse(c_.source, start_.root, g, walk_options{true, &reached});
    if (!g.h.error.empty()) return said(write_failure(g.h.error));
    if (outcome.kind != walk_outcome::done) {
      (void)finish_run(report_, outcome, 0);
      return false;
    }
    f_.nodes_reached = g.nodes;
    f_.taken[1] = g.h.taken;
    // Taken after every key reached, so that a key both reached and not is
    // kept as reached.
    bool read = scan_unreached(reached, [&](std::int32_t index) {
      if (o_.unreached) {
        std::uint64_t before = g.h.taken;
        g.h.take(node_, index, false, numbers_only_);
        f_.unreached_keys += g.h.taken - before;
      } else {
        count_keys(node_, index, numbers_only_, f_.unreached_keys);
      }
    });
    if (!read) return false;
    if (!g.h.error.empty()) return said(write_failure(g.h.error));
    f_.taken[0] = g.h.taken - f_.taken[1];
    return true;
  }

  // The sorted keys, each once, into the new tree. False where it fails
  // (said).
  bool write_sorted(key_sort& keys, const gatherer& g, new_tree& tree) {
    // Numbers all as long compare as their bytes do, and sort so at well
    // under the cost.
    key_order as = f_.order == key_order::numeric && keys.same_lengths() ? key_order::bytes : f_.order;
    // The first added of equal keys is kept; the later copies are counted
    // as reached or not by when they were added.
    key_sort::dropped d;
    std::atomic<std::uint64_t> written{0};
    begin_progress(c_, "writing", g.h.taken, &written);
    key_pipe pipe([&tree, &written](std::string_view key) {
      written.fetch_add(1, std::memory_order_relaxed);
      return tree.insert(key);
    });
    std::string error;
    bool merged =
        keys.merge_unique(as, f_.taken[1], [&pipe](std::string_view key) { return pipe.put(key); }, d, error);
    bool built = pipe.close() && merged;
    if (!built) return said(error.empty() ? tree.failure() : write_failure(error));
    if (!tree.finish()) return said(tree.failure());
    f_.duplicates[1] = d.before;
    f_.duplicates[0] = d.after;
    f_.kept[1] = f_.taken[1] - f_.duplicates[1];
    f_.kept[0] = f_.taken[0] - f_.duplicates[0];
    f_.tree = tree.tree().counts();
    return true;
  }

  // The report goes out before the files are put in place: where it
  // cannot be written, the new tree is not put there either.
  int commit_reported(new_tree& tree, const gatherer& g) {
    int status = EXIT_FAILED;
    bool output_failed = false;
    auto report_first = [&](std::string&) {
      std::string text;
      if (o_.json) {
        json_writer j(text);
        print_json(j, f_, g);
      } else {
        print_text(text, f_, g);
      }
      report_.out().append(text);
      status = finish_output(report_, g.h.lost_keys(true) > 0 ? EXIT_DAMAGED : EXIT_SOUND);
      output_failed = status == EXIT_FAILED;
      return !output_failed;
    };
    std::string why;
    if (!target_.commit(tree.file(), tree.tree().root(), report_first, why)) {
      if (!output_failed) report_.fail(write_failure(why));
      return EXIT_FAILED;
    }
    return status;
  }

  command_context& c_;
  const command_options& o_;
  reporter& report_;
  file_start start_;
  new_tree_dir target_;
  advice_file node_file_;
  bool numbers_only_;
  std::int64_t in_file_;
  findings f_;
  btree_node node_{};  // the unreached node read last
};

// The arguments recover cannot take (said).
bool arguments_usable(command_context& c) {
  if (c.options.order == key_order::none) {
    c.report.message("recover: --order=none leaves no order to build a tree in (auto, bytes or numeric)");
    return false;
  }
  if (c.options.args[0].empty()) {
    c.report.message("recover: DIR is empty");
    return false;
  }
  return true;
}

// A sound tree is read once, its new tree written meanwhile; any other
// is checked where its order is to be found, read again, its keys sorted
// and the new tree written. The weights are guesses in the time of a
// node read, the first way taken to be the usual one.
void plan_recover(command_context& c) {
  auto nodes = static_cast<double>(progress_file_nodes(c));
  std::vector<planned_phase> phases;
  phases.push_back({"reading", "read", "nodes", 4 * nodes});
  if (c.options.order == key_order::automatic) phases.push_back({"checking", "read", "nodes", nodes / 4});
  phases.push_back({"sorting", "read", "nodes", nodes / 4});
  phases.push_back({"writing", "written", "keys", nodes / 4});
  plan_progress(c, std::move(phases));
}

}  // namespace

int run_recover(command_context& c) {
  if (!arguments_usable(c)) return EXIT_FAILED;
  start_or_failure<file_start> start = start_file(c);
  if (!start.ok()) return cannot_start(c, start.why);
  plan_recover(c);
  recover_run run(c, *start);
  if (!run.prepare()) return EXIT_FAILED;
  if (std::optional<int> status = run.try_sound()) return *status;
  return run.sort_and_write();
}

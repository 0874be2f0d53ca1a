// diff DIR: the tree here against the tree in DIR. First the keys only in
// one of them, merged in key order as both trees are walked at once (the
// other on a thread of its own, or first where none can start), then the
// shape: nodes and keys per level, and the first node, in walk order,
// where the two differ.
#include <algorithm>
#include <optional>
#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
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
#include "walk.h"
#include "escape.h"
#include "in_order.h"
#include "key_buffer.h"
#include "key_sort.h"
#include "summary_spill.h"
#include "level_counts.h"
#include "json_writer.h"
#include "key_range_merge.h"
#include "parallel_walk.h"
#include "run_progress.h"
#include "thread_team.h"
#include "tree_shape.h"

namespace {

// A key as the merge compares it, worked out once where it is made: its
// bytes, and where its digits begin past leading zeros (a number only),
// so that no comparison scans it again.
struct prepared_key {
  key_view view;
  std::string_view bytes() const { return view.bytes; }
};

prepared_key prepare(std::string_view key) { return {view_of(key)}; }

// A key kept past the buffer it was read from: its bytes copied, its view
// moved onto the copy.
class kept_key {
 public:
  void assign(const prepared_key& k) {
    bytes_.assign(k.view.bytes);
    view_ = k.view;
    rebase();
  }
  const key_view& view() const { return view_; }

 private:
  void rebase() {
    std::string_view b = bytes_;
    view_.digits = view_.decimal ? b.substr(b.size() - view_.digits.size()) : std::string_view{};
    view_.bytes = b;
  }
  std::string bytes_;
  key_view view_;
};

// A batch of keys, each with its view worked out by the thread that made
// it.
class key_batch {
 public:
  void add(const prepared_key& k) { keys_.add(k.view); }
  std::size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }
  void clear() { keys_.clear(); }
  prepared_key operator[](std::size_t i) const { return {keys_[i]}; }

 private:
  key_buffer keys_;
};

// Keys handed from the other tree's walk to the merge, a batch at a time,
// at most a few batches waiting while both run at once; all of them where
// the other walk runs first, on the merge's thread.
class key_channel {
 public:
  using batch = key_batch;
  static constexpr std::size_t BATCH = 4096;
  static constexpr std::size_t WAITING = 64;

  void hold_all() { waiting_ = SIZE_MAX; }
  bool push(batch b) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return batches_.size() < waiting_ || cancelled_; });
    if (cancelled_) return false;
    batches_.push_back(std::move(b));
    ready_.notify_one();
    return true;
  }
  // False once the other walk is done and everything was taken.
  bool pop(batch& b) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return !batches_.empty() || done_; });
    if (batches_.empty()) return false;
    b = std::move(batches_.front());
    batches_.pop_front();
    room_.notify_one();
    return true;
  }
  void finish(bool failed = false) {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    failed_ = failed;
    ready_.notify_all();
  }
  // Whether the other side ended without all its keys (its sort failed).
  bool failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
  }
  void cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    room_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<batch> batches_;
  bool done_ = false, cancelled_ = false, failed_ = false;
  std::size_t waiting_ = WAITING;
};

// What one side's walk found besides its keys.
struct side {
  level_counts levels;
  std::uint64_t keys = 0;
  std::uint64_t damage = 0;
  std::vector<std::string> messages;  // the other side's, reported after its walk
  bool out_of_order = false;
  bool sorted = false;                // its keys sorted before the merge
  std::vector<shape_event> shape;     // every event, in pre-order
};

// The memory a side's sort holds where --memory does not say; past it the
// keys go to runs in a temporary directory.
constexpr std::uint64_t SORT_MEMORY = std::uint64_t{64} << 20;

// One tree's walk, in parts: its keys in key order as records (a 2-byte
// length, then the bytes) into its reporter's output, which hands them on
// as the walk's order has them; the shape's events, the levels and the
// damage gathered part by part.
struct key_record_writer {
  output_sink* out;
  bool operator()(std::string_view key, std::int32_t, int) {
    auto size = static_cast<std::uint16_t>(key.size());
    out->append(reinterpret_cast<const char*>(&size), 2);
    out->append(key);
    return out->good();
  }
};

struct side_walk {
  in_order_keys<key_record_writer> keys;
  damage_log log;             // here: reported where met
  bool keeps_messages;        // there: kept, reported after the walk
  side info;

  side_walk(reporter& r, bool keep) : keys(key_record_writer{&r.out()}), log(r), keeps_messages(keep) {}
  side_walk(reporter& r, const side_walk& at)
      : keys(key_record_writer{&r.out()}, at.keys), log(r), keeps_messages(at.keeps_messages) {}
  side_walk fork(reporter& r) const { return side_walk(r, *this); }
  void absorb(side_walk&& later) {
    side& l = later.info;
    info.levels.absorb(l.levels);
    info.shape.insert(info.shape.end(), l.shape.begin(), l.shape.end());
    info.damage += l.damage;
    for (std::string& m : l.messages) {
      if (info.messages.size() >= MAX_MESSAGES) break;
      info.messages.push_back(std::move(m));
    }
    log.count += later.log.count;
  }
  void on_hand_off(const node_place& place) { keys.handed_off(place); }

  walk_step on_node(const btree_node& node, const node_place& place) {
    info.levels.add(place.depth, static_cast<std::uint64_t>(shown_key_count(node)));
    // Each key found once, for the shape and the key list alike.
    std::string_view views[MAX_KEYS];
    int shown = shown_key_count(node);
    for (int i = 0; i < shown; ++i) views[i] = key_of(node, i);
    info.shape.push_back(node_event(node, place.index, views, shown));
    return keys.on_node(node, place, views) ? walk_step::go_on : walk_step::output_failed;
  }
  walk_step on_leave(const node_place&) { return keys.on_leave() ? walk_step::go_on : walk_step::output_failed; }
  walk_step on_damage(const damage& d) {
    if (is_link_damage(d.kind)) {
      info.shape.push_back(link_event(d));
      if (!keys.on_link_damage(d.place)) return walk_step::output_failed;
    }
    ++info.damage;
    if (!keeps_messages) return log.on_damage(d);
    if (info.messages.size() < MAX_MESSAGES) info.messages.push_back(describe(d));
    return walk_step::go_on;
  }
  static constexpr std::size_t MAX_MESSAGES = 1000;
};

// A side's figures: what its walk gathered, and what the merge or the
// feeder counted of its keys as they went by.
void adopt_walk(side& into, side&& walked) {
  std::uint64_t counted = into.keys;
  bool out_of_order = into.out_of_order, sorted = into.sorted;
  into = std::move(walked);
  into.keys = counted;
  into.out_of_order = out_of_order;
  into.sorted = sorted;
}

// The records as a sink hands them over, a chunk at a time: a record may
// span two chunks.
class record_reader {
 public:
  template <class Take>
  bool feed(std::string_view chunk, Take take) {
    if (!carry_.empty()) {
      carry_.append(chunk);
      chunk = carry_;
    }
    std::size_t at = 0;
    while (chunk.size() - at >= 2) {
      std::uint16_t size;
      std::memcpy(&size, chunk.data() + at, 2);
      if (chunk.size() - at - 2 < size) break;
      if (!take(chunk.substr(at + 2, size))) return false;
      at += 2 + size;
    }
    std::string rest(chunk.substr(at));
    carry_ = std::move(rest);
    return true;
  }

 private:
  std::string carry_;
};

// The other tree's keys into the channel, in batches. Where the two trees
// follow different orders, or the other one's keys may not ascend (check
// found it damaged), its keys are held and sorted into the order here
// first (`held`), so that the merge compares like with like and meets
// every key in its place.
struct feeder {
  key_channel& channel;
  side& info;
  key_order own;     // the order of the other tree
  key_sort* held;    // where set, every key goes through it
  key_channel::batch batch;
  kept_key previous;
  std::string error;  // why the sort failed, where it did

  bool take(std::string_view key) {
    prepared_key k = prepare(key);
    if (info.keys > 0 && compare_views(own, k.view, previous.view()) <= 0) info.out_of_order = true;
    previous.assign(k);
    ++info.keys;
    if (held) return error.empty() && held->add(key, error);
    return send(k);
  }
  bool send(const prepared_key& key) {
    batch.add(key);
    if (batch.size() < key_channel::BATCH) return true;
    bool go = channel.push(std::move(batch));
    batch = {};
    return go;
  }
  // After the walk: the held keys in `order` (of equal keys the first
  // met first), then what is left.
  void flush(key_order order) {
    if (held &&
        !held->merge(order, [this](std::string_view k, std::uint64_t) { return send(prepare(k)); }, error)) {
      return;
    }
    if (!batch.empty()) channel.push(std::move(batch));
  }
};

// A key only here or only there, appended to `text` as a line, or as an
// element of the keys_only array through `json`, which writes to `text`.
// Quoted and escaped as check shows a key, so that an empty roll number
// or one with a line feed or a space at its end reads as it is.
void key_line(std::string& text, json_writer* json, const terminal_style& style, bool only_here,
              std::string_view key) {
  if (json) {
    json->begin_object().field("side", only_here ? "here" : "there").key("roll").bytes(key).end_object();
  } else {
    style.paint(text, only_here ? paint_kind::removed : paint_kind::added,
                std::string(only_here ? "- " : "+ ") + quoted(key, ROLL_NUMBER_FIELD_SIZE));
    text += '\n';
  }
}

// This tree's keys, in key order, merged with the other's.
struct merger {
  key_channel& channel;
  key_order order;
  output_sink& out;
  const terminal_style& style;
  json_writer* json;  // each key as an element of the keys_only array; none in text
  side& here;
  std::string line_text;  // a line, reused
  key_channel::batch batch;
  std::size_t next = 0;
  bool other_done = false, other_failed = false;
  kept_key previous_here;
  std::uint64_t only_here = 0, only_there = 0;
  prepared_key head_key;
  // The JSON object's opening, written with the first line: a run that
  // fails before any (a sort that cannot write its runs) has written
  // nothing, so its error object stands alone.
  std::string* opening = nullptr;

  // The other tree's next key, if any.
  const prepared_key* head() {
    while (!other_done && next == batch.size()) {
      next = 0;
      if (!channel.pop(batch)) {
        batch.clear();
        other_done = true;
        // Without all the other side's keys, no line would be true.
        other_failed = channel.failed();
      }
    }
    if (other_done) return nullptr;
    head_key = batch[next];
    return &head_key;
  }
  void line(char sign, std::string_view key) {
    if (opening && !opening->empty()) {
      out.append(*opening);
      opening->clear();
    }
    std::string& text = json ? json->out() : line_text;
    text.clear();
    key_line(text, json, style, sign == '-', key);
    out.append(text);
  }
  // A key of the walk here, in the walk's order: counted, and its order
  // weighed against the one before.
  void note(std::string_view key) {
    prepared_key k = prepare(key);
    if (here.keys > 0 && compare_views(order, k.view, previous_here.view()) <= 0) here.out_of_order = true;
    previous_here.assign(k);
    ++here.keys;
  }
  bool take(std::string_view key) {
    note(key);
    return match(key);
  }
  // A key here, in key order, against the other tree's.
  bool match(std::string_view key) {
    prepared_key k = prepare(key);
    const prepared_key* h;
    int c = 0;
    h = head();
    if (other_failed) return false;
    // The total order the sorted sides are in; on a side walked as it
    // stands the keys are in key order, and the two orders agree there.
    while (h && (c = compare_views_total(order, h->view, k.view)) < 0) {
      line('+', h->bytes());
      ++only_there;
      ++next;
      h = head();
    }
    if (other_failed) return false;
    if (h && c == 0) {
      ++next;
    } else {
      line('-', key);
      ++only_here;
    }
    return out.good();
  }
  void drain() {
    while (const prepared_key* h = head()) {
      line('+', h->bytes());
      ++only_there;
      ++next;
    }
  }
};

// Both trees checked, each file scanned with every key kept. On more than
// one thread the two checks run at once on half the threads each, the
// other's messages held until the check here has said all it has, so that
// they stand where they would after one check and then the other. False
// where either check fails (its messages said).
// `other_dir`: the other tree's directory, which its messages name.
bool check_both(command_context& c, std::int32_t root, command_context& theirs, std::int32_t other_root,
                const std::string& other_dir, std::optional<tree_verdict>& mine, std::optional<tree_verdict>& yours) {
  auto one_then_other = [&] {
    mine = check_tree(c, root, 0, false, true);
    if (!mine) return false;
    c.report.set_tree_dir(other_dir);
    yours = check_tree(theirs, other_root, 0, false, true);
    c.report.set_tree_dir(c.options.dir);
    return yours.has_value();
  };
  if (c.options.jobs < 2) return one_then_other();
  command_options half = c.options;
  half.jobs = c.options.jobs / 2;
  command_context here_half{c.report, c.source, half, c.open_other, c.style, c.error_terminal, c.progress};
  recorded_output their_record(SIZE_MAX);
  output_sink their_sink(their_record);
  reporter their_report(c.report.program(), their_sink, their_record);
  their_report.set_tree_dir(other_dir);
  command_context there{their_report, theirs.source, half, theirs.open_other, theirs.style, theirs.error_terminal,
                        theirs.progress};
  // Where no thread can be started, one check after the other.
  thread_team checking;
  if (!checking.start([&] { yours = check_tree(there, other_root, 0, false, true); })) return one_then_other();
  mine = check_tree(here_half, root, 0, false, true);
  checking.join();
  if (!mine) return false;
  (void)replay(their_record, c.report);
  return yours.has_value();
}

// What diff found: both sides' figures, the keys only on one side, both
// verdicts and, unless --keys-only, where the shapes part.
struct diff_result {
  key_order order = key_order::bytes, other_order = key_order::bytes;
  key_order asked = key_order::automatic;  // --order
  side here, there;
  std::uint64_t only_here = 0, only_there = 0;
  std::uint64_t problems_here = 0, problems_there = 0;
  bool keys_only = false;
  // Both trees sound by check, their keys in the one order compared and
  // kept in memory: each side's keys ascend, no key twice.
  bool both_sound = false;
  shape_difference first;

  bool differ() const {
    return only_here > 0 || only_there > 0 || here.out_of_order || there.out_of_order || first.any;
  }
  bool damaged() const { return here.damage > 0 || there.damage > 0 || problems_here > 0 || problems_there > 0; }
  int status() const { return differ() || damaged() ? EXIT_DAMAGED : EXIT_SOUND; }
  std::size_t depth() const { return std::max(here.levels.nodes.size(), there.levels.nodes.size()); }
};

std::uint64_t level_of(const level_counts& l, std::size_t d, bool keys) {
  return d < l.nodes.size() ? (keys ? l.keys[d] : l.nodes[d]) : 0;
}

// The object's fields after the keys_only array, which went out as the
// keys were merged; the array is closed here.
void print_json(json_writer& j, const diff_result& r) {
  j.end_array().field("same", r.status() == EXIT_SOUND);
  j.field("order", order_name(r.order)).field("order_there", order_name(r.other_order));
  // Counts of both sides flat, named for the side (order_there, only_here):
  // "here" and "there" alone are the sides of the first difference.
  j.field("keys_here", r.here.keys).field("keys_there", r.there.keys);
  j.field("only_here", r.only_here).field("only_there", r.only_there);
  j.field("out_of_order_here", r.here.out_of_order).field("out_of_order_there", r.there.out_of_order);
  j.field("damage_here", r.here.damage).field("damage_there", r.there.damage);
  j.field("problems_here", r.problems_here).field("problems_there", r.problems_there);
  if (!r.keys_only) {
    j.key("per_level").begin_array();
    for (std::size_t d = 0; d < r.depth(); ++d) {
      j.begin_object().field("here_nodes", level_of(r.here.levels, d, false));
      j.field("here_keys", level_of(r.here.levels, d, true)).field("there_nodes", level_of(r.there.levels, d, false));
      j.field("there_keys", level_of(r.there.levels, d, true)).end_object();
    }
    j.end_array().key("first_difference");
    write_first_difference(j, r.first, r.here.shape, r.there.shape);
  }
  j.end_object();
  j.out() += '\n';
}

// The lines after the keys only on one side.
void print_text(std::string& text, const diff_result& r) {
  if (r.order != r.other_order) {
    text += std::string("note: the keys here ascend ") + order_phrase(r.order) + " and those there " +
            order_phrase(r.other_order) + "; both are compared " + order_phrase(r.order) + "\n";
  }
  text += "keys: " + std::to_string(r.here.keys) + " here, " + std::to_string(r.there.keys) + " there; " +
          std::to_string(r.only_here) + " only here, " + std::to_string(r.only_there) + " only there\n";
  bool here_out = r.here.out_of_order, there_out = r.there.out_of_order;
  if (here_out || there_out) {
    // Sorted first, the lists are exact all the same.
    bool exact = (!here_out || r.here.sorted) && (!there_out || r.there.sorted);
    // check weighs the order diff was told to, or finds nothing wrong.
    bool forced = r.asked == key_order::bytes || r.asked == key_order::numeric;
    text += std::string("note: the keys ") + (here_out ? "here" : "") + (here_out && there_out ? " and " : "") +
            (there_out ? "there" : "") + " are not in key order" +
            (exact ? ", so they were sorted to be compared; run check" : ", so the lists above are not exact; run check") +
            (forced ? std::string(" --order=") + order_name(r.asked) : std::string()) + "\n";
  }
  if (!r.keys_only) {
    for (std::size_t d = 0; d < r.depth(); ++d) {
      auto at = [d](const level_counts& l) {
        return d < l.nodes.size() ? count_of(l.nodes[d], "node", "nodes") + ", " + count_of(l.keys[d], "key", "keys")
                                  : std::string("nothing");
      };
      text += "level " + std::to_string(d) + ": " + at(r.here.levels) + " here, " + at(r.there.levels) + " there";
      text += at(r.here.levels) == at(r.there.levels) ? "\n" : "  (differs)\n";
    }
    text += difference_text(r.first, r.here.shape, r.there.shape, "here", "there");
  }
  bool agree = r.only_here == 0 && r.only_there == 0 && !r.first.any;
  if (agree && (r.problems_here > 0 || r.problems_there > 0)) {
    // The keys and the shape agree: the damage alone tells them apart.
    text += "not the same: check finds ";
    if (r.problems_here > 0) text += problem_count(r.problems_here) + " here";
    if (r.problems_here > 0 && r.problems_there > 0) text += " and ";
    if (r.problems_there > 0) text += problem_count(r.problems_there) + " there";
    text += "\n";
  }
}

// The other tree, as the run sees it.
struct other_tree {
  const std::string& dir;
  std::unique_ptr<tree_source> source;
  std::int32_t root = NO_NODE;
};

// Both trees' verdicts and orders as check resolves them, each file read
// once, in file order, every key kept: the walks of the keys go through
// memory. The keys are compared in the order here. False where either
// check fails (its messages said).
bool check_and_order(command_context& c, std::int32_t root, other_tree& other, diff_result& r,
                     std::shared_ptr<const file_summary>& my_keys, std::shared_ptr<const file_summary>& your_keys) {
  r.order = c.options.order == key_order::numeric ? key_order::numeric : key_order::bytes;
  r.other_order = r.order;
  command_context theirs{c.report, *other.source, c.options, c.open_other};
  begin_progress(c, "checking", progress_file_nodes(c, true));
  std::optional<tree_verdict> mine, yours;
  if (!check_both(c, root, theirs, other.root, path_from_dir(c.options, other.dir), mine, yours)) return false;
  my_keys = std::move(mine->summary);
  your_keys = std::move(yours->summary);
  if (c.options.order == key_order::automatic || c.options.order == key_order::none) {
    if (mine->order != key_order::none) r.order = mine->order;
    r.other_order = yours->order == key_order::none ? r.order : yours->order;
  }
  if (my_keys && !my_keys->has_keys()) my_keys.reset();
  if (your_keys && !your_keys->has_keys()) your_keys.reset();
  r.problems_here = mine->total;
  r.problems_there = yours->total;
  bool ordered = c.options.order == key_order::automatic
                     ? mine->order != key_order::none && yours->order != key_order::none
                     : c.options.order != key_order::none;
  // A side whose keys may not ascend in the order compared is sorted
  // before the merge: where check finds a problem, or weighs no order.
  r.here.sorted = r.problems_here > 0 || !ordered;
  r.there.sorted = r.problems_there > 0 || !ordered || r.order != r.other_order;
  r.both_sound = r.problems_here == 0 && r.problems_there == 0 && ordered && r.order == r.other_order && my_keys &&
                 your_keys && !my_keys->spilled() && !your_keys->spilled();
  return true;
}

// The other tree's walk, on a thread of its own: its keys into the
// channel, its figures into `there`.
void walk_there(command_context& c, tree_source& source, std::int32_t root, scanned_or_file& from,
                key_channel& channel, side& there, key_order order, key_order other_order, unsigned jobs,
                walk_outcome& outcome, std::string& sort_error) {
  std::optional<key_sort> held;
  if (there.sorted) held.emplace(summary_spill::directory(), c.options.memory ? *c.options.memory : SORT_MEMORY, order);
  feeder f{channel, there, other_order, held ? &*held : nullptr, {}, {}, {}};
  record_reader records;
  output_sink keys([&](std::string_view chunk) {
    return records.feed(chunk, [&](std::string_view key) { return f.take(key); });
  });
  output_sink none(output_sink::DISCARD);
  reporter report(c.report.program(), keys, none);
  side_walk walk(report, true);
  outcome = parallel_traverse(source, root, walk, report, ONCE, jobs, from.tuning(root, jobs));
  keys.flush();
  adopt_walk(there, std::move(walk.info));
  // The keys of a walk the output stopped may have reached the sort after
  // it failed (the last chunk goes at the flush): none of them is sent.
  if (outcome.kind == walk_outcome::done && f.error.empty()) f.flush(order);
  sort_error = f.error;
  channel.finish(!sort_error.empty());
}

// This tree's walk, its keys merged with those in the channel as they
// come: the lines only here or there written as they are found.
walk_outcome walk_here(command_context& c, tree_source& source, std::int32_t root, scanned_or_file& from,
                       merger& merge, unsigned jobs, std::string& sort_error) {
  // Keys that may not ascend are held and sorted, then merged.
  std::optional<key_sort> held;
  if (merge.here.sorted) {
    held.emplace(summary_spill::directory(), c.options.memory ? *c.options.memory : SORT_MEMORY, merge.order);
  }
  record_reader records;
  output_sink keys([&](std::string_view chunk) {
    return records.feed(chunk, [&](std::string_view key) {
      if (!held) return merge.take(key);
      merge.note(key);
      return sort_error.empty() && held->add(key, sort_error);
    });
  });
  // A message stands after the lines written before it, as elsewhere.
  reporter report(c.report.program(), keys, c.report.err(), c.report.out());
  report.set_damage_budget(c.report.damage_budget());
  side_walk walk(report, false);
  walk_outcome outcome = parallel_traverse(source, root, walk, report, ONCE, jobs, from.tuning(root, jobs));
  keys.flush();
  if (outcome.kind == walk_outcome::done && held && sort_error.empty()) {
    (void)held->merge(merge.order, [&merge](std::string_view k, std::uint64_t) { return merge.match(k); },
                      sort_error);
  }
  if (outcome.kind == walk_outcome::done && sort_error.empty()) merge.drain();
  adopt_walk(merge.here, std::move(walk.info));
  // This side's damage messages came out of the run's budget.
  c.report.set_damage_budget(report.damage_budget());
  c.report.add_unlisted(report.damage_unlisted());
  return outcome;
}

// Two sound trees: their keys merged by key range on all the threads
// (key_range_merge.h), each tree's shape and levels taken as its nodes
// are read. A status where the run ends here.
std::optional<int> merge_sound(command_context& c, std::int32_t root, other_tree& other, diff_result& r,
                               const file_summary& my_keys, const file_summary& your_keys, json_writer& json) {
  scanned_or_file mine_from(&my_keys, c.source), yours_from(&your_keys, *other.source);
  // Each node of both counted once, as the stretches read it.
  begin_progress(c, "comparing", progress_file_nodes(c, true));
  output_sink& out = c.report.out();
  if (c.options.json) {
    json.begin_object().field("version", JSON_FORMAT_VERSION).key("keys_only").begin_array();
    out.append(json.out());
  }
  key_range_output lines;
  lines.json = c.options.json;
  if (c.progress) lines.progress = &c.progress->counter();
  lines.shapes = !r.keys_only;
  const terminal_style& style = c.style;
  lines.line = [&style](std::string& text, json_writer* j, bool only_here, std::string_view key) {
    key_line(text, j, style, only_here, key);
  };
  lines.write = [&](std::string_view stretch) {
    if (c.options.json) {
      // A stretch's elements after those before it, a comma between.
      json.out().clear();
      json.raw(stretch);
      out.append(json.out());
    } else {
      out.append(stretch);
    }
    return out.good();
  };
  key_range_result k =
      merge_key_ranges(mine_from.source(), root, yours_from.source(), other.root, r.order, c.options.jobs, lines);
  r.here.keys = k.keys_here;
  r.there.keys = k.keys_there;
  r.only_here = k.only_here;
  r.only_there = k.only_there;
  r.here.levels = std::move(k.here.levels);
  r.here.shape = std::move(k.here.shape);
  r.there.levels = std::move(k.there.levels);
  r.there.shape = std::move(k.there.shape);
  if (!out.good()) return finish_output(c.report, EXIT_FAILED);
  if (k.here_failed) return finish_run(c.report, {walk_outcome::read_failed, k.failure}, 0);
  if (k.there_failed) {
    c.report.fail(read_failure(other_tree_file(c.options, other.dir, NODE_FILE).c_str(), k.failure));
    return EXIT_FAILED;
  }
  return std::nullopt;
}

// Both trees walked at once (where a thread can be started for the other),
// each in parts on half the threads; their
// keys meet in the merge, which writes the lines (in JSON through `json`,
// which opens the object and its keys_only array). A status where the
// run ends here.
std::optional<int> merge_keys(command_context& c, std::int32_t root, other_tree& other, diff_result& r,
                              const file_summary* my_keys, const file_summary* your_keys, json_writer& json) {
  scanned_or_file mine_from(my_keys, c.source), yours_from(your_keys, *other.source);
  // The walks read memory where the files were scanned: counted as they go.
  begin_progress(c, "comparing", progress_file_nodes(c, true));
  progress_counted mine_counted(c, mine_from.source()), yours_counted(c, yours_from.source());
  unsigned jobs = std::max(1u, c.options.jobs / 2);
  key_channel channel;
  walk_outcome other_outcome;
  std::string here_sort_error, there_sort_error;
  auto walk_other = [&] {
    walk_there(c, yours_counted.source(), other.root, yours_from, channel, r.there, r.order, r.other_order, jobs,
               other_outcome, there_sort_error);
  };
  // Without a thread for the other walk, it runs first, here, its keys
  // all held for the merge.
  thread_team feeding([&] { channel.cancel(); });
  if (!feeding.start(walk_other)) {
    channel.hold_all();
    walk_other();
  }
  std::string opening;
  if (c.options.json) {
    json.begin_object().field("version", JSON_FORMAT_VERSION).key("keys_only").begin_array();
    opening = json.out();
  }
  merger merge{channel, r.order, c.report.out(), c.style, c.options.json ? &json : nullptr, r.here, {}, {}, 0, false,
               false, {}, 0, 0, {}};
  merge.opening = &opening;
  walk_outcome outcome = walk_here(c, mine_counted.source(), root, mine_from, merge, jobs, here_sort_error);
  channel.cancel();
  feeding.join();
  for (const std::string* why : {&here_sort_error, &there_sort_error}) {
    if (why->empty()) continue;
    c.report.fail(failed(status_kind::cannot_write, "cannot sort the keys " +
                                                        std::string(why == &here_sort_error ? "here" : "there") +
                                                        " to compare them: " + *why));
    return EXIT_FAILED;
  }
  c.report.out().append(opening);  // where no line was written
  r.only_here = merge.only_here;
  r.only_there = merge.only_there;
  for (const std::string& m : r.there.messages) c.report.damage_message(other.dir + ": " + m);
  // Those not kept count against the run's budget as if listed.
  c.report.add_unlisted(r.there.damage - r.there.messages.size());
  if (!c.report.out().good()) return finish_output(c.report, EXIT_FAILED);
  if (outcome.kind != walk_outcome::done) return finish_run(c.report, outcome, 0);
  if (other_outcome.kind == walk_outcome::read_failed) {
    c.report.fail(
        read_failure(other_tree_file(c.options, other.dir, NODE_FILE).c_str(), other_outcome.failure));
    return EXIT_FAILED;
  }
  return std::nullopt;
}

// The node at `index` of `source` into `node`, the failure said where it
// cannot be read.
bool read_shown(command_context& c, tree_source& source, std::int32_t index, const std::string& file,
                std::optional<btree_node>& node) {
  btree_node n;
  read_result read = source.read_node(index, n);
  if (read.kind != read_result::ok) {
    c.report.fail(read_failure(file.c_str(), read));
    return false;
  }
  node = n;
  return true;
}

// The first event where the shapes part, its place here (a walk here as
// far as it) and the node on each side. A status where the run ends here.
std::optional<int> locate_first(command_context& c, std::int32_t root, other_tree& other, diff_result& r) {
  shape_difference& first = r.first;
  const std::vector<shape_event>& here = r.here.shape;
  const std::vector<shape_event>& there = r.there.shape;
  std::size_t k = first_parting(here, there);
  first.k = k;
  first.any = k < here.size() || k < there.size();
  if (first.any && k < here.size()) {
    // The walk reads the nodes of the events up to the k-th, and no more.
    std::uint64_t reads = 0;
    for (std::size_t i = 0; i <= k; ++i) reads += here[i].index >= 0 ? 1 : 0;
    begin_progress(c, "locating", reads + 2);
    event_finder find{k, 0, {}, {}};
    walk_outcome o = traverse(c.source, root, find, ONCE);
    if (o.kind == walk_outcome::read_failed) return finish_run(c.report, o, 0);
    first.where = find.where;
    first.path = find.path;
  }
  if (first.any && k < here.size() && here[k].index >= 0 &&
      !read_shown(c, c.source, here[k].index, c.report.tree_file(NODE_FILE), first.here_node)) {
    return EXIT_FAILED;
  }
  if (first.any && k < there.size() && there[k].index >= 0 &&
      !read_shown(c, *other.source, there[k].index, other_tree_file(c.options, other.dir, NODE_FILE),
                  first.there_node)) {
    return EXIT_FAILED;
  }
  return std::nullopt;
}

}  // namespace

int run_diff(command_context& c) {
  start_or_failure<std::int32_t> root = start_node(c);
  if (!root.ok()) return cannot_start(c, root.why);
  other_tree other{c.options.args[0], nullptr};
  opened_tree opened = open_other_tree(c, other.dir, other.root);
  if (!opened.source) return cannot_start(c, opened.why);
  other.source = std::move(opened.source);

  // Each tree checked, then both walked to compare them; the place of the
  // first difference, where there is one, takes a walk here as far as it
  // (half the tree, planned). Two trees are the same only where both are
  // sound.
  std::uint64_t both = progress_file_nodes(c, true);
  plan_progress(c, {{"checking", "read", "nodes", static_cast<double>(both)},
                    {"comparing", "read", "nodes", static_cast<double>(both)},
                    {"locating", "read", "nodes", c.options.keys_only ? 0.0 : static_cast<double>(both) / 4}});
  diff_result r;
  r.keys_only = c.options.keys_only;
  r.asked = c.options.order;
  std::shared_ptr<const file_summary> my_keys, your_keys;
  if (!check_and_order(c, *root, other, r, my_keys, your_keys)) return EXIT_FAILED;
  // One writer for the whole object: its keys_only array goes out as the
  // keys are merged, the rest after.
  std::string text;
  json_writer json(text);
  std::optional<int> ended = r.both_sound ? merge_sound(c, *root, other, r, *my_keys, *your_keys, json)
                                          : merge_keys(c, *root, other, r, my_keys.get(), your_keys.get(), json);
  if (!ended && !r.keys_only) ended = locate_first(c, *root, other, r);
  if (ended) return *ended;

  text.clear();
  if (c.options.json) {
    print_json(json, r);
  } else {
    print_text(text, r);
  }
  c.report.out().append(text);
  int status = state_verdict(c, r.problems_here, finish_output(c.report, r.status()));
  return state_verdict(c, r.problems_there, status, other.dir);
}

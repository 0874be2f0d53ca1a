// diff DIR: the tree here against the tree in DIR. First the keys only in
// one of them, merged in key order as both trees are walked at once (the
// other on a thread of its own), then the shape: nodes and keys per level,
// and the first node, in walk order, where the two differ.
#include <algorithm>
#include <optional>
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
#include "parallel_walk.h"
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

// A batch of keys in one buffer, each with its view worked out by the
// thread that made it.
class key_batch {
 public:
  void add(const prepared_key& k) {
    std::string_view key = k.bytes();
    const key_view& v = k.view;
    auto start = static_cast<std::uint32_t>(bytes_.size());
    bytes_.append(key);
    keys_.push_back({start, static_cast<std::uint16_t>(key.size()),
                     static_cast<std::uint16_t>(key.size() - v.digits.size()), v.decimal});
  }
  std::size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }
  void clear() {
    bytes_.clear();
    keys_.clear();
  }
  prepared_key operator[](std::size_t i) const {
    const entry& e = keys_[i];
    std::string_view b(bytes_.data() + e.start, e.size);
    return {{b, e.decimal ? b.substr(e.zeros) : std::string_view{}, e.decimal}};
  }

 private:
  struct entry {
    std::uint32_t start;
    std::uint16_t size, zeros;  // leading zeros of a number
    bool decimal;
  };
  std::string bytes_;
  std::vector<entry> keys_;
};

// Keys handed from the other tree's walk to the merge, a batch at a time,
// at most a few batches waiting.
class key_channel {
 public:
  using batch = key_batch;
  static constexpr std::size_t BATCH = 4096;
  static constexpr std::size_t WAITING = 64;

  bool push(batch b) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return batches_.size() < WAITING || cancelled_; });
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
  void finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    ready_.notify_all();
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
  bool done_ = false, cancelled_ = false;
};

struct level_counts {
  std::vector<std::uint64_t> nodes, keys;
  void add(const btree_node& node, std::uint32_t depth) {
    if (nodes.size() <= depth) {
      nodes.resize(depth + 1);
      keys.resize(depth + 1);
    }
    ++nodes[depth];
    keys[depth] += static_cast<std::uint64_t>(shown_key_count(node));
  }
  void absorb(const level_counts& later) {
    if (nodes.size() < later.nodes.size()) {
      nodes.resize(later.nodes.size());
      keys.resize(later.nodes.size());
    }
    for (std::size_t d = 0; d < later.nodes.size(); ++d) {
      nodes[d] += later.nodes[d];
      keys[d] += later.keys[d];
    }
  }
};

// What one side's walk found besides its keys.
struct side {
  level_counts levels;
  std::uint64_t keys = 0;
  std::uint64_t damage = 0;
  std::vector<std::string> messages;  // the other side's, reported after its walk
  bool out_of_order = false;
  std::vector<shape_event> shape;     // every event, in pre-order
};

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
    info.levels.add(node, place.depth);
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
  bool out_of_order = into.out_of_order;
  into = std::move(walked);
  into.keys = counted;
  into.out_of_order = out_of_order;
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
// follow different orders, its keys are held and sorted into the order
// here first (`hold`), so that the merge compares like with like.
struct feeder {
  key_channel& channel;
  side& info;
  key_order own;  // the order of the other tree
  bool hold;
  key_channel::batch batch;
  kept_key previous;
  std::vector<std::string> held;

  bool take(std::string_view key) {
    prepared_key k = prepare(key);
    if (info.keys > 0 && compare_views(own, k.view, previous.view()) <= 0) info.out_of_order = true;
    previous.assign(k);
    ++info.keys;
    if (hold) {
      held.emplace_back(key);
      return true;
    }
    return send(k);
  }
  bool send(const prepared_key& key) {
    batch.add(key);
    if (batch.size() < key_channel::BATCH) return true;
    bool go = channel.push(std::move(batch));
    batch = {};
    return go;
  }
  // After the walk: the held keys in `order`, then what is left.
  void flush(key_order order) {
    if (hold) {
      std::stable_sort(held.begin(), held.end(),
                       [order](const std::string& a, const std::string& b) { return compare_keys(order, a, b) < 0; });
      for (const std::string& k : held) {
        if (!send(prepare(k))) return;
      }
    }
    if (!batch.empty()) channel.push(std::move(batch));
  }
};

// This tree's keys, in key order, merged with the other's.
struct merger {
  key_channel& channel;
  key_order order;
  output_sink& out;
  const terminal_style& style;
  bool json;  // each key as an element of the keys_only array
  side& here;
  std::string text;  // a line, reused
  key_channel::batch batch;
  std::size_t next = 0;
  bool other_done = false;
  kept_key previous_here;
  std::uint64_t only_here = 0, only_there = 0;
  prepared_key head_key;

  // The other tree's next key, if any.
  const prepared_key* head() {
    while (!other_done && next == batch.size()) {
      next = 0;
      if (!channel.pop(batch)) {
        batch.clear();
        other_done = true;
      }
    }
    if (other_done) return nullptr;
    head_key = batch[next];
    return &head_key;
  }
  // Quoted and escaped as check shows a key, so that an empty roll number
  // or one with a line feed or a space at its end reads as it is.
  void line(char sign, std::string_view key) {
    text.clear();
    if (json) {
      text += only_here + only_there > 0 ? "," : "";
      text += sign == '-' ? "{\"side\":\"here\",\"roll\":" : "{\"side\":\"there\",\"roll\":";
      append_json_bytes(text, key);
      text += "}";
    } else {
      style.paint(text, sign == '-' ? paint_kind::removed : paint_kind::added,
                  std::string(1, sign) + " " + quoted(key, ROLL_NUMBER_FIELD_SIZE));
      text += '\n';
    }
    out.append(text);
  }
  bool take(std::string_view key) {
    prepared_key k = prepare(key);
    if (here.keys > 0 && compare_views(order, k.view, previous_here.view()) <= 0) here.out_of_order = true;
    previous_here.assign(k);
    ++here.keys;
    const prepared_key* h;
    int c = 0;
    while ((h = head()) && (c = compare_views(order, h->view, k.view)) < 0) {
      line('+', h->bytes());
      ++only_there;
      ++next;
    }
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

}  // namespace

int run_diff(command_context& c) {
  std::optional<std::int32_t> root = start_node(c);
  if (!root) return EXIT_FAILED;
  const std::string& dir = c.options.args[0];
  std::int32_t other_root = NO_NODE;
  std::unique_ptr<tree_source> other = open_other_tree(c, dir, other_root);
  if (!other) return EXIT_FAILED;

  // Each tree's verdict and order as check resolves them, each file read
  // once, in file order, every key kept: the walks of the keys below go
  // through memory. The keys are compared in the order here. Two trees
  // are the same only where both are sound. Then both trees are walked to
  // compare them; the place of the first difference, where there is one,
  // takes a walk here as far as it (half the tree, planned).
  key_order order = c.options.order == key_order::numeric ? key_order::numeric : key_order::bytes;
  key_order other_order = order;
  command_context theirs{c.report, *other, c.options, c.open_other};
  std::uint64_t both = progress_file_nodes(c, true);
  plan_progress(c, {{"checking", "read", "nodes", static_cast<double>(both)},
                    {"comparing", "read", "nodes", static_cast<double>(both)},
                    {"locating", "read", "nodes", c.options.keys_only ? 0.0 : static_cast<double>(both) / 4}});
  begin_progress(c, "checking", both);
  std::shared_ptr<const file_summary> my_keys, your_keys;
  std::optional<tree_verdict> mine, yours;
  if (!check_both(c, *root, theirs, other_root, path_from_dir(c.options, dir), mine, yours)) return EXIT_FAILED;
  my_keys = std::move(mine->summary);
  your_keys = std::move(yours->summary);
  if (c.options.order == key_order::automatic || c.options.order == key_order::none) {
    if (mine->order != key_order::none) order = mine->order;
    other_order = yours->order == key_order::none ? order : yours->order;
  }
  if (my_keys && !my_keys->has_keys()) my_keys.reset();
  if (your_keys && !your_keys->has_keys()) your_keys.reset();
  scanned_or_file mine_from(my_keys.get(), c.source), yours_from(your_keys.get(), *other);
  // The walks read memory where the files were scanned: counted as they go.
  begin_progress(c, "comparing", both);
  progress_counted mine_counted(c, mine_from.source()), yours_counted(c, yours_from.source());

  // Both trees walked at once, each in parts on half the threads; their
  // keys meet in the merge, which writes the lines.
  unsigned jobs = std::max(1u, c.options.jobs / 2);
  side there;
  key_channel channel;
  walk_outcome other_outcome;
  // The merge needs both walks at once: without a thread for the other,
  // diff cannot run.
  thread_team feeding([&] { channel.cancel(); });
  bool started = feeding.start([&] {
    feeder f{channel, there, other_order, other_order != order, {}, {}, {}};
    record_reader records;
    output_sink keys([&](std::string_view chunk) {
      return records.feed(chunk, [&](std::string_view key) { return f.take(key); });
    });
    output_sink none(output_sink::DISCARD);
    reporter report(c.report.program(), keys, none);
    side_walk walk(report, true);
    other_outcome = parallel_traverse(yours_counted.source(), other_root, walk, report, ONCE, jobs,
                                      yours_from.tuning(other_root, jobs));
    keys.flush();
    adopt_walk(there, std::move(walk.info));
    if (other_outcome.kind == walk_outcome::done) f.flush(order);
    channel.finish();
  });
  if (!started) {
    c.report.message("out of system resources: cannot start a thread to walk " + dir);
    return EXIT_FAILED;
  }
  side here;
  if (c.options.json) c.report.out().append("{\"version\":" + std::to_string(JSON_FORMAT_VERSION) + ",\"keys_only\":[");
  merger merge{channel, order, c.report.out(), c.style, c.options.json, here, {}, {}, 0, false, {}, 0, 0, {}};
  record_reader records;
  output_sink keys([&](std::string_view chunk) {
    return records.feed(chunk, [&](std::string_view key) { return merge.take(key); });
  });
  reporter report(c.report.program(), keys, c.report.err());
  report.set_damage_budget(c.report.damage_budget());
  // A message stands after the lines written before it, as elsewhere.
  report.set_message_hook([&c](bool before) {
    if (before) c.report.out().flush();
  });
  side_walk walk(report, false);
  walk_outcome outcome =
      parallel_traverse(mine_counted.source(), *root, walk, report, ONCE, jobs, mine_from.tuning(*root, jobs));
  keys.flush();
  if (outcome.kind == walk_outcome::done) merge.drain();
  channel.cancel();
  feeding.join();
  adopt_walk(here, std::move(walk.info));
  // This side's damage messages came out of the run's budget.
  c.report.set_damage_budget(report.damage_budget());
  c.report.add_unlisted(report.damage_unlisted());
  for (const std::string& m : there.messages) {
    std::string line = dir;
    line += ": ";
    line += m;
    c.report.damage_message(line);
  }
  // Those not kept count against the run's budget as if listed.
  c.report.add_unlisted(there.damage - there.messages.size());
  if (!c.report.out().good()) return finish_output(c.report, EXIT_FAILED);
  if (outcome.kind != walk_outcome::done) return finish_run(c.report, outcome, 0);
  if (other_outcome.kind == walk_outcome::read_failed) {
    c.report.message(describe_read_failure(other_tree_file(c.options, dir, NODE_FILE).c_str(), other_outcome.failure));
    return EXIT_FAILED;
  }

  output_sink& out = c.report.out();
  bool differ = merge.only_here > 0 || merge.only_there > 0 || here.out_of_order || there.out_of_order;
  bool damaged = here.damage > 0 || there.damage > 0 || mine->total > 0 || yours->total > 0;
  // Both verdicts stated, each tree's as any command states it.
  auto stated = [&](int status) {
    status = state_verdict(c, mine->total, status);
    return state_verdict(c, yours->total, status, dir);
  };

  // The first event where the shapes part.
  shape_difference first;
  if (!c.options.keys_only) {
    std::size_t k = first_parting(here.shape, there.shape);
    first.k = k;
    first.any = k < here.shape.size() || k < there.shape.size();
    if (first.any && k < here.shape.size()) {
      // The walk reads the nodes of the events up to the k-th, and no more.
      std::uint64_t reads = 0;
      for (std::size_t i = 0; i <= k; ++i) reads += here.shape[i].index >= 0 ? 1 : 0;
      begin_progress(c, "locating", reads + 2);
      event_finder find{k, 0, {}, {}};
      walk_outcome o = traverse(c.source, *root, find, ONCE);
      if (o.kind == walk_outcome::read_failed) return finish_run(c.report, o, 0);
      first.where = find.where;
      first.path = find.path;
    }
    btree_node n;
    if (first.any && k < here.shape.size() && here.shape[k].index >= 0) {
      read_result r = c.source.read_node(here.shape[k].index, n);
      if (r.kind != read_result::ok) {
        c.report.message(describe_read_failure(c.report.tree_file(NODE_FILE).c_str(), r));
        return EXIT_FAILED;
      }
      first.here_node = n;
    }
    if (first.any && k < there.shape.size() && there.shape[k].index >= 0) {
      read_result r = other->read_node(there.shape[k].index, n);
      if (r.kind != read_result::ok) {
        c.report.message(describe_read_failure(other_tree_file(c.options, dir, NODE_FILE).c_str(), r));
        return EXIT_FAILED;
      }
      first.there_node = n;
    }
    differ = differ || first.any;
  }
  int status = differ || damaged ? EXIT_DAMAGED : EXIT_SOUND;
  std::size_t depth = std::max(here.levels.nodes.size(), there.levels.nodes.size());
  auto level_of = [](const level_counts& l, std::size_t d, bool keys) -> std::uint64_t {
    return d < l.nodes.size() ? (keys ? l.keys[d] : l.nodes[d]) : 0;
  };

  std::string text;
  if (c.options.json) {
    text += "],\"same\":" + std::string(status == EXIT_SOUND ? "true" : "false");
    text += std::string(",\"order\":\"") + order_name(order) + "\",\"order_there\":\"" + order_name(other_order) + "\"";
    // Counts of both sides flat, named for the side (order_there, only_here):
    // "here" and "there" alone are the sides of the first difference.
    text += ",\"keys_here\":" + std::to_string(here.keys) + ",\"keys_there\":" + std::to_string(there.keys) +
            ",\"only_here\":" + std::to_string(merge.only_here) + ",\"only_there\":" + std::to_string(merge.only_there) +
            ",\"out_of_order_here\":" + (here.out_of_order ? "true" : "false") +
            ",\"out_of_order_there\":" + (there.out_of_order ? "true" : "false");
    text += ",\"damage_here\":" + std::to_string(here.damage) + ",\"damage_there\":" + std::to_string(there.damage);
    text += ",\"problems_here\":" + std::to_string(mine->total) + ",\"problems_there\":" + std::to_string(yours->total);
    if (!c.options.keys_only) {
      text += ",\"per_level\":[";
      for (std::size_t d = 0; d < depth; ++d) {
        text += d ? ",{" : "{";
        text += "\"here_nodes\":" + std::to_string(level_of(here.levels, d, false)) +
                ",\"here_keys\":" + std::to_string(level_of(here.levels, d, true)) +
                ",\"there_nodes\":" + std::to_string(level_of(there.levels, d, false)) +
                ",\"there_keys\":" + std::to_string(level_of(there.levels, d, true)) + "}";
      }
      text += "],\"first_difference\":";
      if (!first.any) {
        text += "null";
      } else {
        text += "{\"here\":" + difference_side_json(here.shape, first.k, first.here_node, &first.path) +
                ",\"there\":" + difference_side_json(there.shape, first.k, first.there_node, nullptr) + "}";
      }
    }
    text += "}\n";
    out.append(text);
    return stated(finish_output(c.report, status));
  }

  if (order != other_order) {
    text += std::string("note: the keys here ascend ") + order_phrase(order) + " and those there " +
            order_phrase(other_order) + "; both are compared " + order_phrase(order) + "\n";
  }
  text += "keys: " + std::to_string(here.keys) + " here, " + std::to_string(there.keys) + " there; " +
          std::to_string(merge.only_here) + " only here, " + std::to_string(merge.only_there) + " only there\n";
  if (here.out_of_order || there.out_of_order) {
    text += std::string("note: the keys ") + (here.out_of_order ? "here" : "") +
            (here.out_of_order && there.out_of_order ? " and " : "") + (there.out_of_order ? "there" : "") +
            " are not in key order, so the lists above are not exact; run check\n";
  }
  if (!c.options.keys_only) {
    for (std::size_t d = 0; d < depth; ++d) {
      auto at = [d](const level_counts& l) {
        return d < l.nodes.size() ? count_of(l.nodes[d], "node", "nodes") + ", " + count_of(l.keys[d], "key", "keys")
                                  : std::string("nothing");
      };
      text += "level " + std::to_string(d) + ": " + at(here.levels) + " here, " + at(there.levels) + " there";
      text += at(here.levels) == at(there.levels) ? "\n" : "  (differs)\n";
    }
    text += difference_text(first, here.shape, there.shape, "here", "there");
  }
  bool agree = merge.only_here == 0 && merge.only_there == 0 && !first.any;
  if (agree && (mine->total > 0 || yours->total > 0)) {
    // The keys and the shape agree: the damage alone tells them apart.
    text += "not the same: check finds ";
    if (mine->total > 0) text += problem_count(mine->total) + " here";
    if (mine->total > 0 && yours->total > 0) text += " and ";
    if (yours->total > 0) text += problem_count(yours->total) + " there";
    text += "\n";
  }
  out.append(text);
  return stated(finish_output(c.report, status));
}

#include "grade_row.h"

#include <algorithm>
#include <cstring>

#include "in_order.h"
#include "json_writer.h"
#include "traverse.h"
#include "count_text.h"
#include "command_context.h"

namespace {

// The walk that outlines a tree: its keys in key order as the walk meets
// them, and the shape's events.
struct key_taker {
  std::vector<std::string>* keys;
  bool operator()(std::string_view key, std::int32_t, int) {
    keys->emplace_back(key);
    return true;
  }
};

// `with_keys` false: the shape alone.
struct outline_walk {
  outline_walk(tree_outline& out, bool with_keys) : keys(key_taker{&out.keys}), outline(out), with_keys(with_keys) {}
  in_order_keys<key_taker> keys;
  tree_outline& outline;
  bool with_keys;
  walk_step on_node(const btree_node& node, const node_place& place) {
    outline.shape.push_back(node_event(node, place.index));
    if (with_keys) keys.on_node(node, place);
    return walk_step::go_on;
  }
  walk_step on_leave(const node_place&) {
    if (with_keys) keys.on_leave();
    return walk_step::go_on;
  }
  walk_step on_damage(const damage& d) {
    if (is_link_damage(d.kind)) {
      outline.shape.push_back(link_event(d));
      if (with_keys) keys.on_link_damage(d.place);
    }
    return walk_step::go_on;
  }
};

void outline_tree(tree_source& source, std::int32_t root, tree_outline& out, bool with_keys = true) {
  outline_walk walk(out, with_keys);
  // Held in memory: a read gives the bytes or meets the end of the file,
  // which the walk takes as damage.
  (void)traverse(source, root, walk, ONCE);
}

std::int32_t root_of(const tree_files& files) {
  btree_header header;
  std::memcpy(&header, files.header.data(), HEADER_SIZE);
  return header.root;
}

// check's verdict on `source` from `root`, on this thread, its first
// problem listed; empty with the messages in `why` where a read fails.
std::optional<check_result> check_verdict(tree_source& source, std::int32_t root, const command_options& asked,
                                          const char* program, run_status& why) {
  command_options options = asked;
  options.max_problems = 1;
  options.jobs = 1;
  options.json = false;
  options.root.reset();
  output_sink none(output_sink::DISCARD);
  std::string text;
  output_sink messages([&text](std::string_view chunk) {
    text.append(chunk);
    return true;
  }, output_sink::SMALL_BUFFER_SIZE);
  reporter report(program, none, messages);
  command_context c{report, source, options, nullptr, {}};
  std::int64_t size = 0;
  (void)source.node_file_size(size);
  std::optional<check_result> r = check_whole_tree(c, root, size);
  messages.flush();
  if (!r) why = failed(report.failure().kind, std::move(text), report.failure().path);
  return r;
}

bool ascending(const std::vector<std::string>& keys, key_order order) {
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (compare_keys_total(order, keys[i - 1], keys[i]) >= 0) return false;
  }
  return true;
}

std::vector<std::string> sorted(std::vector<std::string> keys, key_order order) {
  std::stable_sort(keys.begin(), keys.end(),
                   [order](const std::string& a, const std::string& b) { return compare_keys_total(order, a, b) < 0; });
  return keys;
}

}  // namespace

const char* verdict_name(grade_verdict v) {
  switch (v) {
    case grade_verdict::ok: return "ok";
    case grade_verdict::differs: return "differs";
    case grade_verdict::damaged: return "damaged";
    case grade_verdict::unreadable: break;
  }
  return "unreadable";
}

std::optional<grade_reference> make_reference(tree_files files, const command_options& options, const char* program,
                                              run_status& why) {
  grade_reference ref;
  ref.root = root_of(files);
  ref.source = std::make_unique<memory_source>(std::move(files.header), std::move(files.nodes));
  std::optional<check_result> r = check_verdict(*ref.source, ref.root, options, program, why);
  if (!r) return std::nullopt;
  if (r->total > 0) {
    why = failed(status_kind::usage, "the reference tree is not sound: " + count_of(r->total, "problem", "problems"));
    if (!r->listing.empty()) why.message += ", the first: " + r->listing[0].message;
    return std::nullopt;
  }
  if (r->order.order != key_order::none) ref.order = r->order.order;
  outline_tree(*ref.source, ref.root, ref.outline);
  ref.keys_bytes = ref.order == key_order::bytes ? ref.outline.keys : sorted(ref.outline.keys, key_order::bytes);
  ref.keys_numeric = ref.order == key_order::numeric ? ref.outline.keys : sorted(ref.outline.keys, key_order::numeric);
  return ref;
}

namespace {

// The submission's tree (checked, in `row`) against `ref`: the keys only
// on one side, the first place the shapes part, the verdict. `in_ref_order`:
// its keys fit both orders, and are merged in the reference's.
void compare_with(grade_row& row, tree_source& source, std::int32_t root, const grade_reference& ref,
                  bool in_ref_order) {
  // The shape first: the first event where the walks part. Where they do
  // not, the keys are the reference's, in its places.
  tree_outline here;
  outline_tree(source, root, here, false);
  const std::vector<shape_event>& ref_shape = ref.outline.shape;
  shape_difference& first = row.first;
  first.k = first_parting(here.shape, ref_shape);
  first.any = first.k < here.shape.size() || first.k < ref_shape.size();
  row.order = row.check->order.order == key_order::none || in_ref_order ? ref.order : row.check->order.order;
  row.keys_here = row.keys_there = ref.outline.keys.size();

  if (first.any) {
    // The keys as diff merges them: in the order check found here, the
    // reference's taken in that order too.
    here = {};
    outline_tree(source, root, here);
    const std::vector<std::string>& there = row.order == key_order::numeric ? ref.keys_numeric : ref.keys_bytes;
    std::vector<std::string> keys =
        ascending(here.keys, row.order) ? std::move(here.keys) : sorted(here.keys, row.order);
    row.keys_here = keys.size();
    std::size_t i = 0, j = 0;
    while (i < keys.size() || j < there.size()) {
      int c = i == keys.size() ? 1 : j == there.size() ? -1 : compare_keys_total(row.order, keys[i], there[j]);
      if (c < 0) ++row.only_here, ++i;
      else if (c > 0) ++row.only_there, ++j;
      else ++i, ++j;
    }

    // What stands where the shapes part.
    btree_node n;
    if (first.k < here.shape.size()) {
      event_finder find{first.k, 0, {}, {}};
      (void)traverse(source, root, find, ONCE);
      first.where = find.where;
      first.path = find.path;
      if (here.shape[first.k].index >= 0 && source.read_node(here.shape[first.k].index, n).kind == read_result::ok) {
        first.here_node = n;
      }
    }
    if (first.k < ref_shape.size() && ref_shape[first.k].index >= 0 &&
        ref.source->read_node(ref_shape[first.k].index, n).kind == read_result::ok) {
      first.there_node = n;
    }
    // As diff words it, without diff's lead.
    row.difference = difference_text(first, here.shape, ref_shape, "here", "in the reference");
    const std::string lead = "first difference: ";
    if (row.difference.compare(0, lead.size(), lead) == 0) row.difference.erase(0, lead.size());
  }
  json_writer difference(row.difference_json);
  write_first_difference(difference, first, here.shape, ref_shape);

  if (row.check->total > 0) {
    row.verdict = grade_verdict::damaged;
  } else if (row.only_here > 0 || row.only_there > 0 || first.any) {
    row.verdict = grade_verdict::differs;
  } else {
    row.verdict = grade_verdict::ok;
  }
}

}  // namespace

grade_row grade_submission(const std::string& name, const std::string& path, const grade_reference& given,
                           const command_options& options, const char* program) {
  grade_row row;
  row.submission = name;
  tree_files files;
  if (!read_tree_files(path, files, row.error)) return row;
  std::int32_t root = root_of(files);
  memory_source source(std::move(files.header), std::move(files.nodes));
  run_status why;
  row.check = check_verdict(source, root, options, program, why);
  if (!row.check) {
    while (!why.message.empty() && why.message.back() == '\n') why.message.pop_back();
    row.error = why;
    return row;
  }
  const order_choice& order = row.check->order;
  if (!given.numeric) {
    compare_with(row, source, root, given, false);
    return row;
  }
  // Two references, the same lines as byte strings and as numbers: a tree
  // in one order meets that one; a tree whose keys fit both (or have none)
  // is the reference where it is either, and is shown against the bytes
  // one where it is neither.
  if (order.order == key_order::numeric && !order.both_fit) {
    compare_with(row, source, root, *given.numeric, false);
    return row;
  }
  if (order.order == key_order::bytes) {
    compare_with(row, source, root, given, false);
    return row;
  }
  grade_row as_numbers = row;
  compare_with(as_numbers, source, root, *given.numeric, true);
  compare_with(row, source, root, given, true);
  return as_numbers.verdict == grade_verdict::ok && row.verdict != grade_verdict::ok ? as_numbers : row;
}

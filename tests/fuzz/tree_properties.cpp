/*
 * Checks that the inspection commands agree with each other and with an independent walk on
 * arbitrary bytes, and aborts at the first disagreement. split_input turns raw bytes into the two
 * files; check_tree_properties then runs commands on them through run_inspect or run_command,
 * which capture both streams and the exit status in a run. The check command is run whichever
 * groups are chosen, because its verdict is the yardstick for later ones. Other comparisons set
 * the scan against the walk, and one thread against several. Choices in sampled runs come from the
 * input's own bytes, so a failing input fails the same way when replayed.
 */
#include "tree_properties.h"

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "btree_file.h"
#include "command_context.h"
#include "command_options.h"
#include "commands.h"
#include "dump_text.h"
#include "tree_source.h"

namespace {

// The walk may print a shared node any number of times; the sinks refuse
// past this, which ends the walk as a failed write does.
constexpr std::size_t OUTPUT_BUDGET = 2 << 20;
constexpr std::size_t SINK_BUFFER = 32 << 10;

// Aborting, rather than returning a result, is what makes the fuzzer record the input as a crash.
// Callers rely on this never returning.
[[noreturn]] void fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "property failed: %s\n%s\n", what, detail.c_str());
  std::abort();
}

// The result of one command. over_budget is set when either stream hit its limit; the text may
// then be cut short and must not be compared with a whole run.
struct run {
  int status;
  std::string out;
  std::string err;
  bool over_budget;
};

// An absent file becomes an empty optional, which is distinct from a file that is present with
// zero bytes.
std::unique_ptr<tree_source> source_of(const tree_input& in, unsigned jobs) {
  std::optional<std::string> header, nodes;
  if (in.has_header) header = in.header;
  if (in.has_nodes) nodes = in.nodes;
  (void)jobs;
  return std::make_unique<memory_source>(header, nodes);
}

template <class Command>
run run_command(const tree_input& in, unsigned jobs, Command command, std::size_t budget = OUTPUT_BUDGET) {
  output_sink out(-1, budget, SINK_BUFFER);
  output_sink err(-1, budget, output_sink::SMALL_BUFFER_SIZE);
  reporter report("btree-inspect", out, err);
  std::unique_ptr<tree_source> source = source_of(in, jobs);
  int status = command(report, *source);
  // Both sinks are flushed before their text and state are read, so the run describes finished
  // streams.
  out.flush();
  err.flush();
  // 0 is a sound tree, 1 a damaged one and 2 a run that could not be done.
  if (status < 0 || status > 2) fail("exit status outside 0..2", std::to_string(status));
  return {status, out.captured(), err.captured(),
          out.status() == output_sink::over_budget || err.status() == output_sink::over_budget};
}

// options is taken by value, so setting jobs here does not leak into the caller's copy, which is
// reused for many runs.
run run_inspect(const tree_input& in, unsigned jobs, command_options options, int (*command)(command_context&),
                std::size_t budget = OUTPUT_BUDGET) {
  options.jobs = jobs;
  return run_command(
      in, jobs,
      [&](reporter& r, tree_source& s) {
        // A command that asks for a second tree gets a plain failure, which keeps the result
        // dependent on the input alone.
        auto no_other = [](const std::string& d) {
          return opened_tree{nullptr, failed(status_kind::cannot_open, "no other tree here", d)};
        };
        command_context c{r, s, options, no_other};
        return command(c);
      },
      budget);
}

// Status 0 exactly when nothing went to the error stream.
void expect_quiet_iff_sound(const char* what, const run& r) {
  // Fails in both directions: a message with status 0, and a non-zero status that explains
  // nothing.
  if ((r.status == 0) != r.err.empty()) fail(what, "status " + std::to_string(r.status) + "\n" + r.err);
}

// Every command that shows a whole tree gives check's verdict.
void expect_checks_verdict(const char* what, const run& r, const run& check) {
  // Status 2 on either side is no verdict on the tree, so only 0 against 1 counts as a difference.
  if (r.status != 2 && check.status != 2 && r.status != check.status) {
    fail(what, "differs from check in verdict: " + std::to_string(r.status) + " " + std::to_string(check.status));
  }
}

// Each line must start with the 15 characters of the program's prefix and end in a line feed. A
// message that let a raw line feed from a key through would show up as a line without the prefix.
// Empty text passes.
void expect_well_formed_messages(const char* what, const std::string& err) {
  std::size_t pos = 0;
  while (pos < err.size()) {
    std::size_t end = err.find('\n', pos);
    if (end == std::string::npos) fail(what, "a message without its line feed");
    if (err.compare(pos, 15, "btree-inspect: ") != 0) fail(what, err.substr(pos, end - pos));
    pos = end + 1;
  }
}

// Copies the bytes because the offset may be unaligned. There is no bounds check: the caller must
// know that four bytes are there.
std::int32_t read_i32(const std::string& bytes, std::size_t at) {
  std::int32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

}  // namespace

// Accepts any length. No bytes at all gives both files present and empty; too few bytes shorten
// the header first and leave the nodes empty. The contents are filled in even for a file marked
// absent, so the flags decide, not the strings.
tree_input split_input(const std::uint8_t* data, std::size_t size) {
  tree_input in;
  if (size == 0) return in;
  std::uint8_t control = data[0];
  in.has_header = (control & 1) == 0;
  in.has_nodes = (control & 2) == 0;
  // For example, control byte 60 has bit 2 set and 60 >> 3 = 7, so the header is 7 bytes long.
  std::size_t header_size = (control & 4) ? (control >> 3) % HEADER_SIZE : HEADER_SIZE;
  const char* rest = reinterpret_cast<const char*>(data + 1);
  std::size_t left = size - 1;
  std::size_t h = header_size < left ? header_size : left;
  in.header.assign(rest, h);
  in.nodes.assign(rest + h, left - h);
  return in;
}

// The inverse of split_input for headers of up to 16 bytes. An empty header must be marked as
// short too: a seed without one gets control byte 1 + 4 = 5, as otherwise split_input would take
// the first 16 node bytes for the header.
std::string join_input(const tree_input& input) {
  std::uint8_t control = 0;
  if (!input.has_header) control |= 1;
  if (!input.has_nodes) control |= 2;
  if (input.header.size() != HEADER_SIZE) {
    control |= static_cast<std::uint8_t>(4 | (input.header.size() % HEADER_SIZE) << 3);
  }
  return std::string(1, static_cast<char>(control)) + input.header + input.nodes;
}

// The cast to unsigned char keeps bytes above 127 from being sign-extended, and the multiplication
// wraps modulo 2^32 as the hash intends. The presence flags do not enter the number.
std::uint32_t input_hash(const tree_input& input) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (char ch : input.header) h = (h ^ static_cast<unsigned char>(ch)) * 16777619u;
  for (char ch : input.nodes) h = (h ^ static_cast<unsigned char>(ch)) * 16777619u;
  return h;
}

// Walks depth first with its own stack, so a long chain of nodes cannot exhaust the call stack.
// Layout numbers are written out here instead of taken from the shared constants, so that a wrong
// constant there shows up as a difference.
reference_run reference_dump(const tree_input& in, std::size_t budget) {
  reference_run r;
  // 16 header bytes, the root at byte 4; -1 is the empty tree.
  if (!in.has_header || in.header.size() < 16) {
    r.status = 2;
    return r;
  }
  std::int32_t root = read_i32(in.header, 4);
  if (root == -1) return r;
  // A root below -1 is damage met before any node is read.
  if (root < -1) {
    r.status = 1;
    return r;
  }
  // Asked only once the root is known to be a real index: an empty tree or a negative root gets
  // its status without the node file.
  if (!in.has_nodes) {
    r.status = 2;
    return r;
  }
  const std::string& file = in.nodes;
  // Damage is noted and the walk goes on, so the output after it is compared as well.
  bool damaged = false;
  struct frame {
    std::int32_t index;
    int next_slot;
  };
  std::vector<frame> stack;
  // Holds only the nodes from the root down to the current one. Meeting one of them again is a
  // cycle; a node shared by two parents is no longer on the path at the second visit and is
  // printed again.
  std::multiset<std::int32_t> on_path;
  // Prints node `index` and puts it on the path, or notes why not.
  auto enter = [&](std::int32_t index) {
    // Widened before multiplying, as an index near 2^31 times 1424 does not fit in 32 bits.
    long long at = static_cast<long long>(index) * 1424;
    // The whole node must lie in the file: in a file of 1724 bytes, node 1 would need 2848 and is
    // refused.
    if (index < 0 || on_path.count(index) || at + 1424 > static_cast<long long>(file.size())) {
      damaged = true;
      return;
    }
    const char* node = file.data() + at;
    std::int32_t count = read_i32(file, static_cast<std::size_t>(at));
    if (count > 19) damaged = true;
    // A count of 25 shows 19 keys and is damage; a count of -4 shows none and is not marked as
    // damage by this walk.
    int shown = count < 0 ? 0 : count > 19 ? 19 : count;
    std::string text = "newnode\n\n\n";
    for (int i = 0; i < shown; ++i) {
      // A key is read up to its zero byte or the end of the node, not just its 70 bytes, so an
      // unterminated key runs on into what follows. Reaching the end is damage, yet the text is
      // still printed.
      std::size_t start = 12 + 70 * static_cast<std::size_t>(i);
      std::size_t len = 0;
      while (start + len < 1424 && node[start + len] != '\0') ++len;
      if (start + len == 1424) damaged = true;
      text += "roll number : ";
      text.append(node + start, len);
      text += " \n";
    }
    // Tested before appending, so the output never holds part of a node and never exceeds the
    // budget.
    if (r.out.size() + text.size() > budget) {
      r.over_budget = true;
      return;
    }
    r.out += text;
    stack.push_back({index, 0});
    on_path.insert(index);
  };
  enter(root);
  while (!stack.empty() && !r.over_budget) {
    frame& top = stack.back();
    // All 20 link slots are tried, whatever the key count says.
    if (top.next_slot == 20) {
      // Taking the node off the path is what allows another parent to reach it later.
      on_path.erase(on_path.find(top.index));
      stack.pop_back();
      continue;
    }
    std::int32_t child = read_i32(file, static_cast<std::size_t>(top.index) * 1424 + 1344 +
                                                  4 * static_cast<std::size_t>(top.next_slot++));
    // enter may grow the stack and so invalidate top; the slot was advanced and the child read
    // beforehand, and top is not used afterwards.
    if (child != -1) enter(child);
  }
  r.status = damaged ? 1 : 0;
  return r;
}

void check_tree_properties(const tree_input& input, unsigned groups) {
  bool core = (groups & PROPERTIES_CORE) != 0;
  reference_run reference;
  run dump{};
  if (core || (groups & PROPERTIES_REPORTS)) {
    if (core) reference = reference_dump(input, OUTPUT_BUDGET);
    dump = run_command(input, 1, [](reporter& r, tree_source& s) { return run_dump(r, s); });
    expect_quiet_iff_sound("dump", dump);
    expect_well_formed_messages("dump", dump.err);
  }
  // The walk ends when either stream is past its budget, the reference
  // when its output is: only whole runs compare.
  if (core && !reference.over_budget && !dump.over_budget) {
    if (dump.out != reference.out) fail("dump differs from the reference walk");
    if (dump.status != reference.status) {
      fail("dump and the reference walk end differently",
           std::to_string(dump.status) + " against " + std::to_string(reference.status) + "\n" + dump.err);
    }
  }

  command_options options;
  run check = run_inspect(input, 1, options, run_check);
  if (check.status != 2) {
    // The summary is the last line; a key may read like one.
    std::size_t last = check.out.rfind('\n', check.out.size() >= 2 ? check.out.size() - 2 : 0);
    // The search began before the final line feed: in "a\nb\n" it finds position 1 and the summary
    // is "b\n". With no earlier line feed the whole text is the summary.
    std::string summary = check.out.substr(last == std::string::npos ? 0 : last + 1);
    bool sound = summary.rfind("check: no problems", 0) == 0;
    if ((check.status == 0) != sound) fail("check status and summary disagree", check.out);
    if (!check.err.empty()) fail("check wrote to the error stream", check.err);
  }
  // One direction only, as check also looks at things the reference ignores, such as the order of
  // keys. This holds for a reference cut by its budget too, since damage already met is real.
  if (core && reference.status == 1 && check.status != 1) fail("the reference walk meets damage, check finds none");
  if (core && reference.status == 2 && check.status != 2) fail("the reference walk cannot run, check can");

  // check and stats by the scan of the file (the default) show what the
  // walk of the file shows (--memory 0): on one thread with the core and
  // the reports, on three with the threads (one case an input, by its
  // bytes).
  bool scan_threads = (groups & PROPERTIES_CORE_THREADS) != 0;
  bool reports = (groups & PROPERTIES_REPORTS) != 0;
  if (core || reports || scan_threads) {
    struct scan_case {
      const char* name;
      int (*command)(command_context&);
      bool json;
    };
    const scan_case scan_cases[] = {{"check", run_check, false}, {"check --json", run_check, true},
                                    {"stats", run_stats, false}};
    std::size_t case_index = 0;
    for (const scan_case& k : scan_cases) {
      // Sampled, the hash modulo 3 picks one case; 7 % 3 = 1 picks check --json. The counter moves
      // once per case, outside the loop over threads, so it stays in step with the array.
      bool picked = !(groups & PROPERTIES_SAMPLED) || case_index++ == input_hash(input) % 3;
      for (unsigned jobs : {1u, 3u}) {
        // One thread: check's text with the core, its JSON and stats with
        // the reports.
        bool text_check = k.command == run_check && !k.json;
        // On one thread the groups alone decide, and sampling plays no part; on three threads the
        // case must also be the picked one.
        if (jobs == 1 ? !(text_check ? core : reports) : !scan_threads || !picked) continue;
        command_options scanned = options, walked = options;
        scanned.json = walked.json = k.json;
        walked.memory = 0;
        // The run made above had these same options, so it is reused rather than repeated.
        bool have = jobs == 1 && k.command == run_check && !k.json;
        run by_scan = have ? check : run_inspect(input, jobs, scanned, k.command);
        run by_walk = run_inspect(input, jobs, walked, k.command);
        if (by_scan.out != by_walk.out || by_scan.err != by_walk.err || by_scan.status != by_walk.status) {
          fail("the scan and the walk differ",
               std::string(k.name) + " -j" + std::to_string(jobs) + "\nscan:\n" + by_scan.out + by_scan.err +
                   "walk:\n" + by_walk.out + by_walk.err);
        }
      }
    }
  }

  // Every input: the dump and check walked in parts on three threads show
  // what one thread shows, whole and with the output cut where the input's
  // bytes say.
  std::size_t cut = OUTPUT_BUDGET;
  // Gives a limit from 0 to 4095: 1424 node bytes with a middle byte of 0 make 9968 % 4096 = 1776.
  // Without node bytes the cut stays at the full budget.
  if (!input.nodes.empty()) {
    cut = (input.nodes.size() * 7 + static_cast<unsigned char>(input.nodes[input.nodes.size() / 2])) % (4 << 10);
  }
  struct core_case {
    const char* name;
    int (*command)(command_context&);
  };
  const core_case core_cases[] = {{"dump", run_dump_command}, {"check", run_check}};
  bool sampled = (groups & PROPERTIES_SAMPLED) != 0;
  // Separate bits of one hash make the separate choices. A pick of 176 (128 + 32 + 16) drops the
  // parts group, takes check and uses the cut budget. The three-thread scans above have already
  // run, so dropping a group here does not affect them.
  std::uint32_t pick = input_hash(input);
  // Sampled: the core's walk in parts, or one other command in parts.
  if (sampled) groups &= pick / 128 % 2 ? ~unsigned{PROPERTIES_PARTS} : ~unsigned{PROPERTIES_CORE_THREADS};
  for (std::size_t budget : {OUTPUT_BUDGET, cut}) {
    if (!(groups & PROPERTIES_CORE_THREADS)) break;
    if (sampled && budget != (pick / 16 % 2 ? cut : OUTPUT_BUDGET)) continue;
    for (const core_case& k : core_cases) {
      // Compares addresses, which works only because k is a reference into the array and not a
      // copy.
      if (sampled && &k != &core_cases[pick / 32 % 2]) continue;
      bool have = budget == OUTPUT_BUDGET && k.command == run_check;
      run one = have ? check : run_inspect(input, 1, options, k.command, budget);
      run three = run_inspect(input, 3, options, k.command, budget);
      // With a cut budget this also demands that the output stops at the same byte however many
      // threads produced it.
      if (one.out != three.out || one.err != three.err || one.status != three.status) {
        fail("a command differs on three threads", std::string(k.name) + ", output cut at " + std::to_string(budget));
      }
    }
  }

  // Checking less can only find less: damage seen without the order check must also be seen with
  // it.
  if (groups & PROPERTIES_REPORTS) {
    options.order = key_order::none;
    run unordered = run_inspect(input, 1, options, run_check);
    if (unordered.status == 1 && check.status != 1) fail("order checking hid a problem");
    // options is shared by the groups below, so order and json are set again before they run.
    options.order = key_order::automatic;
    options.json = true;
    run json = run_inspect(input, 1, options, run_dump_command);
    expect_quiet_iff_sound("dump --json", json);
    // JSON and text differ in length, so one may hit the budget where the other does not; only two
    // whole runs compare.
    if (!dump.over_budget && !json.over_budget && json.status != dump.status) {
      fail("dump --json and dump differ in status");
    }
    options.json = false;
  }

  if (groups & PROPERTIES_EXPLORE) {
    run stats = run_inspect(input, 1, options, run_stats);
    expect_quiet_iff_sound("stats", stats);
    expect_checks_verdict("stats", stats, check);
    run keys = run_inspect(input, 1, options, run_keys);
    expect_quiet_iff_sound("keys", keys);
    expect_checks_verdict("keys", keys, check);
    // Not held to the quiet rule above: tree may report damage in its status without writing a
    // message.
    run tree = run_inspect(input, 1, options, run_tree);
    // tree marks what check names: the same verdict, and no message on a
    // tree it calls sound.
    if (tree.status == 0 && !tree.err.empty()) fail("tree", "status 0\n" + tree.err);
    if (tree.status != 2 && check.status != 2 && tree.status != check.status) {
      fail("tree and check differ in verdict", std::to_string(tree.status) + " " + std::to_string(check.status));
    }
    // On a tree check calls sound, find finds every key the walk lists, in
    // whichever order the keys follow (up to a few a tree).
    if (check.status == 0 && keys.status == 0) {
      std::vector<std::string> listed;
      for (std::size_t at = 0; at < keys.out.size() && listed.size() < 8;) {
        std::size_t end = keys.out.find('\n', at);
        listed.push_back(keys.out.substr(at, end - at));
        at = end + 1;
      }
      // A key holding a line feed would split: only where the lines are as
      // many as the keys check counted.
      std::size_t lines = static_cast<std::size_t>(std::count(keys.out.begin(), keys.out.end(), '\n'));
      // The 5 skips " and " so that strtoull starts at the number and stops after its digits. If
      // two keys take three lines because one holds a line feed, 3 differs from 2 and no key is
      // looked up.
      std::size_t and_at = check.out.rfind(" and ");
      bool plain = and_at != std::string::npos &&
                   std::strtoull(check.out.c_str() + and_at + 5, nullptr, 10) == lines;
      for (const std::string& k : plain ? listed : std::vector<std::string>{}) {
        options.args = {k};
        run found = run_inspect(input, 1, options, run_find);
        if (found.status != 0) fail("find misses a key of a sound tree", k + "\n" + found.out);
      }
    }
    // The key need not be in the tree: any status passes, but a 0 must come with a found node.
    options.args = {"1000000000"};
    run find = run_inspect(input, 1, options, run_find);
    if (find.status == 0 && find.out.find("found: node") == std::string::npos) fail("find status 0 without a find");
    options.args = {"0"};
    run node = run_inspect(input, 1, options, run_node);
    if (node.status == 2 && node.err.empty()) fail("node status 2 without a message");
    // The arguments are cleared so that the dot, html and parts runs below do not receive them.
    options.args.clear();
  }

  if (groups & PROPERTIES_DOT) {
    run dot = run_inspect(input, 1, options, run_dot);
    expect_quiet_iff_sound("dot", dot);
    expect_checks_verdict("dot", dot, check);
    if (dot.status != 2 && dot.out.rfind("digraph btree {\n", 0) != 0) fail("dot without its graph");
    // Partial output is allowed on a fatal error, but not the closing brace that would make it
    // pass for a complete graph.
    if (dot.status == 2 && !dot.out.empty() && dot.out.find("\n}\n") != std::string::npos) {
      fail("dot wrote a whole graph on a fatal error");
    }
  }
  if (groups & PROPERTIES_HTML) {
    run html = run_inspect(input, 1, options, run_html);
    expect_quiet_iff_sound("html", html);
    expect_checks_verdict("html", html, check);
    if (html.status != 2 && html.out.find("</html>") == std::string::npos) fail("html without its page");
  }

  if (groups & PROPERTIES_PARTS) {
    // On several threads (the walk in parts)
    // every command shows what it shows on one, also where its output is
    // cut short: the cut is chosen by the input's bytes.
    struct command_case {
      const char* name;
      int (*command)(command_context&);
      bool json;
    };
    const command_case cases[] = {{"dump", run_dump_command, false}, {"dump --json", run_dump_command, true},
                                  {"check", run_check, false},       {"check --json", run_check, true},
                                  {"stats", run_stats, false},       {"keys", run_keys, false},
                                  {"tree", run_tree, false}};
    std::size_t cases_count = sizeof cases / sizeof cases[0];
    // Unsampled, this makes 2 budgets * 7 commands * 3 runs = 42 runs. Sampled, with node bytes
    // present, it makes 2: one command at one budget, on one thread and on either 2 or 4.
    for (std::size_t budget : {OUTPUT_BUDGET, cut}) {
      if (sampled && budget != (pick / 8 % 2 ? cut : OUTPUT_BUDGET)) continue;
      for (std::size_t ci = 0; ci < cases_count; ++ci) {
        if (sampled && ci != pick % cases_count) continue;
        const command_case& k = cases[ci];
        options.json = k.json;
        run one = run_inspect(input, 1, options, k.command, budget);
        for (unsigned jobs : {2u, 4u}) {
          if (sampled && jobs != (pick / 64 % 2 ? 4u : 2u)) continue;
          run many = run_inspect(input, jobs, options, k.command, budget);
          if (one.out != many.out || one.err != many.err || one.status != many.status) {
            fail("a command differs on several threads",
                 std::string(k.name) + " -j" + std::to_string(jobs) + ", output cut at " + std::to_string(budget));
          }
        }
      }
    }
  }
}

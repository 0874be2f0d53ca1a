#!/usr/bin/env python3
"""Two builds of btree-inspect and mktree run on the same trees and commands,
their standard output, standard error and exit status compared byte for
byte: a change meant to keep every output as it is (a printer rewritten, a
command's code moved) shows here any run it changes.

The trees: the examples/ tree, random trees, digit keys of different lengths
in byte and numeric order, words, invalid UTF-8 keys, an empty tree and
damaged ones (cycles, a link past the end, a negative link, key_count out of
range, a key without NUL, a key equal to its bound, under-full nodes, a cut
node file). The commands: check, stats, keys, dump, node, find, diff, grade,
html and mktree --trace, as text, as --json and on a terminal.

Usage: output_compare.py SOURCE_DIR OLD_BIN_DIR NEW_BIN_DIR WORK_DIR [PATTERN]
The BIN_DIRs hold btree-inspect and mktree; PATTERN (a regular expression)
keeps the runs whose names it matches. Exit status 0 where every run is the
same, 1 where one differs (each named, with the first lines of its diff).
"""
import difflib
import os
import pty
import re
import shutil
import struct
import subprocess
import sys

if len(sys.argv) not in (5, 6):
    sys.exit(__doc__)
src, old_bin, new_bin, top = sys.argv[1:5]
only = re.compile(sys.argv[5]) if len(sys.argv) > 5 else None
shutil.rmtree(top, ignore_errors=True)
work = os.path.join(top, "trees")
os.makedirs(work)
INSPECT = "{bin}/btree-inspect"
MKTREE = "{bin}/mktree"
from node_bytes import NODE_SIZE, ROLL_OFFSET, node_bytes as node  # noqa: E402

def raw_tree(name, root, nodes, tail=b""):
    p = os.path.join(work, name)
    os.makedirs(p)
    with open(os.path.join(p, "btree.bin"), "wb") as f:
        f.write(struct.pack("<4si8s", b"\0" * 4, root, b"\0" * 8))
    with open(os.path.join(p, "stu.bin"), "wb") as f:
        f.write(b"".join(nodes) + tail)
    return p

def mk(name, args, stdin=None):
    p = os.path.join(work, name)
    subprocess.run([os.path.join(old_bin, "mktree"), "-q", "-C", p] + args, input=stdin, check=True)
    return p

def sl(*c):
    return list(enumerate(c))

def b(*ks):
    return [k.encode() if isinstance(k, str) else k for k in ks]

trees = {}
ex = os.path.join(work, "example")
shutil.copytree(os.path.join(src, "examples"), ex)
trees["example"] = ex
trees["random"] = mk("random", ["-n", "400", "-s", "3"])
trees["shuffled"] = mk("shuffled", ["-n", "300", "-s", "5", "--shuffle"])
digits = "\n".join(str(v) for v in [5, 50, 500, 7, 77, 777, 1, 10, 100, 1000, 9, 99, 999, 12, 123, 1234, 3, 33, 333, 3333, 8, 88, 888, 2, 22, 222, 2222, 4, 44, 444, 6, 66, 666]) + "\n"
trees["digits_numeric"] = mk("digits_numeric", ["--order=numeric", "--keys", "-"], digits.encode())
trees["digits_bytes"] = mk("digits_bytes", ["--keys", "-"], digits.encode())
words = "\n".join(["pear", "apple", "fig", "kiwi", "banana", "cherry", "date", "elder", "grape", "honeydew", "lime", "mango", "nectarine", "olive", "plum", "quince", "raisin", "sloe", "tangerine", "ugli", "vanilla", "walnut", "xigua", "yam", "zucchini", "Apple", "a b", "quote\"d", "back\\slash", "tab\tkey"]) + "\n"
trees["words"] = mk("words", ["--keys", "-"], words.encode())
trees["empty"] = raw_tree("empty", -1, [])
trees["invalid_utf8"] = raw_tree("invalid_utf8", 0, [node(b("a", b"\xff\xfe", b"caf\xc3\xa9", b"\xc3", "z\x01"))])
# find's tree: byte order, leaves "050" "060", "150" "160", "250" "3"
trees["find_bytes"] = raw_tree("find_bytes", 0, [node(b("100", "200"), sl(1, 2, 3)), node(b("050", "060")), node(b("150", "160")), node(b("250", "3"))])
many = [str(100 + i).encode() for i in range(19)]
trees["damaged"] = raw_tree("damaged", 0, [
    node(b("50", "9"), sl(1, 2, 7)),  # numbers out of order; slot 2 links the node cut short
    node(b("10", "20"), sl(3, 0)),    # slot 1 links back to the root
    node(many, key_count=25),         # key_count above 19
    node(b("1", "2")),
    node(b("unreached")),
    node(b("x"), fill=(ROLL_OFFSET, NODE_SIZE)),  # no NUL to the node's end, links of "xxxx"
    node(b("60", "60")),              # a duplicate, unreached
], tail=b"\0" * 100)                  # node 7, cut short
trees["twice"] = raw_tree("twice", 0, [node(b("5"), sl(1, 1)), node(b("1", "2"))])
trees["negative"] = raw_tree("negative", 0, [node(b("5"), [(0, -7), (1, 1)]), node(b("6"))])
trees["nonul"] = raw_tree("nonul", 0, [node(b("a"), sl(1, 2)), node(b("0"), fill=(ROLL_OFFSET, NODE_SIZE)), node(b("b"))])
trees["bound"] = raw_tree("bound", 0, [node(b("50"), sl(1, 2)), node(b("10", "11", "12", "13", "14", "15", "16", "17", "18", "50", "60", "70")), node(b(*[str(v) for v in range(80, 90)]))])
trees["underfull"] = raw_tree("underfull", 0, [node(b("m"), sl(1, 2)), node(b("a", "b")), node(b("x", "y", "z"))])
trees["negcount"] = raw_tree("negcount", 0, [node(b("a"), key_count=-3), node(b("q"))])
trees["many_problems"] = raw_tree("many_problems", 0, [node(b(*[str(v) for v in range(19, 0, -1)]), sl(*range(1, 21)))] + [node(b("x")) for _ in range(3)])
trees["truncated"] = raw_tree("truncated", 0, [node(b("m"), sl(1, 2)), node(b("a"))], tail=b"\0" * 200)
ops = "\n".join(["+%d" % v for v in range(1, 120)] + ["-%d" % v for v in range(1, 120, 3)] + ["-500", "+5", "+7"]) + "\n"
opsfile = os.path.join(work, "ops.txt")
open(opsfile, "w").write(ops)
trees["ops"] = mk("ops", ["--order=numeric", "--skip-missing", "--skip-duplicates", "--ops", opsfile])
nodir = os.path.join(work, "no_such_dir")
trees["missing"] = nodir
unreadable = raw_tree("dirs_as_files", 0, [])
os.remove(os.path.join(unreadable, "stu.bin")); os.mkdir(os.path.join(unreadable, "stu.bin"))
trees["dirs_as_files"] = unreadable

runs = []
def run(name, argv, stdin=None, tty=False):
    runs.append((name, argv, stdin, tty))

FIND_KEYS = ["1", "01", "10", "100", "0150", "150", "3", "apple", "zzz", "50", "60", "9", "a", "\xff", "222", "0222", "x"]
for t, p in trees.items():
    base = [INSPECT, "-C", p]
    for j in ([], ["--json"]):
        s = "_json" if j else ""
        run(f"{t}.check{s}", base + ["check"] + j)
        for o in ("bytes", "numeric", "none", "auto"):
            run(f"{t}.check{s}.{o}", base + ["check", "--order=" + o] + j)
        run(f"{t}.check{s}.max2", base + ["check", "--max-problems=2"] + j)
        run(f"{t}.check{s}.min0", base + ["check", "--min-keys=0"] + j)
        run(f"{t}.stats{s}", base + ["stats"] + j)
        run(f"{t}.stats{s}.root1", base + ["stats", "--root=1"] + j)
        run(f"{t}.keys{s}", base + ["keys"] + j)
        run(f"{t}.keys{s}.numeric", base + ["keys", "--order=numeric"] + j)
        run(f"{t}.dump{s}", base + ["dump"] + j)
        run(f"{t}.dump{s}.j1", base + ["dump", "-j", "1"] + j)
        for n in ("0", "1", "2", "5", "7", "99", "-1", "x", "3000000000"):
            run(f"{t}.node{s}.{n}", base + ["node", n] + j)
        for i, k in enumerate(FIND_KEYS):
            run(f"{t}.find{s}.{i}", base + ["find", k] + j)
            run(f"{t}.find{s}.{i}.all", base + ["find", "--all", k] + j)
            run(f"{t}.find{s}.{i}.num", base + ["find", "--order=numeric", k] + j)
            run(f"{t}.find{s}.{i}.bytes", base + ["find", "--order=bytes", "--all", k] + j)
        run(f"{t}.find{s}.none", base + ["find", "--order=none", "50"] + j)
        run(f"{t}.find{s}.root2", base + ["find", "--root=2", "1"] + j)
        run(f"{t}.find{s}.noarg", base + ["find"] + j)
        run(f"{t}.diff{s}.example", base + ["diff", trees["example"]] + j)
        run(f"{t}.diff{s}.random", base + ["diff", trees["random"]] + j)
        run(f"{t}.diff{s}.damaged", base + ["diff", trees["damaged"]] + j)
        run(f"{t}.grade{s}", [INSPECT, "grade", "--ref", trees["random"], p, trees["damaged"]] + j)
        run(f"{t}.badopt{s}", base + ["check", "--bogus"] + j)
    run(f"{t}.html", base + ["html"])
    run(f"{t}.html.diff", base + ["html", "--diff=" + trees["damaged"]])
    run(f"{t}.node.hex", base + ["node", "--hex", "0"])
    run(f"{t}.node.hex1", base + ["node", "--hex", "1"])
    for c in (["check"], ["stats"], ["node", "0"], ["node", "2"], ["find", "0150"], ["find", "--all", "60"], ["find", "zzz"], ["keys"], ["check", "--max-problems=1"]):
        # No progress line: whether one shows depends on the machine's speed.
        run(f"{t}.tty.{'_'.join(c)}", base + ["--no-progress"] + c, tty=True)
run("json.usage", [INSPECT, "--json", "nosuchcommand"])
run("json.usage2", [INSPECT, "find", "--json"])
run("json.badroot", [INSPECT, "-C", trees["random"], "--root=999999", "check", "--json"])
run("json.badroot_text", [INSPECT, "-C", trees["random"], "--root=999999", "check"])
run("json.memory", [INSPECT, "-C", trees["random"], "--memory=zz", "stats", "--json"])
run("trace.text", [MKTREE, "-C", os.path.join("{out}", "t1"), "--order=numeric", "--skip-missing", "--skip-duplicates", "--trace", "--ops", opsfile])
run("trace.json", [MKTREE, "-C", os.path.join("{out}", "t2"), "--order=numeric", "--skip-missing", "--skip-duplicates", "--trace", "--json", "--ops", opsfile])
run("trace.shuffle.json", [MKTREE, "-C", os.path.join("{out}", "t3"), "--shuffle", "--trace", "--json", "--keys", "-"], stdin=digits.encode())
run("trace.shuffle.text", [MKTREE, "-C", os.path.join("{out}", "t4"), "--shuffle", "--trace", "--keys", "-"], stdin=digits.encode())
run("trace.words.json", [MKTREE, "-C", os.path.join("{out}", "t5"), "--trace", "--json", "--ops", "-"], stdin=b"+b\n+a\n+\xff\n+b\n-q\n-a\n-\xff\n-b\n")
run("trace.words.text", [MKTREE, "-C", os.path.join("{out}", "t6"), "--trace", "--ops", "-", "--skip-duplicates", "--skip-missing"], stdin=b"+b\n+a\n+\xff\n+b\n-q\n-a\n-\xff\n-b\n")
run("trace.one.json", [MKTREE, "-C", os.path.join("{out}", "t7"), "--shuffle", "-s", "2", "--trace", "--json", "--keys", "-"], stdin=b"5\n")
run("trace.one.text", [MKTREE, "-C", os.path.join("{out}", "t8"), "--shuffle", "-s", "2", "--trace", "--keys", "-"], stdin=b"5\n")
run("trace.empty.json", [MKTREE, "-C", os.path.join("{out}", "t9"), "--trace", "--json", "--ops", "-"], stdin=b"+5\n-5\n")

def on_tty(argv):
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm"
        os.environ.pop("NO_COLOR", None)
        os.execv(argv[0], argv)
    data = b""
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        data += chunk
    _, st = os.waitpid(pid, 0)
    return data, b"", os.waitstatus_to_exitcode(st)


env = dict(os.environ, NO_COLOR="1")


def outcome(argv, stdin, tty, bin_dir, side):
    """What one build's run gives, its own directory names made alike."""
    out_dir = os.path.join(top, side)
    argv = [a.replace("{bin}", bin_dir).replace("{out}", out_dir) for a in argv]
    os.makedirs(out_dir, exist_ok=True)
    if tty:
        o, e, rc = on_tty(argv)
    else:
        r = subprocess.run(argv, input=stdin if stdin is not None else b"", capture_output=True, env=env)
        o, e, rc = r.stdout, r.stderr, r.returncode
    text = o + b"\n--- standard error\n" + e + b"\n--- exit status %d\n" % rc
    # grade's and mktree's times are not the build's output.
    return re.sub(rb" in [0-9]+\.[0-9]+ s", b" in T s", text.replace(out_dir.encode(), b"OUT"))


runs = [r for r in runs if not only or only.search(r[0])]
differing = 0
for name, argv, stdin, tty in runs:
    old = outcome(argv, stdin, tty, old_bin, "old")
    new = outcome(argv, stdin, tty, new_bin, "new")
    if old == new:
        continue
    differing += 1
    print(f"{name} differs: {' '.join(argv[1:])}")
    diff = difflib.diff_bytes(difflib.unified_diff, old.splitlines(), new.splitlines(), b"old", b"new", lineterm=b"")
    for line in list(diff)[:12]:
        print("   ", line.decode(errors="replace"))
print(f"{len(runs)} runs, {differing} differing")
sys.exit(1 if differing else 0)

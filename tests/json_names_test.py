#!/usr/bin/env python3
"""Every field name of btree-inspect's --json output against the one table
of names (doc/json_names.md): each command that --help says takes --json is
run on a sound tree, a damaged one and a deep damaged one (diff on every
pair), and the test fails where a name is missing from the table, stands in
it twice, is seen with two JSON types or with a type other than its row's,
or where a row is never seen (a name no command writes any more). The man
page's JSON FIELDS section must list the same names.

Usage: json_names_test.py SOURCE_DIR BTREE_INSPECT MKTREE WORK_DIR [--self-test]
--self-test also checks that the checks fail on a table with a row missing,
a row twice and a row of the wrong type.
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys

# The arguments each command that takes --json runs with, in one place: a
# new command with --json adds its runs here. {tree} is the tree's
# directory, {other} a second tree's (each other tree in turn), {out} a
# fresh directory to write into, {key} a key the tree holds, {absent} a
# key no tree holds, {sound} the sound tree's.
RUNS = {
    "dump": [[]],
    "check": [[], ["--max-problems", "1"]],
    "stats": [[]],
    "keys": [[]],
    "node": [["0"], ["3"]],
    "find": [["{key}"], ["--all", "{key}"], ["{absent}"], ["--all", "{absent}"]],
    "diff": [["{other}"], ["--keys-only", "{other}"]],
    "recover": [["{out}"], ["--unreached", "--order=numeric", "{out}"]],
    "grade": [["--ref", "{sound}", "{tree}", "{other}"]],
    # No operations: a program that writes nothing, one that leaves the
    # tree here (not the empty textbook tree: check and diff of it), one
    # that writes the empty tree.
    "bisect": [["--ops", "/dev/null", "--", "true"],
               ["--ops", "/dev/null", "--", "cp", "{tree}/btree.bin", "{tree}/stu.bin", "."],
               ["--ops", "/dev/null", "--", "sh", "-c",
                "printf '\\0\\0\\0\\0\\377\\377\\377\\377\\0\\0\\0\\0\\0\\0\\0\\0' > btree.bin && : > stu.bin"]],
}

from node_bytes import CHILDREN_OFFSET, NODE_SIZE, node_bytes  # noqa: E402


def write_tree(path, root, nodes):
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, "btree.bin"), "wb") as f:
        f.write(struct.pack("<4si8s", b"\0" * 4, root, b"\0" * 8))
    with open(os.path.join(path, "stu.bin"), "wb") as f:
        f.write(b"".join(nodes))


def damaged_tree(path):
    """Keys out of order, a link past the end, a cycle, a node linked
    twice, a key_count above 19, a key not UTF-8 (and not a number), a
    node no link reaches, and half a node at the end; digit keys of
    different lengths, so that bytes and numeric order part."""
    many = [str(100 + i).encode() for i in range(25)]
    nodes = [
        node_bytes([b"20", b"400", b"60"], [(0, 1), (1, 2), (2, 3), (3, 99)]),
        node_bytes([b"5", b"10", b"30"]),
        node_bytes(many[:19], key_count=25),
        node_bytes([b"45", b"\xff\xfe"], [(0, 0), (1, 5), (2, 5)]),
        node_bytes([b"70", b"80"]),
        node_bytes([b"50"]),
    ]
    write_tree(path, 0, nodes)
    with open(os.path.join(path, "stu.bin"), "ab") as f:
        f.write(b"\0" * 100)


def deep_tree(path, depth=30):
    """A chain deeper than a problem's path holds whole, its last node
    damaged: check's paths are cut."""
    nodes = [node_bytes([b"%d" % (1000 - i)], [(0, i + 1)]) for i in range(depth - 1)]
    nodes.append(node_bytes([b"9"], key_count=-3))
    write_tree(path, 0, nodes)


def cut_link(sound, path):
    """`sound`'s tree with its root's first link past the end of the file:
    diff against the sound tree parts at a link not followed."""
    shutil.copytree(sound, path)
    with open(os.path.join(path, "btree.bin"), "rb") as f:
        root = struct.unpack_from("<i", f.read(), 4)[0]
    with open(os.path.join(path, "stu.bin"), "r+b") as f:
        f.seek(root * NODE_SIZE + CHILDREN_OFFSET)
        f.write(struct.pack("<i", 1 << 30))


def run(args, cwd=None):
    return subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)


def table(path):
    """{name: [(type, meaning)]} of the table's rows, and the problems."""
    rows = {}
    row = re.compile(r"^\|\s*`([a-z_]+)`\s*\|\s*([^|]+?)\s*\|\s*(.+?)\s*\|$")
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = row.match(line.rstrip("\n"))
            if m:
                rows.setdefault(m.group(1), []).append((m.group(2), m.group(3)))
    return rows


TYPES = {"number", "string", "boolean", "object", "bytes", "counts"}


def parse_type(text):
    """("array"*depth, base, nullable) of a table's type, or None."""
    nullable = text.endswith(" or null")
    if nullable:
        text = text[: -len(" or null")]
    arrays = 0
    while text.startswith("array of "):
        arrays += 1
        text = text[len("array of "):]
    return (arrays, text, nullable) if text in TYPES else None


def kind_of(value):
    """The JSON type a value shows, as the table names them; arrays by
    their elements' kinds."""
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "boolean"
    if isinstance(value, (int, float)):
        return "number"
    if isinstance(value, str):
        return "string"
    if isinstance(value, dict) and set(value) == {"hex"} and isinstance(value["hex"], str):
        return "hex"
    if isinstance(value, dict):
        return "object"
    kinds = sorted({kind_of(v) for v in value})
    return "array of " + "|".join(kinds) if kinds else "array"


def type_class(value):
    """kind_of with a {"hex"} object taken for the string it stands for:
    a roll number is one type whichever way its bytes are written."""
    if isinstance(value, list):
        kinds = sorted({type_class(v) for v in value} - {"null"})
        return "array of " + "|".join(kinds) if kinds else "array"
    k = kind_of(value)
    return "string" if k == "hex" else k


def fits(value, declared):
    arrays, base, nullable = declared
    if value is None:
        return nullable and arrays == 0
    if arrays:
        return isinstance(value, list) and all(fits(v, (arrays - 1, base, False)) for v in value)
    if base == "bytes":
        return kind_of(value) in ("string", "hex")
    if base == "counts":
        return isinstance(value, dict) and kind_of(value) == "object" and all(
            kind_of(v) == "number" for v in value.values())
    return kind_of(value) == base


def collect(value, where, seen, types):
    """Every field name under `value` into seen[name] = [(value, where)];
    the members of a counts object are data, not names."""
    if isinstance(value, list):
        for v in value:
            collect(v, where, seen, types)
        return
    if not isinstance(value, dict) or kind_of(value) == "hex":
        return
    for name, v in value.items():
        seen.setdefault(name, []).append((v, where))
        declared = types.get(name)
        if declared and declared[0] == 0 and declared[1] == "counts":
            continue
        collect(v, where, seen, types)


def commands_with_json(inspect):
    """The commands --help lists whose own help offers --json."""
    help_text = run([inspect, "--help"]).stdout.decode()
    section = help_text.split("Commands:\n", 1)[1].split("\n\n", 1)[0]
    names = [line.split()[0] for line in section.splitlines() if line.strip()]
    return [n for n in names if "--json" in run([inspect, "help", n]).stdout.decode()]


def gather(inspect, mktree, work, types):
    """seen[name] = [(value, where)] over every run; and the failures.
    `types` (the table's, by name) tells which objects are counts."""
    failures = []
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    trees = {}
    sound = os.path.join(work, "sound")
    keys = os.path.join(work, "keys.txt")
    with open(keys, "w", encoding="ascii") as f:
        # Digit keys of different lengths, some with leading zeros.
        f.write("".join(f"{k}\n" for k in list(range(1, 400, 3)) + ["0010", "007"]))
    r = run([mktree, "-C", sound, "--keys", keys, "--no-progress"])
    if r.returncode != 0:
        return {}, [f"mktree failed: {r.stderr.decode()}"]
    trees["sound"] = sound
    trees["damaged"] = os.path.join(work, "damaged")
    damaged_tree(trees["damaged"])
    trees["deep"] = os.path.join(work, "deep")
    deep_tree(trees["deep"])
    trees["cut"] = os.path.join(work, "cut")
    cut_link(sound, trees["cut"])
    root_key = {"sound": "10", "damaged": "400", "deep": "1000", "cut": "10"}

    seen = {}
    commands = commands_with_json(inspect)
    if not commands:
        failures.append("no command's help offers --json: the help's form changed")
    outs = 0

    def record(args, cwd, what):
        r = run([inspect, "--no-progress", "-j1", "--json"] + args, cwd=cwd)
        text = r.stdout.decode("utf-8", "strict")
        if not text.strip():
            failures.append(f"{what}: no JSON on standard output (exit {r.returncode}): {r.stderr.decode()[:200]}")
            return None
        docs = []
        for n, line in enumerate(text.splitlines()):
            try:
                docs.append(json.loads(line))
            except ValueError as e:
                failures.append(f"{what}: line {n + 1} is not JSON ({e}): {line[:120]}")
        for d in docs:
            collect(d, what, seen, types)
        return docs

    for command in commands:
        if command not in RUNS:
            failures.append(f"{command} takes --json but has no runs in RUNS: give it its arguments there")
            continue
        for tree, path in trees.items():
            others = [p for t, p in trees.items() if t != tree] + [path]
            for args in RUNS[command]:
                for other in others if any("{other}" in a for a in args) else [None]:
                    outs += 1
                    out = os.path.join(work, f"out{outs}")
                    filled = [a.format(tree=path, other=other, out=out, key=root_key[tree], absent="zz",
                                       sound=sound) for a in args]
                    named = [a.format(tree=tree, other=next((t for t, p in trees.items() if p == other), ""),
                                      out="OUT", key=root_key[tree], absent="zz", sound="sound") for a in args]
                    what = " ".join([command] + named + ["on", tree])
                    docs = record(["-C", path, command] + filled, None, what)
                    if docs and any("error" in d for d in docs):
                        failures.append(f"{what} failed: {docs}")
        # The error object of a run that cannot start.
        record(["-C", os.path.join(work, "nowhere"), command] + [a.format(
            tree="", other=sound, out=os.path.join(work, "never"), key="1", absent="zz", sound=sound)
            for a in RUNS.get(command, [[]])[0]],
            None, f"{command} where there is no tree")
    return seen, failures


def check(rows, seen, man_names):
    failures = []
    for name, defs in sorted(rows.items()):
        if len(defs) > 1:
            failures.append(f"{name}: {len(defs)} rows in the table, one name with {len(defs)} meanings")
    for name, defs in sorted(rows.items()):
        if parse_type(defs[0][0]) is None:
            failures.append(f"{name}: type '{defs[0][0]}' is none of the table's types")
    for name, uses in sorted(seen.items()):
        kinds = {}
        for value, where in uses:
            k = type_class(value)
            if k in ("null", "array"):
                continue
            kinds.setdefault(k, where)
        if len(kinds) > 1:
            failures.append(f"{name}: two JSON types: " + "; ".join(f"{k} in {w}" for k, w in sorted(kinds.items())))
        if name not in rows:
            failures.append(f"{name}: not in the table (first in {uses[0][1]})")
            continue
        declared = parse_type(rows[name][0][0])
        if declared is None:
            continue
        for value, where in uses:
            if not fits(value, declared):
                failures.append(f"{name}: {json.dumps(value)[:60]} in {where} is not {rows[name][0][0]}")
                break
    for name in sorted(set(rows) - set(seen)):
        failures.append(f"{name}: in the table, but no run wrote it")
    if man_names is not None:
        for name in sorted(set(rows) - man_names):
            failures.append(f"{name}: in the table, not in the man page's JSON FIELDS")
        for name in sorted(man_names - set(rows)):
            failures.append(f"{name}: in the man page's JSON FIELDS, not in the table")
    return failures


def man_fields(path):
    """The names the man page's JSON FIELDS section lists, one a tagged
    paragraph."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"^\.SH JSON FIELDS\n(.*?)(?=^\.SH )", text, re.S | re.M)
    if not m:
        return set()
    return set(re.findall(r"^\.TP\n\.BR ([a-z_]+) ", m.group(1), re.M))


def main():
    source, inspect, mktree, work = sys.argv[1:5]
    rows = table(os.path.join(source, "doc", "json_names.md"))
    if not rows:
        print("the table in doc/json_names.md has no rows")
        return 1
    types = {name: parse_type(defs[0][0]) for name, defs in rows.items()}
    seen, failures = gather(inspect, mktree, work, {n: t for n, t in types.items() if t})
    man_names = man_fields(os.path.join(source, "man", "btree-inspect.1"))
    failures += check(rows, seen, man_names)
    if "--self-test" in sys.argv and not failures:
        # The checks themselves: each fault in the table must be caught.
        missing = dict(rows)
        missing.pop("keys")
        twice = dict(rows)
        twice["keys"] = rows["keys"] + [("object", "counts")]
        wrong = dict(rows)
        wrong["levels"] = [("array of object", "levels")]
        clash = dict(seen)
        clash["levels"] = seen["levels"] + [([{"here_nodes": 1}], "a made-up run")]
        for what, r, s in (("a row missing", missing, seen), ("a row twice", twice, seen),
                           ("a row of the wrong type", wrong, seen), ("a name of two types", rows, clash)):
            if not check(r, s, None):
                failures.append(f"self-test: a table with {what} passes")
    for f in failures:
        print(f)
    print(f"{len(seen)} names seen, {len(rows)} in the table, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

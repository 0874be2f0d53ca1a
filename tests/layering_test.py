#!/usr/bin/env python3
"""The include graph of the sources keeps its floors: the library under
src/ includes nothing of the generator or of btree-inspect, the generator
nothing of btree-inspect, the commands' entry points are included by no
header and only where one is run or defined, and no module reaches a module that includes it back (a module: a
header and the .cpp of the same name)."""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def sources(root):
    """Every .h and .cpp under src/, by path relative to the root."""
    found = []
    for d, _, names in os.walk(os.path.join(root, "src")):
        for n in names:
            if n.endswith((".h", ".cpp")):
                found.append(os.path.relpath(os.path.join(d, n), root))
    return sorted(found)


def includes_of(root, path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        return INCLUDE.findall(f.read())


def problems(root):
    files = sources(root)
    headers = {}  # include name -> path; every folder is an include directory
    for p in files:
        if p.endswith(".h"):
            headers.setdefault(os.path.basename(p), p)
    graph = {p: [headers[i] for i in includes_of(root, p) if i in headers] for p in files}
    found = []

    def floor(p):
        parts = p.split(os.sep)
        return parts[1] if len(parts) > 2 else "library"

    entry = headers.get("commands.h")
    with open(os.path.join(root, entry), encoding="utf-8") as f:
        entry_points = re.findall(r"\b(run_\w+)\(command_context&", f.read())

    for p, incs in graph.items():
        if p.endswith(".cpp") and entry in incs:
            with open(os.path.join(root, p), encoding="utf-8") as f:
                code = f.read()
            if not any(re.search(r"\b" + e + r"\b", code) for e in entry_points):
                found.append(f"{p} includes the commands' entry points and runs or defines none")
        for h in incs:
            if floor(p) == "library" and floor(h) != "library":
                found.append(f"{p} (the library) includes {h}")
            if floor(p) == "generator" and floor(h) == "inspect":
                found.append(f"{p} (the generator) includes {h}")
            if p.endswith(".h") and os.path.basename(h) == "commands.h":
                found.append(f"{p} includes the commands' entry points")

    def reached(starts):
        seen, todo = set(), list(starts)
        while todo:
            for n in graph[todo.pop()]:
                if n not in seen:
                    seen.add(n)
                    todo.append(n)
        return seen

    # A header without a .cpp of its own is a part its module's files
    # share, not a module: a circle through it stays within the module.
    cpps = set(p for p in files if p.endswith(".cpp"))
    modules = [h for h in headers.values() if h[:-2] + ".cpp" in cpps]
    for h in modules:
        own = h[:-2] + ".cpp"
        for r in sorted(reached([h, own])):
            if r == h or r not in modules:
                continue
            for part in (r, r[:-2] + ".cpp"):
                if h in graph[part]:
                    found.append(f"{os.path.basename(h)[:-2]} reaches {r}, and {part} includes {h} back")
    return found


# Faults planted in a copy of the sources, each with what must be said of
# it: the test shows it finds them.
PLANTED = [
    ("src/walk.h", "checker.h", "(the library) includes src/inspect/check/checker.h"),
    ("src/tree_rules.cpp", "key_tree.h", "(the library) includes src/generator/key_tree.h"),
    ("src/generator/key_tree.h", "node_json.h", "(the generator) includes src/inspect/lookup/node_json.h"),
    ("src/inspect/check/key_arena.h", "commands.h", "key_arena.h includes the commands' entry points"),
    ("src/inspect/check/unreached_scan.cpp", "commands.h", "runs or defines none"),
    ("src/generator/compact_tree.cpp", "generator.h", "compact_tree.cpp includes src/generator/generator.h back"),
    ("src/generator/key_tree.cpp", "generator.h", "key_tree.cpp includes src/generator/generator.h back"),
]


def self_test(root):
    import shutil
    import tempfile

    failed = 0
    for path, header, said in PLANTED:
        with tempfile.TemporaryDirectory() as copy:
            shutil.copytree(os.path.join(root, "src"), os.path.join(copy, "src"))
            with open(os.path.join(copy, path), "a", encoding="utf-8") as f:
                f.write(f'#include "{header}"\n')
            found = problems(copy)
            if not any(said in line for line in found):
                print(f"self-test: {header} in {path} not found ({found})")
                failed += 1
    return failed


def main():
    root = sys.argv[1]
    if len(sources(root)) < 50 or "src/inspect/cli/commands.h" not in sources(root):
        print("the sources were not found under", root)
        return 1
    found = problems(root)
    for f in found:
        print(f)
    failed = self_test(root) if "--self-test" in sys.argv[2:] else 0
    return 1 if found or failed else 0


if __name__ == "__main__":
    sys.exit(main())

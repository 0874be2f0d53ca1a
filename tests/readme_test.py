#!/usr/bin/env python3
"""The README's examples, run: each fenced block whose first line starts
with "$ " is a session. Every "$ " line is run by sh, its standard output
and standard error together compared with the lines after it, up to the
next "$ " line or the fence; a line that is "…" alone stands for any run of
lines (none included). Exit statuses are not compared: several examples
show an error.

Every block runs in a fresh scratch directory holding a copy of examples/,
as a reader at the top of the repository would type it ("-C examples" or
"cd examples" in the commands themselves). An HTML comment on the line
before the fence, <!-- not run: WHY -->, leaves out a block shown for
illustration. The commands of one block share their directory. The tools
of the build, then its test programs (TOOL_DIR/tests), are first on PATH,
the locale is C.UTF-8.

Usage: readme_test.py README.md TOOL_DIR [--self-test]
--self-test also checks that a README with one output line changed fails.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

ELLIPSIS = "\u2026"
MARKER = re.compile(r"^<!--\s*(not run\b.*?)\s*-->\s*$")


def sessions(text):
    """(line number, where, [(command, [expected lines])]) for each block."""
    lines = text.split("\n")
    out = []
    i = 0
    while i < len(lines):
        if not lines[i].startswith("```"):
            i += 1
            continue
        start = i
        end = i + 1
        while end < len(lines) and not lines[end].startswith("```"):
            end += 1
        body = lines[start + 1:end]
        i = end + 1
        if not body or not body[0].startswith("$ "):
            continue
        where = "scratch"
        before = lines[start - 1] if start > 0 else ""
        m = MARKER.match(before)
        if m:
            where = "skip"
        steps = []
        for line in body:
            if line.startswith("$ "):
                steps.append((line[2:], []))
            else:
                steps[-1][1].append(line)
        out.append((start + 1, where, steps))
    return out


def matches(expected, got):
    """Whether the lines match, "…" alone matching any run of lines."""
    memo = {}

    def at(e, g):
        if (e, g) in memo:
            return memo[(e, g)]
        if e == len(expected):
            result = g == len(got)
        elif expected[e] == ELLIPSIS:
            result = any(at(e + 1, k) for k in range(g, len(got) + 1))
        else:
            result = g < len(got) and expected[e] == got[g] and at(e + 1, g + 1)
        memo[(e, g)] = result
        return result

    return at(0, 0)


def run_readme(text, tool_dir, source_dir, quiet=False):
    """The failures of the README's examples, and the commands run."""
    env = dict(os.environ)
    # The build's test programs too (bisect_student stands for a student's).
    env["PATH"] = os.pathsep.join([tool_dir, os.path.join(tool_dir, "tests"), env.get("PATH", "")])
    env["LC_ALL"] = "C.UTF-8"
    for name in ("NO_COLOR", "BTREE_INSPECT_PROGRESS_DELAY_MS", "CDPATH"):
        env.pop(name, None)
    failures = []
    commands = 0
    for line_number, where, steps in sessions(text):
        if where == "skip":
            continue
        scratch = tempfile.mkdtemp(prefix="readme_")
        try:
            shutil.copytree(os.path.join(source_dir, "examples"), os.path.join(scratch, "examples"))
            cwd = scratch
            for command, expected in steps:
                commands += 1
                r = subprocess.run(["sh", "-c", command], cwd=cwd, env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, timeout=120)
                got = r.stdout.decode("utf-8", "replace").split("\n")
                if got and got[-1] == "":
                    got.pop()
                if not matches(expected, got):
                    failures.append("README.md:%d: $ %s (exit %d)\n--- README\n%s\n--- got\n%s\n" % (
                        line_number, command, r.returncode, "\n".join(expected), "\n".join(got)))
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    return failures, commands


def main():
    readme, tool_dir = sys.argv[1], os.path.abspath(sys.argv[2])
    source_dir = os.path.dirname(os.path.abspath(readme))
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    failures, commands = run_readme(text, tool_dir, source_dir)
    for f in failures:
        print(f)
    if commands == 0:
        print("no example found: a block to run starts with a line \"$ \"")
        return 1
    if "--self-test" in sys.argv[3:]:
        # The same README with the first line of output of its first example
        # changed must fail, or this test could pass on anything.
        for line_number, where, steps in sessions(text):
            if where == "skip":
                continue
            command, expected = next(((c, e) for c, e in steps if e and e[0] != ELLIPSIS), (None, None))
            if command is None:
                continue
            changed = text.replace("$ " + command + "\n" + expected[0] + "\n",
                                   "$ " + command + "\n" + expected[0] + " (changed)\n", 1)
            wrong, _ = run_readme(changed, tool_dir, source_dir)
            if len(wrong) != len(failures) + 1:
                print("a changed output line of README.md:%d went unnoticed" % line_number)
                return 1
            break
        if not matches(["a", ELLIPSIS, "d"], ["a", "b", "c", "d"]) or not matches(["a", ELLIPSIS], ["a"]) \
                or matches(["a", ELLIPSIS, "d"], ["a", "b"]) or matches(["a"], ["a", "b"]):
            print("the matching of \u2026 is wrong")
            return 1
    if failures:
        return 1
    print("%d commands of README.md give the output it shows" % commands)
    return 0


if __name__ == "__main__":
    sys.exit(main())

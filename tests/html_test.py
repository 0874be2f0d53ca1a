#!/usr/bin/python3
"""btree-inspect html in a real browser: Debian's Chromium, headless, through
chromedriver and Selenium, at 1280 x 900, measuring what a person sees.

- A page of 100,000 nodes: after load the root's key text is at least 11 px
  high on screen and the root inside the window; opening a compact level of
  at least 400 nodes is measured (performance.now in the page: printed,
  and held to 300 ms only where BTREE_PAGE_TIME_LIMITS is set, since a
  loaded machine may take longer without anything being wrong); a
  search brings the found key into the window, readable and marked apart
  from the path; the view's scale and place survive opening and closing;
  Fit and Reset; the keyboard; a click on a child in the detail pane.
- Searches against find, key by key: a bytes-ordered tree of the digit keys
  1 to 200, the same keys in numeric order, and keys that are no numbers
  (" lead", "trail ", non-BMP characters, bytes that are not UTF-8).
- A damaged tree: a click on a problem brings its node into the window.
- The search on damaged links (a cycle to the root or deeper, a second
  link, a link past the end or negative) stops where check refuses the
  link and says why, as find does.
- A roll number holding "<!--" and "<script" does not break the page.
- The detail pane lays out without wrapping, a long key wrapped in its cell.
- The --diff page of a tree against its mktree --keys reference with one key
  misplaced opens on the node diff names first, marked, the other tree's
  node in the detail pane.
- No script error anywhere.

Usage: html_test.py SOURCE_DIR BTREE_INSPECT MKTREE WORK_DIR [--screenshots DIR]
Exits 77 (skipped) where no browser is installed, unless CI is set."""
import json
import os
import shutil
import struct
import subprocess
import sys
import time

SKIP = 77
NODE_SIZE = 1424


def skip(why):
    if os.environ.get("CI"):
        print("FAIL (under CI nothing is skipped): " + why)
        sys.exit(1)
    print("skipped: " + why)
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.common.action_chains import ActionChains
except ImportError:
    skip("python3-selenium is not installed")

chromium = shutil.which("chromium") or shutil.which("chromium-browser")
driver_path = shutil.which("chromedriver")
if not chromium or not driver_path:
    skip("chromium and chromium-driver are not installed")

source, inspect, mktree, work = sys.argv[1:5]
os.makedirs(work, exist_ok=True)
shots = sys.argv[sys.argv.index("--screenshots") + 1] if "--screenshots" in sys.argv else None
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)
    return ok


def timed(ok, what):
    """A time the page took: a failure only where limits are asked for (the
    benchmark's run), never in the suite, which may share a loaded machine."""
    if os.environ.get("BTREE_PAGE_TIME_LIMITS"):
        return check(ok, what)
    if not ok:
        print("slow (not a failure without BTREE_PAGE_TIME_LIMITS): " + what)
    return ok


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1280,900", "--user-data-dir=" + os.path.join(work, "profile")):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium will not start as root without it
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(driver_path), options=options)


def tree(name, *args, keys=None):
    """A tree made by mktree in WORK/name; keys (bytes lines) go through --keys."""
    path = os.path.join(work, name)
    os.makedirs(path, exist_ok=True)
    extra = list(args)
    if keys is not None:
        with open(os.path.join(work, name + ".keys"), "wb") as f:
            f.write(b"".join(k + b"\n" for k in keys))
        extra += ["--keys", os.path.join(work, name + ".keys")]
    subprocess.run([mktree, "-C", path, "--force", "--no-progress"] + extra, stdout=subprocess.DEVNULL, check=True)
    return path


def page(tree_dir, name, *args):
    path = os.path.join(work, name)
    subprocess.run([inspect, "-C", tree_dir, "html", "-o", path, "--force"] + list(args), check=False)
    return path


def load(d, path):
    started = time.monotonic()
    d.get("file://" + path)
    seconds = time.monotonic() - started
    check(d.find_element(By.TAG_NAME, "body").get_attribute("data-ready") == "yes", path + ": the page did not start")
    return seconds


def script_errors(d, where):
    errors = [e for e in d.get_log("browser") if e.get("level") == "SEVERE"]
    for e in errors:
        print("browser: " + e.get("message", ""))
    check(not errors, "script errors " + where)


def window(d):
    return d.execute_script("const r = document.getElementById('tree').getBoundingClientRect();"
                            "return [r.left, r.top, r.right, r.bottom];")


def rect(d, element):
    return d.execute_script("const r = arguments[0].getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom];",
                            element)


def inside(d, element):
    l, t, r, b = rect(d, element)
    wl, wt, wr, wb = window(d)
    return l >= wl and t >= wt and r <= wr and b <= wb


def in_view(d, element):
    """Inside the window where it fits it, else across its middle."""
    l, t, r, b = rect(d, element)
    wl, wt, wr, wb = window(d)
    if r - l <= wr - wl:
        return inside(d, element)
    return l < wl and r > wr and t >= wt and b <= wb


def node_g(d, index):
    found = d.find_elements(By.CSS_SELECTOR, '#view .node[data-index="%d"]' % index)
    return found[0] if found else None


def text_height(d, element):
    l, t, r, b = rect(d, element)
    return b - t


def search(d, key):
    d.execute_script("document.getElementById('search-key').value = arguments[0];"
                     "document.querySelector('#search button').click();", key)
    return d.find_element(By.ID, "search-result").text


def find_says(tree_dir, key, order):
    out = subprocess.run([inspect, "-C", tree_dir, "find", "--order=" + order, key],
                         capture_output=True).stdout.decode("utf-8", "replace")
    return out.splitlines()[-1]


def raw_tree(name, root, nodes):
    """A tree written byte by byte: nodes are (keys, {slot: child})."""
    path = os.path.join(work, name)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, "btree.bin"), "wb") as f:
        f.write(struct.pack("<iii", 0, root, 0) + bytes(4))
    data = bytearray()
    for keys, links in nodes:
        node = bytearray(NODE_SIZE)
        node[0:4] = struct.pack("<i", len(keys))
        for i, k in enumerate(keys):
            node[4 + 70 * i + 8:4 + 70 * i + 8 + len(k)] = k
        for s in range(20):
            node[1344 + 4 * s:1348 + 4 * s] = struct.pack("<i", links.get(s, -1))
        data += node
    with open(os.path.join(path, "stu.bin"), "wb") as f:
        f.write(data)
    return path


def root_of(tree_dir):
    with open(os.path.join(tree_dir, "btree.bin"), "rb") as f:
        return struct.unpack("<i", f.read(8)[4:8])[0]


d = browser()
try:
    # A page of 100,000 nodes.
    big = tree("big", "--nodes", "100000", "-s", "5")
    big_page = page(big, "big.html")
    seconds = load(d, big_page)
    print("100,000-node page: %.0f MB, loaded in %.2f s (in the page: %.0f ms)" %
          (os.path.getsize(big_page) / 1e6, seconds, d.execute_script("return timing.load")))
    timed(seconds < 3.0, "the 100,000-node page took %.2f s to load" % seconds)
    script_errors(d, "on the large page")
    root = root_of(big)
    g = node_g(d, root)
    if check(g is not None, "the root is not drawn"):
        key_text = g.find_element(By.CSS_SELECTOR, "text.key")
        h = text_height(d, key_text)
        print("root key text on load: %.1f px high" % h)
        check(h >= 11, "the root's key text is %.1f px high on load" % h)
        check(inside(d, g), "the root is not inside the window on load")

    # Opening a level: the levels below the root open one after another until
    # one of 400 nodes or more is drawn, compact.
    shown = 0
    for _ in range(4):
        d.find_element(By.ID, "open-level").click()
        shown = len(d.find_elements(By.CSS_SELECTOR, "#view .node.compact"))
        if shown >= 400:
            break
    ms = d.execute_script("return timing.openLevel")
    print("opening a level of %d compact nodes: %.0f ms" % (shown, ms))
    check(shown >= 400, "no compact level of 400 nodes to open (%d)" % shown)
    timed(ms < 300, "opening a level of %d nodes took %.0f ms" % (shown, ms))

    # Reset, then a click opens a node: the scale and the node's place stay.
    d.find_element(By.ID, "reset").click()
    closed = [e for e in d.find_elements(By.CSS_SELECTOR, "#view .node") if e.find_elements(By.CSS_SELECTOR, "text.more")]
    inside_closed = [e for e in closed if inside(d, e)]
    if check(inside_closed, "no closed node inside the window to open"):
        target = inside_closed[0]
        index = int(target.get_attribute("data-index"))
        before = rect(d, target.find_element(By.CSS_SELECTOR, "text.index"))
        zoom = d.execute_script("return zoom")
        d.execute_script("arguments[0].dispatchEvent(new MouseEvent('click', {bubbles: true}))",
                         target.find_element(By.CSS_SELECTOR, "rect"))
        after = rect(d, node_g(d, index).find_element(By.CSS_SELECTOR, "text.index"))
        check(d.execute_script("return zoom") == zoom, "opening a node changed the zoom")
        check(abs(before[0] - after[0]) < 1 and abs(before[1] - after[1]) < 1,
              "opening node %d moved it on screen: %s to %s" % (index, before, after))
        check(d.find_element(By.ID, "detail").text.startswith("Node %d" % index), "a click did not show the node")
        # Its child in the detail pane: opened, readable and in the window.
        links = d.find_elements(By.CSS_SELECTOR, "#detail a[data-node]")
        if check(links, "no child link in the detail pane"):
            child = int(links[-1].get_attribute("data-node"))
            links[-1].click()
            g = node_g(d, child)
            check(g is not None and in_view(d, g), "a click on child %d in the detail pane left it outside: %s in %s" %
                  (child, g and rect(d, g), window(d)))
            check(g is not None and text_height(d, g.find_element(By.CSS_SELECTOR, "text.key")) >= 11,
                  "child %d is not readable after the click" % child)

    # Fit makes the open drawing small; Reset brings the root back, readable.
    d.find_element(By.ID, "fit").click()
    check(d.execute_script("return zoom") < 0.5, "Fit did not fit a wide drawing")
    d.find_element(By.ID, "reset").click()
    g = node_g(d, root)
    check(text_height(d, g.find_element(By.CSS_SELECTOR, "text.key")) >= 11 and inside(d, g),
          "Reset did not bring the root back at a readable size")

    # A search: the key found in the window, readable, marked apart.
    keys = subprocess.run([inspect, "-C", big, "keys"], capture_output=True, text=True, check=True).stdout.split()
    wanted = keys[len(keys) // 3]
    result = search(d, wanted)
    check(result == find_says(big, wanted, "numeric"), "the search for %s: %s" % (wanted, result))
    hit = d.find_elements(By.CSS_SELECTOR, "#view text.key.found")
    if check(hit, "the key found is not marked"):
        check(inside(d, hit[0]), "the key found is outside the window")
        check(text_height(d, hit[0]) >= 11, "the key found is not readable")
        check(hit[0].text == wanted, "the key marked is %s, not %s" % (hit[0].text, wanted))
        fill = d.execute_script("return getComputedStyle(document.querySelector('#view rect.key.found')).fill")
        path_fill = d.execute_script(
            "return getComputedStyle(document.querySelector('#view .node.on-path rect.key:not(.found)')).fill")
        check(fill != path_fill, "the key found looks like the rest of the path (%s)" % fill)
    if shots:
        d.save_screenshot(os.path.join(shots, "html-search.png"))

    # The keyboard: / to the search box; arrows between parent, children and
    # siblings; Enter opens.
    body = d.find_element(By.TAG_NAME, "body")
    d.find_element(By.ID, "tree").click()
    ActionChains(d).send_keys("/").perform()
    check(d.execute_script("return document.activeElement.id") == "search-key", "/ did not go to the search box")
    d.execute_script("document.activeElement.blur(); select(arguments[0]); draw();", root)
    ActionChains(d).send_keys(Keys.ARROW_DOWN).perform()
    child = d.execute_script("return selected")
    check(d.execute_script("return nodes.get(selected).parent") == root, "ArrowDown did not go to a child of the root")
    ActionChains(d).send_keys(Keys.ARROW_RIGHT).perform()
    sibling = d.execute_script("return selected")
    check(sibling != child and d.execute_script("return nodes.get(selected).parent") == root,
          "ArrowRight did not go to a sibling")
    ActionChains(d).send_keys(Keys.ARROW_LEFT).perform()
    check(d.execute_script("return selected") == child, "ArrowLeft did not come back")
    was_open = d.execute_script("return open.has(selected)")
    ActionChains(d).send_keys(Keys.ENTER).perform()
    check(d.execute_script("return open.has(selected)") != was_open, "Enter did not open or close the node")
    ActionChains(d).send_keys(Keys.ARROW_UP).perform()
    check(d.execute_script("return selected") == root, "ArrowUp did not go to the parent")
    script_errors(d, "on the large page after use")

    # Searches, key by key, against find: digit keys of different lengths in
    # bytes order and in numeric order, and keys that are no numbers.
    digits = [str(n).encode() for n in range(1, 201)]
    odd = [b" lead", b"trail ", b"\xf0\x9f\x98\x80", b"\xef\xbc\x81", b"\xe4\xb8\xad", b"ab\xff", b"a<b", b"a\\b",
           b"\x01x", b"Z", b"lead", b"trail"]
    cases = [("bytes", tree("digits_bytes", keys=digits), digits + [b"0150", b"201", b"0"]),
             ("numeric", tree("digits_numeric", "--order=numeric", keys=digits), digits + [b"0150", b"00", b"201"]),
             ("odd", tree("odd", keys=odd), odd + [b"ab\\xff", b"lead ", b" trail", b"\\x01x", b"\xf0\x9f\x98\x81"])]
    for name, tree_dir, queries in cases:
        load(d, page(tree_dir, name + ".html"))
        order = d.execute_script("return data.order")
        check(order == ("numeric" if name == "numeric" else "bytes"), "%s: the page's order is %s" % (name, order))
        wrong = 0
        for q in queries:
            try:
                text = q.decode("utf-8")
            except UnicodeDecodeError:
                continue  # no text types these bytes
            got, want = search(d, text), find_says(tree_dir, text, order)
            if got != want:
                wrong += 1
                check(False, "%s: search %r gives %r, find %r" % (name, text, got, want))
        print("%s tree: %d searches agree with find" % (name, len(queries) - wrong))
        # The page's comparator against the C++ one: the keys in the order
        # keys gives them (the tree mktree built by inserting them), every
        # pair compared both ways on the page.
        listed = subprocess.run([inspect, "-C", tree_dir, "keys", "--json"], capture_output=True).stdout
        in_order = []
        for line in listed.decode("utf-8").splitlines():
            roll = json.loads(line)["roll"]
            in_order.append(roll["hex"] if isinstance(roll, dict) else roll.encode("utf-8").hex())
        bad = d.execute_script("""
            const hex = (h) => Uint8Array.from(h.match(/../g) || [], (x) => parseInt(x, 16));
            const keys = arguments[0].map(hex);
            const out = [];
            for (let i = 0; i < keys.length; ++i) {
              if (compareKeys(keys[i], keys[i]) !== 0) out.push([i, i]);
              for (let j = i + 1; j < keys.length; ++j) {
                if (compareKeys(keys[i], keys[j]) >= 0 || compareKeys(keys[j], keys[i]) <= 0) out.push([i, j]);
              }
            }
            return out.slice(0, 5);""", in_order)
        inserted = odd if name == "odd" else digits
        check(len(in_order) == len(inserted) and not bad,
              "%s: the page's comparator disagrees with the tree's order at %r (of %d keys)" % (name, bad, len(in_order)))
        # Equal numbers spelt otherwise are one key in numeric order alone.
        same = d.execute_script("const e = (s) => encoder.encode(s);"
                                "return [compareKeys(e('0150'), e('150')), compareKeys(e('9'), e('10'))];")
        check(same == ([0, -1] if order == "numeric" else [-1, 1]), "%s: 0150 vs 150, 9 vs 10 give %r" % (name, same))
        print("%s tree: the page's comparator agrees on %d keys" % (name, len(in_order)))
        script_errors(d, "on the %s page" % name)

    # "<!--" and "<script" in roll numbers: the page still starts, whole.
    hostile = tree("hostile", keys=[b"<!--", b"<script>", b"</script>", b"x"])
    with open(page(hostile, "hostile.html"), "rb") as f:
        check(b"<!--" not in f.read().split(b'id="tree-data">')[1].split(b"</script>")[0],
              "a < stands in the page's data")
    load(d, os.path.join(work, "hostile.html"))
    check(search(d, "<script>").startswith("found"), "the key <script> is not found on its page")
    script_errors(d, "on the page of keys holding <!-- and <script")

    # The empty tree: a page that says so.
    empty = os.path.join(work, "empty")
    os.makedirs(empty, exist_ok=True)
    with open(os.path.join(empty, "btree.bin"), "wb") as f:
        f.write(struct.pack("<iii", 0, -1, 0) + bytes(4))
    open(os.path.join(empty, "stu.bin"), "wb").close()
    load(d, page(empty, "empty.html"))
    check(search(d, "1") == "the tree is empty", "a search of the empty tree")
    ActionChains(d).send_keys(Keys.ARROW_DOWN).perform()
    d.find_element(By.ID, "fit").click()
    d.find_element(By.ID, "reset").click()
    script_errors(d, "on the page of the empty tree")

    # A damaged tree: two keys of a leaf swapped; a click on the problem
    # brings its node into the window.
    damaged = tree("damaged", "--nodes", "3000", "-s", "7")
    with open(os.path.join(damaged, "stu.bin"), "r+b") as f:
        index = 2500
        f.seek(index * NODE_SIZE + 12)
        first = f.read(70)
        second = f.read(70)
        f.seek(index * NODE_SIZE + 12)
        f.write(second + first)
    load(d, page(damaged, "damaged.html"))
    problem = d.find_elements(By.CSS_SELECTOR, "#problem-list a")
    if check(problem, "no problem listed for a damaged tree"):
        node = int(problem[0].get_attribute("data-node"))
        problem[0].click()
        g = node_g(d, node)
        check(g is not None and inside(d, g), "a click on the problem left node %d outside the window" % node)
        check(g is not None and "problem" in g.get_attribute("class"), "the node with a problem is not marked")
    script_errors(d, "on the damaged page")

    # Damaged links: the search stops where check refuses the link, says
    # why, and returns (a cycle once made the tab hang).
    damaged_links = [
        # Node 1 links back to the root, the way "10" goes.
        ("cycle", 0, [([b"20", b"40"], {0: 1, 1: 2, 2: 3}), ([b"15"], {0: 0, 1: 2}), ([b"30"], {}), ([b"50"], {})],
         "10", "not found: the search ends at node 1, slot 0, whose link is damaged", True),
        # Slot 1 of the root names node 1 a second time.
        ("second link", 0, [([b"20"], {0: 1, 1: 1}), ([b"10"], {})],
         "30", "not found: the search ends at node 0, slot 1, whose link is damaged", False),
        ("past the end", 0, [([b"20", b"40"], {0: 1, 1: 9, 2: 2}), ([b"10"], {}), ([b"50"], {})],
         "30", "not found: the search ends at node 0, slot 1, whose link is damaged", True),
        ("negative index", 0, [([b"20", b"40"], {0: 1, 1: -5, 2: 2}), ([b"10"], {}), ([b"50"], {})],
         "30", "not found: the search ends at node 0, slot 1, whose link is damaged", True),
        # Node 5 links back to its parent, node 1, the way "12" goes.
        ("cycle to a middle node", 0,
         [([b"20", b"40"], {0: 1, 1: 2, 2: 3}), ([b"10"], {0: 4, 1: 5}), ([b"30"], {}), ([b"50"], {}),
          ([b"05"], {}), ([b"15"], {0: 1})],
         "12", "not found: the search ends at node 5, slot 0, whose link is damaged", True),
    ]
    for name, root, nodes, key, said, as_find in damaged_links:
        tree_dir = raw_tree("links " + name, root, nodes)
        load(d, page(tree_dir, name + ".html", "--min-keys", "0"))
        refused = d.execute_script("return data.refused")
        check(len(refused) >= 1, "%s: the page holds no link check refuses: %r" % (name, refused))
        got = search(d, key)
        check(got.startswith(said + " ("), "%s: search %r gives %r" % (name, key, got))
        if as_find:
            want = find_says(tree_dir, key, "bytes")
            check(want.startswith(said), "%s: find %r says %r" % (name, key, want))
        script_errors(d, "on the page with a %s" % name)

    # The detail pane at 1280 px: offsets in their own columns, one line a
    # row, a long key wrapped inside its cell.
    long_key = b"9" * 61
    wide = tree("wide", keys=[long_key, b"1" * 30] + [str(n).encode() for n in range(100, 140)])
    load(d, page(wide, "wide.html"))
    d.execute_script("select(data.root); draw();")
    leaf = d.execute_script("for (const n of nodes.values()) if (n.keys.some((k) => k.length === 61)) return n.index;")
    d.execute_script("select(arguments[0]); draw();", leaf)
    layout = d.execute_script("""
        const pane = document.querySelector('aside').getBoundingClientRect();
        const table = document.querySelector('#detail table').getBoundingClientRect();
        const line = parseFloat(getComputedStyle(document.querySelector('#detail td')).lineHeight) || 15;
        let wrapped = [];
        for (const tr of document.querySelectorAll('#detail tbody tr')) {
          for (let i = 0; i < 3; ++i) {
            const h = tr.cells[i].getBoundingClientRect().height;
            if (h > 1.6 * line && tr.cells[3].textContent.length < 40) wrapped.push(tr.cells[0].textContent);
          }
        }
        const longRow = [...document.querySelectorAll('#detail tbody tr')].find((tr) => tr.cells[3].textContent.length === 61);
        return {pane: [pane.left, pane.right], table: [table.left, table.right], wrapped,
                longCell: longRow ? [longRow.cells[3].getBoundingClientRect().right, longRow.cells[3].getBoundingClientRect().height, line] : null,
                offsets: longRow ? [longRow.cells[1].textContent, longRow.cells[2].textContent] : null};""")
    check(layout["table"][1] <= layout["pane"][1] + 0.5, "the detail table is wider than its pane: %s" % layout)
    check(not layout["wrapped"], "detail rows wrap: %s" % layout["wrapped"])
    if check(layout["longCell"], "the long key is not in the detail pane"):
        right, height, line = layout["longCell"]
        check(right <= layout["pane"][1] and height > 1.5 * line, "the long key is not wrapped inside its cell: %s" % layout)
        check(layout["offsets"][0].isdigit() and "," in layout["offsets"][1], "offsets not in their columns: %s" % layout)
    script_errors(d, "on the page with a long key")

    # --diff: a tree against its reference with one key misplaced.
    ref_keys = [str(n).encode() for n in range(1000, 1400)]
    ref = tree("ref", keys=ref_keys)
    mine = tree("mine", keys=ref_keys)
    with open(os.path.join(mine, "stu.bin"), "r+b") as f:
        data = bytearray(f.read())
    # The last key of the first leaf in walk order moves to the start of the
    # next leaf: the key sets stay the same, two nodes differ.
    dump = subprocess.run([inspect, "-C", mine, "dump", "--json"], capture_output=True, text=True).stdout
    objects = [json.loads(line) for line in dump.splitlines()]
    leaf_objects = [o for o in objects if all(c == -1 for c in o["children"])]
    a, b = leaf_objects[0], leaf_objects[1]
    moved = a["keys"][-1]
    def put(obj, keys):
        base = obj["index"] * NODE_SIZE
        data[base:base + 4] = struct.pack("<i", len(keys))
        for i in range(19):
            rec = base + 4 + 70 * i
            data[rec:rec + 70] = bytes(70)
            if i < len(keys):
                k = keys[i].encode()
                data[rec + 8:rec + 8 + len(k)] = k
    put(a, a["keys"][:-1])
    put(b, [moved] + b["keys"])
    with open(os.path.join(mine, "stu.bin"), "wb") as f:
        f.write(data)
    said = subprocess.run([inspect, "-C", mine, "diff", ref], capture_output=True, text=True).stdout
    first_line = [l for l in said.splitlines() if l.startswith("first difference: node ")]
    check(first_line, "diff names no first difference: " + said)
    first = int(first_line[0].split("node ")[1].split()[0]) if first_line else -1
    # DIR is taken from -C's directory, as git takes it.
    load(d, page(mine, "diff.html", "--diff", "../ref"))
    summary = d.find_element(By.ID, "diff-summary").text
    check("2 nodes differ" in summary, "the diff summary: " + summary)
    check(d.execute_script("return selected") == first, "the diff page opens on node %s, diff names %d" %
          (d.execute_script("return selected"), first))
    g = node_g(d, first)
    check(g is not None and "differs" in g.get_attribute("class") and inside(d, g),
          "the first difference is not marked in the window")
    detail = d.find_element(By.ID, "detail").text
    check("other tree" in detail and "there 0" in detail, "the other tree's node is not in the detail pane")
    if shots:
        d.save_screenshot(os.path.join(shots, "html-diff.png"))
    check(not d.find_elements(By.CSS_SELECTOR, '#view .node[data-index="%d"] rect.only-here-key' % first),
          "a key of node %d is marked as only here, which it is not" % first)
    # The node the key moved to: it differs, and that key alone is only here.
    d.execute_script("goTo(arguments[0])", b["index"])
    marked = d.find_elements(By.CSS_SELECTOR, '#view .node[data-index="%d"] rect.only-here-key' % b["index"])
    check(len(marked) == 1, "%d keys of node %d marked as only here, not 1" % (len(marked), b["index"]))
    check(b["index"] != first and "differs" in node_g(d, b["index"]).get_attribute("class"),
          "node %d, where the key moved, is not marked" % b["index"])
    # The nodes above a difference say so, closed or open; a leaf does not.
    root = json.loads(subprocess.run([inspect, "-C", mine, "dump", "--json"], capture_output=True,
                                     text=True).stdout.splitlines()[0])["index"]
    above = d.execute_script("return [...diffBelow]")
    check(root in above, "the root, above the nodes that differ, is not marked: %s" % above)
    check(a["index"] not in above and b["index"] not in above, "a leaf is marked as above a difference: %s" % above)
    d.execute_script("goTo(arguments[0])", root)
    marks = [e.text for e in d.find_elements(By.CSS_SELECTOR, '#view .node[data-index="%d"] tspan.below' % root)]
    check(marks and "\u2260 below" in marks[0], "the root shows no mark of a difference below: %s" % marks)
    script_errors(d, "on the diff page")
    # One node apart: the summary says so in the singular.
    put(b, b["keys"])
    with open(os.path.join(mine, "stu.bin"), "wb") as f:
        f.write(data)
    load(d, page(mine, "diff1.html", "--diff", "../ref"))
    summary = d.find_element(By.ID, "diff-summary").text
    check("1 node differs, " in summary, "the diff summary of one node: " + summary)
finally:
    d.quit()

if failures:
    sys.exit(1)
print("html page: every check passed")

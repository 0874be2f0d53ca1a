#!/usr/bin/python3
"""btree-inspect html in a real browser: Debian's Chromium, headless, through
chromedriver and Selenium. Loads the page of the example tree and of a
generated tree of 100,000 nodes from disk, and checks that no script error
is logged, that the root's keys are drawn, that a search finds a present
key's node and reports an absent one, that a click opens a subtree, and that
the large page loads in under 3 s.

Usage: html_test.py SOURCE_DIR BTREE_INSPECT MKTREE WORK_DIR [--screenshot PNG]
Exits 77 (skipped) where no browser is installed, unless CI is set."""
import json
import os
import shutil
import subprocess
import sys
import time

SKIP = 77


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
except ImportError:
    skip("python3-selenium is not installed")

chromium = shutil.which("chromium") or shutil.which("chromium-browser")
driver_path = shutil.which("chromedriver")
if not chromium or not driver_path:
    skip("chromium and chromium-driver are not installed")

source, inspect, mktree, work = sys.argv[1:5]
os.makedirs(work, exist_ok=True)
screenshot = sys.argv[sys.argv.index("--screenshot") + 1] if "--screenshot" in sys.argv else None
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1400,900", "--user-data-dir=" + os.path.join(work, "profile")):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium will not start as root without it
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(driver_path), options=options)


def page(tree_dir, name):
    path = os.path.join(work, name)
    with open(path, "wb") as out:
        subprocess.run([inspect, "-C", tree_dir, "html"], stdout=out, check=True)
    return path


def script_errors(d):
    errors = [e for e in d.get_log("browser") if e.get("level") == "SEVERE"]
    for e in errors:
        print("browser: " + e.get("message", ""))
    return errors


def drawn(d):
    return len(d.find_elements(By.CSS_SELECTOR, "#view .node"))


def search(d, key):
    box = d.find_element(By.ID, "search-key")
    box.clear()
    box.send_keys(key)
    d.find_element(By.CSS_SELECTOR, "#search button").click()
    return d.find_element(By.ID, "search-result").text


def keys_of(tree_dir):
    out = subprocess.run([inspect, "-C", tree_dir, "keys"], capture_output=True, text=True, check=True).stdout
    return out.split()


def root_keys(tree_dir):
    out = subprocess.run([inspect, "-C", tree_dir, "dump", "--json"], capture_output=True, text=True, check=True).stdout
    return json.loads(out.splitlines()[0])["keys"]


d = browser()
try:
    # The example tree.
    example = os.path.join(source, "examples")
    d.get("file://" + page(example, "example.html"))
    check(d.find_element(By.TAG_NAME, "body").get_attribute("data-ready") == "yes", "the example page did not start")
    check(not script_errors(d), "script errors on the example page")
    texts = [t.text for t in d.find_elements(By.CSS_SELECTOR, "#view text")]
    for k in root_keys(example):
        check(k in texts, "root key %s not drawn" % k)
    present = keys_of(example)[17]
    result = search(d, present)
    check(result.startswith("found: node "), "a present key not found: " + result)
    check(d.find_elements(By.CSS_SELECTOR, "#view rect.found"), "the key found is not marked")
    result = search(d, "5000000000")
    check(result == "not found: would be in node 3 between keys 9 and 10", "an absent key: " + result)
    check(not script_errors(d), "script errors after searching")

    # A generated tree of 100,000 nodes.
    big = os.path.join(work, "big")
    os.makedirs(big, exist_ok=True)
    subprocess.run([mktree, "-C", big, "--force", "--nodes", "100000", "-s", "5"], stdout=subprocess.DEVNULL, check=True)
    big_page = page(big, "big.html")
    start = time.monotonic()
    d.get("file://" + big_page)
    loaded = time.monotonic() - start
    print("100,000-node page: %.0f MB, loaded in %.2f s" % (os.path.getsize(big_page) / 1e6, loaded))
    check(loaded < 3.0, "the 100,000-node page took %.2f s to load" % loaded)
    check(d.find_element(By.TAG_NAME, "body").get_attribute("data-ready") == "yes", "the large page did not start")
    check(not script_errors(d), "script errors on the large page")
    before = drawn(d)
    check(0 < before < 2000, "%d nodes drawn at first: not only the open levels" % before)
    closed = [g for g in d.find_elements(By.CSS_SELECTOR, "#view .node") if g.find_elements(By.CSS_SELECTOR, "text.more")]
    check(closed, "no closed subtree to open")
    if closed:
        index = closed[0].get_attribute("data-index")
        d.execute_script("arguments[0].dispatchEvent(new MouseEvent('click', {bubbles: true}))",
                         closed[0].find_element(By.CSS_SELECTOR, "rect.key"))
        check(drawn(d) > before, "a click did not open the subtree of node " + index)
        check(d.find_element(By.ID, "detail").text.startswith("Node " + index), "a click did not show the node")
    keys = keys_of(big)
    result = search(d, keys[len(keys) // 3])
    check(result.startswith("found: node "), "a present key of the large tree: " + result)
    result = search(d, "999")
    check(result.startswith("not found: would be in node "), "an absent key of the large tree: " + result)
    check(not script_errors(d), "script errors on the large page after use")
    if screenshot:
        d.get("file://" + page(example, "example.html"))
        search(d, present)
        d.execute_script("fit()")
        d.save_screenshot(screenshot)
finally:
    d.quit()

if failures:
    sys.exit(1)
print("html page: every check passed")

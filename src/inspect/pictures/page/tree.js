// The page of btree-inspect html. The tree comes as JSON in the page; only
// the open part of it is drawn, as SVG, so that a tree of any size stays
// quick: a node opens and closes on a click. A level with many nodes is
// drawn compact (index, key count, first … last key): a click opens one.
// The view keeps a readable scale; nothing is fitted to the window unless
// asked ("Fit").
'use strict';

const data = JSON.parse(document.getElementById('tree-data').textContent);
const NS = 'http://www.w3.org/2000/svg';
const KEY_PAD = 8;
const GAP = 7;          // width of a gap cell, where a child edge leaves
const ROW = 22;         // height of a node's key row
const LEVEL = 80;       // vertical distance between levels
const SIBLING = 14;     // horizontal space between subtrees
const LEAF_ROW = 5;     // a leaf's keys wrap five to a row, as in dot: no edge leaves its gaps
const COMPACT_OVER = 8; // a level of more nodes than this is drawn compact
const COMPACT_CHARS = 14;
const READABLE = 1;     // the zoom at which key text (12px) reads at 12px on screen
const SMALLEST = 0.8;   // the least zoom that brings a wide node into view: key text still 11px
const KEY_BYTES = data.compared_bytes || 62;

// index -> {index, keyCount, keys, children, parent, slot, problems}
const nodes = new Map();
for (const [index, keyCount, keys, children] of data.nodes) {
  nodes.set(index, {index, keyCount, keys, children: children || [], parent: null, slot: -1, problems: [], depth: 0});
}
// Each node hangs from the first link to it, the levels top down (the
// nodes come a level at a time).
for (const n of nodes.values()) {
  n.children.forEach((c, slot) => {
    const child = nodes.get(c);
    if (c >= 0 && child && child.parent === null && c !== data.root && child !== n) {
      child.parent = n.index;
      child.slot = slot;
      child.depth = n.depth + 1;
    }
  });
}
for (const [node, kind, message] of data.problems) {
  const n = nodes.get(node);
  if (n) n.problems.push(kind + ': ' + message);
}
// --diff: node index -> {kind: 'differs' | 'only_here', there: [index, keyCount, keys, children]}
const diff = new Map();
if (data.diff) for (const [index, kind, there] of data.diff.nodes) diff.set(index, {kind, there});
// The nodes above a difference or a problem, so that a closed node says
// what lies below it. A node's parent came before it: no chain loops.
const diffBelow = new Set(), problemBelow = new Set();
function markAbove(index, set) {
  for (let n = nodes.get(index); n && n.parent !== null && !set.has(n.parent); n = nodes.get(n.parent)) set.add(n.parent);
}
for (const i of diff.keys()) markAbove(i, diffBelow);
for (const n of nodes.values()) if (n.problems.length) markAbove(n.index, problemBelow);
function belowText(n) {
  return (diffBelow.has(n.index) ? ' \u2260 below' : '') + (problemBelow.has(n.index) ? ' ! below' : '');
}

// Roll numbers are bytes: a JSON string holds valid UTF-8, {hex} any other.
const encoder = new TextEncoder();
function keyBytes(k) {
  if (typeof k === 'string') return encoder.encode(k);
  const b = new Uint8Array(k.hex.length / 2);
  for (let i = 0; i < b.length; ++i) b[i] = parseInt(k.hex.substr(2 * i, 2), 16);
  return b;
}
const hex2 = (b) => '\\x' + b.toString(16).padStart(2, '0');
// A roll number as text, as dot draws it: characters as they stand, a
// byte that is no character as \xNN, a backslash as \\.
function keyText(k) {
  if (typeof k === 'string') {
    let out = '';
    for (const ch of k) {
      const c = ch.codePointAt(0);
      if (c < 0x20 || c === 0x7f || (c >= 0x80 && c < 0xa0)) out += Array.from(encoder.encode(ch), hex2).join('');
      else if (ch === '\\') out += '\\\\';
      else out += ch;
    }
    return out;
  }
  // Not UTF-8: printable ASCII as it stands, every other byte as \xNN.
  return Array.from(keyBytes(k), (b) => (b === 0x5c ? '\\\\' : b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : hex2(b))).join('');
}

// The comparison of find, on bytes as the tree stores them (cut to the key
// record): in "bytes" order byte by byte; in "numeric" order unsigned
// decimal numbers by value (leading zeros do not count), any other key by
// bytes. The order is the one check resolved, given in the data.
const NUMERIC = data.order === 'numeric';
function isDecimal(b) {
  if (b.length === 0) return false;
  for (const c of b) if (c < 0x30 || c > 0x39) return false;
  return true;
}
function compareBytes(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; ++i) if (a[i] !== b[i]) return a[i] < b[i] ? -1 : 1;
  return a.length === b.length ? 0 : a.length < b.length ? -1 : 1;
}
function compareKeys(a, b) {
  if (NUMERIC && isDecimal(a) && isDecimal(b)) {
    let i = 0, j = 0;
    while (i < a.length && a[i] === 0x30) ++i;
    while (j < b.length && b[j] === 0x30) ++j;
    if (a.length - i !== b.length - j) return a.length - i < b.length - j ? -1 : 1;
    return compareBytes(a.subarray(i), b.subarray(j));
  }
  return compareBytes(a, b);
}
const storedBytes = (k) => keyBytes(k).subarray(0, KEY_BYTES);

const open = new Set();
const onPath = new Set();
let found = null;      // {node, key} of the last search
let selected = null;

const isLeaf = (n) => !n.children.some((c) => c >= 0);
function childrenOf(n) {
  const out = [];
  n.children.forEach((c, slot) => {
    const child = c >= 0 ? nodes.get(c) : undefined;
    if (child && child.parent === n.index) out.push({c, slot});
  });
  return out;
}

// Text widths, measured once each.
const measure = document.createElement('canvas').getContext('2d');
measure.font = '12px monospace';
const widths = new Map();
function textWidth(t) {
  let w = widths.get(t);
  if (w === undefined) {
    w = measure.measureText(t).width;
    widths.set(t, w);
  }
  return w;
}
const cut = (t) => {
  const cps = Array.from(t);
  return cps.length > COMPACT_CHARS ? cps.slice(0, COMPACT_CHARS - 1).join('') + '\u2026' : t;
};
const keyWidth = (k) => textWidth(keyText(k)) + KEY_PAD;
function compactText(n) {
  if (!n.keys.length) return '(no keys)';
  const first = cut(keyText(n.keys[0]));
  return n.keys.length === 1 ? first : first + ' \u2026 ' + cut(keyText(n.keys[n.keys.length - 1]));
}

// How a node is drawn: compact on a crowded level, unless it is open,
// selected or on the search path.
let compactLevels = new Set();
function isCompact(n) {
  return compactLevels.has(n.depth) && !open.has(n.index) && selected !== n.index && !onPath.has(n.index);
}
function nodeWidth(n) {
  if (isCompact(n)) return Math.max(textWidth(compactText(n)) + KEY_PAD, 60);
  if (isLeaf(n)) {
    let widest = 0;
    for (let r = 0; r < n.keys.length; r += LEAF_ROW) {
      widest = Math.max(widest, n.keys.slice(r, r + LEAF_ROW).reduce((w, k) => w + keyWidth(k), 0));
    }
    return Math.max(widest, 30);
  }
  let w = GAP;
  for (const k of n.keys) w += keyWidth(k) + GAP;
  return Math.max(w, 30);
}

// Tidy layout of what is open: each subtree as wide as its widest level,
// parents centred over their children. Iterative: a path may be deep.
let placed = [];
let placedAt = new Map();
function layout() {
  const order = [];
  const perDepth = new Map();
  const stack = [data.root];
  while (stack.length) {
    const i = stack.pop();
    const n = nodes.get(i);
    if (!n) continue;
    order.push(i);
    perDepth.set(n.depth, (perDepth.get(n.depth) || 0) + 1);
    if (open.has(i)) for (const {c} of childrenOf(n)) stack.push(c);
  }
  compactLevels = new Set([...perDepth].filter(([, count]) => count > COMPACT_OVER).map(([d]) => d));
  const width = new Map();
  const own = new Map();
  for (let k = order.length - 1; k >= 0; --k) {
    const n = nodes.get(order[k]);
    let sum = 0;
    if (open.has(n.index)) childrenOf(n).forEach(({c}, j) => { sum += width.get(c) + (j ? SIBLING : 0); });
    own.set(n.index, nodeWidth(n));
    width.set(n.index, Math.max(own.get(n.index), sum));
  }
  placed = [];
  const place = [{i: data.root, left: 0}];
  while (place.length) {
    const {i, left} = place.pop();
    const n = nodes.get(i);
    if (!n) continue;
    const w = width.get(i);
    const mine = own.get(i);
    placed.push({n, x: left + (w - mine) / 2, y: n.depth * LEVEL, w: mine, compact: isCompact(n)});
    if (!open.has(i)) continue;
    const kids = childrenOf(n);
    let sum = 0;
    kids.forEach(({c}, j) => { sum += width.get(c) + (j ? SIBLING : 0); });
    let x = left + (w - sum) / 2;
    for (const {c} of kids) {
      place.push({i: c, left: x});
      x += width.get(c) + SIBLING;
    }
  }
  placedAt = new Map(placed.map((p) => [p.n.index, p]));
}

function el(name, attrs, parent) {
  const e = document.createElementNS(NS, name);
  for (const k in attrs) e.setAttribute(k, attrs[k]);
  if (parent) parent.appendChild(e);
  return e;
}

const view = document.getElementById('view');
const svg = document.getElementById('tree');

// Keys of a node that its pair in the other tree does not hold.
function keysOnlyHere(n) {
  const d = diff.get(n.index);
  if (!d || d.kind !== 'differs') return null;
  const there = new Set(d.there[2].map((k) => Array.from(keyBytes(k)).join(',')));
  return new Set(n.keys.map((k, i) => (there.has(Array.from(keyBytes(k)).join(',')) ? -1 : i)).filter((i) => i >= 0));
}

function draw() {
  const started = performance.now();
  layout();
  const frag = document.createDocumentFragment();
  // Where each gap of a node lies, for the edges.
  const gapX = (p, slot) => {
    if (p.compact) return p.x + p.w / 2;
    let x = p.x;
    for (let s = 0; s < slot && s < p.n.keys.length; ++s) x += GAP + keyWidth(p.n.keys[s]);
    return x + GAP / 2;
  };
  for (const p of placed) {
    if (!open.has(p.n.index)) continue;
    for (const {c, slot} of childrenOf(p.n)) {
      const q = placedAt.get(c);
      if (!q) continue;
      const path = onPath.has(p.n.index) && onPath.has(c) ? ' on-path' : '';
      el('line', {class: 'edge' + path, x1: gapX(p, slot), y1: p.y + ROW, x2: q.x + q.w / 2, y2: q.y}, frag);
    }
  }
  for (const p of placed) {
    const n = p.n;
    const cls = ['node'];
    if (n.problems.length) cls.push('problem');
    if (onPath.has(n.index)) cls.push('on-path');
    if (selected === n.index) cls.push('selected');
    const d = diff.get(n.index);
    if (d) cls.push(d.kind === 'differs' ? 'differs' : 'only-here');
    if (p.compact) cls.push('compact');
    const g = el('g', {class: cls.join(' '), 'data-index': n.index}, frag);
    const tips = n.problems.slice();
    if (d) tips.push(d.kind === 'differs' ? 'differs from node ' + d.there[0] + ' of the other tree' : 'only here: the other tree has no node in this place');
    if (diffBelow.has(n.index)) tips.push('a node below this one differs from the other tree');
    if (problemBelow.has(n.index)) tips.push('check finds a problem below this node');
    if (tips.length) el('title', {}, g).textContent = tips.join('\n');
    const index = el('text', {class: 'index', x: p.x, y: p.y - 3}, g);
    index.textContent = 'node ' + n.index + (p.compact ? ' \u00b7 ' + n.keys.length + (n.keys.length === 1 ? ' key' : ' keys') : '');
    const below = belowText(n);
    if (below) el('tspan', {class: 'below'}, index).textContent = below;
    if (p.compact) {
      el('rect', {class: 'compact', x: p.x, y: p.y, width: p.w, height: ROW, rx: 6}, g);
      el('text', {x: p.x + KEY_PAD / 2, y: p.y + 15}, g).textContent = compactText(n);
    } else {
      const mine = keysOnlyHere(n);
      let x = p.x;
      const keyCell = (k, i, x, y) => {
        const hit = found && found.node === n.index && found.key === i ? ' found' : '';
        const only = mine && mine.has(i) ? ' only-here-key' : '';
        el('rect', {class: 'key' + hit + only, x, y, width: keyWidth(k), height: ROW, 'data-key': i}, g);
        el('text', {class: 'key' + hit, x: x + KEY_PAD / 2, y: y + 15, 'data-key': i}, g).textContent = keyText(k);
      };
      if (isLeaf(n)) {
        n.keys.forEach((k, i) => {
          if (i % LEAF_ROW === 0) x = p.x;
          keyCell(k, i, x, p.y + Math.floor(i / LEAF_ROW) * ROW);
          x += keyWidth(k);
        });
        if (!n.keys.length) el('rect', {class: 'key', x, y: p.y, width: 30, height: ROW}, g);
      } else {
        n.keys.forEach((k, i) => {
          el('rect', {class: 'gap', x, y: p.y, width: GAP, height: ROW}, g);
          x += GAP;
          keyCell(k, i, x, p.y);
          x += keyWidth(k);
        });
        el('rect', {class: 'gap', x, y: p.y, width: GAP, height: ROW}, g);
      }
    }
    const hidden = childrenOf(n).length;
    if (hidden && !open.has(n.index)) {
      const below = belowText(n);
      el('text', {class: 'more' + (below ? ' below' : ''), x: p.x, y: p.y + ROW + 12}, g).textContent =
        '+ ' + hidden + (hidden === 1 ? ' child' : ' children') + (below ? ' (' + below.trim() + ')' : '');
    }
  }
  view.textContent = '';
  view.appendChild(frag);
  timing.draw = performance.now() - started;
}

// The view: one transform on the drawing, kept across every redraw.
let zoom = READABLE, panX = 0, panY = 30;
function applyView() { view.setAttribute('transform', `translate(${panX},${panY}) scale(${zoom})`); }
function box() { return svg.getBoundingClientRect(); }
svg.addEventListener('wheel', (e) => {
  e.preventDefault();
  const r = box();
  const mx = e.clientX - r.left, my = e.clientY - r.top;
  const f = e.deltaY < 0 ? 1.15 : 1 / 1.15;
  panX = mx - (mx - panX) * f;
  panY = my - (my - panY) * f;
  zoom *= f;
  applyView();
}, {passive: false});
let drag = null;
svg.addEventListener('mousedown', (e) => { drag = {x: e.clientX, y: e.clientY, panX, panY, moved: false}; });
window.addEventListener('mousemove', (e) => {
  if (!drag) return;
  if (Math.abs(e.clientX - drag.x) + Math.abs(e.clientY - drag.y) > 3) drag.moved = true;
  if (!drag.moved) return;
  svg.classList.add('dragging');
  panX = drag.panX + e.clientX - drag.x;
  panY = drag.panY + e.clientY - drag.y;
  applyView();
});
window.addEventListener('mouseup', () => { svg.classList.remove('dragging'); setTimeout(() => { drag = null; }, 0); });

// Node `index` in the middle of the window, at a readable zoom: the
// natural size, or a little less where that brings a wide node into view.
function centre(index, readable = true) {
  const p = placedAt.get(index);
  if (!p) return;
  const r = box();
  if (readable && (zoom < SMALLEST || zoom * p.w > r.width - 20)) {
    zoom = Math.max(SMALLEST, Math.min(READABLE, (r.width - 20) / p.w));
  }
  panX = r.width / 2 - (p.x + p.w / 2) * zoom;
  panY = r.height / 2 - (p.y + ROW / 2) * zoom;
  applyView();
}
// Redraws, keeping node `index` where it stands on screen.
function redrawKeeping(index) {
  const before = placedAt.get(index);
  draw();
  const after = placedAt.get(index);
  if (before && after) {
    panX += (before.x - after.x) * zoom;
    panY += (before.y - after.y) * zoom;
  }
  applyView();
}
// The whole open drawing in the window.
function fit() {
  if (!placed.length) return;
  let left = Infinity, right = -Infinity, bottom = 0;
  for (const p of placed) {
    left = Math.min(left, p.x);
    right = Math.max(right, p.x + p.w);
    bottom = Math.max(bottom, p.y + 4 * ROW);
  }
  const r = box();
  zoom = Math.min((r.width - 40) / Math.max(1, right - left), (r.height - 60) / Math.max(1, bottom + 20));
  panX = (r.width - (right - left) * zoom) / 2 - left * zoom;
  panY = 30;
  applyView();
}
function reset() {
  zoom = READABLE;
  const p = placedAt.get(data.root);
  const r = box();
  panX = p ? r.width / 2 - (p.x + p.w / 2) * zoom : 20;
  panY = 30;
  applyView();
}

const fileOffset = (index, at) => (index * 1424 + at).toLocaleString('en');
function showDetail(n) {
  const d = document.getElementById('detail');
  d.textContent = '';
  const h = document.createElement('h2');
  h.textContent = 'Node ' + n.index;
  d.appendChild(h);
  const table = document.createElement('table');
  table.innerHTML = '<colgroup><col class="what"><col class="at"><col class="file"><col></colgroup>' +
    '<thead><tr><th></th><th class="num">offset</th><th class="num">in file</th><th>value</th></tr></thead>';
  const body = table.createTBody();
  const row = (what, at, value, cls) => {
    const tr = body.insertRow();
    tr.insertCell().textContent = what;
    tr.cells[0].className = 'what';
    const a = tr.insertCell();
    a.className = 'num';
    a.textContent = at === null ? '' : String(at);
    const f = tr.insertCell();
    f.className = 'num';
    f.textContent = at === null ? '' : fileOffset(n.index, at);
    const v = tr.insertCell();
    v.className = 'value' + (cls ? ' ' + cls : '');
    if (value instanceof Node) v.appendChild(value); else v.textContent = String(value);
    return tr;
  };
  row('index', null, n.index);
  row('key_count', 0, n.keyCount);
  n.keys.forEach((k, i) => row('key ' + i, 12 + 70 * i, keyText(k)));
  n.children.forEach((c, s) => {
    if (c === -1) return;
    let value;
    if (nodes.has(c)) {
      value = document.createElement('a');
      value.textContent = 'node ' + c;
      value.dataset.node = c;
      value.addEventListener('click', () => goTo(c));
    } else {
      value = 'node ' + c + ' (not in the page)';
    }
    row('child ' + s, 1344 + 4 * s, value);
  });
  for (const p of n.problems) row('problem', null, p);
  const diffed = diff.get(n.index);
  if (diffed && diffed.kind === 'differs') {
    const [there, count, keys, children] = diffed.there;
    row('other tree', null, 'node ' + there + ', ' + count + ' keys', 'other');
    keys.forEach((k, i) => row('there ' + i, null, keyText(k), 'other'));
    const slots = (children || []).map((c, s) => (c === -1 ? null : s)).filter((s) => s !== null);
    row('there slots', null, slots.length ? slots.join(',') : 'none (a leaf)', 'other');
  } else if (diffed) {
    row('other tree', null, 'no node in this place: the subtree is only here', 'other');
  }
  d.appendChild(table);
}

function openPathTo(index) {
  for (let n = nodes.get(index); n && n.parent !== null; n = nodes.get(n.parent)) open.add(n.parent);
}
function select(index) {
  selected = index;
  showDetail(nodes.get(index));
}
// Opens the path to a node, selects it, and brings it into the middle.
function goTo(index) {
  if (!nodes.has(index)) return;
  openPathTo(index);
  select(index);
  draw();
  centre(index);
}

function toggle(index) {
  const n = nodes.get(index);
  const started = performance.now();
  if (open.has(index)) open.delete(index); else if (childrenOf(n).length) open.add(index);
  select(index);
  redrawKeeping(index);
  timing.open = performance.now() - started;
}

view.addEventListener('click', (e) => {
  if (drag && drag.moved) return;
  const g = e.target.closest('.node');
  if (!g) return;
  toggle(Number(g.dataset.index));
});

// The links check refuses (past the end, a cycle, a second link), by
// "parent:slot": the search stops there, as find does, and says why.
const refused = new Map((data.refused || []).map(([parent, slot, why]) => [parent + ':' + slot, why]));

// The textbook search, as btree-inspect find makes it, on the query's
// bytes as typed (nothing trimmed).
function search(query) {
  const key = encoder.encode(query);
  onPath.clear();
  found = null;
  let n = nodes.get(data.root);
  let text = 'the tree is empty';
  while (n) {
    onPath.add(n.index);
    let i = 0;
    while (i < n.keys.length && compareKeys(storedBytes(n.keys[i]), key) < 0) ++i;
    if (i < n.keys.length && compareKeys(storedBytes(n.keys[i]), key) === 0) {
      found = {node: n.index, key: i};
      text = 'found: node ' + n.index + ', key ' + i;
      // Equal but not the same bytes: numbers, the same one spelt otherwise.
      if (compareBytes(storedBytes(n.keys[i]), key) !== 0) {
        text += ' (found ' + keyText(n.keys[i]) + ', equal as a number to ' + query + ')';
      }
      break;
    }
    const c = i < n.children.length ? n.children[i] : -1;
    const why = c === -1 ? undefined : refused.get(n.index + ':' + i) ||
      (onPath.has(c) ? 'node ' + c + ': already on the path from the root (a cycle)' : undefined);
    if (why !== undefined) {
      text = 'not found: the search ends at node ' + n.index + ', slot ' + i + ', whose link is damaged (' + why + ')';
      break;
    }
    if (c < 0) {
      text = 'not found: would be in node ' + n.index +
        (n.keys.length === 0 ? ', which holds no keys' : i === 0 ? ' before key 0' :
         i === n.keys.length ? ' after key ' + (n.keys.length - 1) : ' between keys ' + (i - 1) + ' and ' + i);
      break;
    }
    if (!nodes.has(c)) { text = 'not found in the page: node ' + c + ' is left out (see the note)'; break; }
    open.add(n.index);
    n = nodes.get(c);
  }
  document.getElementById('search-result').textContent = text;
  if (n) {
    select(n.index);
    draw();
    centre(n.index);
  } else {
    draw();
  }
}
document.getElementById('search').addEventListener('submit', (e) => {
  e.preventDefault();
  search(document.getElementById('search-key').value);
});

// Opens every node of the deepest open level that has children.
function openLevel() {
  const started = performance.now();
  let deepest = -1;
  for (const p of placed) if (!open.has(p.n.index) && childrenOf(p.n).length) deepest = Math.max(deepest, p.n.depth);
  const anchor = selected !== null && placedAt.has(selected) ? selected : data.root;
  for (const p of placed) if (p.n.depth === deepest && childrenOf(p.n).length) open.add(p.n.index);
  redrawKeeping(anchor);
  timing.openLevel = performance.now() - started;
}

function listProblems() {
  const ul = document.getElementById('problem-list');
  if (!data.problems.length) {
    ul.outerHTML = '<p id="problem-list">check finds no problems.</p>';
    return;
  }
  for (const [node, kind, message] of data.problems) {
    const li = document.createElement('li');
    const a = document.createElement('a');
    a.href = '#';
    a.dataset.node = node;
    a.textContent = message;
    a.title = kind;
    a.addEventListener('click', (e) => {
      e.preventDefault();
      goTo(node);
    });
    li.appendChild(a);
    ul.appendChild(li);
  }
}

// Keyboard: arrows move between parent, children and siblings; Enter opens
// or closes; / goes to the search box.
document.addEventListener('keydown', (e) => {
  const typing = e.target instanceof HTMLInputElement;
  if (e.key === '/' && !typing) {
    e.preventDefault();
    document.getElementById('search-key').focus();
    return;
  }
  if (typing || e.altKey || e.ctrlKey || e.metaKey) return;
  const n = selected === null ? null : nodes.get(selected);
  if (!n) {
    if (e.key.startsWith('Arrow')) { e.preventDefault(); goTo(data.root); }
    return;
  }
  let next = null;
  if (e.key === 'ArrowUp') next = n.parent;
  else if (e.key === 'ArrowDown') {
    const kids = childrenOf(n);
    if (kids.length) next = kids[Math.floor((kids.length - 1) / 2)].c;
  } else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
    const parent = nodes.get(n.parent);
    if (parent) {
      const kids = childrenOf(parent).map(({c}) => c);
      const at = kids.indexOf(n.index) + (e.key === 'ArrowLeft' ? -1 : 1);
      if (at >= 0 && at < kids.length) next = kids[at];
    }
  } else if (e.key === 'Enter') {
    e.preventDefault();
    toggle(n.index);
    return;
  } else {
    return;
  }
  e.preventDefault();
  if (next === null || next === undefined || !nodes.has(next)) return;
  openPathTo(next);
  select(next);
  draw();
  // Keep the view where it is unless the node left the window.
  const p = placedAt.get(next);
  const r = box();
  const sx = panX + p.x * zoom, sy = panY + p.y * zoom;
  if (sx < 0 || sy < 0 || sx + p.w * zoom > r.width || sy + ROW * zoom > r.height) centre(next, false);
  else applyView();
});

document.getElementById('fit').addEventListener('click', fit);
document.getElementById('reset').addEventListener('click', reset);
document.getElementById('open-level').addEventListener('click', openLevel);

// The first node, in walk order, that differs from the other tree.
function firstDifference() {
  const stack = [data.root];
  while (stack.length) {
    const i = stack.pop();
    const n = nodes.get(i);
    if (!n) continue;
    if (diff.has(i)) return i;
    const kids = childrenOf(n);
    for (let k = kids.length - 1; k >= 0; --k) stack.push(kids[k].c);
  }
  return null;
}

const timing = {};
function start() {
  const started = performance.now();
  if (data.note) {
    const note = document.getElementById('note');
    note.textContent = data.note;
    note.hidden = false;
  }
  open.add(data.root);
  listProblems();
  let first = null;
  if (data.diff) {
    const s = document.getElementById('diff-summary');
    const d = data.diff;
    first = firstDifference();
    s.textContent = 'Against ' + (typeof d.dir === 'string' ? d.dir : keyText(d.dir)) + ': ' +
      (d.differs === 1 ? '1 node differs, ' : d.differs + ' nodes differ, ') + d.only_here + ' only here, ' +
      d.same + ' the same' +
      (first === null ? '.' : '; the first difference, in walk order, is node ' + first + ', shown.');
    s.hidden = false;
  }
  if (first !== null) {
    goTo(first);
  } else {
    draw();
    reset();
  }
  timing.load = performance.now() - started;
  document.body.dataset.ready = 'yes';
}

start();

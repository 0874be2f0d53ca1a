// The page of btree-inspect html. The tree comes as JSON in the page; only
// the open part of it is drawn, as SVG, so that a tree of any size stays
// quick: a node opens and closes on a click.
'use strict';

const data = JSON.parse(document.getElementById('tree-data').textContent);
const NS = 'http://www.w3.org/2000/svg';
const CHAR = 7.3;      // width of a monospace character at 12px
const KEY_PAD = 8;
const GAP = 7;         // width of a gap cell, where a child edge leaves
const ROW = 22;        // height of a node's key row
const LEVEL = 80;      // vertical distance between levels
const SIBLING = 14;    // horizontal space between subtrees
const OPEN_LEVELS = 2; // levels open when the page loads
const LEAF_ROW = 5;    // a leaf's keys wrap five to a row, as in dot: no edge leaves its gaps

// index -> {index, keyCount, keys, children, parent, slot, problems}
const nodes = new Map();
for (const [index, keyCount, keys, children] of data.nodes) {
  nodes.set(index, {index, keyCount, keys, children: children || [], parent: null, slot: -1, problems: []});
}
for (const n of nodes.values()) {
  n.children.forEach((c, slot) => {
    const child = nodes.get(c);
    if (c >= 0 && child && child.parent === null && c !== data.root) {
      child.parent = n.index;
      child.slot = slot;
    }
  });
}
for (const [node, kind, message] of data.problems) {
  const n = nodes.get(node);
  if (n) n.problems.push(kind + ': ' + message);
}

// A roll number as text: a string as it stands, other bytes as \xNN.
function keyText(k) {
  if (typeof k === 'string') return k;
  return k.hex.replace(/(..)/g, (m) => {
    const b = parseInt(m, 16);
    return b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : '\\x' + m;
  });
}

function isDecimal(s) { return /^[0-9]+$/.test(s); }
// As find compares: numbers as numbers where both are, else bytes.
function compareKeys(a, b) {
  if (isDecimal(a) && isDecimal(b)) {
    const x = a.replace(/^0+/, ''), y = b.replace(/^0+/, '');
    if (x.length !== y.length) return x.length < y.length ? -1 : 1;
  }
  return a < b ? -1 : a > b ? 1 : 0;
}

const open = new Set();
const onPath = new Set();
let found = null;      // {node, key} of the last search
let selected = null;

function childrenOf(n) {
  return n.children.map((c, slot) => ({c, slot})).filter(({c}) => c >= 0 && nodes.has(c) && nodes.get(c).parent === n.index);
}

const isLeaf = (n) => !n.children.some((c) => c >= 0);

function keyWidth(k) { return keyText(k).length * CHAR + KEY_PAD; }

function nodeWidth(n) {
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
function layout() {
  const placed = [];
  const width = new Map();
  const order = [];
  const stack = [data.root];
  while (stack.length) {
    const i = stack.pop();
    const n = nodes.get(i);
    if (!n) continue;
    order.push(i);
    if (open.has(i)) for (const {c} of childrenOf(n)) stack.push(c);
  }
  for (let k = order.length - 1; k >= 0; --k) {
    const n = nodes.get(order[k]);
    let sum = 0;
    if (open.has(n.index)) {
      const kids = childrenOf(n);
      kids.forEach(({c}, j) => { sum += width.get(c) + (j ? SIBLING : 0); });
    }
    width.set(n.index, Math.max(nodeWidth(n), sum));
  }
  const place = [{i: data.root, left: 0, depth: 0}];
  while (place.length) {
    const {i, left, depth} = place.pop();
    const n = nodes.get(i);
    if (!n) continue;
    const w = width.get(i);
    const own = nodeWidth(n);
    placed.push({n, x: left + (w - own) / 2, y: depth * LEVEL, w: own});
    if (!open.has(i)) continue;
    const kids = childrenOf(n);
    let sum = 0;
    kids.forEach(({c}, j) => { sum += width.get(c) + (j ? SIBLING : 0); });
    let x = left + (w - sum) / 2;
    for (const {c} of kids) {
      place.push({i: c, left: x, depth: depth + 1});
      x += width.get(c) + SIBLING;
    }
  }
  return placed;
}

function el(name, attrs, parent) {
  const e = document.createElementNS(NS, name);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  if (parent) parent.appendChild(e);
  return e;
}

const view = document.getElementById('view');
const svg = document.getElementById('tree');

function draw() {
  view.textContent = '';
  const placed = layout();
  const at = new Map(placed.map((p) => [p.n.index, p]));
  // Where each gap of a node lies, for the edges.
  const gapX = (p, slot) => {
    let x = p.x;
    for (let s = 0; s < slot && s < p.n.keys.length; ++s) x += GAP + keyText(p.n.keys[s]).length * CHAR + KEY_PAD;
    return x + GAP / 2;
  };
  for (const p of placed) {
    if (!open.has(p.n.index)) continue;
    for (const {c, slot} of childrenOf(p.n)) {
      const q = at.get(c);
      if (!q) continue;
      const path = onPath.has(p.n.index) && onPath.has(c) ? ' on-path' : '';
      el('line', {class: 'edge' + path, x1: gapX(p, slot), y1: p.y + ROW, x2: q.x + q.w / 2, y2: q.y}, view);
    }
  }
  for (const p of placed) {
    const n = p.n;
    const cls = ['node'];
    if (n.problems.length) cls.push('problem');
    if (onPath.has(n.index)) cls.push('on-path');
    if (selected === n.index) cls.push('selected');
    const g = el('g', {class: cls.join(' '), 'data-index': n.index}, view);
    if (n.problems.length) el('title', {}, g).textContent = n.problems.join('\n');
    el('text', {class: 'index', x: p.x, y: p.y - 3}, g).textContent = 'node ' + n.index;
    let x = p.x;
    const keyCell = (k, i, x, y) => {
      const hit = found && found.node === n.index && found.key === i ? ' found' : '';
      el('rect', {class: 'key' + hit, x, y, width: keyWidth(k), height: ROW}, g);
      el('text', {x: x + KEY_PAD / 2, y: y + 15}, g).textContent = keyText(k);
    };
    if (isLeaf(n)) {
      n.keys.forEach((k, i) => {
        if (i % LEAF_ROW === 0) x = p.x;
        keyCell(k, i, x, p.y + Math.floor(i / LEAF_ROW) * ROW);
        x += keyWidth(k);
      });
    } else {
      n.keys.forEach((k, i) => {
        el('rect', {class: 'gap', x, y: p.y, width: GAP, height: ROW}, g);
        x += GAP;
        keyCell(k, i, x, p.y);
        x += keyWidth(k);
      });
      el('rect', {class: 'gap', x, y: p.y, width: GAP, height: ROW}, g);
    }
    const hidden = childrenOf(n).length;
    if (hidden && !open.has(n.index)) {
      el('text', {class: 'more', x: p.x, y: p.y + ROW + 12}, g).textContent = '+ ' + hidden + (hidden === 1 ? ' child' : ' children');
    }
  }
}

// Zoom and pan: one transform on the drawing.
let zoom = 1, panX = 20, panY = 30;
function applyView() { view.setAttribute('transform', `translate(${panX},${panY}) scale(${zoom})`); }
svg.addEventListener('wheel', (e) => {
  e.preventDefault();
  const r = svg.getBoundingClientRect();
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

function centre(index) {
  const p = layout().find((q) => q.n.index === index);
  if (!p) return;
  const r = svg.getBoundingClientRect();
  panX = r.width / 2 - (p.x + p.w / 2) * zoom;
  panY = r.height / 3 - p.y * zoom;
  applyView();
}

// The open drawing fitted to the width, at most at its natural size.
function fit() {
  const placed = layout();
  if (!placed.length) return;
  const left = Math.min(...placed.map((p) => p.x));
  const right = Math.max(...placed.map((p) => p.x + p.w));
  const r = svg.getBoundingClientRect();
  zoom = Math.min(1, (r.width - 40) / Math.max(1, right - left));
  panX = (r.width - (right - left) * zoom) / 2 - left * zoom;
  panY = 30;
  applyView();
}

function showDetail(n) {
  const d = document.getElementById('detail');
  const rows = [['index', n.index], ['file offset', n.index * 1424], ['key_count', n.keyCount]];
  n.keys.forEach((k, i) => rows.push(['key ' + i + ' @' + (n.index * 1424 + 12 + 70 * i), keyText(k)]));
  n.children.forEach((c, s) => { if (c !== -1) rows.push(['child slot ' + s, 'node ' + c + (nodes.has(c) ? '' : ' (not in the page)')]); });
  for (const p of n.problems) rows.push(['problem', p]);
  d.innerHTML = '<h2>Node ' + n.index + '</h2><table></table>';
  const table = d.querySelector('table');
  for (const [a, b] of rows) {
    const tr = table.insertRow();
    tr.insertCell().textContent = a;
    tr.insertCell().textContent = String(b);
  }
}

function openPathTo(index) {
  for (let n = nodes.get(index); n && n.parent !== null; n = nodes.get(n.parent)) open.add(n.parent);
}

view.addEventListener('click', (e) => {
  if (drag && drag.moved) return;
  const g = e.target.closest('.node');
  if (!g) return;
  const index = Number(g.dataset.index);
  const n = nodes.get(index);
  if (open.has(index)) open.delete(index); else if (childrenOf(n).length) open.add(index);
  selected = index;
  showDetail(n);
  draw();
});

// The textbook search, as btree-inspect find makes it.
document.getElementById('search').addEventListener('submit', (e) => {
  e.preventDefault();
  const key = document.getElementById('search-key').value.trim();
  const out = document.getElementById('search-result');
  onPath.clear();
  found = null;
  let n = nodes.get(data.root);
  let text = 'the tree is empty';
  while (n) {
    onPath.add(n.index);
    const keys = n.keys.map(keyText);
    let i = 0;
    while (i < keys.length && compareKeys(keys[i], key) < 0) ++i;
    if (i < keys.length && compareKeys(keys[i], key) === 0) {
      found = {node: n.index, key: i};
      text = 'found: node ' + n.index + ', key ' + i;
      break;
    }
    const c = i < n.children.length ? n.children[i] : -1;
    if (c < 0) {
      text = 'not found: would be in node ' + n.index +
        (keys.length === 0 ? ', which holds no keys' : i === 0 ? ' before key 0' :
         i === keys.length ? ' after key ' + (keys.length - 1) : ' between keys ' + (i - 1) + ' and ' + i);
      break;
    }
    if (!nodes.has(c)) { text = 'not found in the page: node ' + c + ' is left out (see the note)'; break; }
    open.add(n.index);
    n = nodes.get(c);
  }
  out.textContent = text;
  if (n) { selected = n.index; showDetail(n); }
  draw();
  if (n) centre(n.index);
});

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
      if (!nodes.has(node)) return;
      openPathTo(node);
      selected = node;
      showDetail(nodes.get(node));
      draw();
      centre(node);
    });
    li.appendChild(a);
    ul.appendChild(li);
  }
}

function start() {
  if (data.note) {
    const note = document.getElementById('note');
    note.textContent = data.note;
    note.hidden = false;
  }
  // The first levels open.
  let level = [data.root];
  for (let d = 0; d < OPEN_LEVELS; ++d) {
    const next = [];
    for (const i of level) {
      const n = nodes.get(i);
      if (!n) continue;
      open.add(i);
      for (const {c} of childrenOf(n)) next.push(c);
    }
    level = next;
  }
  listProblems();
  draw();
  fit();
  document.body.dataset.ready = 'yes';
}

start();

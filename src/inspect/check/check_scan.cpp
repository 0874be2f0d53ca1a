#include "check_scan.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "parallel_walk.h"
#include "thread_team.h"
#include "command_context.h"
#include "tree_links.h"

namespace {

// Nodes a read of the scan takes (356 KiB): large enough that a read costs
// its copy, not its call; small enough that a buffer a thread stays small.
constexpr std::int32_t CHUNK_NODES = 256;
// Records an offset of the index counts from: a group's records span less
// than 64 KiB, so that each node's offset in it fits 16 bits.
constexpr std::int32_t GROUP_NODES = 16;
constexpr std::int32_t GROUPS = CHUNK_NODES / GROUP_NODES;
// A chunk's block: the groups' starts, the nodes' offsets, then the records.
constexpr std::size_t INDEX_BYTES = GROUPS * sizeof(std::uint32_t) + CHUNK_NODES * sizeof(std::uint16_t);

// A record's first byte: the key count of a judged node, or what else the
// node is, and flags.
constexpr std::uint8_t COUNT_BITS = 0x1f;
constexpr std::uint8_t ZERO_NODE = 30;      // every byte zero
constexpr std::uint8_t DAMAGED_NODE = 31;   // key_count and the 20 links follow
constexpr std::uint8_t INNER = 0x20;        // key_count + 1 links follow
// A leaf of three keys or more that ascend in each order weighed: only
// its first and last key follow, unless the summary keeps every key.
constexpr std::uint8_t ASCENDING = 0x40;
constexpr std::uint8_t ALL_DECIMAL = 0x80;  // every key a number
static_assert(MAX_KEYS < ZERO_NODE);
// A key's first byte: its length, and whether its digits are packed two a
// byte (a ten-digit key in 6 bytes).
constexpr std::uint8_t PACKED = 0x80;
static_assert(ROLL_NUMBER_FIELD_SIZE < PACKED);

constexpr std::size_t LINK_BYTES = sizeof(std::int32_t);
constexpr std::size_t DAMAGED_BYTES = 1 + LINK_BYTES * (1 + MAX_CHILDREN);
// The largest record: a judged inner node of 19 keys of 61 bytes.
constexpr std::size_t MAX_RECORD = 1 + LINK_BYTES * MAX_CHILDREN + MAX_KEYS * ROLL_NUMBER_FIELD_SIZE;
static_assert(GROUP_NODES * std::max(MAX_RECORD, DAMAGED_BYTES) <= UINT16_MAX);
constexpr std::size_t RECORD_BYTES = std::max(MAX_RECORD, DAMAGED_BYTES);

// A slab of blocks: a huge page.
constexpr std::size_t SLAB_BYTES = std::size_t{2} << 20;
static_assert(INDEX_BYTES + CHUNK_NODES * std::max(MAX_RECORD, DAMAGED_BYTES) <= SLAB_BYTES);

// Levels below the top that a part of the walk over the summary holds.
constexpr std::uint32_t SUMMARY_PART_LEVELS = 3;

// Past this share of damaged nodes the walk reads less than the scan and
// its second reads: each damaged node reached is read again.
constexpr std::uint64_t DAMAGED_SHARE = 4;

std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
std::uint16_t load16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The damage the walk meets in a node itself.
bool walk_meets_damage(const btree_node& node) { return faults_of(node).any(); }

// Whether the node's links are in slots 0 to key_count, or it has none: a
// record keeps those.
bool links_in_order(const btree_node& node) {
  if (std::all_of(std::begin(node.children), std::end(node.children), [](std::int32_t c) { return c == NO_NODE; })) {
    return true;
  }
  for (int s = 0; s < MAX_CHILDREN; ++s) {
    if ((node.children[s] != NO_NODE) != (s <= node.key_count)) return false;
  }
  return true;
}

bool all_zero(const btree_node& node) {
  static const btree_node ZERO{};
  return node.key_count == 0 && node.children[0] == 0 && std::memcmp(&node, &ZERO, NODE_SIZE) == 0;
}

// Digits packed two a byte, the first in the high half, eight at a time
// as one word (little-endian: the first digit in the lowest byte): every
// key of every leaf of keys' and diff's summaries comes through here.
constexpr std::uint64_t ZEROS = 0x3030303030303030, EVEN_BYTES = 0x00ff00ff00ff00ff;

std::uint8_t* pack_digits(const char* digits, std::size_t size, std::uint8_t* out) {
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, digits + i, sizeof x);
    x -= ZEROS;
    // Each 16-bit lane's low byte: its first digit << 4 | its second.
    std::uint64_t y = ((x & EVEN_BYTES) << 4) | ((x >> 8) & EVEN_BYTES);
    y = (y | (y >> 8)) & 0x0000ffff0000ffff;
    auto four = static_cast<std::uint32_t>(y | (y >> 16));
    std::memcpy(out, &four, sizeof four);
    out += sizeof four;
  }
  for (; i + 1 < size; i += 2) *out++ = static_cast<std::uint8_t>((digits[i] - '0') << 4 | (digits[i + 1] - '0'));
  if (i < size) *out++ = static_cast<std::uint8_t>((digits[i] - '0') << 4);
  return out;
}

// The digits of `bytes` packed bytes into `to`: 2 * bytes characters, the
// last a '0' past the key where its length is odd.
void unpack_digits(const std::uint8_t* p, std::size_t bytes, char* to) {
  std::size_t j = 0;
  for (; j + 4 <= bytes; j += 4) {
    std::uint32_t four;
    std::memcpy(&four, p + j, sizeof four);
    std::uint64_t y = four;
    y = (y | (y << 16)) & 0x0000ffff0000ffff;
    y = (y | (y << 8)) & EVEN_BYTES;
    constexpr std::uint64_t LOW = 0x000f000f000f000f;
    std::uint64_t x = ((y >> 4) & LOW) | ((y & LOW) << 8);
    x += ZEROS;
    std::memcpy(to + 2 * j, &x, sizeof x);
  }
  for (; j < bytes; ++j) {
    to[2 * j] = static_cast<char>('0' + (p[j] >> 4));
    to[2 * j + 1] = static_cast<char>('0' + (p[j] & 0x0f));
  }
}

// Writes the key's record at `out`; returns the byte after it. A raw
// pointer, not a vector's push_back: a byte stored through a vector makes
// the compiler reload its end after each one.
std::uint8_t* put_key(std::uint8_t* out, const key_view& key) {
  auto size = static_cast<std::uint8_t>(key.bytes.size());
  if (!key.decimal) {
    *out++ = size;
    std::memcpy(out, key.bytes.data(), size);
    return out + size;
  }
  *out++ = PACKED | size;
  return pack_digits(key.bytes.data(), size, out);
}

// The record after the key at `p`.
const std::uint8_t* skip_key(const std::uint8_t* p) {
  std::size_t size = *p & ~PACKED;
  return p + 1 + ((*p & PACKED) ? (size + 1) / 2 : size);
}

// Writes the key at `p` with its NUL to `to`; returns the record after it.
const std::uint8_t* get_key(const std::uint8_t* p, char* to) {
  std::size_t size = 0;
  p = file_summary::next_key(p, to, size);
  to[size] = '\0';
  return p;
}

char* roll_number_at(btree_node& node, int i) { return reinterpret_cast<char*>(&node) + roll_number_offset(i); }

// Where node `k` of a chunk's block starts, from the block's index.
std::size_t record_offset(const std::uint8_t* block, std::int32_t k) {
  std::uint32_t group = load32(block + sizeof(std::uint32_t) * static_cast<std::size_t>(k / GROUP_NODES));
  std::uint16_t offset = load16(block + GROUPS * sizeof(std::uint32_t) + sizeof(std::uint16_t) * static_cast<std::size_t>(k));
  return INDEX_BYTES + group + offset;
}

}  // namespace

struct file_summary::record_copy {
  std::uint8_t bytes[RECORD_BYTES];
};

namespace {

// The records a thread read back from a spilled summary last: the walk
// asks for a node's record two or three times in a row (its facts, then
// the node), and each read back is a system call.
struct recent_record {
  std::uint64_t summary = 0;  // file_summary::id_; 0 for none
  std::int32_t index = -1;
  std::uint32_t size = 0;
  std::array<std::uint8_t, RECORD_BYTES> bytes;
};
constexpr std::size_t RECENT_RECORDS = 4;
thread_local recent_record recent[RECENT_RECORDS];

std::atomic<std::uint64_t> summaries_made{0};

// A family read back on a thread: the children of `parent`, and where in
// `bytes` each child's record ends (an empty record: a child outside the
// summary's records). Families are taken in turn, the oldest given up: a
// walk down the tree needs those of the path, and the children of the
// node it is at most.
struct fetched_family {
  std::uint64_t summary = 0;
  std::int32_t parent = NO_NODE;
  int count = 0;
  std::int32_t children[MAX_CHILDREN] = {};
  std::uint16_t ends[MAX_CHILDREN] = {};
  std::vector<std::uint8_t> bytes;
};
constexpr std::size_t FETCHED_FAMILIES = 16;
thread_local fetched_family fetched[FETCHED_FAMILIES];
thread_local std::size_t last_fetched = 0;

// A family in the file: its count, the ends of its records, its records.
constexpr std::size_t family_head_bytes(int count) {
  return 1 + sizeof(std::uint16_t) * static_cast<std::size_t>(count);
}
static_assert(MAX_CHILDREN * RECORD_BYTES + family_head_bytes(MAX_CHILDREN) <= UINT16_MAX);

}  // namespace

bool file_summary::fetched_record(std::int32_t index, record_copy& copy) const {
  for (std::size_t n = 0; n < FETCHED_FAMILIES; ++n) {
    const fetched_family& f = fetched[(last_fetched + FETCHED_FAMILIES - n) % FETCHED_FAMILIES];
    if (f.summary != id_) continue;
    for (int s = 0; s < f.count; ++s) {
      if (f.children[s] != index) continue;
      std::size_t start = s == 0 ? family_head_bytes(f.count) : f.ends[s - 1];
      if (f.ends[s] == start) continue;
      std::memcpy(copy.bytes, f.bytes.data() + start, f.ends[s] - start);
      return true;
    }
  }
  return false;
}

std::size_t file_summary::spilled_record_size(std::int32_t index) const {
  auto chunk = static_cast<std::size_t>(index / CHUNK_NODES);
  std::int32_t k = index % CHUNK_NODES;
  std::int32_t in_chunk = std::min<std::int32_t>(CHUNK_NODES, nodes_ - static_cast<std::int32_t>(chunk) * CHUNK_NODES);
  const std::uint8_t* head = spill_->head(chunk);
  std::size_t end = k + 1 < in_chunk ? record_offset(head, k + 1) : spill_->size(chunk);
  return end - record_offset(head, k);
}

bool file_summary::gather_families(std::uint64_t memory) {
  // Three passes, each in one order, so that every record is read and
  // written the same few times at any memory: the parents, in file order,
  // lay out each family (its records' sizes known from the blocks' heads)
  // and ask for each child's record by where the child lies; the children,
  // a range of chunks at a time, in file order, send their records to
  // their places in the families; each range of the families is then put
  // together in memory and written out in one piece.
  constexpr std::size_t ASK_BYTES = sizeof(std::int32_t) + sizeof(std::uint64_t);  // a child, its place
  constexpr std::size_t PLACED_HEAD = sizeof(std::uint64_t) + sizeof(std::uint16_t);  // a place, a size
  struct wanted {
    std::int32_t child;
    std::uint64_t at;
  };
  std::vector<std::uint8_t> block(CHUNK_NODES * RECORD_BYTES), buffer;
  std::uint64_t room = memory > block.size() ? memory - block.size() : 0;
  // A range of children's chunks asks for about a quarter of the room; a
  // range of the families fills half of it. At most MOST_BUCKETS of each,
  // so that where the room is small their pieces do not outgrow it.
  constexpr std::uint64_t MOST_BUCKETS = 256;
  std::size_t chunks = chunks_.size();
  std::size_t child_chunks = static_cast<std::size_t>(std::max<std::uint64_t>(
      {1, room / 4 / (CHUNK_NODES * ASK_BYTES), (chunks + MOST_BUCKETS - 1) / MOST_BUCKETS}));
  std::uint64_t range =
      std::max<std::uint64_t>({std::uint64_t{64} << 10, room / 2, spill_->file_bytes() / MOST_BUCKETS});
  std::uint64_t buckets = (chunks + child_chunks - 1) / child_chunks + spill_->file_bytes() / range + 1;
  auto piece = static_cast<std::size_t>(std::clamp<std::uint64_t>(
      room / 4 / buckets, PLACED_HEAD + std::max(RECORD_BYTES, family_head_bytes(MAX_CHILDREN)), 256 << 10));
  spill_buckets asked(*spill_, piece), placed(*spill_, piece);
  // Bytes for their place in the families, cut where a range ends.
  auto place = [&](std::uint64_t at, const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, range - at % range));
      std::uint8_t head[PLACED_HEAD];
      auto n16 = static_cast<std::uint16_t>(n);
      std::memcpy(head, &at, sizeof at);
      std::memcpy(head + sizeof at, &n16, sizeof n16);
      if (!placed.add(static_cast<std::size_t>(at / range), head, sizeof head, bytes, n)) return false;
      at += n;
      bytes += n;
      size -= n;
    }
    return true;
  };
  auto in_chunk = [this](std::size_t chunk) {
    return std::min<std::int32_t>(CHUNK_NODES, nodes_ - static_cast<std::int32_t>(chunk) * CHUNK_NODES);
  };
  auto spilled = [this](std::int32_t child) {
    return child >= 0 && child < nodes_ && !chunks_[static_cast<std::size_t>(child / CHUNK_NODES)];
  };
  auto prefetch_size = [this](std::int32_t index) {
    const std::uint8_t* head = spill_->head(static_cast<std::size_t>(index / CHUNK_NODES));
    std::int32_t k = index % CHUNK_NODES;
    __builtin_prefetch(head + sizeof(std::uint32_t) * static_cast<std::size_t>(k / GROUP_NODES));
    __builtin_prefetch(head + GROUPS * sizeof(std::uint32_t) + sizeof(std::uint16_t) * static_cast<std::size_t>(k));
  };
  auto record_at = [&](std::int32_t index) {
    const std::uint8_t* head = spill_->head(static_cast<std::size_t>(index / CHUNK_NODES));
    return block.data() + record_offset(head, index % CHUNK_NODES) - INDEX_BYTES;
  };

  // The parents: each family's head, and the records asked for.
  std::uint64_t total = 0;
  for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
    if (chunks_[chunk]) continue;  // a hole: no links
    spill_->read_rest(chunk, block.data());
    for (std::int32_t k = 0; k < in_chunk(chunk); ++k) {
      std::int32_t parent = static_cast<std::int32_t>(chunk) * CHUNK_NODES + k;
      const std::uint8_t* p = record_at(parent);
      std::uint8_t count = *p & COUNT_BITS;
      if (count >= ZERO_NODE || !(*p & INNER)) continue;
      int children = count + 1;
      std::uint8_t head[family_head_bytes(MAX_CHILDREN)];
      head[0] = static_cast<std::uint8_t>(children);
      std::size_t end = family_head_bytes(children);
      // The children lie anywhere in the file: their records' sizes come
      // from the heads at random, the misses asked for together.
      std::int32_t child_of[MAX_CHILDREN];
      for (int s = 0; s < children; ++s) {
        child_of[s] = static_cast<std::int32_t>(load32(p + 1 + LINK_BYTES * static_cast<std::size_t>(s)));
        if (spilled(child_of[s])) prefetch_size(child_of[s]);
      }
      for (int s = 0; s < children; ++s) {
        std::int32_t child = child_of[s];
        std::size_t size = spilled(child) ? spilled_record_size(child) : 0;
        if (size > 0) {
          std::uint8_t ask[ASK_BYTES];
          std::uint64_t at = total + end;
          std::memcpy(ask, &child, sizeof child);
          std::memcpy(ask + sizeof child, &at, sizeof at);
          if (!asked.add(static_cast<std::size_t>(child / CHUNK_NODES) / child_chunks, ask, sizeof ask)) return false;
        }
        end += size;
        auto end16 = static_cast<std::uint16_t>(end);
        std::memcpy(head + 1 + sizeof end16 * static_cast<std::size_t>(s), &end16, sizeof end16);
      }
      if (!place(total, head, family_head_bytes(children))) return false;
      families_.push_back({parent, static_cast<std::uint32_t>(end), total});
      total += end;
    }
  }
  if (!asked.flush()) return false;

  // The children, range by range: their records to their places.
  std::vector<wanted> want;
  // The asks held and their copy in order: a quarter of the room.
  std::size_t most = static_cast<std::size_t>(std::max<std::uint64_t>(CHUNK_NODES, room / 8 / sizeof(wanted)));
  std::vector<wanted> sorted;
  std::vector<std::uint32_t> starts;
  auto send = [&] {
    // By chunk (a range's few hundred), so that each is read once.
    std::int32_t low = INT32_MAX, high = 0;
    for (const wanted& w : want) {
      low = std::min(low, w.child / CHUNK_NODES);
      high = std::max(high, w.child / CHUNK_NODES);
    }
    starts.assign(want.empty() ? 1 : static_cast<std::size_t>(high - low) + 2, 0);
    for (const wanted& w : want) ++starts[static_cast<std::size_t>(w.child / CHUNK_NODES - low) + 1];
    for (std::size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
    sorted.resize(want.size());
    for (const wanted& w : want) sorted[starts[static_cast<std::size_t>(w.child / CHUNK_NODES - low)]++] = w;
    std::size_t read = SIZE_MAX;
    for (const wanted& w : sorted) {
      auto at = static_cast<std::size_t>(w.child / CHUNK_NODES);
      if (at != read) spill_->read_rest(read = at, block.data());
      if (!place(w.at, record_at(w.child), spilled_record_size(w.child))) return false;
    }
    want.clear();
    return true;
  };
  for (std::size_t b = 0; b < asked.buckets(); ++b) {
    bool ok = true;
    asked.read(b, buffer, [&](const std::uint8_t* bytes, std::size_t size) {
      for (std::size_t i = 0; ok && i + ASK_BYTES <= size; i += ASK_BYTES) {
        wanted w{};
        std::memcpy(&w.child, bytes + i, sizeof w.child);
        std::memcpy(&w.at, bytes + i + sizeof w.child, sizeof w.at);
        want.push_back(w);
        if (want.size() >= most) ok = send();
      }
    });
    if (!ok || !send()) return false;
    asked.clear(b);
  }
  want = {};
  sorted = {};
  if (!placed.flush()) return false;

  // The families, range by range, each written out whole.
  std::vector<std::uint8_t> bytes;
  std::uint64_t base = spill_->file_bytes();
  for (std::uint64_t lo = 0; lo < total; lo += range) {
    bytes.assign(static_cast<std::size_t>(std::min(range, total - lo)), 0);
    placed.read(static_cast<std::size_t>(lo / range), buffer, [&](const std::uint8_t* p, std::size_t size) {
      for (std::size_t i = 0; i + PLACED_HEAD <= size;) {
        std::uint64_t at = 0;
        std::uint16_t n = 0;
        std::memcpy(&at, p + i, sizeof at);
        std::memcpy(&n, p + i + sizeof at, sizeof n);
        std::memcpy(bytes.data() + (at - lo), p + i + PLACED_HEAD, n);
        i += PLACED_HEAD + n;
      }
    });
    placed.clear(static_cast<std::size_t>(lo / range));
    // One thread appends here, so that the ranges lie side by side.
    if (spill_->append_bytes(bytes.data(), bytes.size()) != base + lo) return false;
  }
  for (family& f : families_) f.offset += base;
  return true;
}

file_summary::file_summary(std::int64_t file_size, bool keys, bool all_keys)
    : id_(++summaries_made),
      file_size_(file_size),
      keys_(keys),
      all_keys_(all_keys),
      nodes_(static_cast<std::int32_t>(std::min<std::int64_t>(file_size / static_cast<std::int64_t>(NODE_SIZE),
                                                               INT32_MAX))),
      // Counted wide: nodes_ + CHUNK_NODES overflows for the largest files.
      chunks_(static_cast<std::size_t>((std::int64_t{nodes_} + CHUNK_NODES - 1) / CHUNK_NODES)) {
  index_bytes_ = chunks_.size() * sizeof(chunks_[0]);
  // A record of one byte a node, groups of GROUP_NODES side by side.
  zero_block_.assign(INDEX_BYTES + CHUNK_NODES, ZERO_NODE);
  for (std::int32_t k = 0; k < CHUNK_NODES; ++k) {
    if (k % GROUP_NODES == 0) {
      auto group = static_cast<std::uint32_t>(k);
      std::memcpy(zero_block_.data() + sizeof(std::uint32_t) * static_cast<std::size_t>(k / GROUP_NODES), &group,
                  sizeof group);
    }
    auto offset = static_cast<std::uint16_t>(k % GROUP_NODES);
    std::memcpy(zero_block_.data() + GROUPS * sizeof(std::uint32_t) + sizeof(std::uint16_t) * static_cast<std::size_t>(k),
                &offset, sizeof offset);
  }
}

file_summary::~file_summary() {
  for (std::uint8_t* slab : slabs_) std::free(slab);
}

std::int64_t file_summary::first_outside_holes(std::int64_t index) const {
  auto chunk = static_cast<std::size_t>(index / CHUNK_NODES);
  if (chunk >= chunks_.size() || chunks_[chunk] != zero_block_.data()) return std::min<std::int64_t>(index, nodes_);
  while (chunk < chunks_.size() && chunks_[chunk] == zero_block_.data()) ++chunk;
  return std::min<std::int64_t>(static_cast<std::int64_t>(chunk) * CHUNK_NODES, nodes_);
}

std::uint64_t file_summary::bytes() const {
  return index_bytes_ + slabs_.size() * SLAB_BYTES + (spill_ ? spill_->memory_bytes() : 0);
}

bool file_summary::store(std::size_t chunk, const std::uint8_t* block, std::size_t size) {
  std::lock_guard<std::mutex> lock(slab_mutex_);
  if (spill_) return spill_->append(chunk, block, size);
  std::uint8_t* p = allocate(size);
  std::memcpy(p, block, size);
  chunks_[chunk] = p;
  held_.emplace_back(chunk, static_cast<std::uint32_t>(size));
  return true;
}

bool file_summary::start_spilling() {
  std::lock_guard<std::mutex> lock(slab_mutex_);
  if (spill_) return true;
  std::unique_ptr<summary_spill> spill = summary_spill::open(chunks_.size(), INDEX_BYTES);
  if (!spill) return false;
  for (const auto& [chunk, size] : held_) {
    if (!spill->append(chunk, chunks_[chunk], size)) return false;
  }
  // From here the records come from the file: a block pointer left is a
  // hole's zero block.
  for (const auto& held : held_) chunks_[held.first] = nullptr;
  held_ = {};
  for (std::uint8_t* slab : slabs_) std::free(slab);
  slabs_ = {};
  slab_used_ = 0;
  spill_ = std::move(spill);
  spilling_ = true;
  return true;
}

std::uint8_t* file_summary::allocate(std::size_t size) {
  if (slabs_.empty() || slab_used_ + size > SLAB_BYTES) {
    auto* slab = static_cast<std::uint8_t*>(std::aligned_alloc(SLAB_BYTES, SLAB_BYTES));
    if (!slab) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    (void)::madvise(slab, SLAB_BYTES, MADV_HUGEPAGE);
#endif
    slabs_.push_back(slab);
    slab_used_ = 0;
  }
  std::uint8_t* p = slabs_.back() + slab_used_;
  slab_used_ += size;
  return p;
}

const std::uint8_t* file_summary::record(std::int32_t index, record_copy& copy) const {
  auto chunk = static_cast<std::size_t>(index / CHUNK_NODES);
  std::int32_t k = index % CHUNK_NODES;
  if (const std::uint8_t* block = chunks_[chunk]) return block + record_offset(block, k);
  // Spilled: among the children this thread fetched, or one of the
  // records it read last, or read back by itself.
  if (fetched_record(index, copy)) return copy.bytes;
  recent_record& r = recent[static_cast<std::size_t>(index) % RECENT_RECORDS];
  if (r.summary == id_ && r.index == index) {
    std::memcpy(copy.bytes, r.bytes.data(), r.size);
    return copy.bytes;
  }
  std::size_t size = std::min(spilled_record_size(index), sizeof copy.bytes);
  spill_->read(chunk, record_offset(spill_->head(chunk), k), size, copy.bytes);
  r.summary = id_;
  r.index = index;
  r.size = static_cast<std::uint32_t>(size);
  std::memcpy(r.bytes.data(), copy.bytes, size);
  return copy.bytes;
}

file_summary::facts file_summary::facts_of(std::int32_t index) const {
  if (index < 0 || index >= nodes_) return {damaged, false, false, false};
  record_copy copy;
  std::uint8_t head = *record(index, copy);
  std::uint8_t count = head & COUNT_BITS;
  if (count == ZERO_NODE) return {zero, false, false, false};
  if (count == DAMAGED_NODE) return {damaged, false, false, false};
  bool ascending = (head & ASCENDING) != 0;
  return {judged, (head & ALL_DECIMAL) != 0, ascending && !all_keys_, ascending};
}

void file_summary::fill_links(std::int32_t index, btree_node& node) const {
  record_copy copy;
  const std::uint8_t* p = record(index, copy);
  std::uint8_t count = *p & COUNT_BITS;
  if (count == ZERO_NODE) {
    std::memset(&node, 0, NODE_SIZE);
    return;
  }
  if (count == DAMAGED_NODE) {
    std::memcpy(&node.key_count, p + 1, LINK_BYTES);
    std::memcpy(node.children, p + 1 + LINK_BYTES, LINK_BYTES * MAX_CHILDREN);
  } else {
    node.key_count = count;
    std::fill(std::begin(node.children), std::end(node.children), NO_NODE);
    if (*p & INNER) std::memcpy(node.children, p + 1, LINK_BYTES * (count + 1u));
  }
  for (int i = 0; i < MAX_KEYS; ++i) roll_number_at(node, i)[0] = '\0';
}

void file_summary::fill(std::int32_t index, btree_node& node, bool ends_of_ascending) const {
  record_copy copy;
  const std::uint8_t* p = record(index, copy);
  std::uint8_t head = *p++;
  int count = head & COUNT_BITS;
  if (count == ZERO_NODE) {
    std::memset(&node, 0, NODE_SIZE);
    return;
  }
  node.key_count = count;
  std::fill(std::begin(node.children), std::end(node.children), NO_NODE);
  if (head & INNER) {
    std::memcpy(node.children, p, LINK_BYTES * static_cast<std::size_t>(count + 1));
    p += LINK_BYTES * static_cast<std::size_t>(count + 1);
  }
  for (int i = 0; i < count; ++i) roll_number_at(node, i)[0] = '\0';
  if (!keys_ || count == 0) return;
  if (head & ASCENDING) {
    p = get_key(p, roll_number_at(node, 0));
    if (!all_keys_) {
      get_key(p, roll_number_at(node, count - 1));
      return;
    }
    if (ends_of_ascending) {
      // Past the keys between, to the last.
      for (int i = 1; i < count - 1; ++i) p = skip_key(p);
      get_key(p, roll_number_at(node, count - 1));
      return;
    }
    for (int i = 1; i < count; ++i) p = get_key(p, roll_number_at(node, i));
    return;
  }
  for (int i = 0; i < count; ++i) p = get_key(p, roll_number_at(node, i));
}

bool file_summary::judged_keys(std::int32_t index, keys_in_place& out) const {
  if (!keys_ || index < 0 || index >= nodes_) return false;
  const std::uint8_t* block = chunks_[static_cast<std::size_t>(index / CHUNK_NODES)];
  if (!block) return false;
  const std::uint8_t* p = block + record_offset(block, index % CHUNK_NODES);
  std::uint8_t head = *p++;
  int count = head & COUNT_BITS;
  if (count >= ZERO_NODE || ((head & ASCENDING) && !all_keys_)) return false;
  out.count = count;
  out.links = nullptr;
  if (head & INNER) {
    out.links = p;
    p += LINK_BYTES * static_cast<std::size_t>(count + 1);
  }
  out.keys = p;
  return true;
}

void file_summary::prefetch(std::int32_t index) const {
  if (index < 0 || index >= nodes_) return;
  if (const std::uint8_t* block = chunks_[static_cast<std::size_t>(index / CHUNK_NODES)]) {
    __builtin_prefetch(block + record_offset(block, index % CHUNK_NODES));
  }
}

const std::uint8_t* file_summary::next_key(const std::uint8_t* p, char* to, std::size_t& size) {
  size = *p & ~PACKED;
  bool packed = (*p & PACKED) != 0;
  ++p;
  if (!packed) {
    std::memcpy(to, p, size);
    return p + size;
  }
  std::size_t bytes = (size + 1) / 2;
  unpack_digits(p, bytes, to);
  return p + bytes;
}

// Pass 1: the chunks of the file, each read whole and summarised on one
// of the run's threads, taken in turn from a counter.
class summary_scan {
 public:
  enum result_t { done, over_memory, too_damaged, failed };

  // `spill`: where the summary would pass `memory`, it goes on in a
  // temporary file instead of giving way to the walk.
  summary_scan(tree_source& source, const scan_rules& rules, file_summary& summary, std::uint64_t memory,
               unsigned jobs, bool spill)
      : source_(source), rules_(rules), summary_(summary), memory_(memory), spill_(spill),
        threads_(std::max<std::size_t>(1, std::min<std::size_t>(jobs, summary.chunks_.size()))) {}

  result_t run() {
    thread_team others([this] { stop_ = true; });
    for (std::size_t i = 1; i < threads_ && others.start([this] { work(); }); ++i) {
    }
    work();
    others.join();
    if (result_ == done && summary_.spill_) {
      std::uint64_t held = summary_.bytes();
      if (!summary_.gather_families(memory_ > held ? memory_ - held : 0)) result_ = failed;
    }
    return result_;
  }

  // The memory the whole scan needs, from what its chunks so far took.
  std::uint64_t projected() const {
    std::uint64_t chunks = summary_.chunks_.size();
    std::uint64_t done = std::max<std::uint64_t>(1, chunks_done_.load());
    // A slab beyond the blocks: the last one, part filled.
    return summary_.index_bytes_ + threads_ * CHUNK_NODES * NODE_SIZE + block_bytes_.load() * chunks / done +
           SLAB_BYTES;
  }

 private:
  // Each thread's own: its read buffer, the records of a chunk as they are
  // made, and the keys of the node at hand.
  struct workspace {
    std::unique_ptr<btree_node[]> nodes{new btree_node[CHUNK_NODES]};
    // Room for a chunk's whole block; `used` of it taken.
    std::vector<std::uint8_t> block = std::vector<std::uint8_t>(INDEX_BYTES + CHUNK_NODES * RECORD_BYTES);
    std::size_t used = 0;
    // A node's keys as put_node finds them: here, not on its stack, so
    // that they are not cleared for every node.
    std::string_view rolls[MAX_KEYS];
    key_view keys[MAX_KEYS];
  };

  void work() {
    workspace w;
    for (;;) {
      std::size_t chunk = next_.fetch_add(1);
      if (chunk >= summary_.chunks_.size() || stop_.load()) return;
      auto first = static_cast<std::int32_t>(chunk * CHUNK_NODES);
      std::int32_t count = std::min(CHUNK_NODES, summary_.nodes_ - first);
      if (in_hole(chunk)) continue;
      read_result r = source_.read_nodes(first, count, w.nodes.get());
      if (r.kind != read_result::ok) return end(failed);
      std::uint64_t damaged = 0;
      summarise(w, count, first, damaged);
      if (!summary_.store(chunk, w.block.data(), w.used)) return end(failed);
      block_bytes_ += w.used;
      ++chunks_done_;
      std::uint64_t all_damaged = damaged_ += damaged;
      std::uint64_t nodes_done = nodes_done_ += static_cast<std::uint64_t>(count);
      if (!summary_.spilling_.load() && projected() > memory_ && !(spill_ && summary_.start_spilling())) {
        return end(over_memory);
      }
      if (all_damaged > MIN_DAMAGED && all_damaged * DAMAGED_SHARE > nodes_done) return end(too_damaged);
    }
  }

  // Whether `chunk` (taken) lies wholly in a hole of the file: then it,
  // and the chunks after it up to the hole's end that no thread has taken
  // yet, share the zero block unread.
  bool in_hole(std::size_t chunk) {
    std::int64_t start = node_offset(static_cast<std::int32_t>(chunk * CHUNK_NODES));
    std::int64_t data = source_.data_from(start);
    std::size_t chunks = summary_.chunks_.size();
    auto end = static_cast<std::size_t>(std::min<std::int64_t>(
        data / static_cast<std::int64_t>(NODE_SIZE * CHUNK_NODES), static_cast<std::int64_t>(chunks)));
    if (data >= summary_.file_size_) end = chunks;
    if (end <= chunk) return false;
    std::size_t taken = next_.load();
    while (taken < end && !next_.compare_exchange_weak(taken, end)) {
    }
    // This chunk, and [taken, end) where this thread moved the counter.
    std::uint64_t n = 1;
    summary_.chunks_[chunk] = summary_.zero_block_.data();
    for (std::size_t k = std::max(taken, chunk + 1); k < end; ++k, ++n) summary_.chunks_[k] = summary_.zero_block_.data();
    chunks_done_ += n;
    nodes_done_ += n * CHUNK_NODES;
    return true;
  }

  void end(result_t why) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (result_ == done) result_ = why;
    stop_.store(true);
  }

  void summarise(workspace& w, std::int32_t count, std::int32_t first, std::uint64_t& damaged) {
    std::memset(w.block.data(), 0, INDEX_BYTES);
    w.used = INDEX_BYTES;
    std::uint32_t group = 0;
    for (std::int32_t k = 0; k < count; ++k) {
      auto at = static_cast<std::uint32_t>(w.used - INDEX_BYTES);
      if (k % GROUP_NODES == 0) {
        group = at;
        std::memcpy(w.block.data() + sizeof(std::uint32_t) * static_cast<std::size_t>(k / GROUP_NODES), &group,
                    sizeof group);
      }
      auto offset = static_cast<std::uint16_t>(at - group);
      std::memcpy(w.block.data() + GROUPS * sizeof(std::uint32_t) + sizeof(std::uint16_t) * static_cast<std::size_t>(k),
                  &offset, sizeof offset);
      if (!put_node(w, w.nodes[static_cast<std::size_t>(k)], first + k)) ++damaged;
    }
  }

  // Appends the node's record; false for a damaged node.
  bool put_node(workspace& w, const btree_node& node, std::int32_t index) {
    std::uint8_t* const start = w.block.data() + w.used;
    std::uint8_t* out = start;
    if (all_zero(node)) {
      *out++ = ZERO_NODE;
      w.used += static_cast<std::size_t>(out - start);
      return true;
    }
    // Judged, each key's bytes are found once, with its NUL.
    std::string_view* rolls = w.rolls;
    bool sound;
    if (rules_.judge) {
      sound = sound_by_itself(node, index == rules_.root, rules_.min_keys, rolls);
    } else {
      sound = !walk_meets_damage(node) && node.key_count >= 0 && links_in_order(node);
      for (int i = 0; sound && rules_.all_keys && i < node.key_count; ++i) {
        sound = roll_number(node, i).size() <= ROLL_NUMBER_FIELD_SIZE;
      }
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&node);
    if (!sound) {
      *out++ = DAMAGED_NODE;
      std::memcpy(out, bytes, LINK_BYTES);
      out += LINK_BYTES;
      std::memcpy(out, bytes + CHILDREN_OFFSET, NODE_SIZE - CHILDREN_OFFSET);
      out += NODE_SIZE - CHILDREN_OFFSET;
      w.used += static_cast<std::size_t>(out - start);
      return false;
    }
    // Judged: key_count is 0 to 19, the links in slots 0 to key_count or none.
    int count = node.key_count;
    bool inner = node.children[0] != NO_NODE;
    key_view* keys = w.keys;
    bool decimal = true, same_length = true;
    for (int i = 0; rules_.keys && i < count; ++i) {
      keys[i] = view_of(rules_.judge ? rolls[i] : key_of(node, i));
      decimal = decimal && keys[i].decimal;
      same_length = same_length && keys[i].bytes.size() == keys[0].bytes.size();
    }
    bool ascending = rules_.keys && !inner && count >= 3 && ascends(keys, count, decimal, same_length);
    bool ends = ascending && !rules_.all_keys;
    *out++ = static_cast<std::uint8_t>(count | (inner ? INNER : 0) | (ascending ? ASCENDING : 0) |
                                       (decimal ? ALL_DECIMAL : 0));
    if (inner) {
      std::size_t links = LINK_BYTES * static_cast<std::size_t>(count + 1);
      std::memcpy(out, bytes + CHILDREN_OFFSET, links);
      out += links;
    }
    if (rules_.keys) {
      if (ends) {
        out = put_key(out, keys[0]);
        out = put_key(out, keys[count - 1]);
      } else {
        for (int i = 0; i < count; ++i) out = put_key(out, keys[i]);
      }
    }
    w.used += static_cast<std::size_t>(out - start);
    return true;
  }

  // Whether the keys ascend in every order check may weigh for the node:
  // then its first and last key are all that the bounds of its subtree
  // are compared with.
  // Where all are numbers of one length, numeric order is byte order: one
  // pass answers both.
  bool ascends(const key_view* keys, int count, bool decimal, bool same_length) const {
    bool numeric = rules_.order == key_order::numeric || (rules_.order == key_order::automatic && decimal);
    if (rules_.order == key_order::automatic || rules_.order == key_order::bytes) {
      if (!keys_ascend(keys, count, key_order::bytes)) return false;
      if (decimal && same_length) return true;
    }
    if (numeric && !keys_ascend(keys, count, key_order::numeric)) return false;
    return true;
  }

  // Damaged nodes are no share to speak of below this many.
  static constexpr std::uint64_t MIN_DAMAGED = 4096;

  tree_source& source_;
  const scan_rules& rules_;
  file_summary& summary_;
  std::uint64_t memory_;
  bool spill_;
  std::size_t threads_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> block_bytes_{0}, chunks_done_{0}, nodes_done_{0}, damaged_{0};
  std::mutex mutex_;
  result_t result_ = done;
};

std::uint64_t default_scan_memory() {
  std::uint64_t available = 0;
  if (std::FILE* f = std::fopen("/proc/meminfo", "re")) {
    char line[256];
    constexpr char FIELD[] = "MemAvailable:";
    while (std::fgets(line, sizeof line, f)) {
      if (std::strncmp(line, FIELD, sizeof FIELD - 1) == 0) {
        available = std::strtoull(line + sizeof FIELD - 1, nullptr, 10) * 1024;  // in kB
        break;
      }
    }
    std::fclose(f);
  }
  if (available == 0) {
    long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    available = pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page)
                                      : std::uint64_t{4} << 30;
  }
  return available / 4;
}

std::string size_text(std::uint64_t bytes) {
  static const char UNITS[] = "KMGT";
  int unit = -1;
  while (unit < 3 && bytes >= 1024 && bytes % 1024 == 0) {
    bytes /= 1024;
    ++unit;
  }
  return std::to_string(bytes) + (unit >= 0 ? std::string(1, UNITS[unit]) : "");
}

std::unique_ptr<file_summary> scan_file(command_context& c, const scan_rules& rules, std::int64_t file_size) {
  std::uint64_t memory = c.options.memory ? *c.options.memory : default_scan_memory();
  if (memory == 0 || file_size / static_cast<std::int64_t>(NODE_SIZE) > INT32_MAX) return nullptr;
  auto summary = std::make_unique<file_summary>(file_size, rules.keys, rules.keys && rules.all_keys);
  summary_scan scan(c.source, rules, *summary, memory, c.options.jobs, true);
  auto say_over = [&](const std::string& instead) {
    if (!c.error_terminal) return;
    constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
    std::string need = std::to_string((scan.projected() + MIB - 1) / MIB) + " MiB";
    std::string limit = c.options.memory ? "--memory " + size_text(memory)
                                         : "the " + std::to_string(memory / MIB) +
                                               " MiB it may use (a quarter of the memory available; see --memory)";
    c.report.message("the scan would need " + need + ", more than " + limit + ": " + instead);
  };
  switch (scan.run()) {
    case summary_scan::done:
      if (summary->spilled()) {
        say_over("keeping its summary in a temporary file in " + summary_spill::directory());
      }
      return summary;
    case summary_scan::over_memory:
      say_over("walking the tree instead");
      return nullptr;
    case summary_scan::too_damaged:
    case summary_scan::failed: return nullptr;
  }
  return nullptr;
}

void file_summary::fetch_children(std::int32_t index, const btree_node& node) const {
  if (spill_) {
    // The node's family, at once, unless this thread holds it.
    auto it = std::lower_bound(families_.begin(), families_.end(), index,
                               [](const family& f, std::int32_t i) { return f.parent < i; });
    if (it == families_.end() || it->parent != index) return;
    for (const fetched_family& f : fetched) {
      if (f.summary == id_ && f.parent == index) return;
    }
    last_fetched = (last_fetched + 1) % FETCHED_FAMILIES;
    fetched_family& f = fetched[last_fetched];
    f.summary = 0;
    f.bytes.resize(it->size);
    spill_->read_bytes(it->offset, it->size, f.bytes.data());
    f.count = std::min(f.bytes[0], static_cast<std::uint8_t>(MAX_CHILDREN));
    std::copy(node.children, node.children + f.count, f.children);
    std::memcpy(f.ends, f.bytes.data() + 1, sizeof(std::uint16_t) * static_cast<std::size_t>(f.count));
    f.parent = index;
    f.summary = id_;
    return;
  }
  // The records of the children, which the walk reads next, one after the
  // other: read here, at once, their misses overlap instead of coming one
  // a node. First the index entries of all of them are asked for, then
  // each record is read: two rounds of misses, each side by side, not two
  // a child one after the other. (The records are read, not asked for: a
  // prefetch is dropped where the page is not in the TLB.)
  const std::uint8_t* blocks[MAX_CHILDREN];
  int count = 0;
  for (std::int32_t child : node.children) {
    if (child < 0 || child >= nodes_) continue;
    const std::uint8_t* block = chunks_[static_cast<std::size_t>(child / CHUNK_NODES)];
    blocks[count++] = block;
    if (!block) continue;
    std::int32_t k = child % CHUNK_NODES;
    __builtin_prefetch(block + GROUPS * sizeof(std::uint32_t) + sizeof(std::uint16_t) * static_cast<std::size_t>(k));
    __builtin_prefetch(block + sizeof(std::uint32_t) * static_cast<std::size_t>(k / GROUP_NODES));
  }
  std::uint8_t heads = 0;
  int i = 0;
  for (std::int32_t child : node.children) {
    if (child < 0 || child >= nodes_) continue;
    const std::uint8_t* block = blocks[i++];
    if (block) heads |= block[record_offset(block, child % CHUNK_NODES)];
  }
  volatile std::uint8_t sink = heads;
  (void)sink;
}

read_result summary_source::read_node(std::int32_t index, btree_node& node) {
  file_summary::facts f = summary_.facts_of(index);
  bool partial = whole_ && f.kind == file_summary::judged && (f.ends_only || !summary_.has_keys());
  if (f.kind != file_summary::damaged && !partial) {
    if (links_only_) {
      summary_.fill_links(index, node);
    } else {
      summary_.fill(index, node, ends_of_ascending_);
    }
    if (node.children[0] != NO_NODE) summary_.fetch_children(index, node);
    return {};
  }
  return file_.read_node(index, node);
}

read_result summary_source::node_file_size(std::int64_t& size) {
  size = summary_.file_size();
  return {};
}

std::unique_ptr<file_summary> scan_all_keys(command_context& c, std::int64_t file_size) {
  scan_rules rules;
  rules.judge = false;
  rules.all_keys = true;
  return scan_file(c, rules, file_size);
}

parallel_tuning summary_tuning(tree_source& source, std::int32_t root, unsigned jobs) {
  // Parts of three levels, not two: in memory a part of a few hundred
  // nodes is walked in less time than it takes to set up and take in.
  parallel_tuning tuning;
  std::uint32_t height = jobs > 1 && root >= 0 ? parallel_detail::first_leaf_depth(source, root) : 0;
  if (height > SUMMARY_PART_LEVELS) tuning.split_depth = height - SUMMARY_PART_LEVELS;
  return tuning;
}

read_result summary_links_source::read_node(std::int32_t index, btree_node& node) {
  if (!link_inside_file(index, summary_.nodes())) return {read_result::past_end};
  summary_.fill_links(index, node);
  return {};
}

std::int64_t summary_links_source::data_from(std::int64_t offset) {
  std::int64_t index = summary_.first_outside_holes(offset / static_cast<std::int64_t>(NODE_SIZE));
  if (index >= summary_.nodes()) return INT64_MAX;
  return std::max(offset, index * static_cast<std::int64_t>(NODE_SIZE));
}

read_result summary_links_source::node_file_size(std::int64_t& size) {
  size = summary_.file_size();
  return {};
}

namespace {

// check's visitor over a summary: a judged node goes to the checker as
// judged, unless the tree needs all its keys; then, as every other node,
// whole. The run's visitor checks into the caller's checker; a fork into
// one of its own, which follows it as parallel_traverse moves it.
class judged_checker {
 public:
  judged_checker(checker& check, const file_summary& summary, tree_source& file)
      : check_(&check), summary_(&summary), file_(&file) {}
  judged_checker(judged_checker&& other) noexcept
      : own_(std::move(other.own_)), check_(own_ ? &*own_ : other.check_), summary_(other.summary_),
        file_(other.file_), failure_(other.failure_) {}
  judged_checker(const judged_checker&) = delete;
  judged_checker& operator=(const judged_checker&) = delete;
  judged_checker& operator=(judged_checker&&) = delete;
  ~judged_checker() = default;

  judged_checker fork(reporter& r) const {
    judged_checker f(*check_, *summary_, *file_);
    f.own_.emplace(check_->fork(r));
    f.check_ = &*f.own_;
    return f;
  }
  void absorb(judged_checker&& later) {
    if (!failure_) failure_ = later.failure_;
    check_->absorb(std::move(*later.check_));
  }
  walk_step on_damage(const damage& d) { return check_->on_damage(d); }
  walk_step on_node(const btree_node& node, const node_place& place) {
    file_summary::facts f = summary_->facts_of(place.index);
    if (f.kind != file_summary::judged) return check_->on_node(node, place);
    if (check_->on_judged_node(node, place, f.all_decimal, f.ascending)) return walk_step::go_on;
    btree_node whole;
    read_result r = file_->read_node(place.index, whole);
    if (r.kind != read_result::ok) {
      // The file is shorter than the scan found it: it changed under us,
      // which the short read's message says.
      failure_ = r;
      return walk_step::stop;
    }
    return check_->on_node(whole, place);
  }
  const std::optional<read_result>& failure() const { return failure_; }

 private:
  std::optional<checker> own_;
  checker* check_;
  const file_summary* summary_;
  tree_source* file_;
  std::optional<read_result> failure_;
};

}  // namespace

walk_outcome walk_summary(command_context& c, summary_source& source, const file_summary& summary,
                          std::int32_t root, checker& check, std::optional<read_result>& failure) {
  judged_checker v(check, summary, c.source);
  walk_outcome outcome = parallel_traverse(source, root, v, c.report, walk_options{true, &check.reached()},
                                           c.options.jobs, summary_tuning(source, root, c.options.jobs));
  failure = v.failure();
  return outcome;
}

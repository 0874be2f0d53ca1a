// The temporary file of a scan's summary: blocks appended from threads in
// any order come back byte for byte, each by its chunk, heads from memory
// and the rest from the file; other bytes by their offset.
#include "summary_spill.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <thread>
#include <vector>

#include "tree_fixture.h"

namespace {

constexpr std::size_t HEAD = 24;

// Block `chunk`: a head and a rest of a length of its own, every byte
// telling the chunk and its place apart.
std::vector<std::uint8_t> block_of(std::size_t chunk) {
  std::vector<std::uint8_t> b(HEAD + (chunk * 37) % 500);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(chunk * 131 + i * 7 + 1);
  return b;
}

TEST(summary_spill, blocks_from_threads_in_any_order_come_back_whole) {
  temp_dir dir;
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  constexpr std::size_t CHUNKS = 400;
  std::unique_ptr<summary_spill> spill = summary_spill::open(CHUNKS, HEAD);
  ASSERT_NE(spill, nullptr);
  // Four threads, each taking every fourth chunk from the end (the count
  // wraps past zero, ending the loop).
  std::vector<std::thread> threads;
  std::vector<int> written(4, 1);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t c = CHUNKS - 1 - static_cast<std::size_t>(t); c < CHUNKS; c -= 4) {
        std::vector<std::uint8_t> b = block_of(c);
        if (!spill->append(c, b.data(), b.size())) written[static_cast<std::size_t>(t)] = 0;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(written, std::vector<int>(4, 1));
  std::uint64_t rests = 0;
  for (std::size_t c = 0; c < CHUNKS; ++c) rests += block_of(c).size() - HEAD;
  EXPECT_EQ(spill->file_bytes(), rests);
  // Nothing in the directory: the file has no name.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  std::vector<std::uint8_t> other(1000);
  std::iota(other.begin(), other.end(), std::uint8_t{3});
  std::uint64_t at = spill->append_bytes(other.data(), other.size());
  EXPECT_EQ(at, rests);

  for (std::size_t c = 0; c < CHUNKS; ++c) {
    std::vector<std::uint8_t> b = block_of(c);
    ASSERT_EQ(spill->size(c), b.size()) << c;
    EXPECT_EQ(std::vector<std::uint8_t>(spill->head(c), spill->head(c) + HEAD),
              std::vector<std::uint8_t>(b.begin(), b.begin() + HEAD))
        << c;
    std::vector<std::uint8_t> rest(b.size() - HEAD);
    spill->read_rest(c, rest.data());
    EXPECT_EQ(rest, std::vector<std::uint8_t>(b.begin() + HEAD, b.end())) << c;
    // A piece from inside the rest, as a record is read.
    if (b.size() > HEAD + 10) {
      std::uint8_t piece[5];
      spill->read(c, HEAD + 3, sizeof piece, piece);
      EXPECT_EQ(std::vector<std::uint8_t>(piece, piece + 5), std::vector<std::uint8_t>(b.begin() + HEAD + 3, b.begin() + HEAD + 8));
    }
  }
  std::vector<std::uint8_t> back(other.size());
  spill->read_bytes(at, back.size(), back.data());
  EXPECT_EQ(back, other);
  // Past the end of the file: an error, not bytes made up.
  EXPECT_THROW(spill->read_bytes(at + other.size(), 1, back.data()), std::system_error);
  ::unsetenv("TMPDIR");
}

// Items of many sizes sent to buckets in a mixed order, with pieces so
// small that most buckets write several: each bucket gives back exactly
// its own items, in the order they were added, never one cut in two.
TEST(spill_buckets, each_bucket_gives_back_its_items_whole_in_order) {
  temp_dir dir;
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  std::unique_ptr<summary_spill> spill = summary_spill::open(1, HEAD);
  ASSERT_NE(spill, nullptr);
  constexpr std::size_t PIECE = 64, BUCKETS = 7, ITEMS = 3000;
  spill_buckets buckets(*spill, PIECE);
  // Item i: bucket (i * 5) % 7 (bucket 6 left empty by a skip), a head
  // of 3 bytes and a body of 0 to 40, every byte telling i apart.
  std::vector<std::vector<std::vector<std::uint8_t>>> sent(BUCKETS);
  for (std::size_t i = 0; i < ITEMS; ++i) {
    std::size_t b = (i * 5) % BUCKETS;
    if (b == 6) continue;
    std::vector<std::uint8_t> item(3 + (i * 13) % 41);
    for (std::size_t k = 0; k < item.size(); ++k) item[k] = static_cast<std::uint8_t>(i * 7 + k);
    ASSERT_TRUE(buckets.add(b, item.data(), 3, item.data() + 3, item.size() - 3));
    sent[b].push_back(item);
  }
  // One item more, past the buckets so far: they grow to hold it.
  std::vector<std::uint8_t> last = {9, 9, 9};
  ASSERT_TRUE(buckets.add(BUCKETS + 2, last.data(), last.size()));
  ASSERT_TRUE(buckets.flush());
  ASSERT_EQ(buckets.buckets(), BUCKETS + 3);
  sent.resize(BUCKETS + 3);
  sent[BUCKETS + 2].push_back(last);
  std::vector<std::uint8_t> buffer;
  for (std::size_t b = 0; b < buckets.buckets(); ++b) {
    std::vector<std::uint8_t> back, expected;
    std::size_t pieces = 0;
    bool small = true;
    buckets.read(b, buffer, [&](const std::uint8_t* bytes, std::size_t size) {
      back.insert(back.end(), bytes, bytes + size);
      small = small && size <= PIECE;
      ++pieces;
    });
    for (const auto& item : sent[b]) expected.insert(expected.end(), item.begin(), item.end());
    EXPECT_EQ(back, expected) << "bucket " << b;
    EXPECT_TRUE(small) << "bucket " << b;
    if (b < 6) {
      EXPECT_GT(pieces, 1u) << "bucket " << b;
    } else if (b != BUCKETS + 2) {
      EXPECT_EQ(pieces, 0u) << "bucket " << b;
    }
  }
  // Pieces end at the end of an item: bucket 0's, read piece by piece,
  // each a whole number of its items.
  std::size_t item = 0;
  bool whole = true;
  buckets.read(0, buffer, [&](const std::uint8_t*, std::size_t size) {
    std::size_t used = 0;
    while (item < sent[0].size() && used + sent[0][item].size() <= size) used += sent[0][item++].size();
    whole = whole && used == size;
  });
  EXPECT_TRUE(whole);
  EXPECT_EQ(item, sent[0].size());
  // A bucket given up reads back nothing.
  buckets.clear(1);
  std::size_t after = 0;
  buckets.read(1, buffer, [&](const std::uint8_t*, std::size_t size) { after += size; });
  EXPECT_EQ(after, 0u);
  ::unsetenv("TMPDIR");
}

TEST(summary_spill, the_directory_is_tmpdir_else_tmp) {
  const struct {
    const char* tmpdir;  // unset where null
    const char* directory;
  } cases[] = {{nullptr, "/tmp"}, {"", "/tmp"}, {"/var/tmp", "/var/tmp"}};
  for (const auto& c : cases) {
    if (c.tmpdir) {
      ::setenv("TMPDIR", c.tmpdir, 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    EXPECT_EQ(summary_spill::directory(), c.directory) << (c.tmpdir ? c.tmpdir : "unset");
  }
  ::unsetenv("TMPDIR");
}

TEST(summary_spill, no_file_where_the_directory_is_not_one) {
  temp_dir dir;
  for (const std::string& place : {dir.path() + "/missing", dir.file("a_file")}) {
    if (place == dir.file("a_file")) dir.write_file("a_file", "x");
    ::setenv("TMPDIR", place.c_str(), 1);
    EXPECT_EQ(summary_spill::open(4, HEAD), nullptr) << place;
  }
  ::unsetenv("TMPDIR");
}

}  // namespace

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

// The output sink on a tiny buffer in memory: every append size around the
// buffer's, the budget's edge, and room() past the buffer.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "output_sink.h"

namespace {

constexpr std::size_t TINY = 8;

TEST(output_sink, appends_below_at_and_above_the_buffer_size) {
  struct {
    std::size_t first, second;
  } cases[] = {{1, 1}, {3, 5}, {7, 1}, {8, 0}, {8, 8}, {9, 2}, {2, 9}, {5, 20}, {24, 24}};
  for (const auto& c : cases) {
    output_sink sink(-1, SIZE_MAX, TINY);
    std::string a(c.first, 'a'), b(c.second, 'b');
    sink.append(a);
    // What fits the buffer is held back; what does not, and a later append
    // as large as the buffer, goes out at once after what was held.
    std::string held = c.first > TINY ? "" : a;
    EXPECT_EQ(sink.captured() + held, a) << c.first << "+" << c.second;
    sink.append(b);
    if (c.second >= TINY) {
      EXPECT_EQ(sink.captured(), a + b) << c.first << "+" << c.second;
    }
    EXPECT_TRUE(sink.flush());
    EXPECT_EQ(sink.captured(), a + b) << c.first << "+" << c.second;
  }
}

// taken() tells a run that has written nothing (0) from one that has, flushed
// or still held; a discarding sink (-q) takes everything, keeps nothing and
// never fails.
TEST(output_sink, counts_what_it_took_and_a_discarding_sink_keeps_nothing) {
  for (int fd : {-1, output_sink::DISCARD}) {
    output_sink sink(fd, SIZE_MAX, TINY);
    EXPECT_EQ(sink.taken(), 0u);
    sink.append("abc");  // held in the buffer
    EXPECT_EQ(sink.taken(), 3u) << fd;
    sink.append(std::string(20, 'x'));  // past the buffer: out at once
    EXPECT_EQ(sink.taken(), 23u) << fd;
    char* room = sink.room(2);
    room[0] = 'y';
    room[1] = 'z';
    sink.commit(2);
    EXPECT_TRUE(sink.flush());
    EXPECT_EQ(sink.taken(), 25u) << fd;
    EXPECT_EQ(sink.captured(), fd == output_sink::DISCARD ? "" : "abc" + std::string(20, 'x') + "yz") << fd;
    EXPECT_TRUE(sink.good()) << fd;
  }
}

TEST(output_sink, budget_takes_exactly_its_bytes_then_fails) {
  struct {
    std::size_t budget;
    std::size_t appends;  // of 5 bytes each
    bool good;
    std::size_t captured;
  } cases[] = {{10, 2, true, 10}, {10, 3, false, 10}, {9, 2, false, 5}, {0, 1, false, 0}, {5, 1, true, 5}};
  for (const auto& c : cases) {
    output_sink sink(-1, c.budget, TINY);
    for (std::size_t i = 0; i < c.appends; ++i) sink.append("12345");
    sink.flush();
    EXPECT_EQ(sink.good(), c.good) << c.budget << "/" << c.appends;
    EXPECT_EQ(sink.captured().size(), c.captured) << c.budget << "/" << c.appends;
    if (!c.good) {
      EXPECT_EQ(sink.status(), output_sink::over_budget);
    }
    // After a failure nothing more is taken.
    sink.append("x");
    sink.flush();
    EXPECT_EQ(sink.captured().size(), c.captured);
  }
}

TEST(output_sink, room_larger_than_the_buffer_is_given) {
  output_sink sink(-1, SIZE_MAX, TINY);
  sink.append("ab");
  for (std::size_t size : {4u, 8u, 100u}) {
    char* p = sink.room(size);
    for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<char>('0' + size % 10);
    sink.commit(size);
  }
  sink.flush();
  EXPECT_EQ(sink.captured(), "ab" + std::string(4, '4') + std::string(8, '8') + std::string(100, '0'));
}

TEST(output_sink, a_full_device_is_a_failure_with_its_errno) {
  int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  {
    output_sink sink(fd, SIZE_MAX, TINY);
    sink.append("hello world");
    EXPECT_FALSE(sink.flush());
    EXPECT_EQ(sink.status(), output_sink::write_failed);
    EXPECT_EQ(sink.error(), ENOSPC);
  }
  ::close(fd);
}

}  // namespace

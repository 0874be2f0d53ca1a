#include "ascending_generator.h"

#include <string_view>

#include "ascending_tree.h"
#include "ordered_writer.h"
#include "record_queue.h"

namespace {

// splitmix64's finaliser: a key's place in its stretch.
std::uint64_t mix(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

}  // namespace

ascending_keys::ascending_keys(std::uint64_t seed, std::uint64_t most) : seed_(seed) {
  if (most == 0) most = 1;
  // The narrowest width from ten digits on whose numbers (10^(w-1) to
  // 10^w - 1) leave every key a stretch of its own.
  base_ = 1000000000ULL;
  width_ = 10;
  while (base_ * 9 / most == 0 && width_ < 19) {
    base_ *= 10;
    ++width_;
  }
  stride_ = base_ * 9 / most;
  if (stride_ == 0) stride_ = 1;  // past 10^18 keys: no plan comes near
}

std::uint64_t ascending_keys::key(std::uint64_t n) const {
  return base_ + n * stride_ + mix(seed_ * 0x9E3779B97F4A7C15ULL + n) % stride_;
}

std::uint64_t most_ascending_keys(std::uint64_t nodes) {
  // Nine keys a node off the path, at most 19 a node on it (32 levels at
  // most), and the nodes the last insertion may add to pass the count.
  return (nodes + 33) * (MIN_DEGREE - 1) + std::uint64_t{33} * MAX_KEYS;
}

namespace {

// The decimal digits of `v`, `width` of them.
std::string_view digits_of(std::uint64_t v, int width, char (&buffer)[24]) {
  char* end = buffer + width;
  for (char* p = end; p != buffer;) {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return {buffer, static_cast<std::size_t>(width)};
}

}  // namespace

bool write_ascending_tree(const write_target& target, const tree_plan& plan, tree_counts& counts,
                          std::string& error) {
  streamed_tree file(target);
  if (!file.open(error)) return false;
  // One thread builds, another writes (-j1: one does both).
  record_queue queue(file, plan.threads != 1);
  ordered_writer writer(queue, GENERATOR_WINDOW);
  ascending_tree tree(writer);
  std::uint64_t keys = plan.nodes > 0 ? most_ascending_keys(plan.nodes) : plan.keys;
  ascending_keys source(plan.seed, keys);
  build_progress* progress = target.progress;
  if (progress) {
    // Built and written at once: one phase, counted in nodes.
    progress->to_write.store(plan.nodes > 0 ? plan.nodes : plan.keys / (MIN_DEGREE - 1) + 1,
                             std::memory_order_relaxed);
    progress->writing.store(true, std::memory_order_release);
  }
  char buffer[24];
  for (std::uint64_t n = 0; plan.nodes > 0 ? tree.allocated() < plan.nodes : n < plan.keys; ++n) {
    if (!tree.insert(digits_of(source.key(n), source.width(), buffer))) {
      error = writer.error();
      return false;
    }
    if (progress && n % 4096 == 0) progress->written.store(tree.allocated(), std::memory_order_relaxed);
  }
  if (!tree.finish() || !writer.flush()) {
    error = writer.error();
    return false;
  }
  if (!queue.drain(error)) return false;
  counts = tree.counts();
  if (progress) progress->written.store(tree.allocated(), std::memory_order_relaxed);
  return file.commit(tree.root(), error);
}

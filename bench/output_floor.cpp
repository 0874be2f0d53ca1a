// The cost of the output alone: writes BYTES bytes of text to standard
// output in 1 MiB writes, as trav's output buffer does.
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  unsigned long long left = std::strtoull(argv[1], nullptr, 10);
  std::vector<char> block(1 << 20, 'x');
  while (left > 0) {
    std::size_t n = left < block.size() ? static_cast<std::size_t>(left) : block.size();
    ssize_t w = ::write(1, block.data(), n);
    if (w <= 0) return 2;
    left -= static_cast<unsigned long long>(w);
  }
  return 0;
}

// The floor of a command that reads a file on many threads: THREADS
// threads read FILE... once, each taking the next 4 MiB block in turn
// (pread), touching every byte so that the copy is not skipped; prints
// nothing. A warm file in the page cache is read at the memory's rate,
// which one `cat` stream does not reach on a large file.
//
//   parallel_read THREADS FILE...
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t BLOCK_SIZE = 4u << 20;

struct input {
  int fd;
  std::size_t blocks;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: parallel_read THREADS FILE...\n");
    return 2;
  }
  long threads = std::strtol(argv[1], nullptr, 10);
  if (threads < 1 || threads > 256) return 2;
  std::vector<input> inputs;
  for (int i = 2; i < argc; ++i) {
    int fd = ::open(argv[i], O_RDONLY | O_CLOEXEC);
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      std::perror(argv[i]);
      return 2;
    }
    auto size = static_cast<std::size_t>(st.st_size);
    inputs.push_back({fd, (size + BLOCK_SIZE - 1) / BLOCK_SIZE});
  }
  // One counter over the blocks of every file, so that the threads stay
  // busy to the end of the last one.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::atomic<unsigned long> checksum{0};
  auto reader = [&] {
    std::vector<unsigned char> buffer(BLOCK_SIZE);
    unsigned long sum = 0;
    for (;;) {
      std::size_t k = next.fetch_add(1);
      std::size_t file = 0;
      while (file < inputs.size() && k >= inputs[file].blocks) k -= inputs[file++].blocks;
      if (file == inputs.size()) break;
      ssize_t got = ::pread(inputs[file].fd, buffer.data(), BLOCK_SIZE, static_cast<off_t>(k * BLOCK_SIZE));
      if (got < 0) {
        failed = true;
        break;
      }
      // One byte a cache line: the bytes are in this thread's cache, as a
      // command's would be before it decodes them.
      for (ssize_t i = 0; i < got; i += 64) sum += buffer[static_cast<std::size_t>(i)];
    }
    checksum += sum;
  };
  std::vector<std::thread> team;
  for (long t = 0; t < threads; ++t) team.emplace_back(reader);
  for (std::thread& t : team) t.join();
  for (const input& in : inputs) ::close(in.fd);
  // The sum is printed only where asked, but its loads must stay.
  if (std::getenv("PARALLEL_READ_SUM")) std::printf("%lu\n", checksum.load());
  return failed ? 1 : 0;
}

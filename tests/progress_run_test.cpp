// The progress line of the long commands on a terminal: the phases named
// in order, a share that never goes back and ends at 100%, the line
// cleared at the end and on SIGINT or SIGTERM. Frames are drawn at once
// (no delay), and each phase once more as it ends, so what is tested holds
// however many frames a run gets between two ticks of the clock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "inspect_run.h"

namespace {

struct frame {
  std::string phase;  // "" for a run of one phase
  int percent = -1;   // -1: no share shown
  std::string text;
};

// The frames the terminal got: each drawn after a carriage return, up to
// the clearing of the rest of the line.
std::vector<frame> frames_of(const std::string& shown) {
  std::vector<frame> frames;
  for (std::size_t at = shown.find('\r'); at != std::string::npos; at = shown.find('\r', at + 1)) {
    std::size_t end = shown.find('\033', at);
    std::string text = shown.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    if (text.empty()) continue;  // the line cleared
    // "checking: 120 nodes read, 21% of the run, …": the phase where the
    // text starts with a word and a colon, the share before "% of ".
    frame f;
    f.text = text;
    std::size_t word = 0;
    while (word < text.size() && text[word] >= 'a' && text[word] <= 'z') ++word;
    if (word > 0 && text.compare(word, 2, ": ") == 0) f.phase = text.substr(0, word);
    std::size_t share = text.find("% of ");
    std::size_t digits = share;
    while (digits != std::string::npos && digits > 0 && std::isdigit(static_cast<unsigned char>(text[digits - 1]))) {
      --digits;
    }
    if (share != std::string::npos && digits < share) f.percent = std::stoi(text.substr(digits, share - digits));
    frames.push_back(f);
  }
  return frames;
}

// The phases in the order they first show.
std::vector<std::string> phases_of(const std::vector<frame>& frames) {
  std::vector<std::string> phases;
  for (const frame& f : frames) {
    if (phases.empty() || phases.back() != f.phase) phases.push_back(f.phase);
  }
  return phases;
}

class progress_run : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    here_ = new temp_dir;
    there_ = new temp_dir;
    // A key more here, so that diff has a first difference to find.
    write_generated(*here_, 3001, true);
    write_generated(*there_, 3000, true);
  }
  static void TearDownTestSuite() {
    delete here_;
    delete there_;
  }
  static temp_dir* here_;
  static temp_dir* there_;
};
temp_dir* progress_run::here_ = nullptr;
temp_dir* progress_run::there_ = nullptr;

TEST_F(progress_run, every_long_command_names_its_phases_and_its_share_only_grows_to_100) {
  temp_dir out;
  const std::string page = out.path() + "/tree.html";
  const std::string recovered = out.path() + "/recovered";
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> phases;
  } cases[] = {
      {{"tree"}, {"checking", "reading"}},
      {{"tree", "-j4"}, {"checking", "reading"}},
      {{"dot"}, {"checking", "drawing"}},
      // --diff: both trees compared whole before the drawing.
      {{"dot", "--diff", there_->path()}, {"checking", "comparing", "drawing"}},
      {{"html", "-o", page, "--force"}, {"checking", "drawing"}},
      {{"html", "-o", page, "--force", "--diff", there_->path()}, {"checking", "drawing"}},
      // The scan alone is counted, not the search before it.
      {{"find", "--all", "1000000000"}, {""}},
      // Each tree is read by check, then by the walk that compares, then
      // here as far as the first difference.
      {{"diff", there_->path()}, {"checking", "comparing", "locating"}},
      {{"diff", "-j4", there_->path()}, {"checking", "comparing", "locating"}},
      {{"diff", "--order=bytes", there_->path()}, {"checking", "comparing", "locating"}},
      {{"diff", "--keys-only", there_->path()}, {"checking", "comparing"}},
      // The same tree: nothing to locate, and still 100% at the end.
      {{"diff", here_->path()}, {"checking", "comparing"}},
      // A sound tree: read once, the new one written meanwhile.
      {{"recover", recovered, "--force"}, {"reading"}},
      {{"recover", "--order=numeric", recovered, "--force"}, {"reading"}},
      {{"check"}, {""}},
      // The submissions graded, of those given.
      {{"grade", "--ref", there_->path(), here_->path(), there_->path(), here_->path()}, {""}},
  };
  for (const auto& c : cases) {
    std::string name = testing::PrintToString(c.args);
    std::string shown = terminal_stderr(INSPECT, *here_, c.args);
    std::vector<frame> frames = frames_of(shown);
    ASSERT_FALSE(frames.empty()) << name << "\n" << shown;
    EXPECT_EQ(phases_of(frames), c.phases) << name << "\n" << shown;
    int last = -1;
    for (const frame& f : frames) {
      EXPECT_GE(f.percent, 0) << name << ": a frame with no share: " << f.text;
      EXPECT_GE(f.percent, last) << name << ": the share went back: " << f.text;
      last = std::max(last, f.percent);
    }
    EXPECT_EQ(frames.back().percent, 100) << name << ": " << frames.back().text;
    ASSERT_GE(shown.size(), 4u) << name;
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K") << name;  // cleared at the end
    EXPECT_EQ(terminal_stderr(INSPECT, *here_, [&] {
                std::vector<std::string> quiet = c.args;
                quiet.push_back("--no-progress");
                return quiet;
              }()),
              "")
        << name;
  }
}

// bisect counts the program's runs; a program whose tree is the
// textbook's takes one, and the line ends at 100%.
TEST_F(progress_run, bisect_counts_the_runs_to_100) {
  temp_dir dir;
  std::string ops;
  for (int k = 1; k <= 60; ++k) ops += "+" + std::to_string(k * 7 % 61) + "\n";
  dir.write_file("ops.txt", ops);
  std::string shown =
      terminal_stderr(INSPECT, dir, {"bisect", "--ops", "ops.txt", "--", MKTREE, "--ops", "{}", "-q", "--no-progress"});
  std::vector<frame> frames = frames_of(shown);
  ASSERT_FALSE(frames.empty()) << shown;
  EXPECT_EQ(phases_of(frames), std::vector<std::string>{""}) << shown;
  EXPECT_NE(frames.back().text.find(" runs made"), std::string::npos) << frames.back().text;
  EXPECT_EQ(frames.back().percent, 100) << frames.back().text;
  EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K");
}

// The number a phase's frames count, at the phase's last frame: diff
// counts both files once for each time it reads them, never past them.
TEST_F(progress_run, diff_counts_each_reading_of_both_files_as_a_share_of_both) {
  std::string shown = terminal_stderr(INSPECT, *here_, {"diff", "-j1", there_->path()});
  std::vector<frame> frames = frames_of(shown);
  std::uint64_t both = (here_->read_file(NODE_FILE).size() + there_->read_file(NODE_FILE).size()) / NODE_SIZE;
  for (const char* phase : {"checking", "comparing"}) {
    std::uint64_t most = 0;
    for (const frame& f : frames) {
      if (f.phase == phase) most = std::max<std::uint64_t>(most, std::stoull(f.text.substr(f.text.find(": ") + 2)));
    }
    EXPECT_GE(most, both) << phase << "\n" << shown;
    // A walk in parts reads again the few nodes it splits at, no more.
    EXPECT_LE(most, both + 64) << phase << "\n" << shown;
  }
  // The percentages at the ends of the first two phases are their parts
  // of the run: checking and comparing read as much, locating is less.
  int end_of_checking = -1;
  for (const frame& f : frames) {
    if (f.phase == "checking") end_of_checking = f.percent;
  }
  EXPECT_GT(end_of_checking, 25);
  EXPECT_LT(end_of_checking, 50);
}

// Messages share the terminal with the line: each starts on a line of its
// own (the frame cleared first) and no frame is drawn inside one.
TEST_F(progress_run, a_message_starts_on_a_cleared_line_and_stands_whole) {
  temp_dir damaged, out;
  write_damaged_copy(*here_, damaged);
  const std::string recovered = out.path() + "/recovered";
  const std::vector<std::vector<std::string>> cases = {
      {"tree"},
      {"tree", "-j4"},
      {"find", "--all", "1000000000"},
      {"find", "--all", "-j4", "1000000000"},
      {"diff", there_->path()},
      {"recover", recovered, "--force"},
      {"html", "-o", out.path() + "/tree.html", "--force"},
  };
  const std::string start = "btree-inspect: ";
  for (const std::vector<std::string>& args : cases) {
    std::string name = testing::PrintToString(args);
    std::string shown = terminal_stderr(INSPECT, damaged, args);
    ASSERT_FALSE(frames_of(shown).empty()) << name << "\n" << shown;
    int messages = 0;
    for (std::size_t at = shown.find(start); at != std::string::npos; at = shown.find(start, at + 1)) {
      ++messages;
      bool own_line = at == 0 || shown[at - 1] == '\n' || (at >= 4 && shown.compare(at - 4, 4, "\r\033[K") == 0);
      EXPECT_TRUE(own_line) << name << ": " << shown.substr(at > 80 ? at - 80 : 0, 160);
      std::size_t end = shown.find('\n', at);
      std::string line = shown.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();  // the terminal's own at a line feed
      EXPECT_EQ(line.find_first_of("\r\033"), std::string::npos) << name << ": " << line;
    }
    EXPECT_GT(messages, 0) << name << "\n" << shown;
  }
}

// A run held (its output not read) is ended by a signal: the line is
// cleared, and the run ends by the signal, as it would have without one.
TEST(progress_signal, sigint_and_sigterm_clear_the_line) {
  temp_dir dir;
  write_generated(dir, 200000, true);
  for (int sig : {SIGINT, SIGTERM}) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The outline of a large tree fills the pipe, which is never read:
      // the run stops there until the signal comes.
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      if (::chdir(dir.path().c_str()) != 0) _exit(126);
      ::setenv("BTREE_INSPECT_PROGRESS_DELAY_MS", "0", 1);
      ::execl(INSPECT.c_str(), INSPECT.c_str(), "tree", static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(out[1]);
    std::string got;
    char buf[4096];
    bool signalled = false;
    for (;;) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;  // EIO once the child is gone
      got.append(buf, static_cast<std::size_t>(n));
      // Signalled once a frame of the reading is on the terminal.
      if (!signalled && got.find("reading: ") != std::string::npos) {
        ::kill(pid, sig);
        signalled = true;
      }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    ::close(out[0]);
    EXPECT_TRUE(signalled) << got;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << " " << status;
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got.substr(got.size() - 4), "\r\033[K") << sig << ": " << got.substr(got.size() > 200 ? got.size() - 200 : 0);
  }
}

}  // namespace

// When btree-inspect writes colour, and how a painted text looks.
#include <gtest/gtest.h>

#include "terminal_style.h"

namespace {

// Checks two separate steps of colour output: the decision whether to use it, made from the mode,
// the terminal flag and the values of NO_COLOR and TERM, and the exact escape bytes put around a
// text once it is on. The environment values are passed as arguments, so no test here changes the
// process's environment.
TEST(terminal_style, colour_where_asked_or_on_a_terminal_that_wants_it) {
  // A null no_color or term stands for an unset variable, which differs from an empty one only in
  // the failure text: both leave the automatic mode on.
  const struct {  // NOLINT(clang-analyzer-optin.performance.Padding): a table of cases
    colour_mode mode;
    bool terminal;
    const char* no_color;
    const char* term;
    bool colour;
  } cases[] = {
      {colour_mode::automatic, true, nullptr, "xterm-256color", true},
      {colour_mode::automatic, true, nullptr, nullptr, true},
      // A pipe or a file: never, unless asked for.
      {colour_mode::automatic, false, nullptr, "xterm", false},
      {colour_mode::always, false, nullptr, "xterm", true},
      // NO_COLOR, when not empty, and a dumb terminal turn off auto only.
      {colour_mode::automatic, true, "1", "xterm", false},
      {colour_mode::automatic, true, "", "xterm", true},
      {colour_mode::automatic, true, nullptr, "dumb", false},
      {colour_mode::always, true, "1", "dumb", true},
      {colour_mode::never, true, nullptr, "xterm", false},
      {colour_mode::never, false, nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(colour_wanted(c.mode, c.terminal, c.no_color, c.term), c.colour)
        << static_cast<int>(c.mode) << " terminal " << c.terminal << " NO_COLOR " << (c.no_color ? c.no_color : "unset")
        << " TERM " << (c.term ? c.term : "unset");
  }
}

TEST(terminal_style, paint_wraps_the_text_in_its_kind_colour_or_leaves_it) {
  terminal_style plain;
  terminal_style coloured{true};
  // The escapes are spelled out rather than taken from the code under test, so a changed colour
  // fails here.
  const struct {
    paint_kind kind;
    const char* escape;
  } kinds[] = {{paint_kind::problem, "\033[31m"}, {paint_kind::not_found, "\033[33m"},
               {paint_kind::removed, "\033[31m"}, {paint_kind::added, "\033[32m"},
               {paint_kind::sound, "\033[1;32m"}, {paint_kind::damaged, "\033[1;31m"}};
  for (const auto& k : kinds) {
    EXPECT_EQ(coloured.paint(k.kind, "node 3"), std::string(k.escape) + "node 3\033[m");
    EXPECT_EQ(plain.paint(k.kind, "node 3"), "node 3");
    EXPECT_EQ(coloured.paint(k.kind, ""), "");  // nothing painted, no escapes
    std::string out = "x ";
    // This overload appends, so what the caller already has in out must survive, uncoloured.
    coloured.paint(out, k.kind, "y");
    EXPECT_EQ(out, std::string("x ") + k.escape + "y\033[m");
  }
  // A verdict takes the colours of the sound and damaged kinds above.
  EXPECT_EQ(coloured.verdict(true, "sound"), "\033[1;32msound\033[m");
  EXPECT_EQ(coloured.verdict(false, "3 problems"), "\033[1;31m3 problems\033[m");
  EXPECT_EQ(plain.verdict(false, "3 problems"), "3 problems");
}

}  // namespace

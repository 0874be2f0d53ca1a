// How btree-inspect's output looks on a terminal: in colour or not. Decided
// once, in main, from --color, NO_COLOR, TERM and whether standard output is
// a terminal; the commands only say what kind of text they write.
#ifndef INSPECT_TERMINAL_STYLE_H_
#define INSPECT_TERMINAL_STYLE_H_

#include <string>
#include <string_view>

// --color=auto|always|never.
enum class colour_mode { automatic, always, never };

// What a piece of text is, and so its colour.
enum class paint_kind {
  problem,    // red: a problem check lists, damage a command shows, a bad field of node
  not_found,  // yellow: find's "not found"
  removed,    // red: diff's keys only here ("-")
  added,      // green: diff's keys only there ("+")
  sound,      // bold green: a summary that found nothing wrong
  damaged,    // bold red: a summary that found something wrong
};

struct terminal_style {
  bool colour = false;
  // Standard output is a terminal: long lines are laid out for a person
  // (scripts read the one-line form from a pipe or a file).
  bool terminal = false;

  // `text` in the colour of `kind` (the text as it is where colour is off),
  // appended to `out` or returned.
  void paint(std::string& out, paint_kind kind, std::string_view text) const;
  std::string paint(paint_kind kind, std::string_view text) const;
  // A summary's verdict: sound or damaged.
  std::string verdict(bool sound, std::string_view text) const {
    return paint(sound ? paint_kind::sound : paint_kind::damaged, text);
  }
};

// The escape sequence that starts `kind`'s colour; RESET ends it.
std::string_view colour_of(paint_kind kind);
inline constexpr std::string_view RESET = "\033[m";

// Whether output is in colour: always; never; or, automatic, where standard
// output is a terminal, NO_COLOR is unset or empty and TERM is not "dumb"
// (as git and ripgrep do: a pipe or a file never gets escape sequences
// unless asked for). `no_color` and `term` may be null (unset).
bool colour_wanted(colour_mode mode, bool stdout_is_terminal, const char* no_color, const char* term);

#endif  // INSPECT_TERMINAL_STYLE_H_

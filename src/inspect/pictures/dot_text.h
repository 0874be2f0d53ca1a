// Roll numbers as the text of a Graphviz HTML-like label: the bytes as
// they stand, so that valid UTF-8 draws as its characters; a byte that is
// no character (a control byte, or one outside valid UTF-8) as \xNN, and a
// backslash as \\, so that the byte 0x01 and the four characters \x01 draw
// differently. A key wider than a cell may be is cut, with … at its end.
#ifndef INSPECT_DOT_TEXT_H_
#define INSPECT_DOT_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

// Widths in columns: a character of the wide scripts (East Asian, emoji)
// takes two, any other one.
struct label_text {
  std::string html;       // entities for & < > ", ready for a label
  std::size_t columns = 0;
  bool cut = false;
};

// The text of `bytes`, cut after `max_columns` columns (the … included).
label_text label_of(std::string_view bytes, std::size_t max_columns);

// The text shown for `bytes`, whole and unescaped (for a tooltip).
std::string shown_text(std::string_view bytes);

// Pixels the text of `columns` columns takes at `points` (Helvetica, 72 dpi),
// rounded up: a digit is 0.556 em, the widest common letters more.
double text_width(std::size_t columns, double points);

#endif  // INSPECT_DOT_TEXT_H_

/*
 * Wraps text in a colour's escape sequence and RESET, and decides whether colour is wanted at all.
 * The paint that returns a string calls the one that appends, so both follow the same rules.
 */
#include "terminal_style.h"

#include <cstring>

std::string_view colour_of(paint_kind kind) {
  switch (kind) {
    case paint_kind::problem: return "\033[31m";
    case paint_kind::not_found: return "\033[33m";
    case paint_kind::removed: return "\033[31m";
    case paint_kind::added: return "\033[32m";
    case paint_kind::sound: return "\033[1;32m";
    case paint_kind::damaged: return "\033[1;31m";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

void terminal_style::paint(std::string& out, paint_kind kind, std::string_view text) const {
  // An empty text stays empty: no pair of escapes around nothing.
  if (!colour || text.empty()) {
    out += text;
    return;
  }
  out += colour_of(kind);
  out += text;
  out += RESET;
}

std::string terminal_style::paint(paint_kind kind, std::string_view text) const {
  std::string out;
  paint(out, kind, text);
  return out;
}

bool colour_wanted(colour_mode mode, bool stdout_is_terminal, const char* no_color, const char* term) {
  // An explicit mode is settled before the terminal and the environment count, so always colours a
  // pipe too.
  switch (mode) {
    case colour_mode::always: return true;
    case colour_mode::never: return false;
    case colour_mode::automatic: break;
  }
  if (!stdout_is_terminal) return false;
  if (no_color && *no_color) return false;
  // An unset TERM still allows colour, and the null test keeps strcmp from a null pointer.
  return !(term && std::strcmp(term, "dumb") == 0);
}

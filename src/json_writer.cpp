/*
 * The longer json_writer calls: separate() writes a comma if one is due, the value is appended to
 * out_, and done() makes the next item take a comma.
 */
#include "json_writer.h"

#include <cstdio>

#include "escape.h"

json_writer& json_writer::key(std::string_view name) {
  separate();
  append_json_bytes(out_, name);
  out_ += ':';
  // Otherwise the value's own separate() would put a comma right after the colon.
  comma_ = false;
  return *this;
}

json_writer& json_writer::boolean(bool v) {
  separate();
  out_ += v ? "true" : "false";
  return done();
}

json_writer& json_writer::null() {
  separate();
  out_ += "null";
  return done();
}

json_writer& json_writer::bytes(std::string_view v) {
  separate();
  append_json_bytes(out_, v);
  return done();
}

json_writer& json_writer::text(std::string_view v) { return bytes(v); }

json_writer& json_writer::raw(std::string_view json) {
  separate();
  out_ += json;
  return done();
}

json_writer& json_writer::fixed(double v, int digits) {
  separate();
  // As long as printf makes it (a large value has hundreds of digits).
  int length = std::snprintf(nullptr, 0, "%.*f", digits, v);
  std::size_t at = out_.size();
  // snprintf also writes a NUL, dropped by the second resize: 2.5 with one digit needs 4 bytes and
  // keeps 3.
  out_.resize(at + static_cast<std::size_t>(length) + 1);
  std::snprintf(out_.data() + at, static_cast<std::size_t>(length) + 1, "%.*f", digits, v);
  out_.resize(at + static_cast<std::size_t>(length));
  return done();
}

// One JSON writer for every command's --json output: the commas, quotes and
// escapes in one place, so that no command builds its text by hand.
#ifndef JSON_WRITER_H_
#define JSON_WRITER_H_

#include <charconv>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

// Appends compact JSON (no spaces) to a string. A comma goes before every
// value and key that follows another in the same object or array, so the
// caller only says what comes next:
//
//   json_writer j(text);
//   j.begin_object().field("node", 5).key("keys").begin_array();
//   for (...) j.bytes(key);
//   j.end_array().end_object();
//
// Strings from the tree (keys, paths, messages) go through bytes(), which
// writes invalid UTF-8 as {"hex":"..."}; names and fixed words through text().
class json_writer {
 public:
  explicit json_writer(std::string& out) : out_(out) {}

  json_writer& begin_object() { return open('{'); }
  json_writer& end_object() { return close('}'); }
  json_writer& begin_array() { return open('['); }
  json_writer& end_array() { return close(']'); }

  // "name": ; the value that follows takes no comma of its own.
  json_writer& key(std::string_view name);

  template <std::integral T>
    requires(!std::same_as<T, bool>)
  json_writer& number(T v) {
    separate();
    char digits[24];  // any 64-bit number
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
    (void)ec;
    out_.append(digits, end);
    return done();
  }
  // An index or count whose "none" is negative (NO_NODE, no slot): null.
  json_writer& number_or_null(std::int64_t v) { return v < 0 ? null() : number(v); }
  // A number with `digits` digits after the point, as printf's %.*f.
  json_writer& fixed(double v, int digits);
  // An array of integers.
  template <typename Range>
  json_writer& numbers(const Range& values) {
    begin_array();
    for (const auto& v : values) number(v);
    return end_array();
  }
  json_writer& boolean(bool v);
  json_writer& null();
  json_writer& bytes(std::string_view v);  // any bytes: a string or {"hex":...}
  json_writer& text(std::string_view v);   // the same, for words known to be text
  // A value already written as JSON (a number formatted to a precision, a
  // fragment built by a shared printer).
  json_writer& raw(std::string_view json);

  // key(name) followed by its value.
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  json_writer& field(std::string_view name, T v) {
    return key(name).number(v);
  }
  json_writer& field(std::string_view name, bool v) { return key(name).boolean(v); }
  json_writer& field(std::string_view name, std::string_view v) { return key(name).text(v); }
  json_writer& field(std::string_view name, const char* v) { return key(name).text(v); }
  json_writer& field(std::string_view name, const std::string& v) { return key(name).text(v); }

  std::string& out() { return out_; }

 private:
  void separate() {
    if (comma_) out_ += ',';
  }
  json_writer& done() {
    comma_ = true;
    return *this;
  }
  json_writer& open(char c) {
    separate();
    out_ += c;
    comma_ = false;
    return *this;
  }
  json_writer& close(char c) {
    out_ += c;
    return done();
  }

  std::string& out_;
  bool comma_ = false;  // a value or key before this one at the same level
};

#endif  // JSON_WRITER_H_

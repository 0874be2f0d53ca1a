/*
 * Appends each text from sink_ to terminal_ and flushes it at once, between two calls that hold
 * and release a shared progress line.
 */
#include "error_stream.h"

error_stream::error_stream(int fd)
    : terminal_(fd, SIZE_MAX, output_sink::SMALL_BUFFER_SIZE),
      sink_([this](std::string_view text) { return write(text); }, output_sink::SMALL_BUFFER_SIZE) {}

bool error_stream::write(std::string_view text) {
  if (line_) line_->around_message(true);
  terminal_.append(text);
  // The result is kept, so that the line is released even after a failed flush.
  bool written = terminal_.flush();
  if (line_) line_->around_message(false);
  return written;
}

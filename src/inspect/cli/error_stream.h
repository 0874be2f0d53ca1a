// Standard error of a btree-inspect run, which a progress line may share
// on the terminal: each write reaches the terminal whole, the line cleared
// before it and held until it is written. The reporter is given sink() and
// knows nothing of the line.
#ifndef INSPECT_ERROR_STREAM_H_
#define INSPECT_ERROR_STREAM_H_

#include <string_view>

#include "output_sink.h"
#include "progress.h"

class error_stream {
 public:
  explicit error_stream(int fd);
  error_stream(const error_stream&) = delete;
  error_stream& operator=(const error_stream&) = delete;
  // Where the run's messages are written.
  output_sink& sink() { return sink_; }
  // The line on the same terminal while it shows; null once it is gone.
  void share_with(progress_line* line) { line_ = line; }

 private:
  bool write(std::string_view text);

  output_sink terminal_;
  progress_line* line_ = nullptr;
  output_sink sink_;  // last: flushed into terminal_ as it goes
};

#endif  // INSPECT_ERROR_STREAM_H_

// Splitting child output into lines. Readers never stop early: a pipe is
// drained to its end whatever the lines hold, so the child never blocks on
// a full pipe. Lines are decoded lossily (invalid UTF-8 becomes U+FFFD).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace zem {

struct LineReaderOptions {
  // Longer lines are cut: the first `max_line_bytes` come with truncated
  // set, the rest up to the next line end is dropped.
  std::size_t max_line_bytes = 1u << 20;
  // LF and CRLF always end a line; with this a lone CR does too (progress
  // output that redraws one line).
  bool cr_ends_line = true;
  std::size_t read_size = 8192;
};

// `line` is valid UTF-8 and holds no line ending.
using LineSink = std::function<void(std::string_view line, bool truncated)>;

// Incremental splitter over raw bytes (the sink gets the raw line bytes).
class LineSplitter {
 public:
  LineSplitter(LineReaderOptions options, std::function<void(std::string_view raw, bool truncated)> sink);
  void feed(std::string_view bytes);
  // The last piece without a line ending is a line when it is not empty.
  void finish();

 private:
  void emit();
  void append(std::string_view run);
  LineReaderOptions options_;
  std::function<void(std::string_view, bool)> sink_;
  std::string line_;
  bool truncated_ = false;
  bool after_cr_ = false;    // the previous byte was a CR that ended a line
  bool pending_cr_ = false;  // a CR whose meaning depends on the next byte
};

// Reads `fd` to its end and hands each line to `on_line`. Fails only when a
// read fails (the text of the error); end of stream is success.
Status read_lines(int fd, const LineSink& on_line, LineReaderOptions options = {});

}  // namespace zem

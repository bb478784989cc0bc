// JSON values written piece by piece. A large answer (a whole file, a long
// listing) goes out in blocks through a small buffer that is used again and
// again instead of being held as one text: fresh memory costs a page fault
// per page, which for tens of megabytes costs more than the work itself.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/aligned_bytes.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace zem {

// Takes each piece of a text in order; false when its reader went away.
using JsonSink = std::function<bool(std::string_view piece)>;

class JsonStream {
 public:
  virtual ~JsonStream() = default;
  // The length of the whole text when it is known in advance, else 0.
  virtual std::size_t size_hint() const { return 0; }
  // Hands the value's text to `sink`. Fails with the reason when the value
  // could not be written whole (the sink refused a piece, or reading failed
  // part way), by which time part of it may have gone out.
  virtual Status write_to(const JsonSink& sink) = 0;
};

// The whole text appended to `out`, reserved from the size hint.
Status append_stream(std::string& out, JsonStream& stream);

// The text of a sink that refused a piece.
inline constexpr char kJsonSinkClosed[] = "the reader of the answer went away";

// A buffer that goes to the sink whenever it passes the block size.
class JsonBlockBuffer {
 public:
  static constexpr std::size_t kBlock = 256u << 10;

  explicit JsonBlockBuffer(const JsonSink& sink) : sink_(sink) { text_.reserve(kBlock + kBlock / 4); }

  std::string& text() { return text_; }
  // Hands the buffer on once it holds a block; false when the sink refused it.
  bool flush_if_full() { return text_.size() < kBlock || flush(); }
  bool flush() {
    if (text_.empty()) return true;
    const bool ok = sink_(text_);
    text_.clear();
    return ok;
  }

 private:
  const JsonSink& sink_;
  std::string text_;
};

// A text held whole (a child's gathered output) answered as a JSON string,
// escaped block by block as it goes out instead of into a second copy.
class JsonStringStream final : public JsonStream {
 public:
  explicit JsonStringStream(std::string text) : text_(std::move(text)) {}
  std::size_t size_hint() const override { return text_.size() + text_.size() / 8 + 2; }
  Status write_to(const JsonSink& sink) override;

 private:
  std::string text_;
};

// One JSON string that arrives in pieces (a file read block by block),
// escaped in one pass into a buffer used again and again and handed to the
// sink block by block. A UTF-8 sequence split between pieces is joined
// first, so the text is exactly the one append_json_quoted gives for the
// whole: the same escapes, each maximal invalid subpart replaced by one
// U+FFFD. Each call answers false once the sink has refused a block.
class JsonStringPieces {
 public:
  explicit JsonStringPieces(const JsonSink& sink);
  bool begin();  // the opening quote
  bool add(std::string_view piece);
  bool finish();  // what is held back, the closing quote, the last block

 private:
  bool write_part(std::string_view part);
  bool flush();

  const JsonSink& sink_;
  AlignedBytes buf_;  // not cleared first: only what is written is touched
  std::size_t used_ = 0;
  bool ok_ = true;
  char held_[4] = {};
  std::size_t held_size_ = 0;
};

// Checks that a text arriving in pieces is valid UTF-8 and (unless asked
// only to check) measures its JSON string form, quotes included, in one pass.
class Utf8JsonMeasure {
 public:
  explicit Utf8JsonMeasure(bool measure = true) : measure_(measure) {}
  // False from the first invalid byte on.
  bool add(std::string_view piece);
  bool finish();
  std::size_t quoted_length() const { return length_ + 2; }

 private:
  bool measure_;
  char held_[4] = {};
  std::size_t held_size_ = 0;
  std::size_t length_ = 0;
  bool valid_ = true;
};

// Writes the escaped form of any text (invalid UTF-8 replaced) at `d`,
// without quotes, and gives the end; `d` has room for six bytes per byte of
// the text (the most an escape or a replacement takes) and 64 more.
char* write_json_escaped(char* d, std::string_view text);

// The length of a text's JSON string form without quotes (every escape
// counted), or nothing when the text is not valid UTF-8. One pass.
std::optional<std::size_t> json_escaped_length(std::string_view text);

// Appends a text's escaped form without quotes, invalid UTF-8 replaced as
// append_json_quoted does. Joined parts give the whole's form when each
// part after the first starts a character.
void append_json_escaped(std::string& out, std::string_view text);

// Appends text known to be valid UTF-8 with its escapes, without quotes and
// without checking it again; `length` is its json_escaped_length.
void append_json_escaped_valid(std::string& out, std::string_view text, std::size_t length);

}  // namespace zem

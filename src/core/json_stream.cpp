#include "core/json_stream.hpp"

#include <algorithm>
#include <cstring>

#include "core/utf8.hpp"

namespace zem {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where the bytes a piece ends with begin a sequence that the next piece may
// complete; the piece's size when they do not.
std::size_t held_from(std::string_view piece) {
  const std::size_t n = piece.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(piece[n - back]);
    if (is_continuation(static_cast<char>(c))) continue;
    return c >= 0xC0 && utf8_sequence_length(c) > back ? n - back : n;
  }
  return n;
}

// Hands `piece` to `whole` in parts that each end where a sequence of the
// joined text starts, holding back the start of a sequence the next piece
// may complete. Every byte that is not a continuation byte starts a sequence
// when the text is read from its beginning, so a part ending before one is
// read the same on its own as within the whole.
template <typename Whole>
void split_at_sequences(char (&held)[4], std::size_t& held_size, std::string_view piece, Whole&& whole) {
  if (held_size > 0) {
    const std::size_t need = utf8_sequence_length(static_cast<unsigned char>(held[0]));
    std::size_t j = 0;
    while (j < piece.size() && j < 3 && is_continuation(piece[j])) ++j;
    if (j == piece.size() && held_size + j < need) {
      std::memcpy(held + held_size, piece.data(), j);
      held_size += j;
      return;
    }
    char joined[8];
    std::memcpy(joined, held, held_size);
    std::memcpy(joined + held_size, piece.data(), j);
    whole(std::string_view(joined, held_size + j));
    held_size = 0;
    piece.remove_prefix(j);
  }
  const std::size_t cut = held_from(piece);
  whole(piece.substr(0, cut));
  held_size = piece.size() - cut;
  std::memcpy(held, piece.data() + cut, held_size);
}

}  // namespace

void append_json_escaped(std::string& out, std::string_view text) {
  if (auto length = json_escaped_length(text)) return append_json_escaped_valid(out, text, *length);
  const std::string fixed = utf8_lossy(text);
  append_json_escaped_valid(out, fixed, *json_escaped_length(fixed));
}

Status append_stream(std::string& out, JsonStream& stream) {
  out.reserve(out.size() + stream.size_hint());
  return stream.write_to([&out](std::string_view piece) {
    out.append(piece);
    return true;
  });
}

Status JsonStringStream::write_to(const JsonSink& sink) {
  JsonStringPieces pieces(sink);
  bool ok = pieces.begin();
  const std::string_view all(text_);
  for (std::size_t at = 0; ok && at < all.size(); at += JsonBlockBuffer::kBlock)
    ok = pieces.add(all.substr(at, JsonBlockBuffer::kBlock));
  if (!ok || !pieces.finish()) return fail(kJsonSinkClosed);
  return {};
}

namespace {

// A part goes to the writer this much at a time, so the room it needs (six
// bytes per byte) stays small beside the block.
constexpr std::size_t kPartStep = 16u << 10;
constexpr std::size_t kPartRoom = 6 * kPartStep + 64;

}  // namespace

JsonStringPieces::JsonStringPieces(const JsonSink& sink)
    : sink_(sink), buf_(aligned_bytes(JsonBlockBuffer::kBlock + kPartRoom)) {}

bool JsonStringPieces::flush() {
  if (ok_ && used_ > 0) ok_ = sink_(std::string_view(buf_.get(), used_));
  used_ = 0;
  return ok_;
}

bool JsonStringPieces::write_part(std::string_view part) {
  while (ok_ && !part.empty()) {
    if (used_ >= JsonBlockBuffer::kBlock) flush();  // leaves room for a step
    // A step ends where a character starts: a character cut in two would
    // have each half replaced as invalid.
    std::size_t step = std::min(part.size(), kPartStep);
    for (int back = 0; step < part.size() && back < 3 && is_continuation(part[step]); ++back) --step;
    char* end = write_json_escaped(buf_.get() + used_, part.substr(0, step));
    used_ = static_cast<std::size_t>(end - buf_.get());
    part.remove_prefix(step);
  }
  return ok_;
}

bool JsonStringPieces::begin() {
  buf_[used_++] = '"';
  return ok_;
}

bool JsonStringPieces::add(std::string_view piece) {
  if (!ok_) return false;
  split_at_sequences(held_, held_size_, piece, [this](std::string_view part) { write_part(part); });
  if (used_ >= JsonBlockBuffer::kBlock) flush();
  return ok_;
}

bool JsonStringPieces::finish() {
  write_part(std::string_view(held_, held_size_));
  held_size_ = 0;
  if (used_ + 1 > JsonBlockBuffer::kBlock + kPartRoom) flush();
  buf_[used_++] = '"';
  return flush();
}

bool Utf8JsonMeasure::add(std::string_view piece) {
  if (!valid_) return false;
  split_at_sequences(held_, held_size_, piece, [this](std::string_view part) {
    if (!valid_) return;
    if (!measure_) {
      valid_ = is_valid_utf8(part);
    } else if (auto length = json_escaped_length(part)) {
      length_ += *length;
    } else {
      valid_ = false;
    }
  });
  return valid_;
}

bool Utf8JsonMeasure::finish() {
  if (held_size_ > 0) valid_ = false;  // the text ends inside a sequence
  held_size_ = 0;
  return valid_;
}

}  // namespace zem

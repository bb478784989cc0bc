#include "core/json_stream.hpp"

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
  JsonBlockBuffer out(sink);
  JsonStringPieces pieces;
  pieces.begin(out.text());
  const std::string_view all(text_);
  for (std::size_t at = 0; at < all.size(); at += JsonBlockBuffer::kBlock) {
    pieces.add(out.text(), all.substr(at, JsonBlockBuffer::kBlock));
    if (!out.flush_if_full()) return fail(kJsonSinkClosed);
  }
  pieces.finish(out.text());
  if (!out.flush()) return fail(kJsonSinkClosed);
  return {};
}

void JsonStringPieces::add(std::string& out, std::string_view piece) {
  split_at_sequences(held_, held_size_, piece,
                     [&out](std::string_view part) { append_json_escaped(out, part); });
}

void JsonStringPieces::finish(std::string& out) {
  append_json_escaped(out, std::string_view(held_, held_size_));
  held_size_ = 0;
  out += '"';
}

bool Utf8JsonMeasure::add(std::string_view piece) {
  if (!valid_) return false;
  split_at_sequences(held_, held_size_, piece, [this](std::string_view part) {
    if (!valid_) return;
    if (auto length = json_escaped_length(part)) length_ += *length;
    else valid_ = false;
  });
  return valid_;
}

bool Utf8JsonMeasure::finish() {
  if (held_size_ > 0) valid_ = false;  // the text ends inside a sequence
  held_size_ = 0;
  return valid_;
}

}  // namespace zem

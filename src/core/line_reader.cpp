/*
 * Cuts a byte stream into lines and hands each to a callback. read_lines reads blocks from a
 * descriptor into a LineSplitter, whose sink repairs invalid UTF-8 before calling the user's. A
 * line that lies whole inside one block goes out as a view of it; one that spans blocks is
 * gathered in line_ first. Either view is good only during the callback. After the last feed,
 * finish must be called or an unterminated line is lost.
 */
#include "core/line_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/sys_error.hpp"
#include "core/utf8.hpp"

namespace zem {

LineSplitter::LineSplitter(LineReaderOptions options,
                           std::function<void(std::string_view, bool)> sink)
    : options_(options), sink_(std::move(sink)) {}

void LineSplitter::emit() {
  sink_(line_, truncated_);
  line_.clear();
  truncated_ = false;
}

void LineSplitter::append(std::string_view run) {
  if (truncated_) return;
  // With a limit of 10 and 8 bytes held, a run of 5 gives 2 bytes and sets truncated_.
  std::size_t room = options_.max_line_bytes - std::min(options_.max_line_bytes, line_.size());
  if (run.size() > room) {
    line_.append(run.substr(0, room));
    truncated_ = true;
  } else {
    line_.append(run);
  }
}

void LineSplitter::feed(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // The CR came at the end of the bytes handled so far; without an LF next, it was ordinary text
    // and is put back.
    if (pending_cr_) {
      pending_cr_ = false;
      if (bytes[i] == '\n') {  // CRLF
        ++i;
        emit();
        continue;
      }
      append("\r");
    }
    if (after_cr_) {
      after_cr_ = false;
      if (bytes[i] == '\n') {  // the LF of a CRLF whose CR already ended the line
        ++i;
        continue;
      }
    }
    // memchr is vectorised; most chunks hold no CR at all.
    const char* base = bytes.data() + i;
    std::size_t span = bytes.size() - i;
    const void* lf = std::memchr(base, '\n', span);
    std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data()) : bytes.size();
    // The search stops at the LF, so end is whichever line ending comes first.
    if (const void* cr = std::memchr(base, '\r', end - i))
      end = static_cast<std::size_t>(static_cast<const char*>(cr) - bytes.data());
    const std::string_view run = bytes.substr(i, end - i);
    if (end < bytes.size() && line_.empty() && !truncated_ && run.size() <= options_.max_line_bytes &&
        (bytes[end] == '\n' || options_.cr_ends_line)) {
      // A whole line inside the block goes on from the block, uncopied.
      i = end + 1;
      after_cr_ = bytes[end] == '\r';
      sink_(run, false);
      continue;
    }
    append(run);
    i = end;
    if (i == bytes.size()) break;
    if (bytes[i++] == '\n') {
      emit();
    } else if (options_.cr_ends_line) {
      emit();
      after_cr_ = true;
    } else {
      pending_cr_ = true;  // a CR ends the line only when an LF follows
    }
  }
}

void LineSplitter::finish() {
  if (pending_cr_) {
    pending_cr_ = false;
    append("\r");
  }
  after_cr_ = false;
  // With a limit of 0 a cut line is empty, so truncated_ is tested as well.
  if (!line_.empty() || truncated_) emit();
}

Status read_lines(int fd, const LineSink& on_line, LineReaderOptions options) {
  LineSplitter splitter(options, [&](std::string_view raw, bool truncated) {
    if (is_valid_utf8(raw)) {
      on_line(raw, truncated);
    } else {
      on_line(utf8_lossy(raw), truncated);
    }
  });
  std::vector<char> buf(options.read_size);
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because the callbacks run by finish may change errno.
      int err = errno;
      splitter.finish();
      return fail(os_error_text(err));
    }
    if (n == 0) break;
    splitter.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  splitter.finish();
  return ok_status();
}

}  // namespace zem

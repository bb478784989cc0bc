#include "core/event_pacer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "core/sys_error.hpp"
#include "core/utf8.hpp"

namespace zem {


EventPacer::EventPacer(double per_second, double burst)
    : per_second_(per_second), burst_(std::max(1.0, burst)), turns_(burst_), refilled_(Clock::now()) {}

void EventPacer::refill() {
  const auto now = Clock::now();
  turns_ = std::min(burst_, turns_ + std::chrono::duration<double>(now - refilled_).count() * per_second_);
  refilled_ = now;
}

bool EventPacer::try_turn() {
  refill();
  if (turns_ < 1) return false;
  turns_ -= 1;
  return true;
}

EventPacer::Clock::duration EventPacer::until_turn() {
  refill();
  if (turns_ >= 1) return Clock::duration::zero();
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>((1 - turns_) / per_second_));
}

void EventPacer::wait_turn() {
  while (!try_turn()) std::this_thread::sleep_for(until_turn());
}

Status read_paced_line_batches(int fd, EventPacer& pacer, const std::function<void(const LineBatch&)>& on_batch,
                               LineReaderOptions options) {
  std::string text;
  std::size_t lines = 0;
  LineSplitter splitter(options, [&](std::string_view raw, bool) {
    if (lines++ > 0) text.push_back('\n');
    text.append(raw);
  });
  auto send = [&] {
    // Checked as a whole: each invalid part ends before a "\n", so the
    // batch's lossy text is its lines' lossy texts joined.
    if (!is_valid_utf8(text)) text = utf8_lossy(text);
    on_batch(LineBatch{text, lines});
    text.clear();
    lines = 0;
  };
  // Reads in large blocks from a larger pipe: a child writing without pause
  // fills it, and each wake-up of either side then moves more. A pipe that
  // cannot grow (the system's cap, or not a pipe) keeps its size; nothing
  // else depends on it.
  (void)::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(kLinePipeBytes));
  std::vector<char> buf(std::max(options.read_size, kLinePipeBytes));
  for (;;) {
    if (lines > 0) {
      if (text.size() >= kLineBatchBytes) {
        pacer.wait_turn();
        send();
      } else if (pacer.try_turn()) {
        send();
      } else {
        // More output or the next turn, whichever comes first.
        const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(pacer.until_turn());
        const timespec ts{static_cast<time_t>(wait.count() / 1'000'000'000), static_cast<long>(wait.count() % 1'000'000'000)};
        pollfd p{fd, POLLIN, 0};
        const int ready = ::ppoll(&p, 1, &ts, nullptr);
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
      }
    }
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      splitter.finish();
      if (lines > 0) {
        pacer.wait_turn();
        send();
      }
      return fail(os_error_text(err));
    }
    if (n == 0) break;
    splitter.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  splitter.finish();
  if (lines > 0) {
    pacer.wait_turn();
    send();
  }
  return ok_status();
}

}  // namespace zem

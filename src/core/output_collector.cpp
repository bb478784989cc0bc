/*
 * Drains a descriptor on an executor task into a capped buffer, and separately keeps a bounded
 * queue of recent lines. The read loop and its observers share the buffer and the end flag under
 * one mutex. The read itself runs outside that lock, so a snapshot never waits for the child to
 * write.
 */
#include "core/output_collector.hpp"

#include <unistd.h>

#include <cerrno>

namespace zem {

std::shared_ptr<OutputCollector> OutputCollector::start(Executor& executor, UniqueFd fd,
                                                        std::size_t append_while_at_most,
                                                        std::size_t read_size) {
  auto c = std::shared_ptr<OutputCollector>(new OutputCollector());
  c->cap_ = append_while_at_most;
  // A zero-sized read returns 0, which the loop would take for the end of the stream.
  c->read_size_ = read_size == 0 ? 4096 : read_size;
  // The holder keeps the lambda copyable, and the captured `c` keeps the collector alive if the
  // caller drops its pointer.
  auto fd_holder = std::make_shared<UniqueFd>(std::move(fd));
  executor.post([c, fd_holder] { c->run(std::move(*fd_holder)); });
  return c;
}

void OutputCollector::run(UniqueFd fd) {
  std::string chunk(read_size_, '\0');
  while (true) {
    ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mu_);
    // The size is tested before the append: with a cap of 10 and chunks of 8, the buffer grows to
    // 8, then 16, then stops.
    if (data_.size() <= cap_) data_.append(chunk.data(), static_cast<std::size_t>(n));
  }
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  cv_.notify_all();
}

bool OutputCollector::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return done_; });
}

bool OutputCollector::finished() const {
  std::lock_guard lock(mu_);
  return done_;
}

std::string OutputCollector::snapshot() const {
  std::lock_guard lock(mu_);
  return data_;
}

void LineTail::push(std::string_view line) {
  std::lock_guard lock(mu_);
  // Without this return, a zero capacity would pop from an empty deque.
  if (capacity_ == 0) return;
  if (lines_.size() == capacity_) lines_.pop_front();
  lines_.emplace_back(line);
}

std::vector<std::string> LineTail::lines() const {
  std::lock_guard lock(mu_);
  return {lines_.begin(), lines_.end()};
}

std::string LineTail::joined(std::string_view separator) const {
  std::lock_guard lock(mu_);
  std::string out;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i) out.append(separator);
    out.append(lines_[i]);
  }
  return out;
}

}  // namespace zem

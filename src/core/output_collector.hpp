// Gathering child output with caps, while the pipe is drained to its end so
// a chatty child never stalls on a full pipe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime.hpp"
#include "core/unique_fd.hpp"

namespace zem {

// Collects a stream's bytes on an executor: each chunk read (up to
// `read_size` bytes) is appended whole while the buffer holds at most
// `append_while_at_most` bytes before it; later chunks are read and dropped.
class OutputCollector {
 public:
  static std::shared_ptr<OutputCollector> start(Executor& executor, UniqueFd fd,
                                                std::size_t append_while_at_most,
                                                std::size_t read_size = 4096);

  // True once the stream has ended (or failed).
  bool wait_for(std::chrono::milliseconds timeout) const;
  bool finished() const;
  // The bytes gathered so far (a copy; the collector may still be running).
  std::string snapshot() const;

 private:
  void run(UniqueFd fd);
  std::size_t cap_ = 0, read_size_ = 4096;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::string data_;
  bool done_ = false;
};

// The last `capacity` lines of a stream (error tails for messages).
class LineTail {
 public:
  explicit LineTail(std::size_t capacity) : capacity_(capacity) {}
  void push(std::string_view line);
  std::vector<std::string> lines() const;
  std::string joined(std::string_view separator = "\n") const;

 private:
  std::size_t capacity_;
  mutable std::mutex mu_;
  std::deque<std::string> lines_;
};

}  // namespace zem

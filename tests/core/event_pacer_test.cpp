#include "core/event_pacer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/unique_fd.hpp"

namespace zem {
namespace event_pacer_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Batch {
  std::string text;
  std::size_t lines;
  Clock::time_point at;
};

struct Pipe {
  UniqueFd read, write;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read.reset(fds[0]);
    write.reset(fds[1]);
  }
  void put(const std::string& s) const {
    for (std::size_t done = 0; done < s.size();) {
      ssize_t n = ::write(write.get(), s.data() + done, s.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
  }
};

// The lines of the batches, split again.
std::vector<std::string> lines_of(const std::vector<Batch>& batches) {
  std::vector<std::string> out;
  for (const auto& b : batches) {
    std::size_t count = 0;
    for (std::size_t from = 0;; ++count) {
      const std::size_t nl = b.text.find('\n', from);
      out.push_back(b.text.substr(from, nl - from));
      if (nl == std::string::npos) break;
      from = nl + 1;
    }
    EXPECT_EQ(count + 1, b.lines) << b.text;
  }
  return out;
}

TEST(EventPacer, AFloodOfLinesArrivesWholeInOrderAtTheBoundedRate) {
  // A small pacer (fifty events a second after five) against a writer that
  // sends one line per write for over a second: every line arrives, in
  // order, in far fewer events than lines, and no second holds more events
  // than the burst and a second's turns.
  constexpr double kRate = 50, kBurst = 5;
  Pipe pipe;
  std::vector<Batch> batches;
  std::thread reader([&] {
    EventPacer pacer(kRate, kBurst);
    auto st = read_paced_line_batches(pipe.read.get(), pacer, [&](const LineBatch& b) {
      batches.push_back({std::string(b.text), b.lines, Clock::now()});
    });
    EXPECT_TRUE(st) << st.message();
  });
  std::vector<std::string> sent;
  const auto until = Clock::now() + 1200ms;
  for (int i = 0; Clock::now() < until; ++i) {
    sent.push_back(i % 7 == 0 ? "" : "line " + std::to_string(i));
    pipe.put(sent.back() + "\n");
    if (i % 100 == 0) std::this_thread::sleep_for(1ms);
  }
  pipe.write.reset();
  reader.join();
  EXPECT_EQ(lines_of(batches), sent);
  EXPECT_LT(batches.size() * 10, sent.size());
  const auto limit = static_cast<std::size_t>(kRate + kBurst) + 1;
  for (std::size_t i = 0, j = 0; i < batches.size(); ++i) {
    while (batches[i].at - batches[j].at >= 1s) ++j;
    ASSERT_LE(i - j + 1, limit) << "events " << j << ".." << i << " within one second";
  }
}

TEST(EventPacer, ALineWaitingForATurnGoesWhenItComesThoughNothingFollows) {
  // The burst is spent on the first line; the second waits for the next
  // turn (a tenth of a second), not for more output or the end.
  Pipe pipe;
  std::vector<Batch> batches;
  std::thread reader([&] {
    EventPacer pacer(10, 1);
    (void)read_paced_line_batches(pipe.read.get(), pacer, [&](const LineBatch& b) {
      batches.push_back({std::string(b.text), b.lines, Clock::now()});
    });
  });
  const auto start = Clock::now();
  pipe.put("first\n");
  std::this_thread::sleep_for(20ms);
  pipe.put("second\nthird\n");
  std::this_thread::sleep_for(600ms);
  const std::size_t before_end = batches.size();
  pipe.write.reset();
  reader.join();
  EXPECT_EQ(before_end, 2u);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].text, "first");
  EXPECT_EQ(batches[1].text, "second\nthird");
  EXPECT_EQ(batches[1].lines, 2u);
  EXPECT_GE(batches[1].at - start, 80ms);
  EXPECT_LT(batches[1].at - start, 500ms);
}

TEST(EventPacer, LinesKeepTheReadersRules) {
  // Line endings, invalid bytes and the last piece without an ending are
  // read as read_lines reads them.
  Pipe pipe;
  pipe.put("a\r\nb\rbad \xff\n\nno end");
  pipe.write.reset();
  std::vector<Batch> batches;
  EventPacer pacer;
  auto st = read_paced_line_batches(pipe.read.get(), pacer, [&](const LineBatch& b) {
    batches.push_back({std::string(b.text), b.lines, Clock::now()});
  });
  ASSERT_TRUE(st) << st.message();
  EXPECT_EQ(lines_of(batches), (std::vector<std::string>{"a", "b", "bad \xEF\xBF\xBD", "", "no end"}));
}

}  // namespace
}  // namespace event_pacer_test
}  // namespace zem

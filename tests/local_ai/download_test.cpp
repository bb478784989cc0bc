// The model download against a loopback file server: fresh, resumed and
// restarted transfers, the 416 answers, breaks and stalls with their
// retries, the checksum, cancel, and what the destination may be.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <future>

#include "core/sha256.hpp"
#include "local_ai/model_files.hpp"
#include "local_ai/range_server.hpp"
#include "support/test_env.hpp"

namespace zem::local_ai {
namespace download_test {
namespace {

namespace fs = std::filesystem;
using test::RangePlan;
using test::RangeServer;

// Gives each test its own temporary folder and download state. Downloads started through fetch()
// record their progress, and the mutex guards the events that the callback appends.
class Download : public ::testing::Test {
 protected:
  fs::path models() {
    // Created on each use, so the paths stay usable after a test has removed the whole folder.
    fs::create_directories(dir_ / "models");
    return dir_ / "models";
  }
  fs::path dest() { return models() / "m.gguf"; }
  fs::path part() { return models() / "m.gguf.part"; }
  // Long enough that a loaded machine never looks stalled; the stall test
  // shortens it.
  std::chrono::milliseconds stall_timeout_{3000};

  // An empty dest_path means m.gguf in the models folder. The short retry delay keeps tests that
  // use up all their attempts quick.
  Status fetch(const std::string& url, std::optional<std::string> sha = std::nullopt,
               std::string dest_path = {}) {
    DownloadRequest req{url, dest_path.empty() ? dest().string() : dest_path, std::move(sha)};
    DownloadOptions opt;
    opt.retry_delay = std::chrono::milliseconds(10);
    opt.stall_timeout = stall_timeout_;
    // Both lists grow together under one lock, so times_[i] is the arrival time of events_[i].
    opt.on_progress = [this](const TransferProgress& p) {
      std::lock_guard lock(mu_);
      events_.push_back(p);
      times_.push_back(std::chrono::steady_clock::now());
    };
    return download_model(state_, models(), req, opt);
  }
  std::vector<TransferProgress> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

  test::TempDir dir_;
  // Shared by the downloads of one test. Through it a second download to the same file is refused
  // and cancel_downloads reaches the running one.
  LocalRuntimeState state_;
  std::mutex mu_;
  std::vector<TransferProgress> events_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

// The tables below count on exactly 1000 bytes: 400 on disk means 600 still to come.
const std::string kContent = test::random_bytes(1000);

TEST_F(Download, TransfersAndTheirEvents) {
  struct Case {
    const char* name;
    std::size_t on_disk;  // bytes of the file already in the .part file
    bool part_is_prefix;  // those bytes are the file's start (else garbage)
    RangePlan::Kind kind;
    bool content_length;
    // An empty string stands for a request without a Range header. Two entries mean that the first
    // answer was unusable and the download asked again from the start.
    std::vector<std::string> ranges;  // the Range header of each request
    // The total is the starting offset plus the announced length, and an unknown length counts as
    // 0. A resume at 400 gives 400 + 600 = 1000 with a length, but 400 + 0 = 400 without one.
    std::uint64_t final_total;
  } cases[] = {
      {"fresh", 0, true, RangePlan::kHonour, true, {""}, 1000},
      {"resumed with a range", 400, true, RangePlan::kHonour, true, {"bytes=400-"}, 1000},
      {"server ignores the range", 400, false, RangePlan::kIgnoreRange, true, {"bytes=400-"}, 1000},
      {"already complete (416 with the total)", 1000, true, RangePlan::kHonour, true, {"bytes=1000-"}, 0},
      {"416 whose total differs", 1200, false, RangePlan::k416, true, {"bytes=1200-", ""}, 1000},
      {"416 without a total, whole answer of that length", 1000, true, RangePlan::k416NoTotal, true,
       {"bytes=1000-", ""}, 0},
      {"206 from the wrong byte starts over", 400, false, RangePlan::kWrongStart, true, {"bytes=400-", ""}, 1000},
      {"206 without a length", 400, true, RangePlan::kHonour, false, {"bytes=400-"}, 400},
      {"200 without a length", 0, true, RangePlan::kHonour, false, {""}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the finished model of the previous row as well, so that it can't pass for this row's
    // result.
    fs::remove_all(models());
    events_.clear();
    std::string prefix = c.part_is_prefix ? kContent.substr(0, std::min<std::size_t>(c.on_disk, 1000))
                                          : std::string(c.on_disk, 'x');
    if (!c.part_is_prefix && c.on_disk > 1000) prefix = std::string(c.on_disk, 'x');
    // With 0 bytes there is no partial file at all, not an empty one.
    if (c.on_disk) test::write_file(part(), prefix);
    RangeServer server(kContent, [&](int index, const std::string&) {
      RangePlan p;
      // Only the first request meets the special behaviour. Later ones are answered normally, so
      // each row ends in a complete file.
      p.kind = index == 0 ? c.kind : RangePlan::kIgnoreRange;
      if (c.kind == RangePlan::kWrongStart && index > 0) p.kind = RangePlan::kHonour;
      p.content_length = c.content_length;
      return p;
    });
    auto st = fetch(server.url());
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(server.ranges(), c.ranges);
    EXPECT_EQ(test::read_file(dest()), kContent);
    EXPECT_FALSE(fs::exists(part()));
    auto ev = events();
    // A total of 0 alone does not mean that nothing was fetched: the "200 without a length" row
    // has it too, but starts with nothing on disk and does report progress.
    if (c.final_total == 0 && c.on_disk == 1000) {
      EXPECT_TRUE(ev.empty());  // nothing was fetched
    } else {
      ASSERT_FALSE(ev.empty());
      EXPECT_EQ(ev.back().downloaded, 1000u);
      EXPECT_EQ(ev.back().total, c.final_total);
      // The last event says 100 even where the total is not the real size; 1000 bytes of a total
      // of 400 would otherwise come out as 250.
      EXPECT_EQ(ev.back().pct, 100.0f);
    }
  }
}

TEST_F(Download, FailuresThatEndAtOnce) {
  // A port that nobody listens on: bound, never accepting, then closed.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so bind picks a free one and getsockname reads back which one it was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(probe);
  const std::string dead = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/m.gguf";

  RangeServer missing(kContent, [](int, const std::string&) { return RangePlan{RangePlan::k404}; });
  auto st = fetch(missing.url());
  EXPECT_EQ(st.message(), "Download failed: HTTP 404 Not Found");
  // An HTTP error status is final: one request, no retry and no partial file.
  EXPECT_EQ(missing.ranges().size(), 1u);
  EXPECT_FALSE(fs::exists(part()));

  st = fetch(dead);
  EXPECT_EQ(st.message(), "Download request failed: Couldn't connect to server");
}

TEST_F(Download, BreaksAreRetriedFromTheBytesOnDisk) {
  const std::string big = test::random_bytes(300000, 3);
  // Three breaks, each 50,000 bytes into its answer, then a whole answer.
  RangeServer server(big, [](int index, const std::string&) {
    RangePlan p;
    // Each retry starts where the file on disk ends, at 50,000, 100,000 and 150,000. The fourth
    // request then brings the remaining 150,000 bytes.
    if (index < 3) p.drop_after = 50000;
    return p;
  });
  // The checksum covers the joined pieces, so a byte lost or repeated at a seam would fail the
  // download.
  auto st = fetch(server.url(), sha256_hex(big));
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(server.ranges(),
            (std::vector<std::string>{"", "bytes=50000-", "bytes=100000-", "bytes=150000-"}));
  EXPECT_EQ(test::read_file(dest()), big);

  RangeServer always(big, [](int, const std::string&) {
    RangePlan p;
    p.drop_after = 10000;
    return p;
  });
  // Removes the model of the first transfer, since the last check of this test requires that no
  // model exists.
  fs::remove(dest());
  st = fetch(always.url());
  EXPECT_EQ(st.message(), "Download failed after 5 attempts: Transferred a partial file");
  EXPECT_EQ(always.ranges().size(), 5u);
  // What arrived stays for the next download, and is never the model.
  EXPECT_EQ(fs::file_size(part()), 50000u);
  EXPECT_FALSE(fs::exists(dest()));
}

TEST_F(Download, StalledBodyIsABreak) {
  // The second half of this test waits out five stalls, about 4 seconds at this setting against 15
  // with the default of 3 seconds.
  stall_timeout_ = std::chrono::milliseconds(800);
  RangeServer server(kContent, [](int index, const std::string&) {
    RangePlan p;
    if (index == 0) p.stall_after = 300;
    return p;
  });
  auto st = fetch(server.url());
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(server.ranges(), (std::vector<std::string>{"", "bytes=300-"}));
  EXPECT_EQ(test::read_file(dest()), kContent);

  RangeServer always(kContent, [](int, const std::string&) {
    RangePlan p;
    // The server stalls before the first body byte, so no attempt gets any further than the one
    // before.
    p.stall_after = 0;
    return p;
  });
  fs::remove(dest());
  fs::remove(part());
  EXPECT_EQ(fetch(always.url()).message(), "Download failed after 5 attempts: No data received for 0.8 s");
}

TEST_F(Download, Checksum) {
  RangeServer server(kContent, [](int, const std::string&) { return RangePlan{}; });
  std::string upper = sha256_hex(kContent);
  // The expected digest may be given in upper case. The cast keeps toupper away from negative char
  // values, for which its behaviour is undefined.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_TRUE(fetch(server.url(), upper).ok());
  EXPECT_EQ(test::read_file(dest()), kContent);

  fs::remove(dest());
  // Well formed but wrong, so it passes the format check and fails only after the transfer.
  const std::string wrong(64, 'a');
  auto st = fetch(server.url(), wrong);
  EXPECT_EQ(st.message(), "Checksum mismatch (expected " + wrong + ", got " + sha256_hex(kContent) +
                              ") — file removed, please retry");
  EXPECT_FALSE(fs::exists(dest()));
  // The partial file goes too. If it stayed, the next download would resume from the same bad
  // bytes.
  EXPECT_FALSE(fs::exists(part()));

  const auto before = server.ranges().size();
  // The bad values are too short, contain a letter that is not hexadecimal, or have a leading
  // space that makes them 65 characters long.
  for (std::string bad : {std::string(), std::string(63, 'a'), std::string(63, 'a') + "g", " " + wrong})
    EXPECT_EQ(fetch(server.url(), bad).message(), "Invalid expected SHA-256: it must be 64 hexadecimal digits.")
        << bad;
  EXPECT_EQ(server.ranges().size(), before);  // refused before any byte
}

TEST_F(Download, DestinationStaysInTheModelsFolder) {
  RangeServer server(kContent, [](int, const std::string&) { return RangePlan{}; });
  fs::create_directories(dir_ / "elsewhere");
  // The link lies inside the models folder but leads out of it, so comparing path text alone would
  // accept it.
  fs::create_symlink(dir_ / "elsewhere", models() / "link");
  // Two refusals are told apart: a destination that leads outside the folder, and a path that is
  // malformed because of "..", a zero byte or a missing file name. The length 8 is passed
  // explicitly, since the string would otherwise end at the zero byte.
  struct Case {
    std::string dest;
    std::string error;
  } cases[] = {
      {(dir_ / "elsewhere" / "m.gguf").string(), "The download destination is not in the managed models folder."},
      {(models() / "link" / "m.gguf").string(), "The download destination is not in the managed models folder."},
      {(models() / ".." / "m.gguf").string(), "Invalid download destination."},
      {(models() / "sub" / "..").string(), "Invalid download destination."},
      {(models() / std::string("a\0b.gguf", 8)).string(), "Invalid download destination."},
      {models().string() + "/", "Invalid download destination."},
  };
  for (const auto& c : cases) EXPECT_EQ(fetch(server.url(), std::nullopt, c.dest).message(), c.error) << c.dest;
  // The destination is checked before the first request, so the server has seen none.
  EXPECT_TRUE(server.ranges().empty());
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));

  // A refused destination creates none of its folders, wherever they would be.
  const std::string outside = "The download destination is not in the managed models folder.";
  EXPECT_EQ(fetch(server.url(), std::nullopt, (dir_ / "elsewhere" / "new" / "deeper" / "m.gguf").string()).message(),
            outside);
  EXPECT_EQ(fetch(server.url(), std::nullopt, (models() / "link" / "new" / "m.gguf").string()).message(), outside);
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));

  // A ".part" name is where another download keeps its partial file: it is
  // refused, in any letter case, before anything is created or fetched.
  const std::string reserved = "Invalid download destination: names ending in .part are kept for downloads in progress.";
  // Relative names are taken from the models folder. The second one also names a folder that does
  // not exist yet, which the check on sub2 below uses to show that nothing was created.
  for (const std::string name : {"n.gguf.part", "sub2/n.gguf.PART", ".part"})
    EXPECT_EQ(fetch(server.url(), std::nullopt, name).message(), reserved) << name;
  EXPECT_FALSE(fs::exists(models() / "sub2"));
  EXPECT_TRUE(server.ranges().empty());
  ASSERT_TRUE(fetch(server.url(), std::nullopt, "n.gguf").ok());
  EXPECT_EQ(test::read_file(models() / "n.gguf"), kContent);

  // A bare name and a subfolder are inside.
  ASSERT_TRUE(fetch(server.url(), std::nullopt, "bare.gguf").ok());
  EXPECT_EQ(test::read_file(models() / "bare.gguf"), kContent);
  // The folder sub does not exist before this call, so an accepted download creates the folders it
  // needs.
  ASSERT_TRUE(fetch(server.url(), std::nullopt, (models() / "sub" / "s.gguf").string()).ok());
  EXPECT_EQ(test::read_file(models() / "sub" / "s.gguf"), kContent);
}

TEST_F(Download, CancelStopsAWaitingDownloadAndTheNextOneResumes) {
  RangeServer server(kContent, [](int index, const std::string&) {
    RangePlan p;
    if (index == 0) p.stall_after = 250;
    return p;
  });
  DownloadRequest req{server.url(), dest().string(), std::nullopt};
  DownloadOptions opt;
  // Far longer than the test may take, so only the cancel can end the stalled download.
  opt.stall_timeout = std::chrono::milliseconds(60000);
  // The task refers to req and opt by reference, so it must be finished with get() before they go
  // out of scope.
  auto running = std::async(std::launch::async, [&] { return download_model(state_, models(), req, opt); });
  // A second download to the same file while the first one runs is refused.
  // The cancel comes once the first bytes are on disk and the server stalls.
  auto part_size = [&] {
    // The partial file may not exist yet. This overload reports that through ec instead of
    // throwing, and it then counts as 0 bytes.
    std::error_code ec;
    auto n = fs::file_size(part(), ec);
    return ec ? 0 : n;
  };
  // Polls for at most 5 seconds, 500 times 10 ms.
  for (int i = 0; i < 500 && part_size() < 250; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(download_model(state_, models(), req, opt).message(),
            "A download to " + dest().string() + " is already running.");
  const auto t0 = std::chrono::steady_clock::now();
  cancel_downloads(state_);
  auto st = running.get();
  EXPECT_EQ(st.message(), "Download cancelled");
  // Five seconds is well under the 60-second stall limit, so the cancel must have interrupted the
  // wait itself.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  // Cancelling keeps what has arrived, and the next download resumes from byte 250.
  EXPECT_EQ(fs::file_size(part()), 250u);

  // A cancel before a download begins does not touch it.
  cancel_downloads(state_);
  ASSERT_TRUE(fetch(server.url()).ok());
  EXPECT_EQ(server.ranges().back(), "bytes=250-");
  EXPECT_EQ(test::read_file(dest()), kContent);
}

TEST_F(Download, ProgressAtMostEvery200ms) {
  const std::string big = test::random_bytes(20 * 65536, 5);
  RangeServer server(big, [](int, const std::string&) {
    RangePlan p;
    // Slows the transfer down enough for several progress events to fall due before it ends.
    p.piece_delay = std::chrono::milliseconds(40);
    return p;
  });
  ASSERT_TRUE(fetch(server.url()).ok());
  auto ev = events();
  ASSERT_GE(ev.size(), 3u);
  // Leaves out the last event, which reports completion and may follow the one before it in less
  // than 200 ms.
  for (std::size_t i = 1; i + 1 < times_.size(); ++i)
    EXPECT_GE(times_[i] - times_[i - 1], std::chrono::milliseconds(200));
  for (std::size_t i = 0; i + 1 < ev.size(); ++i) {
    EXPECT_EQ(ev[i].total, big.size());
    EXPECT_FLOAT_EQ(ev[i].pct, static_cast<float>(ev[i].downloaded) / static_cast<float>(big.size()) * 100.0f);
    // Events before the last one stay below the full size, so completion is reported once, at the
    // end.
    EXPECT_LT(ev[i].downloaded, big.size());
  }
  EXPECT_EQ(ev.back().downloaded, big.size());
  EXPECT_EQ(ev.back().pct, 100.0f);
  // A whole number still prints as 0.0. JSON has no NaN, so in the next check it becomes null.
  EXPECT_EQ((TransferProgress{5, 0, 0}.to_json().dump()), R"({"downloaded":5,"total":0,"pct":0.0})");
  EXPECT_EQ((TransferProgress{5, 0, NAN}.to_json().dump()), R"({"downloaded":5,"total":0,"pct":null})");
}

}  // namespace
}  // namespace download_test
}  // namespace zem::local_ai

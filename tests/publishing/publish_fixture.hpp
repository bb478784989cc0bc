// What the publishing suites share: a fake server, folders in a test
// folder, and an environment whose every host is that server and whose
// waits are recorded instead of slept.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/environment.hpp"
#include "core/folders.hpp"
#include "publishing/fake_publish_server.hpp"
#include "publishing/publish_http.hpp"
#include "support/test_env.hpp"

namespace zem::test {

namespace fs = std::filesystem;

// A token no request may carry except the ones meant to, and no message,
// event or log may ever show.
inline constexpr char kSentinel[] = "SENTINEL-tok3n/+=?&\"x";

inline Folders publish_folders(const fs::path& root) {
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
  return Folders::from_env(fixed_env({{"HOME", (root / "home").string()}, {"XDG_RUNTIME_DIR", (root / "run").string()}}));
}

inline void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PublishTest : public ::testing::Test {
 protected:
  PublishTest() : folders_(publish_folders(dir_.path())) {
    env_.folders = folders_;
    auto& h = env_.hosts;
    h.account_service = h.instagram_graph = h.graph = h.graph_video = h.graph_upload = h.google_api =
        h.youtube_web = h.facebook_web = server_.base();
    h.instagram_graph += "/v23.0";
    h.google_token = server_.base() + "/token";
    h.youtube_web += "/yt";
    h.facebook_web += "/fb";
    env_.request_limit = std::chrono::seconds(20);
    env_.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mu_);
      sleeps_.push_back(d);
    };
  }
  std::vector<std::chrono::milliseconds> sleeps() {
    std::lock_guard lock(mu_);
    return sleeps_;
  }
  fs::path video(const std::string& bytes = "\x00\x01video-bytes\xff", const std::string& name = "clip.mp4") {
    fs::path p = dir_ / "media" / name;
    write_bytes(p, bytes);
    return p;
  }
  fs::path work_dir() const { return folders_.temp_root / "zem-flow-publish"; }

  TempDir dir_;
  Folders folders_;
  FakePublishServer server_;
  publishing::PublishEnv env_;
  std::mutex mu_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

// A message as expected; one that ends in ": " is followed by curl's or the
// system's own text, so only its start is ours to check.
inline void expect_message(const std::string& actual, const std::string& expected) {
  if (expected.ends_with(": ")) {
    EXPECT_TRUE(actual.starts_with(expected) && actual.size() > expected.size()) << actual;
  } else {
    EXPECT_EQ(actual, expected);
  }
}

// No text of `texts`, and no request of `log` but those `carrier` accepts,
// holds the sentinel token in any form.
// Services echo a token cut short, case-changed or base64-encoded too: the
// sentinel's head in both cases, and its base64 at each alignment it can
// have inside a longer encoded text (the characters it alone decides).
inline std::vector<std::string> sentinel_forms() {
  std::vector<std::string> forms = {kSentinel, "SENTINEL-tok3n", "SENTINEL", "sentinel"};
  for (const std::string lead : {"", "x", "xx"}) {
    const std::string encoded = base64_encode(lead + kSentinel);
    forms.push_back(encoded.substr(lead.size() + (lead.empty() ? 0 : 1), 16));
  }
  return forms;
}

template <typename Carrier>
void expect_sentinel_only_in(const std::vector<LoggedRequest>& log, Carrier carrier,
                             const std::vector<std::string>& texts) {
  const std::vector<std::string> forms = sentinel_forms();
  for (const auto& t : texts)
    for (const auto& f : forms) EXPECT_EQ(t.find(f), std::string::npos) << "token shown in: " << t;
  for (const auto& r : log) {
    if (carrier(r)) continue;
    for (const auto& f : forms)
      EXPECT_EQ(r.everything().find(f), std::string::npos) << "token sent with " << r.method << " " << r.path;
  }
}

}  // namespace zem::test

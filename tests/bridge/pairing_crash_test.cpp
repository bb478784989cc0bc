// The trusted-browser file survives the process being killed at any moment
// of a run of approvals and revokes: this test binary runs itself as the
// writer and kills it with SIGKILL at random times.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/pairing.hpp"
#include "core/json.hpp"
#include "bridge/writer_process.hpp"
#include "support/test_env.hpp"

namespace zem::test {
namespace pairing_crash_test {
using namespace zem::bridge;
namespace {

namespace fs = std::filesystem;

constexpr char kDirVariable[] = "ZEM_PAIRING_WRITER_DIR";

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The writer: approves browsers one after another and revokes them all now
// and then, until it is killed.
TEST(PairingWriter, ApprovesAndRevokesUntilKilled) {
  const char* dir = std::getenv(kDirVariable);
  if (!dir) GTEST_SKIP() << "run by the crash test only";
  PairingStore store;
  ASSERT_TRUE(load_trusted_browsers(store, dir));
  std::mt19937 rng(static_cast<unsigned>(::getpid()));
  for (unsigned n = 0;; ++n) {
    const std::string account = "acct-" + std::to_string(rng() % 3);
    auto id = record_pending_pairing(store, account, browser_secret_hash(std::to_string(n)));
    if (auto* request = std::get_if<std::string>(&id)) {
      auto done = decide_pairing(store, *request, account, true);
      ASSERT_TRUE(done || done.message() == "Too many trusted browsers; revoke old connections first")
          << done.message();
      if (!done || rng() % 7 == 0) {
        ASSERT_TRUE(forget_paired_browsers(store));
      }
    } else {
      ASSERT_TRUE(forget_paired_browsers(store));  // frees the pending places too
    }
  }
}

pid_t spawn_writer(const fs::path& dir) {
  return spawn_test_process("PairingWriter.ApprovesAndRevokesUntilKilled", kDirVariable, dir.string());
}

TEST(PairingCrash, TheStoreLoadsAfterAKillAtAnyPoint) {
  TempDir tmp;
  const fs::path file = tmp.path() / kTrustedFileName;
  std::mt19937 rng(std::random_device{}());
  int saw_file = 0;
  for (int round = 0; round < 12; ++round) {
    pid_t pid = spawn_writer(tmp.path());
    ASSERT_GT(pid, 0);
    // A loaded machine may start the writer late: until one round has got
    // as far as its first write, each round waits a little longer.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 80 + (saw_file == 0 ? round * 60 : 0)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own in round " << round;

    PairingStore store;
    auto loaded = load_trusted_browsers(store, tmp.path());
    ASSERT_TRUE(loaded) << "round " << round << ": " << loaded.message() << " in " << read_text(file);
    std::lock_guard lock(store.trusted_mu);
    EXPECT_LE(store.trusted.size(), kMaxTrustedBrowsers);
    if (fs::exists(file)) {
      ++saw_file;
      EXPECT_EQ(read_text(file), trusted_browsers_json(store.trusted)) << "round " << round;
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
  EXPECT_GT(saw_file, 0) << "the writer never got as far as its first approval";
}

}  // namespace
}  // namespace pairing_crash_test
}  // namespace zem::test

/*
 * Checks that the master key file is created on first use and that later or simultaneous callers
 * get the same key from it, while a file of the wrong size, a link or a folder is refused. The
 * last test is about SealedDataProtection, which gets its key from a callback, so it needs no
 * folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "secrets/data_protection.hpp"
#include "secrets/master_key_file.hpp"
#include "support/test_env.hpp"

namespace master_key_file_test {
using namespace zem::secrets;

namespace fs = std::filesystem;
using namespace zem;

TEST(MasterKeyFile, CreatedOncePrivateAndReadBack) {
  test::TempDir dir;
  const fs::path file = dir / "local" / secrets::kMasterKeyFileName;
  auto first = secrets::load_or_create_key_file(file);
  ASSERT_TRUE(first) << first.message();
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  auto again = secrets::load_or_create_key_file(file);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  // Nothing but the key is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST(MasterKeyFile, RacingCreatorsAgreeOnOneKey) {
  test::TempDir dir;
  const fs::path file = dir / secrets::kMasterKeyFileName;
  // Sized before the threads start, so each thread writes its own element through a reference that
  // stays valid.
  std::vector<MasterKey> keys(8);
  std::vector<std::thread> threads;
  for (auto& k : keys)
    threads.emplace_back([&k, &file] {
      auto r = secrets::load_or_create_key_file(file);
      // A failing ASSERT leaves only this lambda, so the joins below are still reached.
      ASSERT_TRUE(r) << r.message();
      k = *r;
    });
  for (auto& t : threads) t.join();
  for (const auto& k : keys) EXPECT_EQ(k, keys[0]);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(MasterKeyFile, RefusesWhatItCannotTrustAndNeverReplacesIt) {
  test::TempDir dir;
  test::write_file(dir / "short", "only sixteen byt");
  // The link's target has the right size, so only its being a link can be the reason for the
  // refusal.
  test::write_file(dir / "real", std::string(32, 'k'));
  fs::create_symlink(dir / "real", dir / "link");
  fs::create_directory(dir / "folder");
  struct Case {
    const char* name;
    const char* says;
  } cases[] = {{"short", "is damaged"}, {"link", "is a link"}, {"folder", "is not a regular file"}};
  for (const auto& c : cases) {
    auto r = secrets::load_or_create_key_file(dir / c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.message().find(c.says), std::string::npos) << r.message();
  }
  EXPECT_EQ(test::read_file(dir / "short"), "only sixteen byt");
}

TEST(SealedDataProtection, AsksForTheKeyUntilItHasOne) {
  int asked = 0;
  MasterKey key{};
  key.fill(9);
  secrets::SealedDataProtection p([&]() -> Result<MasterKey> {
    // The first call fails and later ones succeed. The final count of 2 shows that a failure is
    // not remembered while a key, once obtained, is kept.
    if (++asked == 1) return fail("keyring is locked");
    return key;
  });
  auto refused = p.protect("v");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "keyring is locked");
  auto sealed = p.protect("value");
  ASSERT_TRUE(sealed);
  auto opened = p.unprotect(*sealed);
  ASSERT_TRUE(opened && *opened);
  EXPECT_EQ(**opened, "value");
  EXPECT_EQ(asked, 2);
  MasterKey other{};
  auto elsewhere = seal_text(other, "value");
  auto unreadable = p.unprotect(*elsewhere);
  // Text sealed under another key gives a successful result without a value, so a caller has to
  // check both layers.
  ASSERT_TRUE(unreadable);
  EXPECT_FALSE(unreadable->has_value());
}
}  // namespace master_key_file_test

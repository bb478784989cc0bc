// The models folder: listing, deletion and its refusals, free space.
#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include "local_ai/model_files.hpp"
#include "support/test_env.hpp"

namespace zem::local_ai {
namespace model_folder_test {
namespace {

namespace fs = std::filesystem;

// The file is written empty first because resize_file needs one that exists.
void sized(const fs::path& p, std::uint64_t size) {
  test::write_file(p, "");
  fs::resize_file(p, size);  // sparse: big sizes cost no disk
}

TEST(ModelFolder, IsCreatedUnderTheLocalDataFolder) {
  test::TempDir dir;
  Folders f;
  f.local = dir / "data" / "com.zemora.desktop";
  auto models = local_models_dir(f);
  ASSERT_TRUE(models.ok()) << models.message();
  EXPECT_EQ(*models, f.local / "local-models");
  EXPECT_TRUE(fs::is_directory(*models));

  // A regular file stands where the data folder should be, so creating the folder below it fails
  // with ENOTDIR, which is error 20 on Linux.
  test::write_file(dir / "file", "x");
  f.local = dir / "file";
  EXPECT_EQ(local_models_dir(f).message(), "Could not create models directory: Not a directory (os error 20)");
}

TEST(ModelFolder, ListsModelFilesLargestFirst) {
  test::TempDir dir;
  const fs::path m = dir / "models";
  // A folder that does not exist lists as empty; it is not an error.
  EXPECT_EQ(list_models(m)->dump(), "[]");
  fs::create_directories(m);
  sized(m / "small.gguf", 2000000000ull);
  sized(m / "big.gguf", 7000000000ull);
  // The three files that must be left out are larger than both models, so any that slipped through
  // would head the list. The match on .gguf is case-sensitive.
  sized(m / "notes.txt", 9000000000ull);
  sized(m / "UPPER.GGUF", 8000000000ull);
  sized(m / "half.gguf.part", 8000000000ull);  // a download in progress
  auto list = list_models(m);
  ASSERT_TRUE(list.ok());
  Json want = Json::array();
  want.push_back({{"file", "big.gguf"}, {"path", (m / "big.gguf").string()}, {"sizeBytes", 7000000000ull}});
  want.push_back({{"file", "small.gguf"}, {"path", (m / "small.gguf").string()}, {"sizeBytes", 2000000000ull}});
  EXPECT_EQ(list->dump(), want.dump());
}

TEST(ModelFolder, DeleteRefusesNamesOutsideTheFolder) {
  test::TempDir dir;
  const fs::path m = dir / "models";
  fs::create_directories(m);
  test::write_file(dir / "outside.gguf", "keep");
  // This name passes the name check, but the link leads out of the folder. It is refused, and its
  // target must keep its content.
  fs::create_symlink(dir / "outside.gguf", m / "link.gguf");
  // The length 7 given with the NUL case counts x, the NUL and the five characters of .gguf;
  // without it the string would end at the NUL.
  struct Case {
    std::string name;
    std::string error;
  } cases[] = {
      {"a/b.gguf", "Invalid model file name."},
      {"a\\b.gguf", "Invalid model file name."},
      {"a..b.gguf", "Invalid model file name."},
      {"..gguf", "Invalid model file name."},
      {"m.GGUF", "Invalid model file name."},
      {"gguf", "Invalid model file name."},
      {"   ", "Invalid model file name."},
      {std::string("x\0.gguf", 7), "Invalid model file name."},
      {"absent.gguf", "That model is not in the managed models folder."},
      {"link.gguf", "That model is not in the managed models folder."},
  };
  for (const auto& c : cases) EXPECT_EQ(delete_model(m, c.name).message(), c.error) << c.name;
  EXPECT_EQ(test::read_file(dir / "outside.gguf"), "keep");

  test::write_file(m / "real.gguf", std::string(1234, 'g'));
  // Blanks around the name are trimmed, and the result is the size of the deleted file.
  auto size = delete_model(m, "  real.gguf \t");
  ASSERT_TRUE(size.ok()) << size.message();
  EXPECT_EQ(*size, 1234u);
  EXPECT_FALSE(fs::exists(m / "real.gguf"));
}

TEST(ModelFolder, FreeSpaceOfTheVolume) {
  test::TempDir dir;
  struct statvfs vfs{};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &vfs), 0);
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
  const double want = static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize);
  // A download target does not exist yet, so a missing file in an existing folder must still be
  // answered.
  for (const auto& p : {dir.path(), dir / "not-yet.gguf"}) {
    auto free = free_disk_space(p.string());
    ASSERT_TRUE(free.ok()) << p;
    // Other programs may write between the two readings, hence the 256 MiB of tolerance.
    EXPECT_NEAR(static_cast<double>(*free), want, 256.0 * 1024 * 1024) << p;
  }
  EXPECT_EQ(free_disk_space((dir / "no" / "such" / "x").string()).message(), "Could not read free disk space");
}

}  // namespace
}  // namespace model_folder_test
}  // namespace zem::local_ai

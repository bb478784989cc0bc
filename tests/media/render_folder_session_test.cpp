// A link planted in the private temporary root under a render's folder name
// must not send the render's inputs or clips anywhere else.
#include <gtest/gtest.h>

#include "media/media_fixture.hpp"
#include "support/hostile_session.hpp"

namespace zem::test {
namespace render_folder_session_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RenderFolderSession, APlantedEntryUnderTheRunsNameIsRefused) {
  TempDir tmp;
  // The expectations below compare paths as text, so links in the temporary path are resolved
  // first.
  const fs::path top = fs::canonical(tmp.path());
  const fs::path env_root = top / "env";
  isolated_env(env_root);  // makes the runtime folder
  const fs::path root = env_root / "run/zemora";
  fs::create_directories(root);
  // create_directories leaves the mode to the umask. Setting exactly 0700 makes the planted
  // entries the one reason for a refusal.
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path elsewhere = top / "elsewhere";
  fs::create_directories(elsewhere);

  const std::string linked = "0123abcd-4567-89ef-0000-000000000001";
  const std::string dangling = "0123abcd-4567-89ef-0000-000000000002";
  const std::string file = "0123abcd-4567-89ef-0000-000000000003";
  const std::string fresh = "0123abcd-4567-89ef-0000-000000000004";
  fs::create_directory_symlink(elsewhere, root / ("zem-creator-render-" + linked));
  // The target does not exist. A render that made its folder through this link would create "made"
  // inside elsewhere, and the emptiness check at the end would see it.
  fs::create_symlink(elsewhere / "made", root / ("zem-creator-render-" + dangling));
  write_file(root / ("zem-creator-render-" + file), "x");

  auto write_temp = [](const std::string& id) {
    return request(id, "creator_ffmpeg_write_temp",
                   {{"callId", id}, {"index", 0}, {"kind", "image"}, {"extension", "png"}, {"bytes", {1, 2, 3}}});
  };
  // The image is missing on purpose: the expected error is about the folder, so the folder has to
  // be refused before the input matters. The "render-" prefix keeps this answer apart from the
  // write_temp answer for the same call id.
  auto render = [&](const std::string& id) {
    Json scenes = Json::array({{{"durationSeconds", 0.5}, {"imagePath", "/nonexistent/in.png"}}});
    return request("render-" + id, "creator_ffmpeg_render",
                   {{"callId", id}, {"scenes", scenes}, {"outputPath", (top / ("out-" + id + ".mp4")).native()}});
  };
  // The fresh id comes after three refused ones, which shows that a refusal does not spoil later
  // requests.
  auto session = run_session({write_temp(linked), write_temp(dangling), write_temp(file), write_temp(fresh),
                              render(linked), render(dangling)},
                             env_root, {}, 60s);
  for (const std::string& id : {linked, dangling, file}) {
    const std::string folder = (root / ("zem-creator-render-" + id)).native();
    const std::string refused = folder + " is not a private folder of this user";
    EXPECT_EQ(session.error(id), "Failed to create temp render directory: " + refused);
    // No render was sent for the plain file, so there is no such answer to look up.
    if (id != file)
      EXPECT_EQ(session.error("render-" + id), "Failed to create temp render directory: " + refused);
  }
  EXPECT_EQ(session.value(fresh), (root / ("zem-creator-render-" + fresh) / "image_0000.png").native());
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(session.still_answers());
}

}  // namespace
}  // namespace render_folder_session_test
}  // namespace zem::test

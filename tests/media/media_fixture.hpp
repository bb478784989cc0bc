// Shared helpers of the media suites: small generated inputs made with the
// real ffmpeg, ffprobe readings, an event recorder and an app handle whose
// folders live in a test folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/environment.hpp"
#include "core/folders.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/settings.hpp"
#include "ipc/app_handle.hpp"
#include "support/test_env.hpp"

namespace zem::test {

namespace fs = std::filesystem;

// Looks in fixed folders, not in the caller's PATH, and the first hit wins. If none has the
// program, the bare name is returned and finding it is left to whoever starts it.
inline std::string which(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    fs::path p = fs::path(dir) / name;
    if (fs::exists(p)) return p.string();
  }
  return name;
}

// Runs the real ffmpeg quietly; the test fails when it does.
inline void ffmpeg_make(std::vector<std::string> args) {
  // With -y a test can write the same path twice without ffmpeg stopping to ask, and the log level
  // leaves only errors for the failure message below.
  std::vector<std::string> argv = {which("ffmpeg"), "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = run_program(argv, {{"PATH", "/usr/bin:/bin"}});
  // A fatal assertion in a helper returns from the helper alone. The test is marked as failed but
  // its next lines still run, so callers such as make_image still return their path.
  ASSERT_EQ(out.exit_code, 0) << out.err;
}

// Writes one frame, and the extension picks the format. With -update 1 the name is taken literally
// as a single file, which paths holding "%d" depend on.
inline fs::path make_image(const fs::path& path, const std::string& size = "320x240") {
  ffmpeg_make({"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=1", "-frames:v", "1", "-update", "1", path.string()});
  return path;
}

// A clip with a picture and a tone.
inline fs::path make_clip(const fs::path& path, const std::string& seconds, const std::string& size = "160x90") {
  // Both sources get the same length, and -shortest ends the clip with whichever stream stops
  // first.
  ffmpeg_make({"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25:duration=" + seconds, "-f", "lavfi", "-i",
               "sine=frequency=440:duration=" + seconds, "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset",
               "ultrafast", "-c:a", "aac", "-shortest", path.string()});
  return path;
}

// The extension decides the audio codec. The default pitch differs from the 440 Hz of make_clip.
inline fs::path make_tone(const fs::path& path, const std::string& seconds, int hz = 330) {
  ffmpeg_make({"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(hz) + ":duration=" + seconds, path.string()});
  return path;
}

// Streams and duration as ffprobe reports them.
struct Probe {
  // Stay null when the file has no such stream.
  Json video, audio;
  // Stays -1 when ffprobe gives no duration.
  double duration = -1;
};
inline Probe probe(const fs::path& path) {
  auto out = run_program({which("ffprobe"), "-v", "error", "-show_entries",
                          "stream=codec_type,codec_name,width,height,r_frame_rate,pix_fmt,sample_rate,channels",
                          "-show_entries", "format=duration", "-of", "json", path.string()},
                         {{"PATH", "/usr/bin:/bin"}});
  Probe p;
  // Parsing does not throw here; unreadable output gives a discarded value and so a Probe with its
  // defaults.
  auto j = Json::parse(out.out, nullptr, false);
  if (j.is_discarded()) return p;
  // If the reply has no streams, the lookup yields null and the loop does not run. With several
  // streams of one type the last one is kept.
  for (const auto& s : j["streams"]) {
    if (s["codec_type"] == "video") p.video = s;
    if (s["codec_type"] == "audio") p.audio = s;
  }
  // ffprobe writes the duration as a string, hence the conversion.
  if (j.contains("format") && j["format"].contains("duration"))
    p.duration = std::stod(j["format"]["duration"].get<std::string>());
  return p;
}

// The output every render promises.
inline void expect_vertical_mp4(const fs::path& path, double seconds) {
  // The types follow ffprobe's JSON: frame rate and sample rate are strings, while width, height
  // and channels are numbers. The 0.05 s of tolerance is a little more than one frame at 30 fps.
  Probe p = probe(path);
  EXPECT_EQ(p.video.value("codec_name", ""), "h264");
  EXPECT_EQ(p.video.value("width", 0), 1080);
  EXPECT_EQ(p.video.value("height", 0), 1920);
  EXPECT_EQ(p.video.value("r_frame_rate", ""), "30/1");
  EXPECT_EQ(p.video.value("pix_fmt", ""), "yuv420p");
  EXPECT_EQ(p.audio.value("codec_name", ""), "aac");
  EXPECT_EQ(p.audio.value("sample_rate", ""), "44100");
  EXPECT_EQ(p.audio.value("channels", 0), 2);
  EXPECT_NEAR(p.duration, seconds, 0.05) << path;
}

// Keeps every event in the order it arrives. The mutex lets other threads emit while the test
// reads.
class RecordingSink final : public ipc::EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(event), payload);
  }
  // Drops the target and records the event like a broadcast. It must not lock by itself, because
  // emit takes the same mutex, which is not recursive.
  void emit_to(std::string_view, std::string_view event, const Json& payload) override { emit(event, payload); }
  std::vector<std::pair<std::string, Json>> events() const {
    // Returns a copy made under the lock, so a caller can loop over it while new events come in.
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<Json> named(const std::string& name) const {
    std::vector<Json> out;
    // Works on the copy from events(), so no lock is held during the search.
    for (auto& [e, p] : events())
      if (e == name) out.push_back(p);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, Json>> events_;
};

// Folders under `root` (the private temporary root is <root>/run/zemora).
inline Folders folders_under(const fs::path& root) {
  // Only the runtime folder is created. The home and videos folders are just named, which lets
  // tests check what the code under test creates.
  fs::create_directories(root / "run");
  // The XDG specification wants the runtime folder open to its owner only, so the mode is set
  // whatever the umask left.
  fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
  return Folders::from_env(fixed_env({{"HOME", (root / "home").string()},
                                      {"XDG_RUNTIME_DIR", (root / "run").string()},
                                      {"XDG_VIDEOS_DIR", (root / "videos").string()}}));
}

// The settings come from an empty map and an empty environment, so the machine's own configuration
// has no influence. Keep a copy of the sink to read its events later.
inline std::shared_ptr<ipc::AppHandle> media_app(const Folders& folders, std::shared_ptr<RecordingSink> sink) {
  return std::make_shared<ipc::AppHandle>(std::make_shared<Runtime>(), sink,
                                          std::make_shared<Settings>(Settings::from(JsonMap::object(), fixed_env({}))), folders);
}

// A well-formed identifier with hex digits in both cases.
inline constexpr char kRenderId[] = "0123abcd-4567-89ef-ABCD-0123456789ab";

}  // namespace zem::test

// Prints, as a bash script, the ffmpeg runs that creator_ffmpeg_render makes
// for a request (the command's JSON arguments in a file), with the scene
// clips in TEMP_DIR. The caption files and the concat list are written
// beforehand, so the script holds nothing but the ffmpeg runs.
//   render_plan REQUEST.json TEMP_DIR FFMPEG
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/json_decode.hpp"
#include "media/creator_ffmpeg_captions.hpp"
#include "media/creator_ffmpeg_render.hpp"

using namespace zem::media;

namespace {

// Wraps the argument in single quotes so bash takes it literally; a quote inside closes the
// string, adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
std::string quoted(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Standard input comes from /dev/null because ffmpeg reads keys from it and would otherwise
// swallow the rest of a script piped into bash.
void print_run(const std::string& ffmpeg, const std::vector<std::string>& args) {
  std::string line = quoted(ffmpeg);
  for (const auto& a : args) line += " " + quoted(a);
  std::cout << line << " </dev/null >/dev/null 2>&1\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zem;
  if (argc != 4) {
    std::fputs("usage: render_plan REQUEST.json TEMP_DIR FFMPEG\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  Json req = Json::parse(text.str());
  auto scenes = decode_json<std::vector<media::FfmpegScene>>(req["scenes"]);
  if (!scenes) {
    std::cerr << scenes.message() << "\n";
    return 1;
  }
  const std::filesystem::path temp = argv[2];
  const std::string ffmpeg = argv[3];
  const std::string output = req["outputPath"];
  std::filesystem::create_directories(temp);
  auto font = media::pick_caption_font();

  // The first failing run ends the script, so the closing rm is then not reached and TEMP_DIR
  // stays.
  std::cout << "set -e\n";
  std::vector<std::string> clips;
  for (std::size_t i = 0; i < scenes->size(); ++i) {
    const auto& scene = (*scenes)[i];
    double d = media::scene_duration(scene.duration_seconds);
    std::string clip = (temp / media::scene_clip_name(i)).string();
    // From here the variable hides the namespace's name, yet media:: still resolves, since lookup
    // before :: ignores variables.
    auto media = media::scene_media(scene);
    if (!media) {
      // Part of the script is already on standard output here, so only the exit status tells a
      // cut-off script from a whole one.
      std::cerr << media.message() << "\n";
      return 1;
    }
    std::string suffix;
    if (font) suffix = media::write_scene_captions(scene, d, *font, clip)->value_or("");
    print_run(ffmpeg, media::scene_ffmpeg_args(*media, d, suffix, clip));
    clips.push_back(clip);
  }
  const std::string list = (temp / "concat.txt").string();
  // The temporary stream closes at the end of this statement, so the list is complete before the
  // script can run.
  std::ofstream(list, std::ios::binary) << media::concat_list_text(clips);
  std::optional<std::string> bgm;
  if (req.contains("bgmPath")) bgm = req["bgmPath"].get<std::string>();
  auto music = media::usable_music_file(bgm);
  std::optional<double> volume;
  if (req.contains("bgmVolume")) volume = req["bgmVolume"].get<double>();
  const bool ambient = req.value("generateAmbientBgm", false);
  const std::string voiced = (temp / "voiced.mp4").string();
  // The joined clips go to voiced.mp4 only when a mixing run follows; otherwise this run writes
  // the output itself. Usable music wins over ambient sound.
  print_run(ffmpeg, media::concat_args(list, music || ambient ? voiced : output));
  if (music) print_run(ffmpeg, media::music_mix_args(voiced, *music, media::music_file_volume(volume), output));
  else if (ambient) print_run(ffmpeg, media::ambient_mix_args(voiced, media::ambient_volume(volume), output));
  // Removes everything in TEMP_DIR, so outputPath must lie outside it.
  std::cout << "rm -rf " << quoted(temp.string()) << "\n";
  return 0;
}

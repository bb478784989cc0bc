// Prints, as a bash script, the ffmpeg runs of rudo_video_brand_edit (the
// probe, the logo check and the edit) for a request (the `request` argument's JSON in
// a file) whose clip has the given duration and sound, writing OUTPUT.
//   brand_edit_plan REQUEST.json SECONDS HAS_AUDIO(0|1) OUTPUT FFMPEG
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/json_decode.hpp"
#include "media/creator_ffmpeg.hpp"
#include "media/creator_ffmpeg_captions.hpp"
#include "media/rudo_brand_edit.hpp"
#include "media/rudo_brand_edit_args.hpp"

using namespace zem::media;

namespace {

std::string quoted(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void print_run(const std::string& ffmpeg, const std::vector<std::string>& args, const char* err) {
  std::string line = quoted(ffmpeg);
  for (const auto& a : args) line += " " + quoted(a);
  std::cout << line << " </dev/null >/dev/null 2>" << err << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zem;
  if (argc != 6) {
    std::fputs("usage: brand_edit_plan REQUEST.json SECONDS HAS_AUDIO OUTPUT FFMPEG\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  auto req = decode_json<BrandEditRequest>(Json::parse(text.str()));
  if (!req) {
    std::cerr << req.message() << "\n";
    return 1;
  }
  const double seconds = std::stod(argv[2]);
  const bool has_audio = std::string(argv[3]) == "1";
  const std::string ffmpeg = argv[5];
  std::vector<std::string> probe = {"-hide_banner"};
  append_file_input(probe, req->input_path);
  std::cout << "set -e\n";
  print_run(ffmpeg, probe, "/dev/null || true");
  if (req->logo_path) {
    std::vector<std::string> check = {"-hide_banner", "-loglevel", "error"};
    append_still_image_input(check, *req->logo_path);
    check.insert(check.end(), {"-frames:v", "1", "-f", "null", "-"});
    print_run(ffmpeg, check, "/dev/null");
  }
  const auto music = choose_music(req->music_path, req->music_mode, has_audio);
  const auto ctx = brand_edit_context(*req, seconds, music, req->logo_path, pick_caption_font(), argv[4]);
  print_run(ffmpeg, build_brand_edit_args(ctx), "/dev/null");
  return 0;
}

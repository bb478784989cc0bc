// Turning an image into a post-ready JPEG: cropped to the post shape, with a
// contact band along the bottom, a watermark line and a corner logo, in one
// ffmpeg run.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folders.hpp"
#include "core/json.hpp"
#include "core/json_decode.hpp"
#include "core/result.hpp"

namespace zem::media {

struct ImageEditRequest {
  std::string input;
  std::string output;
  std::string shape;
  std::optional<std::string> logo;
  std::string logo_position;
  double logo_size_percent = 18;
  double logo_opacity = 1;
  std::string watermark;
  std::vector<std::string> contact_lines;
  std::string accent_color;
  std::optional<std::string> font;
};

// 1080 for "square", 566 for "landscape", 1350 for anything else.
int image_post_height(std::string_view shape);

// "zemra_post_<input stem>.jpg" ("post" without a usable stem).
std::string default_post_file_name(std::string_view input);

// The filter graph and argument list; `font` is the font file or nothing.
std::string image_edit_graph(const ImageEditRequest& request, const std::optional<std::string>& font);
std::vector<std::string> image_edit_args(const ImageEditRequest& request, const std::optional<std::string>& font,
                                         const std::string& output);

struct ImageEditRun {
  std::chrono::milliseconds limit{std::chrono::minutes(10)};
  std::vector<std::string> fonts;  // caption font candidates when none is given
  Folders folders;
};

// `rudo_image_edit`: the ImageEditResult or the error text.
Result<Json> edit_post_image(const ImageEditRequest& request, const ImageEditRun& run);

}  // namespace zem::media

namespace zem {

template <>
struct JsonDecode<media::ImageEditRequest> {
  static std::string expected() { return "struct ImageEdit"; }
  static Result<media::ImageEditRequest> decode(const Json& v) {
    auto r = ZEM_TRY(RecordReader::open(v, expected()));
    media::ImageEditRequest q;
    q.input = ZEM_TRY(r.field<std::string>("input"));
    q.output = ZEM_TRY(r.field<std::string>("output"));
    q.shape = ZEM_TRY(r.field<std::string>("shape"));
    q.logo = ZEM_TRY(r.optional_field<std::string>("logo"));
    q.logo_position = ZEM_TRY(r.field<std::string>("logoPosition"));
    q.logo_size_percent = ZEM_TRY(r.field<double>("logoSizePercent"));
    q.logo_opacity = ZEM_TRY(r.field<double>("logoOpacity"));
    q.watermark = ZEM_TRY(r.field<std::string>("watermark"));
    q.contact_lines = ZEM_TRY(r.field<std::vector<std::string>>("contactLines"));
    q.accent_color = ZEM_TRY(r.field<std::string>("accentColor"));
    q.font = ZEM_TRY(r.optional_field<std::string>("font"));
    return q;
  }
};

}  // namespace zem

// Feed pictures: the JPEG preparation on generated PNG and JPEG pictures,
// and the whole publish against the suite's fake relay and Graph API.
#include <png.h>
#include <turbojpeg.h>

#include <chrono>

#include "media/rudo_publish.hpp"
#include "publishing/instagram_image.hpp"
#include "publishing/instagram_jpeg.hpp"
#include "publishing/publish_fixture.hpp"

namespace zem {
namespace instagram_image_test {
namespace {

namespace fs = std::filesystem;
using namespace publishing;
using test::json_reply;

// A picture of one flat colour, so that any pixel of the decoded result can stand for the whole.
std::string png_of(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
  std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) std::memcpy(&pixels[i], rgba.data(), 4);
  // Zeroed first because libpng requires its opaque pointer to be null before the structure is
  // used.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call has no buffer and only reports the size needed; the second writes into a buffer
  // of that size. A row stride of 0 means tightly packed rows.
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
  // The second call stores the number of bytes really written in size, so the string is cut to
  // that.
  out.resize(size);
  return out;
}

std::string jpeg_of(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3, 90);
  tjhandle tj = tjInitCompress();
  // Starts as null so that TurboJPEG allocates the buffer itself. It must then be released with
  // tjFree, after the bytes were copied out.
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(tjCompress2(tj, rgb.data(), int(w), 0, int(h), TJPF_RGB, &buf, &size, TJSAMP_420, 80, 0), 0);
  std::string out(reinterpret_cast<char*>(buf), size);
  tjFree(buf);
  tjDestroy(tj);
  return out;
}

struct Decoded {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};
Decoded decode_jpeg(const std::string& jpeg) {
  Decoded d;
  tjhandle tj = tjInitDecompress();
  int sub = 0, cs = 0;
  auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
  // Reads the dimensions first, since the pixel buffer can only be sized once they are known.
  EXPECT_EQ(tjDecompressHeader3(tj, data, jpeg.size(), &d.width, &d.height, &sub, &cs), 0);
  d.rgb.resize(std::size_t(d.width) * d.height * 3);
  EXPECT_EQ(tjDecompress2(tj, data, jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0), 0);
  tjDestroy(tj);
  return d;
}

// Baseline frames carry SOF0 and never SOF2 (progressive).
bool is_baseline(const std::string& jpeg) {
  // The search starts behind the two bytes of the start marker. In the coded data an FF byte is
  // followed by 00 or a restart marker, so scan data cannot imitate either frame marker.
  return jpeg.find("\xFF\xC0", 2) != std::string::npos && jpeg.find("\xFF\xC2", 2) == std::string::npos;
}

std::uint32_t crc32_of(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    // 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // mixed in only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Most significant byte first, as PNG stores its numbers: 13 becomes 00 00 00 0D.
std::string be32(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// The length counts the data alone, while the checksum covers type and data.
std::string chunk(const std::string& type, const std::string& data) {
  return be32(std::uint32_t(data.size())) + type + data + be32(crc32_of(type + data));
}

// A PNG whose header promises a huge picture behind a few bytes of data.
std::string bomb_png(std::uint32_t side) {
  // Two sides of four bytes and five more make the 13 bytes an IHDR must have. The explicit length
  // keeps the zero bytes, at which a plain literal would end.
  std::string ihdr = be32(side) + be32(side) + std::string("\x08\x06\x00\x00\x00", 5);
  // zlib stream of a few zero bytes: small on disk, huge once inflated.
  const std::string idat("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);
  // chunk() supplies correct lengths and checksums, so the refusal cannot be put down to a damaged
  // header.
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", "");
}

TEST(InstagramJpeg, FileSizeWindow) {
  const std::string picture = png_of(1080, 1080, {10, 20, 30, 255});
  auto padded = [&](std::size_t n) {
    std::string s = picture;
    // Shortens as well as pads: 15 leaves just the first bytes of the picture.
    s.resize(n, '\0');  // bytes after the end of the picture are ignored by the decoder
    return s;
  };
  EXPECT_EQ(prepare_instagram_jpeg(padded(15)).message(), kImageSizeMessage);
  EXPECT_EQ(prepare_instagram_jpeg("").message(), kImageSizeMessage);
  // 12,582,912 is 12 * 1024 * 1024. That size is still accepted, and one byte more is refused.
  auto at_limit = prepare_instagram_jpeg(padded(12'582'912));
  EXPECT_TRUE(at_limit.ok()) << at_limit.message();
  EXPECT_EQ(prepare_instagram_jpeg(padded(12'582'913)).message(), kImageSizeMessage);
}

// Width over height may run from 0.8 (1080x1350) to 1.91 (1910x1000), both ends included; one
// pixel beyond either end is refused. What passes is scaled up or down until its longer side is
// 1440: 1080x1350 grows by 1440/1350 to 1152x1440, and 1910x1000 shrinks to 1440x754, rounded from
// 753.9.
TEST(InstagramJpeg, AspectWindowAndTheFitBox) {
  struct Case {
    std::uint32_t w, h;
    int out_w, out_h;  // 0: refused for its shape
    bool as_jpeg = false;
  } cases[] = {
      {1080, 1350, 1152, 1440}, {1910, 1000, 1440, 754}, {1080, 1351, 0, 0}, {1911, 1000, 0, 0},
      {1080, 1080, 1440, 1440}, {1440, 1440, 1440, 1440}, {4000, 3000, 1440, 1080, true}, {500, 400, 1440, 1152, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto jpeg = prepare_instagram_jpeg(c.as_jpeg ? jpeg_of(c.w, c.h) : png_of(c.w, c.h, {200, 100, 50, 255}));
    if (c.out_w == 0) {
      EXPECT_EQ(jpeg.message(), kImageAspectMessage);
      continue;
    }
    ASSERT_TRUE(jpeg.ok()) << jpeg.message();
    EXPECT_TRUE(is_baseline(*jpeg));
    auto d = decode_jpeg(*jpeg);
    EXPECT_EQ(d.width, c.out_w);
    EXPECT_EQ(d.height, c.out_h);
  }
}

// Each channel becomes colour * alpha + 255 * (1 - alpha), with alpha taken as a fraction of 255.
// Black at alpha 128 gives 255 - 128 = 127, and full transparency gives white whatever the colour.
TEST(InstagramJpeg, TransparencyIsLaidOverWhite) {
  struct Case {
    std::array<std::uint8_t, 4> rgba;
    int grey;
  } cases[] = {{{0, 0, 0, 128}, 127}, {{0, 0, 0, 0}, 255}, {{40, 40, 40, 255}, 40}, {{255, 255, 255, 1}, 255}};
  for (const auto& c : cases) {
    RgbaImage one{1, 1, {c.rgba[0], c.rgba[1], c.rgba[2], c.rgba[3]}};
    EXPECT_EQ(flatten_over_white(one), std::vector<std::uint8_t>(3, std::uint8_t(c.grey)));
    // And through resampling and coding: a flat picture stays flat.
    auto jpeg = prepare_instagram_jpeg(png_of(1080, 1080, c.rgba));
    ASSERT_TRUE(jpeg.ok()) << jpeg.message();
    auto d = decode_jpeg(*jpeg);
    // Offset of the red byte of the middle pixel, three bytes to a pixel. For 1440x1440 that is
    // (720 * 1440 + 720) * 3 = 3,112,560.
    const std::size_t mid = (std::size_t(d.height / 2) * d.width + d.width / 2) * 3;
    EXPECT_EQ(int(d.rgb[mid]), c.grey);
  }
}

TEST(InstagramJpeg, ResamplingIsLanczosWithItsRinging) {
  // A grey step doubled in width: a three-lobe Lanczos filter overshoots on
  // both sides of the edge, where a linear or box filter never leaves the
  // two levels.
  RgbaImage step{16, 1, {}};
  for (int x = 0; x < 16; ++x) {
    // Columns 0 to 7 are 64 and the rest 192. Doubled in width, the edge falls between columns 15
    // and 16.
    const std::uint8_t v = x < 8 ? 64 : 192;
    step.pixels.insert(step.pixels.end(), {v, v, v, 255});
  }
  auto big = lanczos3_resize(step, 32, 1);
  // Start at the opposite extremes, so the first pixel replaces both.
  int lo = 255, hi = 0;
  for (int x = 0; x < 32; ++x) {
    lo = std::min<int>(lo, big.pixels[x * 4]);
    hi = std::max<int>(hi, big.pixels[x * 4]);
    // Alpha is 255 throughout the source, so the filter must not make it ring.
    EXPECT_EQ(big.pixels[x * 4 + 3], 255);
  }
  EXPECT_LT(lo, 64);
  EXPECT_GT(hi, 192);
  // The outer columns lie more than three source pixels from the edge, so the filter sees a single
  // level there. They match exactly only if the weights are scaled to a sum of one, also where the
  // border cuts the filter off.
  EXPECT_EQ(big.pixels[0], 64);
  EXPECT_EQ(big.pixels[31 * 4], 192);
}

TEST(InstagramJpeg, PicturesAreRecognisedByContentAndBombsRefusedFromTheHeader) {
  // 64 bytes get past the size check, so this refusal comes from the content.
  EXPECT_EQ(prepare_instagram_jpeg(std::string(64, 'x')).message(), kImageDecodeMessage);
  std::string cut = png_of(1080, 1080, {1, 2, 3, 255});
  // The header stays intact and only the pixel data breaks off, so a picture that decodes in part
  // is refused as well.
  cut.resize(cut.size() / 2);
  EXPECT_EQ(prepare_instagram_jpeg(cut).message(), kImageDecodeMessage);

  const auto started = std::chrono::steady_clock::now();
  // Both are square, so their shape cannot be the reason. At four bytes a pixel, 6000 a side would
  // need 144 MB and 30000 a side 3.6 GB; the 4000x3000 picture accepted above has 12 million
  // pixels against 36 million here.
  for (std::uint32_t side : {30000u, 6000u}) {  // too long a side; too many pixels
    EXPECT_EQ(prepare_instagram_jpeg(bomb_png(side)).message(), kImageDecodeMessage) << side;
  }
  // Refused before any pixel memory: nothing near a decode's time.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
}

// ---- the publish ------------------------------------------------------------

constexpr char kRelay[] = "/api/proxy/instagram/upload-video";

// Keeps each event as its name, a blank and the payload, in order of arrival, so one comparison of
// the list checks content and sequence. An event addressed to a target is stored like any other,
// without the target's name.
class RecordingEvents final : public ipc::EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    events.push_back(std::string(event) + " " + payload.dump());
  }
  void emit_to(std::string_view, std::string_view event, const Json& payload) override { emit(event, payload); }
  std::vector<std::string> events;
};

class InstagramImage : public test::PublishTest {
 protected:
  // Puts the picture into the publish work folder, the place from which a publish removes its
  // input after the upload. Pictures elsewhere are left alone, so tests that expect a deletion
  // have to go through here.
  fs::path staged(const std::string& bytes, const std::string& name = "post.jpg") {
    fs::path p = *media::publish_work_dir(folders_) / name;
    test::write_bytes(p, bytes);
    return p;
  }
  // The relay token comes first and the Graph token fourth, after path and caption. They differ by
  // the "zem-" prefix, so swapping them would show in the checks.
  InstagramPublishResult publish(const fs::path& image) {
    return publish_instagram_image(env_, events_,
                                   {std::string("zem-") + test::kSentinel, image.string(), "hello #feed",
                                    test::kSentinel, "17841400000000001"});
  }
  // Covers the two Graph steps only; each test scripts the relay itself, because the id in its
  // reply decides which DELETE is expected.
  void script_graph(test::Scripted container, test::Scripted published) {
    server_.script("POST", "/v23.0/17841400000000001/media", {container});
    server_.script("POST", "/v23.0/17841400000000001/media_publish", {published});
  }
  RecordingEvents events_;
};

TEST_F(InstagramImage, APngNamedJpgIsPreparedUploadedAndPublished) {
  server_.script("POST", kRelay, {json_reply(200, R"({"url":"https://relay.example/i/1.jpg","id":"rel-9"})")});
  server_.script("DELETE", std::string(kRelay) + "/rel-9", {json_reply(200, "{}")});
  script_graph(json_reply(200, R"({"id":"cont_7"})"), json_reply(200, R"({"id":"18000000000000042"})"));
  // PNG bytes under the default name post.jpg: the content decides how the file is read, not its
  // ending. Full transparency tests the white background on the same run.
  const fs::path image = staged(png_of(1080, 1350, {0, 0, 0, 0}));

  auto result = publish(image);
  // The permalink field carries the id from the publish answer; no link is looked up.
  EXPECT_EQ(result.to_json(), Json::parse(R"({"success":true,"permalink":"18000000000000042","error":null})"));
  EXPECT_EQ(events_.events, (std::vector<std::string>{R"(instagram-publish-progress {"stage":"uploading-image"})",
                                                      R"(instagram-publish-progress {"stage":"publishing-image"})"}));
  auto relay = server_.requests_to("POST", kRelay);
  ASSERT_EQ(relay.size(), 1u);
  EXPECT_EQ(relay[0].header("Authorization"), std::string("Bearer zem-") + test::kSentinel);
  auto parts = test::multipart_parts(relay[0].header("Content-Type"), relay[0].body);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].name, "image");
  EXPECT_EQ(parts[0].file_name, "post.jpg");
  EXPECT_EQ(parts[0].content_type, "image/jpeg");
  // What travels is the prepared JPEG and not the staged bytes, hence the new size of 1152x1440.
  auto d = decode_jpeg(parts[0].data);
  EXPECT_EQ(d.width, 1152);
  EXPECT_EQ(d.height, 1440);
  EXPECT_EQ(d.rgb[0], 255);  // transparent became white

  auto container = server_.requests_to("POST", "/v23.0/17841400000000001/media");
  ASSERT_EQ(container.size(), 1u);
  EXPECT_EQ(test::form_fields(container[0].body),
            (std::vector<std::pair<std::string, std::string>>{
                {"image_url", "https://relay.example/i/1.jpg"}, {"caption", "hello #feed"}, {"access_token", test::kSentinel}}));
  auto published = server_.requests_to("POST", "/v23.0/17841400000000001/media_publish");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(test::form_fields(published[0].body),
            (std::vector<std::pair<std::string, std::string>>{{"creation_id", "cont_7"}, {"access_token", test::kSentinel}}));
  // Both copies are gone after success: the one on the relay, addressed by the id it returned, and
  // the staged file.
  EXPECT_EQ(server_.requests_to("DELETE", std::string(kRelay) + "/rel-9").size(), 1u);
  EXPECT_FALSE(fs::exists(image));
}

// Once the relay has accepted the picture, a failed publish still removes the staged file and, if
// the relay gave an id, its copy. Graph's own message is passed on when there is one; otherwise a
// fixed text names the step. An empty relay url does not stop this flow: the container request
// goes out and its refusal is what gets reported.
TEST_F(InstagramImage, FailuresAfterTheUploadStillTidyUp) {
  struct Case {
    const char* name;
    test::Scripted relay, container, published;
    std::string error;
    std::size_t deletes;
  } cases[] = {
      {"graph refuses the container", json_reply(200, R"({"url":"u","id":"r1"})"),
       json_reply(400, R"({"error":{"message":"Invalid parameter"}})"), json_reply(200, R"({"id":"m"})"), "Invalid parameter", 1},
      {"container answer without a message", json_reply(200, R"({"url":"u","id":"r1"})"), json_reply(400, R"({"error":{}})"),
       json_reply(200, R"({"id":"m"})"), "Instagram rejected the image container", 1},
      {"publish unconfirmed", json_reply(200, R"({"url":"u","id":"r1"})"), json_reply(200, R"({"id":"c"})"),
       json_reply(500, "oops"), "Instagram did not confirm the image publication", 1},
      {"relay without an id", json_reply(200, R"({"url":""})"), json_reply(400, R"({"error":{"message":"Bad url"}})"),
       json_reply(200, R"({"id":"m"})"), "Bad url", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakePublishServer server;
    env_.hosts.account_service = server.base();
    // This base includes the version, so the publisher adds only the account and the step to it.
    env_.hosts.instagram_graph = server.base() + "/v23.0";
    server.script("POST", kRelay, {c.relay});
    server.script("DELETE", std::string(kRelay) + "/r1", {json_reply(200, "{}")});
    server.script("POST", "/v23.0/17841400000000001/media", {c.container});
    server.script("POST", "/v23.0/17841400000000001/media_publish", {c.published});
    // Staged anew in each round, because the publish before it deleted the file.
    const fs::path image = staged(png_of(1080, 1080, {9, 9, 9, 255}));
    auto result = publish(image);
    EXPECT_FALSE(result.success);
    EXPECT_FALSE(result.permalink.has_value());
    EXPECT_EQ(result.error.value_or(""), c.error);
    EXPECT_EQ(server.requests_to("DELETE", std::string(kRelay) + "/r1").size(), c.deletes);
    EXPECT_FALSE(fs::exists(image));
  }
}

// A picture refused during preparation stays where it is, even in the work folder, so it is not
// lost. The last case, 1000x2000, has a ratio of 0.5, below the 0.8 allowed.
TEST_F(InstagramImage, FailuresBeforeTheUploadLeaveEverything) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"too small", "tiny", kImageSizeMessage},
      {"not a picture", std::string(100, 'z'), kImageDecodeMessage},
      {"wrong shape", png_of(1000, 2000, {1, 1, 1, 255}), kImageAspectMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path image = staged(c.bytes);
    auto result = publish(image);
    EXPECT_EQ(result.error.value_or(""), c.error);
    EXPECT_TRUE(fs::exists(image));
  }
  auto missing = publish(dir_ / "nowhere.png");
  EXPECT_EQ(missing.error.value_or(""), "Could not read the rendered image: No such file or directory (os error 2)");
  // Covers the table and the missing file together: the picture is read and prepared before
  // anything is sent.
  EXPECT_TRUE(server_.log().empty());
}

TEST_F(InstagramImage, APictureOutsideTheWorkFolderIsNeverDeleted) {
  // No DELETE is scripted for "r2", so one would get the server's 404. The publish has to succeed
  // all the same, which means tidying up cannot spoil a finished post.
  server_.script("POST", kRelay, {json_reply(200, R"({"url":"u","id":"r2"})")});
  script_graph(json_reply(200, R"({"id":"c"})"), json_reply(200, R"({"id":"m1"})"));
  // Outside the work folder, so this is the user's own file and must survive even a successful
  // publish.
  const fs::path mine = dir_ / "Pictures" / "holiday.png";
  test::write_bytes(mine, png_of(1080, 1080, {5, 6, 7, 255}));
  EXPECT_TRUE(publish(mine).success);
  EXPECT_TRUE(fs::exists(mine));
}

}  // namespace
}  // namespace instagram_image_test
}  // namespace zem

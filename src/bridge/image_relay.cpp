/*
 * Answers the health probe and turns an image request into one generation on an HTTP image engine.
 * The prompt is decoded, trimmed and checked, the permit is taken, the managed engine is started
 * when its port is in use, and only then is the generation sent. Both engine calls share one
 * request builder and count the answer's bytes as they arrive. The image is decoded and tested
 * before its base64 text goes back. Refusals made before the generation are plain text; engine
 * failures become a 502 with a JSON error.
 */
#include "bridge/image_relay.hpp"

#include <array>
#include <charconv>
#include <cstring>

#include "bridge/creative_bridge.hpp"
#include "bridge/json_body.hpp"
#include "bridge/local_engine_starter.hpp"
#include "core/base64.hpp"
#include "core/http_client.hpp"
#include "core/utf8.hpp"
#include "ipc/app_handle.hpp"

namespace zem::bridge {

struct ImageRequest {
  std::string prompt;
  std::optional<std::string> aspect;
};

}  // namespace zem::bridge

namespace zem {

template <>
struct JsonDecode<bridge::ImageRequest> {
  static std::string expected() { return "struct ImageRequest"; }
  static Result<bridge::ImageRequest> decode(const Json& v) {
    auto r = ZEM_TRY(RecordReader::open(v, expected()));
    bridge::ImageRequest q;
    q.prompt = ZEM_TRY(r.field<std::string>("prompt"));
    q.aspect = ZEM_TRY(r.optional_field<std::string>("aspect"));
    return q;
  }
};

}  // namespace zem

namespace zem::bridge {

namespace {

constexpr std::size_t kProbeBodyLimit = 1'048'576;
constexpr std::size_t kRefusalBodyLimit = 4'096;
constexpr std::size_t kImageAnswerLimit = 25'165'824;
// The lower bound is the length of the PNG signature, so the comparison in generate never reads
// past the bytes. The upper bound applies after decoding: 12,582,912 bytes are 16,777,216 base64
// characters, which fit within kImageAnswerLimit.
constexpr std::size_t kMinImageBytes = 8, kMaxImageBytes = 12'582'912;

// Engine text reaches the browser only when it equals one of these entries exactly; other details
// give way to a general message. The array size must follow the list: a larger number would leave
// empty entries, which an empty detail would match.
constexpr std::array<std::string_view, 7> kKnownEngineMessages = {
    "At least 3 GB of free system memory is required to load this model.",
    "At least 4 GB of free system memory is required to load this model.",
    "At least 4 GB of free GPU memory is required to load this model.",
    "CUDA is not available in the local image environment.",
    "The local model or safety checker is incomplete.",
    "The safety checker rejected this image.",
    "Another local image is already generating.",
};

// The exact length a response declares, when it declares one.
std::optional<std::uint64_t> declared_length(const HttpHeaders& headers) {
  for (const auto& [name, value] : headers) {
    if (!iequals_ascii(name, "content-length")) continue;
    std::uint64_t n = 0;
    auto [end, err] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The whole value must be digits, so "12, 12" counts as no declared length. The first matching
    // header settles the answer.
    if (err == std::errc() && end == value.data() + value.size()) return n;
    return std::nullopt;
  }
  return std::nullopt;
}

bool is_2xx(long status) { return status >= 200 && status <= 299; }

HttpRequest engine_request(const BridgeContext& ctx, std::string path, std::chrono::milliseconds timeout) {
  HttpRequest req;
  req.url = ctx.image_engine_url + path;
  req.timeout = timeout;
  req.connect_timeout = timeout;
  // Proxies and redirects are off so that the prompt goes to the configured engine address and
  // nowhere else; a redirect then shows up as a status outside 2xx.
  req.no_proxy = true;
  req.follow_redirects = false;
  return req;
}

// A non-empty string member.
bool filled_text(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

bool lists_a_model(std::string_view body) {
  auto parsed = parse_json(body, JsonParseOptions{kJsonBodyMaxDepth, false});
  if (!parsed || !parsed->is_array()) return false;
  for (const auto& item : *parsed) {
    if (!item.is_object()) continue;
    // The title counts only when the model_name key is absent: an item with an empty model_name
    // and a filled title does not make the engine ready.
    if (item.contains("model_name") ? filled_text(item, "model_name") : filled_text(item, "title"))
      return true;
  }
  return false;
}

// GET /sdapi/v1/sd-models: ready when a loaded model is listed. Never starts
// the engine.
bool image_engine_ready(const BridgeContext& ctx) {
  HttpRequest req = engine_request(ctx, "/sdapi/v1/sd-models", ctx.settings.health_probe_timeout);
  long status = 0;
  bool over = false;
  std::string body;
  req.on_response_head = [&](long s, const HttpHeaders& headers) {
    status = s;
    auto length = declared_length(headers);
    if (length && *length > kProbeBodyLimit) over = true;
    return is_2xx(s) && !over;
  };
  req.on_body = [&](std::string_view chunk) {
    if (body.size() + chunk.size() > kProbeBodyLimit) {
      over = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  (void)http_request(req);  // a body cut short is judged as far as it came
  // Status is still 0 when no response head arrived, so an unreachable engine reads as not ready.
  if (!is_2xx(status) || over) return false;
  return lists_a_model(body);
}

struct Size {
  int width, height;
};

// A missing or unlisted aspect falls through to the square. Each side is a multiple of 64, so a
// ratio can be approximate: 768 by 448 is about 1.71, where 16:9 is about 1.78.
Size size_for(const std::optional<std::string>& aspect) {
  if (aspect == "16:9") return {768, 448};
  if (aspect == "9:16") return {448, 768};
  if (aspect == "4:5") return {512, 640};
  return {512, 512};
}

BridgeResponse relay_failure(std::string_view message) {
  Json body = Json::object();
  body["error"] = message;
  return json_response(502, to_json_text(body));
}

std::string refusal_message(long status, const std::string& body, bool readable) {
  if (readable) {
    auto parsed = parse_json(body, JsonParseOptions{kJsonBodyMaxDepth, false});
    if (parsed && parsed->is_object()) {
      auto detail = parsed->find("detail");
      if (detail != parsed->end() && detail->is_string()) {
        for (auto known : kKnownEngineMessages)
          if (detail->get_ref<const std::string&>() == known) return std::string(known);
      }
    }
  }
  if (status == 429) return "The local image engine is busy; try again shortly.";
  return "Local image engine rejected the request; check the local engine logs.";
}

// The generation itself: the engine's base64 PNG, or the message for 502.
Result<std::string> generate(const BridgeContext& ctx, const std::string& prompt, Size size) {
  HttpRequest req = engine_request(ctx, "/sdapi/v1/txt2img", ctx.settings.image_timeout);
  req.method = "POST";
  req.headers = {{"Content-Type", "application/json"}};
  Json payload = Json::object();
  payload["prompt"] = prompt;
  payload["steps"] = 20;
  payload["width"] = size.width;
  payload["height"] = size.height;
  req.body = to_json_text(payload);

  long status = 0;
  bool refusal_readable = false, too_large = false;
  std::size_t limit = kImageAnswerLimit;
  std::string body;
  req.on_response_head = [&](long s, const HttpHeaders& headers) {
    status = s;
    auto length = declared_length(headers);
    if (!is_2xx(s)) {
      // A refusal is read only when it declares a short exact length.
      refusal_readable = length && *length <= kRefusalBodyLimit;
      limit = kRefusalBodyLimit;
      return refusal_readable;
    }
    too_large = length && *length > kImageAnswerLimit;
    return !too_large;
  };
  req.on_body = [&](std::string_view chunk) {
    if (body.size() + chunk.size() > limit) {
      too_large = is_2xx(status);
      return false;
    }
    body.append(chunk);
    return true;
  };
  HttpError error;
  auto answer = http_request(req, &error);
  // No head arrived, so the transport error decides the message. A time-out after a 2xx head is
  // reported further down as an interrupted response.
  if (status == 0) {
    if (error.kind == HttpFailure::kTimeout)
      return fail("The Zem Image Engine timed out while loading or running. Retry in a moment.");
    return fail("The Zem Image Engine is unavailable on this PC. Check it in Zemora Rudadozi DI settings.");
  }
  // The order matters: the callbacks themselves stop a refused or oversized transfer, so testing
  // the transport result first would report those cases as interruptions.
  if (!is_2xx(status)) return fail(refusal_message(status, body, refusal_readable && answer.ok()));
  if (too_large) return fail("Local image response is too large");
  if (!answer) return fail("Local image response was interrupted");

  auto parsed = parse_json(body, JsonParseOptions{kJsonBodyMaxDepth, false});
  if (!parsed) return fail("Local image engine returned invalid JSON");
  const Json* images = parsed->is_object() && parsed->contains("images") ? &(*parsed)["images"] : nullptr;
  if (!images || !images->is_array() || images->empty() || !(*images)[0].is_string())
    return fail("Local image engine returned no image");
  const std::string& image = (*images)[0].get_ref<const std::string&>();
  // The decoded bytes serve the size and signature checks only; the engine's own base64 text is
  // what gets returned.
  auto bytes = base64_decode(image);
  if (!bytes) return fail("Local image was not valid base64");
  static constexpr unsigned char kPng[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (bytes->size() < kMinImageBytes || bytes->size() > kMaxImageBytes ||
      std::memcmp(bytes->data(), kPng, sizeof kPng) != 0)
    return fail("Local image was not a valid PNG");
  return image;
}

// Gives the permit back on every way out of the handler. It does not acquire, so build it only
// after try_acquire succeeded; otherwise it would release a permit held by another request.
class PermitHold {
 public:
  explicit PermitHold(ImagePermit& permit) : permit_(permit) {}
  ~PermitHold() { permit_.release(); }

 private:
  ImagePermit& permit_;
};

}  // namespace

BridgeResponse handle_health(BridgeContext& ctx, BridgeRequest&) {
  Json body = Json::object();
  body["connected"] = true;
  // The one measured value here; the call can hold the answer back for up to the probe time-out.
  body["imageEngineReady"] = image_engine_ready(ctx);
  body["reelJobsSupported"] = true;
  body["businessContextVersion"] = 1;
  body["reelStoryboardVersion"] = 1;
  body["reelSceneVersion"] = 1;
  body["maxReelScenes"] = 12;
  body["reelVisualModeVersion"] = 2;
  body["reelVisualModes"] = {"photo-animation", "ai-motion", "mixed"};
  body["videoAvailability"] = "checked-at-run";
  body["connectedVideoProviderBilling"] = true;
  return json_response(200, to_json_text(body));
}

BridgeResponse handle_image(BridgeContext& ctx, BridgeRequest& req) {
  ImageRequest request;
  if (auto refusal = read_json_body(req.body, request)) return std::move(*refusal);
  std::string prompt(trim_unicode(request.prompt));
  // The limit counts bytes after trimming, not characters: 4,000 characters of three bytes each
  // just fit.
  if (prompt.empty() || prompt.size() > 12'000)
    return text_response(400, "Prompt must be between 1 and 12000 bytes");
  // Taken before the engine start, so a second request is refused at once instead of waiting
  // through the start or the generation.
  if (!ctx.image_permit.try_acquire())
    return text_response(429, "A local generation is already running");
  PermitHold hold(ctx.image_permit);
  const Size size = size_for(request.aspect);

  // An engine on any other port is used as it stands and is never started from here.
  if (ctx.image_port == ctx.settings.managed_image_port) {
    auto app = ctx.app.lock();
    auto starter = app ? app->services().get<LocalEngineStarter>() : nullptr;
    if (!starter) return text_response(503, "The Zem Image Engine is not set up on this PC.");
    if (auto started = starter->ensure_engine_running("image"); !started)
      return text_response(503, started.message());
  }
  auto image = generate(ctx, prompt, size);
  if (!image) return relay_failure(image.message());
  Json body = Json::object();
  body["image"] = std::move(*image);
  return json_response(200, to_json_text(body));
}

}  // namespace zem::bridge

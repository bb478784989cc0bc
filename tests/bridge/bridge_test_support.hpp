// Helpers of the bridge suites: an application handle with its own folders
// and settings, command calls through the dispatcher, and a raw-socket HTTP
// client that sends requests byte for byte (duplicate, odd and non-ASCII
// headers included).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/creative_bridge.hpp"
#include "core/json.hpp"
#include "ipc/app_handle.hpp"
#include "support/test_env.hpp"

namespace zem::test {

inline constexpr char kAppOrigin[] = "https://app.corvanta.test";
inline constexpr char kSiteOrigin[] = "https://corvanta.test";

class RecordingEventSink final : public ipc::EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view, std::string_view event, const Json& payload) override;
  std::vector<std::pair<std::string, Json>> events() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, Json>> events_;
};

struct CommandAnswer {
  bool ok = false;
  Json value;          // the value, or the error message as a string
  std::string error() const { return value.is_string() ? value.get<std::string>() : ""; }
};

// An application with the bridge's state, folders under a temporary root
// and settings for a system-chosen bridge port.
class BridgeApp {
 public:
  explicit BridgeApp(JsonMap extra_settings = JsonMap::object());
  ~BridgeApp();

  ipc::AppHandle& app() { return *app_; }
  const std::shared_ptr<ipc::AppHandle>& handle() { return app_; }
  bridge::CreativeBridgeState& state() { return *state_; }
  RecordingEventSink& events() { return *events_; }
  const std::filesystem::path& root() const { return tmp_.path(); }
  std::filesystem::path zemora_videos() const { return app_->folders().videos / "Zemora"; }

  CommandAnswer invoke(const std::string& name, Json args = Json::object());
  // creative_bridge_start; fails the test when it does not start.
  bridge::BridgeInfo start(std::uint16_t image_port = 7860);

 private:
  TempDir tmp_;
  std::shared_ptr<RecordingEventSink> events_;
  std::shared_ptr<ipc::AppHandle> app_;
  std::shared_ptr<bridge::CreativeBridgeState> state_;
};

struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
  std::size_t count(std::string_view name) const;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Request text: the request line, the headers as given, a Content-Length
// when there is a body (unless the headers already name one), the body.
std::string http_request_text(const std::string& method, const std::string& target,
                              const HeaderList& headers, const std::string& body = {});

// Origin, Host and token that pass every guard.
HeaderList good_headers(const bridge::BridgeInfo& info, std::uint16_t port);
HeaderList json_headers(const bridge::BridgeInfo& info, std::uint16_t port);

class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port);
  ~RawConnection();
  RawConnection(RawConnection&& other) noexcept;
  RawConnection(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(std::string_view bytes);
  // The next answer; nothing when the peer closed or nothing came in time.
  std::optional<HttpReply> read_reply(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True when the peer closes (end of stream or reset) within the time.
  bool closed_by_peer(std::chrono::milliseconds timeout);
  void close();

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  std::string buffered_;
  bool eof_ = false;
};

// One request on a fresh connection.
std::optional<HttpReply> http_exchange(std::uint16_t port, const std::string& request_text);

// A port on the loopback address that nothing listens on (bound and closed).
std::uint16_t unused_port();

// Lets this process open a few thousand sockets.
void raise_open_file_limit();

}  // namespace zem::test

namespace zem::test {

// Small real pictures for the product-photo checks.
std::string make_png(std::uint32_t width, std::uint32_t height);
std::string make_jpeg(int width, int height);
// A PNG whose header announces another size than its pixels (the CRC is
// kept valid), as a decompression bomb would.
std::string png_with_header_size(std::uint32_t width, std::uint32_t height);
std::string data_url(const std::string& mime, const std::string& bytes);

}  // namespace zem::test

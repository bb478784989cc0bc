// One call of a command by a web view (or the harness): its name, payload,
// request headers, the calling web view and a one-shot answer channel.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/json_stream.hpp"

namespace zem::ipc {

class AppHandle;

// The answer as it travels back: JSON text of the value, or of the error
// message (a JSON string). A large value may instead come as a stream that
// writes its text piece by piece when the answer goes out (only to calls
// that take streamed answers).
struct Reply {
  bool ok = false;
  std::string json;
  std::shared_ptr<JsonStream> stream;

  static Reply success(const Json& value) { return {true, to_json_text(value), nullptr}; }
  static Reply success_text(std::string json_text) { return {true, std::move(json_text), nullptr}; }
  static Reply success_stream(std::shared_ptr<JsonStream> value) { return {true, {}, std::move(value)}; }
  static Reply failure(std::string_view message) { return {false, json_quote(message), nullptr}; }
};

// Answered exactly once: a second answer is a broken invariant; a call that
// is dropped unanswered is answered with an error so no caller waits forever.
class AnswerChannel {
 public:
  using Sink = std::function<void(Reply)>;
  AnswerChannel() = default;
  explicit AnswerChannel(Sink sink, std::string command = {});

  void answer(Reply reply);
  bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

struct RawBytes {
  std::string data;
};

using Payload = std::variant<Json, RawBytes>;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The web view that made the call.
struct CallerWebview {
  std::string window_label;
  bool is_window_sole_webview = true;
};

struct CommandCall {
  std::string name;
  Payload payload = Json::object();
  Headers headers;
  std::shared_ptr<const CallerWebview> webview;  // null when no web view made the call
  std::shared_ptr<AppHandle> app;
  AnswerChannel answer;
  // The answer's sink writes a streamed value out itself; every other sink
  // gets the value's whole text.
  bool takes_streamed_answer = false;
};

}  // namespace zem::ipc

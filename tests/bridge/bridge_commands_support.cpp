// Command calls through the dispatcher, as a web view makes them.
#include <future>

#include <gtest/gtest.h>

#include "app/all_commands.hpp"
#include "bridge/bridge_test_support.hpp"
#include "ipc/dispatcher.hpp"

using namespace zem::bridge;

namespace zem::test {

// Runs one named command through a dispatcher built for this call over the application's runtime,
// then blocks until the answer channel delivers the reply or 30 seconds pass. The ok flag comes
// from the reply itself; reply text that does not parse as JSON becomes a null value.
CommandAnswer BridgeApp::invoke(const std::string& name, Json args) {
  ipc::Dispatcher dispatcher(app::all_commands(), app_->runtime().commands(),
                             app_->runtime().workers());
  // Shared with the callback, so an answer that arrives after the timeout below still finds a live
  // promise.
  auto promise = std::make_shared<std::promise<ipc::Reply>>();
  auto future = promise->get_future();
  ipc::CommandCall call;
  call.name = name;
  call.payload = std::move(args);
  call.app = app_;
  call.webview = std::make_shared<const ipc::CallerWebview>(ipc::CallerWebview{"main", true});
  call.answer = ipc::AnswerChannel([promise](ipc::Reply r) { promise->set_value(std::move(r)); }, name);
  dispatcher.invoke(std::move(call));
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << name << " did not answer";
    return {};
  }
  ipc::Reply reply = future.get();
  auto parsed = parse_json(reply.json);
  return CommandAnswer{reply.ok, parsed ? *parsed : Json()};
}

}  // namespace zem::test

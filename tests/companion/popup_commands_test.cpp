// The companion-window commands as the web views call them, through the
// app's own registry, over a window host that keeps windows in memory.
#include <gtest/gtest.h>

#include "app/all_commands.hpp"
#include "ipc/dispatcher.hpp"
#include "recording_window_host.hpp"

namespace zem {
namespace {

using ipc::Reply;

struct RecordingEvents final : ipc::EventSink {
  std::vector<std::string> sent;
  void emit(std::string_view event, const Json& payload) override {
    sent.push_back(std::string(event) + " " + to_json_text(payload));
  }
  void emit_to(std::string_view label, std::string_view event, const Json&) override {
    sent.push_back(std::string(label) + ":" + std::string(event));
  }
};

class CompanionCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_shared<ipc::AppHandle>(std::make_shared<Runtime>(), events_,
                                            std::make_shared<const Settings>(Settings::from(JsonMap::object(), fixed_env({}))),
                                            Folders{});
  }
  Reply call(const std::string& name, const char* json = "{}") {
    const ipc::CatalogueEntry* entry = ipc::find_command(name);
    EXPECT_NE(entry, nullptr) << name;
    Reply reply;
    ipc::CommandCall c;
    c.name = name;
    c.payload = parse_json(json).value();
    c.app = app_;
    c.answer = ipc::AnswerChannel([&](Reply r) { reply = std::move(r); }, name);
    ipc::run_entry(*entry, app::all_commands().handler(*entry), c);
    return reply;
  }
  std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>();
  std::shared_ptr<test::RecordingHost> host_ = std::make_shared<test::RecordingHost>();
  std::shared_ptr<ipc::AppHandle> app_;
};

TEST_F(CompanionCommands, AnswersWithoutADesktopAndWithOne) {
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    const char* json;
  };
  const Case headless[] = {
      {"elvy_popup_is_open", "{}", true, "false"},
      {"elvy_pin_window_is_open", "{}", true, "false"},
      {"elvy_popup_set_stealth_mode", R"({"stealth":true})", true, "false"},
      {"elvy_popup_open", "{}", false, R"("this program has no desktop windows")"},
  };
  for (const auto& c : headless) {
    Reply r = call(c.command, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.command;
    EXPECT_EQ(r.json, c.json) << c.command;
  }

  app_->services().provide<platform::WindowHost>(host_);
  const Case desktop[] = {
      {"elvy_popup_toggle", "{}", true, "true"},
      {"elvy_popup_is_open", "{}", true, "true"},
      {"elvy_popup_toggle", "{}", true, "true"},
      {"elvy_popup_set_size_and_position", R"({"width":600,"height":500,"y":0})", true, "null"},
      {"elvy_popup_set_size_and_position", R"({"width":600,"height":500})", false, nullptr},
      {"elvy_popup_set_size_and_position", R"({"width":"wide","height":500,"y":0})", false, nullptr},
      {"elvy_popup_set_stealth_mode", R"({"stealth":true})", true, "false"},
      {"elvy_popup_close", "{}", true, "null"},
      {"elvy_popup_is_open", "{}", true, "false"},
      {"elvy_pin_window_open", "{}", true, "null"},
      {"elvy_pin_window_is_open", "{}", true, "true"},
      {"elvy_pin_window_close", "{}", true, "null"},
      {"elvy_pin_window_is_open", "{}", true, "false"},
      {"elvy_timer_close", "{}", true, "null"},
  };
  for (const auto& c : desktop) {
    Reply r = call(c.command, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.command << " " << c.args << " -> " << r.json;
    if (c.json) EXPECT_EQ(r.json, c.json) << c.command << " " << c.args;
    else EXPECT_NE(r.json.find("invalid args"), std::string::npos) << r.json;
  }
  EXPECT_EQ(host_->windows.at("elvy-companion-popup").height, 500)
      << "a placement refused for its arguments changes nothing";
  EXPECT_EQ(events_->sent, std::vector<std::string>{"elvy:bottom-companion:toggle null"})
      << "the first toggle only creates the popup; the second tells every view";
}

}  // namespace
}  // namespace zem

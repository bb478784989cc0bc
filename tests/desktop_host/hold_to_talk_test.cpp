// Hold-to-talk on the real host: the desktop program with its real front
// end, the test desktop's sound server (a null sink whose monitor is the
// default source), a tone played into the sink while xdotool holds
// Ctrl+Shift, and a fake speech service on loopback that must receive the
// recorded clip as `audio/wav` after the release.
#include <gtest/gtest.h>

#include "desktop_harness.hpp"
#include "support/test_env.hpp"

namespace hold_to_talk_test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zem;
using namespace zem::test;

namespace {

constexpr char kSpeechPath[] = "/openai/v1/audio/transcriptions";

// Seeds a profile past its first run, and from the popup reports the hold
// state its chat shows and what the microphone answered, so a failure says
// how far the hold got.
std::string probe(int port) {
  return R"JS(try {
  if (localStorage.getItem("zemra:onboarding:v2") === null)
    localStorage.setItem("zemra:onboarding:v2", JSON.stringify({ completedAt: "2026-01-01T00:00:00.000Z" }));
  if (localStorage.getItem("zemra.welcome.seenVersion") === null) localStorage.setItem("zemra.welcome.seenVersion", "2.50.4");
  localStorage.setItem("zem.holdit.windows-onboarding.seen", "1");
  localStorage.setItem("zemra_companion_settings_v1", JSON.stringify({ dictationLanguage: "en-US" }));
  localStorage.setItem("zemra_unified_voice_settings_v1", JSON.stringify({ voiceEngine: "browser", volume: 0 }));
} catch (e) {}
const base = "http://127.0.0.1:)JS" + std::to_string(port) + R"JS(";
const label = window.__ZEMORA_INTERNALS__ ? window.__ZEMORA_INTERNALS__.label : "(none)";
const report = (name, data) =>
  fetch(`${base}/report/${label}/${name}`, { method: "POST", body: JSON.stringify(data) }).catch(() => {});
window.addEventListener("error", (e) => report("page-error", { message: String(e.message) }));
if (label === "elvy-companion-popup") {
  const md = navigator.mediaDevices;
  if (md && md.getUserMedia) {
    const real = md.getUserMedia.bind(md);
    md.getUserMedia = (c) =>
      real(c).then(
        (s) => (report("microphone", { ok: true, tracks: s.getAudioTracks().length }), s),
        (e) => (report("microphone", { ok: false, error: String(e) }), Promise.reject(e)));
  }
  let last = "";
  setInterval(() => {
    const el = document.querySelector("[data-hold-state]");
    const state = el ? el.getAttribute("data-hold-state") : "(none)";
    if (state !== last) report("hold-state", { state, ready: !!document.querySelector("[data-root-view]") });
    last = state;
  }, 50);
}
)JS";
}

// What the popup reported and the program logged about the hold, for a
// failure's message.
std::string hold_trace(ReportServer& server, const fs::path& root) {
  std::string out;
  for (const auto& r : server.reports())
    if (r.path.rfind("/report/", 0) == 0) out += r.path + " " + r.body.dump() + "\n";
  for (const auto& l : log_lines(root))
    if (l.find("hold-it") != std::string::npos) out += l + "\n";
  return out;
}

}  // namespace

TEST(HoldToTalk, CtrlShiftOverAPlayedClipSendsAWavToTheSpeechService) {
  const auto& desk = desktop_env();
  ASSERT_TRUE(desk.count("PULSE_SERVER")) << "the test desktop has no sound server (pulseaudio missing?)";
  TempDir dir;
  ReportServer server;
  // Something audible for the whole hold: a tone loud enough to pass the
  // silence check, at the sink's own rate.
  const fs::path tone = dir.path() / "tone.wav";
  auto made = run_program({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                           "sine=frequency=440:sample_rate=16000:duration=6", "-ac", "1", tone.string()},
                          {});
  ASSERT_EQ(made.exit_code, 0) << made.err;

  auto env = app_env(dir.path(), pack_frontend_with(dir.path(), probe(server.port())));
  env["ZEMORA_SPEECH_SERVICE_BASE"] = "http://127.0.0.1:" + std::to_string(server.port());
  env["ZEMORA_SPEECH_API_KEYS"] = "stt-key-one";
  Child app({app_path().string()}, env);

  ASSERT_TRUE(server.wait_for("/report/elvy-companion-popup/hold-state", 90s))
      << "the companion popup never reported\n" << read_file(app.output());
  // The gesture hook is armed once the desktop program has registered its
  // shortcuts; a hold before that is not seen.
  ASSERT_TRUE(wait_for_log_line(dir.path(), "setup: registered global shortcut Ctrl+Shift+H (Companion Toggle)", 30s))
      << read_file(app.output());
  std::this_thread::sleep_for(1500ms);

  std::map<std::string, std::string> pa_env = desk;
  pa_env["PATH"] = "/usr/bin:/bin";
  Child player({"/usr/bin/paplay", "--device=zem_null", tone.string()}, pa_env);
  std::this_thread::sleep_for(300ms);
  xdotool({"keydown", "ctrl+shift"});
  // A machine with two busy cores can take a long while to open the
  // microphone in the popup; the keys stay held until it has.
  auto listening = server.wait_for("/report/elvy-companion-popup/microphone", 60s);
  std::this_thread::sleep_for(2500ms);
  xdotool({"keyup", "shift"});
  xdotool({"keyup", "ctrl"});
  EXPECT_TRUE(listening) << "the microphone never opened for the hold:\n" << hold_trace(server, dir.path());

  auto upload = server.wait_for(kSpeechPath, 30s);
  ASSERT_TRUE(upload) << "no clip reached the speech service:\n" << hold_trace(server, dir.path());
  const std::string body = upload->is_string() ? upload->get<std::string>() : upload->dump();
  EXPECT_NE(body.find("Content-Type: audio/wav"), std::string::npos) << body.substr(0, 600);
  EXPECT_NE(body.find("filename=\"clip.wav\""), std::string::npos) << body.substr(0, 600);
  EXPECT_NE(body.find("RIFF"), std::string::npos) << "a WAV file in the upload";
  EXPECT_NE(body.find("WAVE"), std::string::npos);
}

}  // namespace hold_to_talk_test

/*
 * Reads and changes the volume and mute state of the sound server's default output. Each call
 * opens a connection of its own, sends its request and turns the loop in the calling thread until
 * the answer is in or the time limit runs out. The limit counts from the construction of the
 * Connection and covers connecting and its requests together. Setting the volume first reads the
 * channel volumes, since the new ones are derived from them.
 */
#include "platform/pulse/pulse_audio_output.hpp"

#include <pulse/pulseaudio.h>

#include <cmath>
#include <optional>

namespace zem::platform::pulse {

namespace {

constexpr char kDefaultSink[] = "@DEFAULT_SINK@";

// One connection to the server on a loop we turn ourselves, so every wait
// is bounded by the deadline.
class Connection {
 public:
  explicit Connection(std::chrono::milliseconds limit)
      : deadline_(std::chrono::steady_clock::now() + limit), loop_(pa_mainloop_new()) {}
  // The context uses the loop's API, so it has to go before the loop is freed.
  ~Connection() {
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Status open() {
    if (!loop_) return fail("Could not reach the sound server: out of memory");
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Zemora");
    if (!context_) return fail("Could not reach the sound server: out of memory");
    // This call just starts the connection; the loop below turns until the context is ready or has
    // failed. NOAUTOSPAWN keeps the library from starting a server.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return error("connect");
    for (;;) {
      const auto state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) return {};
      if (!PA_CONTEXT_IS_GOOD(state)) return error("connect");
      ZEM_CHECK(turn());
    }
  }

  // Waits for an operation to finish; the callbacks store its outcome.
  Status wait(pa_operation* op, const char* what) {
    // A null operation means the request was not sent. Otherwise wait owns the reference and drops
    // it at the end, also after a timeout.
    if (!op) return error(what);
    Status status;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      status = turn();
      if (!status) break;
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
        status = error(what);
        break;
      }
    }
    // Cancellation ends the loop above too, but without a result.
    if (status && pa_operation_get_state(op) == PA_OPERATION_CANCELLED) status = error(what);
    pa_operation_unref(op);
    return status;
  }

  pa_context* context() { return context_; }

  Error error(const char* what) const {
    const int code = context_ ? pa_context_errno(context_) : PA_ERR_UNKNOWN;
    return fail("Could not {} the sound server: {} (PulseAudio error {})", what, pa_strerror(code), code);
  }

 private:
  // Runs one round of prepare, poll and dispatch, blocking for at most the time left; callbacks
  // run inside the dispatch.
  Status turn() {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail("The sound server did not answer in time");
    if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop_) < 0 ||
        pa_mainloop_dispatch(loop_) < 0)
      return fail("The sound server connection broke");
    return {};
  }

  std::chrono::steady_clock::time_point deadline_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

struct SinkReading {
  std::optional<OutputVolume> volume;
  pa_cvolume channels{};
};

// A nonzero eol marks the end of the list or an error and carries no sink. The volume is the
// channel average as a share of PA_VOLUME_NORM (65536), so 32768 reads as 0.5.
void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto* reading = static_cast<SinkReading*>(data);
  if (eol != 0 || !info || reading->volume) return;
  reading->channels = info->volume;
  reading->volume = OutputVolume{static_cast<double>(pa_cvolume_avg(&info->volume)) / PA_VOLUME_NORM,
                                 info->mute != 0};
}

void on_success(pa_context*, int success, void* data) { *static_cast<int*>(data) = success; }

Result<SinkReading> read_sink(Connection& conn) {
  SinkReading reading;
  ZEM_CHECK(conn.wait(pa_context_get_sink_info_by_name(conn.context(), kDefaultSink, on_sink_info, &reading),
                      "read the output of"));
  if (!reading.volume) return fail("The sound server has no default output");
  return reading;
}

// A finished wait means that the server answered, which may be a refusal; on_success stores that
// answer in success.
Status check_success(Connection& conn, pa_operation* op, int& success, const char* what) {
  ZEM_CHECK(conn.wait(op, what));
  if (!success) return conn.error(what);
  return {};
}

}  // namespace

Result<OutputVolume> PulseAudioOutput::read_default_output() {
  Connection conn(limit_);
  ZEM_CHECK(conn.open());
  auto reading = ZEM_TRY(read_sink(conn));
  return *reading.volume;
}

Status PulseAudioOutput::set_default_volume(double level) {
  // NaN and infinities of either sign become silence, as does a negative level.
  if (!std::isfinite(level) || level < 0) level = 0;
  Connection conn(limit_);
  ZEM_CHECK(conn.open());
  auto reading = ZEM_TRY(read_sink(conn));
  // Scaling keeps the balance between the channels.
  pa_cvolume target = reading.channels;
  const auto raw = static_cast<pa_volume_t>(std::lround(level * PA_VOLUME_NORM));
  // Channels all at zero have no ratio to keep, so each gets raw. Otherwise the loudest becomes
  // raw and the rest follow: 65536 and 32768 at level 0.5 become 32768 and 16384.
  if (pa_cvolume_max(&target) == PA_VOLUME_MUTED) pa_cvolume_set(&target, target.channels, raw);
  else pa_cvolume_scale(&target, raw);
  int success = 0;
  return check_success(conn,
                       pa_context_set_sink_volume_by_name(conn.context(), kDefaultSink, &target, on_success, &success),
                       success, "set the volume on");
}

Status PulseAudioOutput::set_default_mute(bool muted) {
  Connection conn(limit_);
  ZEM_CHECK(conn.open());
  int success = 0;
  return check_success(conn,
                       pa_context_set_sink_mute_by_name(conn.context(), kDefaultSink, muted ? 1 : 0, on_success, &success),
                       success, "mute the output on");
}

}  // namespace zem::platform::pulse

// The media players of the desktop session: what each one plays and what it
// lets us control. Toolkit-free; the backend lives below src/platform/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace zem::platform {

struct MediaPlayer {
  std::string bus_name;         // how the player is reached
  std::string app_id;           // its desktop entry, else its own name for itself
  std::string playback_status;  // "Playing", "Paused", "Stopped" (as the player says)
  std::string title;
  std::string artist;           // several artists joined by ", "
  std::string art_url;
  std::optional<std::int64_t> length_us;
  std::optional<std::int64_t> position_us;
  bool can_control = false, can_play = false, can_pause = false, can_go_next = false, can_go_previous = false;
  // Order of the player's last change while we watched (higher is later;
  // 0 when we saw none).
  std::uint64_t changed = 0;
};

class MediaSessions {
 public:
  virtual ~MediaSessions() = default;
  // The players in the order the session bus names them. Errors: the
  // session bus cannot be reached.
  virtual Result<std::vector<MediaPlayer>> players() = 0;
  // Calls one of the player's transport methods (Play, Next, Previous,
  // PlayPause). Errors: the player's own error text.
  virtual Status transport(const std::string& bus_name, const std::string& method) = 0;
};

}  // namespace zem::platform

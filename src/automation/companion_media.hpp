// The companion's media widget: the session's media players, and opening
// music and video links or finding a video for a search text.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/media_sessions.hpp"

namespace zem::automation {

inline constexpr char kUnknownMediaAction[] = "Unknown media action";
inline constexpr char kMediaRejected[] = "The media app rejected this control";
inline constexpr char kNoMediaSession[] = "No media app is playing or paused right now";
inline constexpr char kLinkRefused[] = "Only YouTube and Spotify links can be opened here";
inline constexpr char kSearchTextBad[] = "Search text is empty or too long";
inline constexpr char kNoPlayableVideo[] = "YouTube returned no playable video";

inline constexpr std::size_t kArtworkLimit = 1'000'000;

// The player the widget shows: the first one playing, else the one that
// changed last, else the first paused one, else the first; nullptr for none.
const platform::MediaPlayer* current_player(const std::vector<platform::MediaPlayer>& players);

// The artwork as a data URL: a local file of at most kArtworkLimit bytes in
// an image format we recognise, or an image data URL as the player gave it.
std::optional<std::string> artwork_data_url(const std::string& art_url);

Json media_snapshot(const platform::MediaPlayer* player);
bool any_playing(const std::vector<platform::MediaPlayer>& players);
Status media_action(platform::MediaSessions& sessions, std::string_view action);

struct MediaHosts {
  std::vector<std::string> web;  // compared exactly with the parsed host
};

// The link to open (re-serialised from its parsed form), or kLinkRefused.
Result<std::string> allowed_media_link(std::string_view text, const MediaHosts& hosts);

// The first video id of a search results page (the renderer entry first,
// then any watch link); nullopt when there is none.
std::optional<std::string> first_video_id(std::string_view page);

// The search page's address for a trimmed search text (kSearchTextBad when
// it is empty or longer than 200 characters).
Result<std::string> search_page_url(std::string_view base, std::string_view query);

struct SearchLimits {
  std::chrono::milliseconds timeout{8000};
  std::size_t max_body = 4u << 20;  // pages are scanned up to this many bytes
};
Result<std::string> youtube_first_video(std::string_view base, std::string_view query, const SearchLimits& limits);

}  // namespace zem::automation

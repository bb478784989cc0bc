/*
 * Reports and controls the desktop's media players, and prepares the links and video searches that
 * go with them. media_snapshot describes the player it is given as JSON, while media_action asks
 * for the players afresh, picks one with current_player and sends it a command. The link check
 * stands apart and rebuilds a web link from its checked pieces. The video search builds a results
 * address, downloads the page up to a limit and takes the first usable id from it.
 */
#include "automation/companion_media.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base64.hpp"
#include "core/hex.hpp"
#include "core/http_client.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"

namespace zem::automation {

using platform::MediaPlayer;

namespace {

constexpr char kUserAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36";
// Counted in code points after trimming, whereas the limit below counts the bytes after
// "spotify:".
constexpr std::size_t kSearchTextLimit = 200;
constexpr std::size_t kSpotifyRestLimit = 300;

bool is_ascii_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_video_id_char(unsigned char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; }

// "file://" URLs name local files; only an empty or "localhost" host is ours.
std::optional<std::string> local_path_of(std::string_view url) {
  constexpr std::string_view kScheme = "file://";
  if (url.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  url.remove_prefix(kScheme.size());
  if (url.substr(0, 9) == "localhost") url.remove_prefix(9);
  if (url.empty() || url.front() != '/') return std::nullopt;
  // The query and fragment are cut off before decoding, so an encoded "%3F" remains part of the
  // file name.
  auto path = percent_decode_strict(url.substr(0, url.find_first_of("?#")));
  // A decoded zero byte would end the path early once it is passed to open() as a C string.
  if (!path || path->find('\0') != std::string::npos) return std::nullopt;
  return path;
}

// Goes by the leading bytes, not the file's name. Input shorter than a signature does not match
// it.
std::optional<std::string> image_type(std::string_view bytes) {
  auto starts = [&](std::string_view magic) { return bytes.substr(0, magic.size()) == magic; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  // A WebP file has its mark at offset 8, after "RIFF" and a four-byte size. The length test comes
  // first because substr throws when the offset lies past the end.
  if (bytes.size() >= 12 && starts("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  if (starts("BM")) return "image/bmp";
  return std::nullopt;
}

double seconds_of(std::optional<std::int64_t> us) { return us ? static_cast<double>(*us) / 1e6 : 0.0; }

Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(); }

}  // namespace

// Picks the first playing player, else the one changed last, else the first paused one, else the
// first of the list. The pointer leads into the caller's vector, which must outlive it and stay
// unmodified.
const MediaPlayer* current_player(const std::vector<MediaPlayer>& players) {
  if (players.empty()) return nullptr;
  for (const auto& p : players)
    if (p.playback_status == "Playing") return &p;
  const MediaPlayer* latest = nullptr;
  // Players whose changed value is not positive are left out here; on equal values the earlier
  // player stays.
  for (const auto& p : players)
    if (p.changed > 0 && (!latest || p.changed > latest->changed)) latest = &p;
  if (latest) return latest;
  for (const auto& p : players)
    if (p.playback_status == "Paused") return &p;
  return &players.front();
}

// Gives the artwork as a data URL or nothing. A URL that already holds image data is passed on as
// it is, within a size limit; otherwise only a local file is read.
std::optional<std::string> artwork_data_url(const std::string& art_url) {
  if (art_url.rfind("data:image/", 0) == 0) {
    // Base64 of the largest image we would read ourselves, and its header.
    if (art_url.size() > kArtworkLimit / 3 * 4 + 256) return std::nullopt;
    return art_url;
  }
  auto path = local_path_of(art_url);
  if (!path) return std::nullopt;
  // Without O_NONBLOCK, opening a named pipe that has no writer would hang here before the file
  // type could be checked.
  UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st {};
  // The check is made on the open descriptor, so it concerns the very file that is read below,
  // even if the path changes meanwhile.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<std::uint64_t>(st.st_size) > kArtworkLimit)
    return std::nullopt;
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  // One read may return less than asked for, hence the loop. A file that shrinks meanwhile ends it
  // early, and the buffer is then cut to what arrived.
  while (got < bytes.size()) {
    const auto n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  auto type = image_type(bytes);
  if (!type) return std::nullopt;
  return "data:" + *type + ";base64," + base64_encode(bytes);
}

// Without a player the object holds only "available": false, so readers must test that before any
// other field.
Json media_snapshot(const MediaPlayer* p) {
  Json out = Json::object();
  if (!p) {
    out["available"] = false;
    return out;
  }
  out["available"] = true;
  out["sourceAppId"] = p->app_id;
  out["title"] = p->title;
  out["artist"] = p->artist;
  auto art = artwork_data_url(p->art_url);
  out["artwork"] = art ? Json(*art) : Json();
  const double duration = std::max(0.0, seconds_of(p->length_us));
  // Kept between 0 and the duration: with a length of 180,000,000 microseconds, a position of
  // 200,000,000 is reported as 180 seconds. An unknown length counts as 0 and so forces the
  // position to 0 as well.
  const double position = std::min(std::max(0.0, seconds_of(p->position_us)), duration);
  out["duration"] = finite_or_null(duration);
  out["position"] = finite_or_null(position);
  out["playing"] = p->playback_status == "Playing";
  // Uses the same conditions as media_action, so a button shown as available matches what the
  // action accepts. Change both together.
  out["playPause"] = p->can_control && (p->can_pause || p->can_play);
  out["next"] = p->can_control && p->can_go_next;
  out["previous"] = p->can_control && p->can_go_previous;
  return out;
}

bool any_playing(const std::vector<MediaPlayer>& players) {
  return std::any_of(players.begin(), players.end(), [](const MediaPlayer& p) { return p.playback_status == "Playing"; });
}

// The chosen player points into the local list, which therefore has to live until the command is
// sent. With no player, that error comes first, even for an unknown action.
Status media_action(platform::MediaSessions& sessions, std::string_view action) {
  auto players = ZEM_TRY(sessions.players());
  const MediaPlayer* p = current_player(players);
  if (!p) return fail(kNoMediaSession);
  const char* method = nullptr;
  bool allowed = false;
  if (action == "play") {
    method = "Play";
    allowed = p->can_play;
  } else if (action == "next") {
    method = "Next";
    allowed = p->can_go_next;
  } else if (action == "previous") {
    method = "Previous";
    allowed = p->can_go_previous;
  } else if (action == "playPause") {
    method = "PlayPause";
    allowed = p->can_pause || p->can_play;
  } else {
    return fail(kUnknownMediaAction);
  }
  if (!p->can_control || !allowed) return fail(kMediaRejected);
  return sessions.transport(p->bus_name, method);
}

// Returns the link to open, or an error. A "spotify:" link comes back unchanged once its
// characters pass; a web link is put together anew, so its scheme and host are lower case and its
// port is gone.
Result<std::string> allowed_media_link(std::string_view text, const MediaHosts& hosts) {
  constexpr std::string_view kSpotify = "spotify:";
  if (text.substr(0, kSpotify.size()) == kSpotify) {
    const auto rest = text.substr(kSpotify.size());
    if (rest.size() > kSpotifyRestLimit) return fail(kLinkRefused);
    for (unsigned char c : rest)
      if (!is_ascii_alnum(c) && c != '%' && c != ':' && c != '-' && c != '_' && c != '.') return fail(kLinkRefused);
    return std::string(text);
  }
  // https://HOST[:443][/path][?query][#fragment], nothing else: no user
  // information, no blanks or controls, no characters a URL never holds
  // raw. The host is compared after lower-casing, whole.
  const auto sep = text.find("://");
  if (sep == std::string_view::npos || to_lower_ascii(text.substr(0, sep)) != "https") return fail(kLinkRefused);
  std::string_view after = text.substr(sep + 3);
  // The authority ends at the first slash, question mark or hash, whichever comes first, so an "@"
  // in the path or query does not count as user information.
  const auto authority_end = after.find_first_of("/?#");
  std::string_view authority = after.substr(0, authority_end);
  std::string_view rest = authority_end == std::string_view::npos ? std::string_view() : after.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) return fail(kLinkRefused);
  std::string_view host = authority;
  if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    const auto port = authority.substr(colon + 1);
    if (!port.empty() && port != "443") return fail(kLinkRefused);
    host = authority.substr(0, colon);
  }
  for (unsigned char c : host)
    if (!is_ascii_alnum(c) && c != '-' && c != '.') return fail(kLinkRefused);
  const std::string lowered = to_lower_ascii(host);
  // Only a whole match counts, so a subdomain needs an entry of its own, and entries must be lower
  // case to be found.
  if (std::find(hosts.web.begin(), hosts.web.end(), lowered) == hosts.web.end()) return fail(kLinkRefused);

  std::string out = "https://" + lowered;
  // "%" is among the characters kept, so parts already encoded are not encoded twice.
  constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:@/?#%[]";
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(rest[i]);
    if (c >= 0x80) {
      // A character outside ASCII is sent percent-encoded, except the C1
      // controls (U+0080 to U+009F, UTF-8 C2 80..C2 9F), which are refused.
      if (c == 0xC2 && i + 1 < rest.size() && static_cast<unsigned char>(rest[i + 1]) <= 0x9F) return fail(kLinkRefused);
      static const char kHex[] = "0123456789ABCDEF";
      // Each byte is written as two hex digits, high half first: "é" (C3 A9) becomes "%C3%A9".
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
      continue;
    }
    if (!is_ascii_alnum(c) && kAllowed.find(static_cast<char>(c)) == std::string_view::npos) return fail(kLinkRefused);
    out += static_cast<char>(c);
  }
  if (rest.empty()) out += '/';
  return out;
}

std::optional<std::string> first_video_id(std::string_view page) {
  // Tries each occurrence of the marker until eleven valid id characters follow it. With
  // needs_quote, a closing quote must come next, which rules out longer values.
  auto scan = [&](std::string_view marker, bool needs_quote) -> std::optional<std::string> {
    for (auto at = page.find(marker); at != std::string_view::npos; at = page.find(marker, at + 1)) {
      const auto id = page.substr(at + marker.size(), 11);
      if (id.size() != 11 || !std::all_of(id.begin(), id.end(), [](char c) { return is_video_id_char(c); })) continue;
      if (needs_quote && page.substr(at + marker.size() + 11, 1) != "\"") continue;
      return std::string(id);
    }
    return std::nullopt;
  };
  // Result entries in the page's data are preferred. Plain watch links are the fallback, and need
  // no quote since further parameters may follow the id.
  if (auto id = scan("\"videoRenderer\":{\"videoId\":\"", true)) return id;
  return scan("/watch?v=", false);
}

Result<std::string> search_page_url(std::string_view base, std::string_view query) {
  const auto trimmed = trim_unicode(query);
  std::size_t chars = 0;
  // UTF-8 continuation bytes (10xxxxxx) are skipped, so "é" counts as one character although it
  // takes two bytes.
  for (unsigned char c : trimmed)
    if ((c & 0xC0) != 0x80) ++chars;
  if (chars == 0 || chars > kSearchTextLimit) return fail(kSearchTextBad);
  std::string encoded;
  // Encoded byte by byte, with a blank written as "+", the form used in query strings.
  for (char c : trimmed) encoded += c == ' ' ? std::string("+") : url_encode(std::string_view(&c, 1));
  std::string url(base);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/results?search_query=" + encoded;
}

Result<std::string> youtube_first_video(std::string_view base, std::string_view query, const SearchLimits& limits) {
  HttpRequest request;
  request.url = ZEM_TRY(search_page_url(base, query));
  request.timeout = limits.timeout;
  request.follow_redirects = true;
  request.headers = {{"User-Agent", kUserAgent}, {"Accept-Language", "en-US,en;q=0.9"}, {"Cookie", "SOCS=CAI"}};
  long status = 0;
  std::string body;
  // The status is noted as soon as the head arrives, because a download stopped at the cap may
  // return no response to read it from.
  request.on_response_head = [&](long s, const HttpHeaders&) {
    status = s;
    return true;
  };
  // The page is read up to the cap and scanned as far as it came.
  request.on_body = [&](std::string_view chunk) {
    // Only what still fits is added, so the body never exceeds max_body and the subtraction cannot
    // wrap. With a cap of 100 and 90 bytes held, a chunk of 30 adds 10, and false then stops the
    // transfer.
    body.append(chunk.substr(0, limits.max_body - body.size()));
    return body.size() < limits.max_body;
  };
  HttpError error;
  auto response = http_request(request, &error);
  const bool capped = body.size() >= limits.max_body;
  // An abort after reaching the cap is the stop requested above, not a failure. Every other
  // missing response is returned as an error.
  if (!response && !(capped && error.kind == HttpFailure::kAborted)) return response.error();
  if (response) status = response->status;
  if (status >= 400 && status <= 599) return fail("HTTP status {} from the search page", status);
  // The cap can cut a character in half, so the text is made valid UTF-8 before the scan.
  if (auto id = first_video_id(utf8_lossy(body))) return *id;
  return fail(kNoPlayableVideo);
}

}  // namespace zem::automation

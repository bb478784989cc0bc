/*
 * Turns a base64 voice clip into text by posting it as a multipart form to a speech service. The
 * clip is size-checked, decoded and given a file name and media type, then offered to the account
 * service if there is a session token and a usable base. If that yields no believable text, the
 * fallback service is tried with one API key after another, starting at a key picked by a shared
 * rotation counter. Errors are returned only for a clip that is too large or not valid base64;
 * silence, rejected text and failed requests all come back as an empty string.
 */
#include "companion/speech_transcription.hpp"

#include <set>

#include "core/base64.hpp"
#include "core/hex.hpp"
#include "core/http_client.hpp"
#include "core/http_url.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"

namespace zem::companion {

namespace {

constexpr char kUserAgent[] = "Zemora/2.31.0";
// Both paths start with a slash and are appended to a base from which usable_base has removed
// trailing slashes.
constexpr char kAccountPath[] = "/api/elvy/speech/transcribe";
constexpr char kFallbackPath[] = "/openai/v1/audio/transcriptions";
constexpr char kFallbackModel[] = "whisper-large-v3-turbo";

bool is_token_char(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Line breaks are deliberately not trimmed here: they stay in the text, and is_token then refuses
// it.
std::string_view trim_ascii_space(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!is_token_char(c)) return false;
  return true;
}

// A quoted-string of visible characters, spaces and tabs; escapes allowed.
bool is_quoted(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    const unsigned char c = s[i];
    // A backslash takes the next character with it. If that character is the last quote, as in
    // "a\", the string was never closed and is refused.
    if (c == '\\') {
      if (++i + 1 >= s.size()) return false;
      continue;
    }
    if (c == '"' || (c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// Loopback bases may be plain HTTP (a local relay); anything else must be
// HTTPS, since the session token and the keys travel in the headers.
std::optional<std::string> usable_base(const std::optional<std::string>& base) {
  if (!base) return std::nullopt;
  std::string b(trim_unicode(*base));
  while (!b.empty() && b.back() == '/') b.pop_back();
  if (!secret_may_travel_to(b)) return std::nullopt;
  return b;
}

// Collects form parts in call order; finish() adds the closing line and moves the body out, so it
// comes last and works only on an rvalue. The random boundary makes a clash with the clip's bytes
// very unlikely. Names, file names and types go into the header lines unescaped, so callers must
// pass text without quotes or line breaks that would end them early; the media type is checked by
// is_valid_media_type for this reason.
class Multipart {
 public:
  Multipart() : boundary_("zemora-" + random_hex(16)) {}
  void field(std::string_view name, std::string_view value) {
    body_ += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n\r\n";
    body_.append(value);
    body_ += "\r\n";
  }
  void file(std::string_view name, std::string_view file_name, std::string_view type, std::string_view bytes) {
    body_ += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + std::string(name) +
             "\"; filename=\"" + std::string(file_name) + "\"\r\nContent-Type: " + std::string(type) + "\r\n\r\n";
    body_.append(bytes);
    body_ += "\r\n";
  }
  std::string content_type() const { return "multipart/form-data; boundary=" + boundary_; }
  std::string finish() && {
    // The two dashes after the boundary mark the end of the form; without them the receiver would
    // expect another part.
    body_ += "--" + boundary_ + "--\r\n";
    return std::move(body_);
  }

 private:
  std::string boundary_;
  std::string body_;
};

struct Upload {
  std::string file_name;
  std::string media_type;
  bool buildable = true;
};

// The 2xx JSON answer of a POST, or nothing.
std::optional<Json> post_form(const std::string& url, const std::string& bearer, Multipart form,
                              std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.timeout = timeout;
  // Connecting may use at most 15 seconds of the timeout: 25 seconds overall leaves 15 for it,
  // while 10 overall leaves 10.
  request.connect_timeout = std::min<std::chrono::milliseconds>(timeout, std::chrono::seconds(15));
  request.max_response_bytes = 4u << 20;
  request.headers = {{"Authorization", "Bearer " + bearer},
                     {"User-Agent", kUserAgent},
                     {"Content-Type", form.content_type()}};
  request.body = std::move(form).finish();
  auto response = http_request(request);
  // A transport error, a non-2xx status and unreadable JSON all become the same empty result, so
  // callers can only move on to the next attempt.
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  auto json = parse_json(response->body);
  if (!json) return std::nullopt;
  return std::move(*json);
}

// An empty string counts as present here; only a missing or non-string member gives nothing.
std::optional<std::string> text_member(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto it = answer.find("text");
  if (it == answer.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

SpeechServices speech_services(const Settings& settings) {
  SpeechServices s;
  s.account_base = settings.text_opt("account_service_base");
  s.fallback_base = settings.text_opt("speech_service_base");
  s.api_keys = settings.list("speech_api_keys", {});
  // Blank keys go before anything counts them, so the rotation never spends an attempt on one.
  // Other keys are kept exactly as written, including any spaces around them.
  std::erase_if(s.api_keys, [](const std::string& k) { return trim_unicode(k).empty(); });
  s.timeout = std::chrono::milliseconds(settings.integer("speech_request_timeout_ms", 25000));
  return s;
}

// Matches anywhere in the type, so "audio/ogg;codecs=opus" gives clip.ogg. An empty type gives
// clip.webm, which agrees with the "audio/webm" that transcribe_audio fills in.
std::string clip_file_name(std::string_view mime) {
  if (mime.find("ogg") != std::string_view::npos) return "clip.ogg";
  if (mime.find("wav") != std::string_view::npos) return "clip.wav";
  if (mime.find("mp4") != std::string_view::npos || mime.find("m4a") != std::string_view::npos) return "clip.m4a";
  return "clip.webm";
}

bool is_valid_media_type(std::string_view mime) {
  std::size_t semi = mime.find(';');
  std::string_view essence = trim_ascii_space(mime.substr(0, semi));
  const std::size_t slash = essence.find('/');
  // A second slash is refused too, since a slash is not a token character.
  if (slash == std::string_view::npos || !is_token(essence.substr(0, slash)) || !is_token(essence.substr(slash + 1)))
    return false;
  while (semi != std::string_view::npos) {
    std::string_view rest = mime.substr(semi + 1);
    // A quoted value may hold ";": find the parameter's end outside quotes.
    std::size_t end = 0;
    bool quoted = false;
    for (; end < rest.size(); ++end) {
      // Inside quotes the escaped character is skipped, so an escaped quote does not end the
      // quoted part.
      if (rest[end] == '\\' && quoted) {
        ++end;
        continue;
      }
      if (rest[end] == '"') quoted = !quoted;
      if (rest[end] == ';' && !quoted) break;
    }
    std::string_view param = trim_ascii_space(rest.substr(0, end));
    const std::size_t eq = param.find('=');
    // A trailing semicolon leaves an empty parameter, which has no "=" and makes the whole type
    // invalid.
    if (eq == std::string_view::npos || !is_token(param.substr(0, eq))) return false;
    std::string_view value = param.substr(eq + 1);
    if (!is_token(value) && !is_quoted(value)) return false;
    // `end` counts from just after the current semicolon. In "a/b;c=d;e=f" the first is at 3 and
    // `end` is 3, so the next is at 3 + 1 + 3 = 7.
    semi = end < rest.size() ? semi + 1 + end : std::string_view::npos;
  }
  return true;
}

// The three known languages are matched by their first two letters, so "en-US" and "english" both
// give "en". Others are cut at the first hyphen: "ta-IN" gives "ta", while "auto" passes whole. A
// leading hyphen gives an empty code, which the caller leaves out of the form.
std::string fallback_language_code(std::string_view language) {
  if (language.empty()) return "en";
  const std::string_view two = language.substr(0, 2);
  if (two == "te" || two == "hi" || two == "en") return std::string(two);
  return std::string(language.substr(0, language.find('-')));
}

bool is_telugu_hallucination(std::string_view text) {
  if (text.empty()) return true;
  // Invalid bytes are replaced first, so the loop below can step by sequence length and decode
  // whole characters.
  const std::string valid = utf8_lossy(text);
  std::vector<char32_t> chars;
  for (std::size_t i = 0; i < valid.size(); i += utf8_sequence_length(static_cast<unsigned char>(valid[i])))
    chars.push_back(utf8_decode_at(valid, i));
  auto vowel_sign = [](char32_t c) { return c >= 0x0C3E && c <= 0x0C4C; };
  // Looks for sign pairs that ordinary Telugu spelling does not produce: a virama followed by a
  // vowel sign or length mark, or two vowel signs in a row. U+0C46 followed by U+0C56 passes, as
  // it is the decomposed form of U+0C48.
  for (std::size_t i = 0; i + 1 < chars.size(); ++i) {
    const char32_t a = chars[i], b = chars[i + 1];
    if (a == 0x0C4D && (vowel_sign(b) || b == 0x0C55 || b == 0x0C56)) return true;
    if (vowel_sign(a) && vowel_sign(b)) return true;
  }
  for (const char* junk : {"చోడ్", "పిందారిల", "ాండిన్", "శ్రీశ్రీశ్రీ"})
    if (valid.find(junk) != std::string::npos) return true;
  // Catches looping output in any script. Spaces count towards the length but not as distinct
  // characters: "no no no no no no" has 17 characters and only 2 distinct ones, so it is rejected,
  // while a text of 15 characters is never tested.
  if (chars.size() >= 16) {
    std::set<char32_t> distinct;
    for (char32_t c : chars)
      if (!is_unicode_white_space(c)) distinct.insert(c);
    if (distinct.size() < 6) return true;
  }
  return false;
}

// Only a text that matches as a whole is dropped: "Thank you." goes, "thank you for the file"
// stays. New entries must be lower case, because the text is lowered before the comparison.
bool is_stock_junk(std::string_view trimmed) {
  const std::string lower = to_lower_unicode(trimmed);
  for (const char* junk : {"..", "...", "you", "thank you", "thank you.", "thanks for watching", "thanks for watching!"})
    if (lower == junk) return true;
  return false;
}

std::string telugu_prompt() {
  // The companion's name, wake words and the command words its voice
  // commands use, in Telugu script and in Latin letters.
  static const char* const kEntries[] = {
      "ఎల్వీ",         "hey elvy",       "Elvy",        "wake up",       "మేలుకో",     "వినండి",
      "విను",          "Jarvis",         "బ్లెండర్ తెరువు", "వాట్సాప్ ఓపెన్ చెయ్యి", "సేవ్",   "కోడ్",
      "బిల్డ్",         "మెసేజ్ చెయ్యి",   "మాట్లాడండి",    "సర్కిల్",       "డిజైన్",     "ఫైల్",
      "ఎడిటర్",        "టెర్మినల్",       "ఆగు",          "ఆపు",          "open Blender", "WhatsApp",
      "message",       "save",           "build",       "test",          "run",        "project",
      "code",          "terminal",       "screen",
  };
  std::string out;
  for (const char* e : kEntries) {
    if (!out.empty()) out += ", ";
    out += e;
  }
  return out;
}

// One count for the whole process, meant to be passed as `rotation`; being atomic, it can be
// advanced by several calls at once.
std::atomic<std::uint64_t>& speech_rotation_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

Result<std::string> transcribe_audio(const TranscriptionRequest& request, const SpeechServices& services,
                                     std::atomic<std::uint64_t>& rotation) {
  const std::string_view encoded = trim_unicode(request.audio_base64);
  if (encoded.empty()) return std::string();
  // Refused before decoding: the decoded size is known from the length.
  if (encoded.size() / 4 * 3 > kMaxClipBytes + 2)
    return fail("The voice clip is too large to transcribe (more than {} MB).", kMaxClipBytes >> 20);
  auto clip_or = base64_decode(encoded);
  if (!clip_or) return fail("Base64 decode failed: {}", clip_or.message());
  const std::string clip = std::move(*clip_or);
  // The exact limit. The estimate before decoding allows two bytes more because padding can make
  // it too high by that much: "QQ==" is estimated at 3 bytes but decodes to 1.
  if (clip.size() > kMaxClipBytes)
    return fail("The voice clip is too large to transcribe (more than {} MB).", kMaxClipBytes >> 20);
  // Under 100 bytes the clip is treated as silence, not as an error, and nothing is sent.
  if (clip.size() < 100) return std::string();

  Upload upload;
  upload.file_name = clip_file_name(request.mime_type);
  upload.media_type = request.mime_type.empty() ? "audio/webm" : request.mime_type;
  // A media type that would break the part's header line (or is not one)
  // makes every request of this call impossible to build.
  upload.buildable = is_valid_media_type(upload.media_type);

  if (request.session_token && upload.buildable) {
    const std::string token(trim_unicode(*request.session_token));
    if (auto base = usable_base(services.account_base); base && !token.empty()) {
      Multipart form;
      form.file("audio", upload.file_name, upload.media_type, clip);
      // The account service gets the language as the caller gave it; the fallback gets the
      // shortened code.
      if (!request.language.empty()) form.field("language", request.language);
      // A failed request, a missing text, a blank one or a suspected hallucination all fall
      // through to the fallback service instead of ending the call.
      if (auto answer = post_form(*base + kAccountPath, token, std::move(form), services.timeout)) {
        if (auto text = text_member(*answer)) {
          const std::string trimmed(trim_unicode(*text));
          if (!trimmed.empty() && !is_telugu_hallucination(trimmed)) return trimmed;
        }
      }
    }
  }

  const auto& keys = services.api_keys;
  // Has to come before the rotation, which takes a remainder by the number of keys.
  if (keys.empty()) return std::string();
  const std::string code = fallback_language_code(request.language);
  // Successive calls start at different keys, which spreads the load. With 3 keys and a count of 7
  // the start is 1, and the keys are tried in the order 1, 2, 0.
  const std::uint64_t start = rotation.fetch_add(1) % keys.size();
  const auto base = usable_base(services.fallback_base);
  // Each attempt gets the full timeout, so an account request and three keys at 25 seconds each
  // can keep the caller waiting for about 100 seconds.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!upload.buildable || !base) continue;  // each attempt fails unsent
    Multipart form;
    form.field("model", kFallbackModel);
    form.field("response_format", "json");
    form.file("file", upload.file_name, upload.media_type, clip);
    if (!code.empty() && code != "auto") form.field("language", code);
    // The word list is Telugu vocabulary, so it accompanies only requests in that language.
    if (code == "te") form.field("prompt", telugu_prompt());
    auto answer = post_form(*base + kFallbackPath, keys[(start + i) % keys.size()], std::move(form), services.timeout);
    if (!answer) continue;
    // The first JSON answer settles the call, even without a text: the missing text becomes an
    // empty string, which is_telugu_hallucination reports as true, and no further key is tried.
    const std::string trimmed(trim_unicode(text_member(*answer).value_or("")));
    if (is_stock_junk(trimmed) || is_telugu_hallucination(trimmed)) return std::string();
    return trimmed;
  }
  // Reached when no key brought a JSON answer; the caller sees the same empty string as for
  // silence.
  return std::string();
}

}  // namespace zem::companion

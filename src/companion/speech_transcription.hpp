// Turning a recorded voice clip into text: the maker's account service
// first (with the user's session token), then an OpenAI-compatible
// speech-to-text service with rotating keys. Remote failures answer "".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/settings.hpp"

namespace zem::companion {

inline constexpr std::size_t kMaxClipBytes = 25u << 20;

struct TranscriptionRequest {
  std::string audio_base64;
  std::string mime_type;
  std::string language;
  std::optional<std::string> session_token;
};

struct SpeechServices {
  std::optional<std::string> account_base;   // "account_service_base"
  std::optional<std::string> fallback_base;  // "speech_service_base"
  std::vector<std::string> api_keys;         // "speech_api_keys"
  std::chrono::milliseconds timeout{25000};  // "speech_request_timeout_ms", per request
};
SpeechServices speech_services(const Settings& settings);

// The upload's file name for a recorder's media type.
std::string clip_file_name(std::string_view mime_type);
// Whether a text is a media type ("type/subtype", parameters allowed) that
// can go into a header as it is.
bool is_valid_media_type(std::string_view mime_type);
// The fallback's language code for the user's language.
std::string fallback_language_code(std::string_view language);
// True when the text is one of the known hallucinations (Telugu above all).
bool is_telugu_hallucination(std::string_view text);
// True for the fallback's stock junk outputs ("thank you", "...").
bool is_stock_junk(std::string_view trimmed);
// The hint words sent with Telugu clips.
std::string telugu_prompt();

// The transcript, or an error only for a bad clip.
Result<std::string> transcribe_audio(const TranscriptionRequest& request, const SpeechServices& services,
                                     std::atomic<std::uint64_t>& rotation);
std::atomic<std::uint64_t>& speech_rotation_counter();

}  // namespace zem::companion

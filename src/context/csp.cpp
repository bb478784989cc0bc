#include "context/csp.hpp"

#include <algorithm>

namespace zem::context {

namespace {

struct Host {
  const char* role;
  const char* fallback;
};

// Every remote source of the policy, by role.
constexpr Host kHosts[] = {
    {"jsdelivr", "https://cdn.jsdelivr.net"},
    {"cdnjs", "https://cdnjs.cloudflare.com"},
    {"google_accounts", "https://accounts.google.com"},
    {"google_api_scripts", "https://apis.google.com"},
    {"google_font_styles", "https://fonts.googleapis.com"},
    {"google_font_files", "https://fonts.gstatic.com"},
    {"open_vsx", "https://open-vsx.org"},
    {"google_user_content", "https://lh3.googleusercontent.com"},
    {"github_avatars", "https://avatars.githubusercontent.com"},
    {"maker_subdomains", "https://*.zemora.app"},
    {"maker_subdomains_wss", "wss://*.zemora.app"},
    {"mediapipe_models", "https://storage.googleapis.com/mediapipe-models/"},
    {"tavily", "https://api.tavily.com"},
    {"serper", "https://google.serper.dev"},
    {"brave_search", "https://api.search.brave.com"},
    {"google_tts", "https://texttospeech.googleapis.com"},
    {"command_channel", "zemora-ipc://localhost"},
    {"app_origin_http", "http://zemora.localhost"},
    {"app_origin_https", "https://zemora.localhost"},
    {"elevenlabs", "https://api.elevenlabs.io"},
    {"google_oauth_token", "https://oauth2.googleapis.com"},
    {"google_apis", "https://www.googleapis.com"},
    {"google_sheets", "https://sheets.googleapis.com"},
    {"facebook_graph", "https://graph.facebook.com"},
    {"openai", "https://api.openai.com"},
    {"anthropic", "https://api.anthropic.com"},
    {"gemini", "https://generativelanguage.googleapis.com"},
    {"google_vision", "https://vision.googleapis.com"},
    {"groq", "https://api.groq.com"},
    {"mistral", "https://api.mistral.ai"},
    {"deepseek", "https://api.deepseek.com"},
    {"openrouter", "https://openrouter.ai"},
    {"github_copilot", "https://api.githubcopilot.com"},
    {"github_api", "https://api.github.com"},
    {"huggingface_router", "https://router.huggingface.co"},
    {"huggingface_hub", "https://huggingface.co"},
    {"fal_media", "https://fal.media"},
    {"fal_media_subdomains", "https://*.fal.media"},
    {"nvidia_ai", "https://ai.api.nvidia.com"},
    {"nvidia_integrate", "https://integrate.api.nvidia.com"},
    {"ollama_cloud", "https://ollama.com"},
    {"higgsfield", "https://platform.higgsfield.ai"},
    {"sync", "https://api.sync.so"},
    {"suno", "https://studio-api.suno.ai"},
    {"hunyuan_3d", "https://hunyuan.tencentcloudapi.com"},
};

// One source: no white space, no directive or list separators, no quotes.
bool is_single_source(std::string_view s) {
  if (s.empty()) return false;
  return std::none_of(s.begin(), s.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ';' || c == ',' || c == '\'' ||
           static_cast<unsigned char>(c) < 0x20;
  });
}

}  // namespace

std::vector<CspDirective> csp_directives(const Settings& settings) {
  auto h = [&](std::string_view role) -> std::string {
    for (const auto& host : kHosts) {
      if (role != host.role) continue;
      std::string value = settings.text(std::string("csp_") + host.role, host.fallback);
      return is_single_source(value) ? value : std::string(host.fallback);
    }
    return {};
  };
  const std::string lh = "http://localhost:*", ip = "http://127.0.0.1:*";
  return {
      {"default-src", {"'self'"}},
      // Pages of this origin hold the command bridge: script runs only from
      // the asset table (and the hashes added when a page is served), never
      // from a loopback port any local process may open, a CDN or a blob a
      // page assembled. Sign-in runs through the native loopback flow, so
      // the identity provider's scripts are not needed here.
      {"script-src", {"'self'", "'wasm-unsafe-eval'"}},
      {"style-src",
       {"'self'", "'unsafe-inline'", h("cdnjs"), h("google_font_styles"), h("google_accounts")}},
      {"font-src", {"'self'", "data:", h("google_font_files"), h("cdnjs")}},
      {"img-src",
       {"'self'", "data:", "blob:", h("open_vsx"), h("google_user_content"), h("github_avatars"),
        h("google_accounts"), h("maker_subdomains"), lh, ip}},
      {"media-src", {"'self'", "blob:", "data:", "http://127.0.0.1:8188"}},
      {"connect-src",
       {"'self'",
        h("mediapipe_models"),
        h("tavily"),
        h("serper"),
        h("brave_search"),
        h("google_tts"),
        "data:",
        "blob:",
        h("jsdelivr"),
        h("cdnjs"),
        h("command_channel"),
        h("app_origin_http"),
        h("app_origin_https"),
        h("maker_subdomains"),
        h("elevenlabs"),
        h("open_vsx"),
        h("google_accounts"),
        h("google_oauth_token"),
        h("google_apis"),
        h("google_sheets"),
        h("facebook_graph"),
        h("openai"),
        h("anthropic"),
        h("gemini"),
        h("google_vision"),
        h("groq"),
        h("mistral"),
        h("deepseek"),
        h("openrouter"),
        h("github_copilot"),
        h("github_api"),
        h("huggingface_router"),
        h("huggingface_hub"),
        h("fal_media"),
        h("fal_media_subdomains"),
        h("nvidia_ai"),
        h("nvidia_integrate"),
        h("ollama_cloud"),
        h("higgsfield"),
        h("sync"),
        h("suno"),
        h("hunyuan_3d"),
        lh,
        ip,
        "ws://localhost:*",
        "ws://127.0.0.1:*",
        h("maker_subdomains_wss")}},
      {"frame-src", {"'self'", h("google_accounts"), h("google_api_scripts"), lh, ip}},
      {"frame-ancestors", {"'none'"}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'none'"}},
      {"worker-src", {"'self'", "blob:", "data:"}},
  };
}

std::string join_csp(const std::vector<CspDirective>& directives) {
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& s : sources) out += " " + s;
  }
  return out;
}

std::string build_csp(const Settings& settings) { return join_csp(csp_directives(settings)); }

std::vector<CspDirective> parse_csp(std::string_view policy) {
  std::vector<CspDirective> out;
  std::size_t pos = 0;
  while (pos <= policy.size()) {
    std::size_t semi = policy.find(';', pos);
    std::string_view part = policy.substr(pos, semi == std::string_view::npos ? semi : semi - pos);
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && (part[i] == ' ' || part[i] == '\t')) ++i;
      std::size_t start = i;
      while (i < part.size() && part[i] != ' ' && part[i] != '\t') ++i;
      if (i > start) words.emplace_back(part.substr(start, i - start));
    }
    if (!words.empty()) {
      CspDirective d{words.front(), {}};
      d.second.assign(words.begin() + 1, words.end());
      out.push_back(std::move(d));
    }
    if (semi == std::string_view::npos) break;
    pos = semi + 1;
  }
  return out;
}

std::string csp_with_hashes(std::string_view policy, const std::vector<std::string>& exempt,
                            const std::vector<std::string>& hashes) {
  const std::string script = "script-src";
  auto directives = parse_csp(policy);
  if (std::find(exempt.begin(), exempt.end(), script) == exempt.end() && !hashes.empty()) {
    auto it = std::find_if(directives.begin(), directives.end(),
                           [&](const CspDirective& d) { return d.first == script; });
    if (it == directives.end()) it = directives.insert(directives.end(), CspDirective{script, {}});
    it->second.insert(it->second.end(), hashes.begin(), hashes.end());
  }
  return join_csp(directives);
}

}  // namespace zem::context

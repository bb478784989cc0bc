#include "context/csp.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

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
    // The live voice mode's realtime socket (its address is a setting of
    // the page, this its source in the policy).
    {"gemini_live", "wss://generativelanguage.googleapis.com"},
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

// A network source the host can also hand to CORS: "http(s)://" or
// "wss://", a host (a leading "*." admits its subdomains), an optional
// port and an optional path ending in "/".
bool is_network_source(std::string_view s, bool websocket) {
  if (!is_single_source(s)) return false;
  const std::string_view scheme = websocket ? "wss://" : (s.rfind("https://", 0) == 0 ? "https://" : "http://");
  if (s.rfind(scheme, 0) != 0) return false;
  std::string_view rest = s.substr(scheme.size());
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos && rest.back() != '/') return false;
  if (authority.rfind("*.", 0) == 0) authority.remove_prefix(2);
  const auto colon = authority.find(':');
  std::string_view host = authority.substr(0, colon);
  if (host.empty() || host.front() == '.' || host.back() == '.' || host.front() == '-') return false;
  for (char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
  if (colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    const int n = std::stoi(std::string(port));
    if (n < 1 || n > 65535) return false;
  }
  return true;
}

// The identity script a web deployment signs in with (setting
// "csp_google_identity_script"): one https address without a wildcard,
// query or fragment, either an origin or the script's own path. Nothing is
// built in: the desktop windows sign in through the native loopback flow
// and never load it. Anything else is left out.
std::optional<std::string> identity_script_source(const Settings& settings) {
  std::string value = settings.text("csp_google_identity_script", "");
  constexpr std::string_view scheme = "https://";
  if (value.rfind(scheme, 0) != 0 || value.find('*') != std::string::npos) return std::nullopt;
  const auto slash = value.find('/', scheme.size());
  const std::string origin = value.substr(0, slash);
  if (!is_network_source(origin, false)) return std::nullopt;
  if (slash != std::string::npos) {
    for (char c : std::string_view(value).substr(slash))
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '/' && c != '-' && c != '_' && c != '.' && c != '~')
        return std::nullopt;
  }
  return value;
}

std::string host_of(const Settings& settings, std::string_view role) {
  for (const auto& host : kHosts) {
    if (role != host.role) continue;
    std::string value = settings.text(std::string("csp_") + host.role, host.fallback);
    return is_single_source(value) ? value : std::string(host.fallback);
  }
  return {};
}

// The cloud services the page calls itself, in the order the policy lists them.
constexpr const char* kConnectRoles[] = {
    "mediapipe_models", "tavily", "serper", "brave_search", "google_tts", "jsdelivr", "cdnjs",
    "maker_subdomains", "elevenlabs", "open_vsx", "google_accounts", "google_oauth_token",
    "google_apis", "google_sheets", "facebook_graph", "openai", "anthropic", "gemini",
    "google_vision", "groq", "mistral", "deepseek", "openrouter", "github_copilot", "github_api",
    "huggingface_router", "huggingface_hub", "fal_media", "fal_media_subdomains", "nvidia_ai",
    "nvidia_integrate", "ollama_cloud", "higgsfield", "sync", "suno", "hunyuan_3d"};

// The local engines' ports: the video bridge, the image engine, the motion
// engine, Ollama, LM Studio, the voice engines and the speech servers.
const std::vector<std::string> kEngineLoopbackPorts = {"8010", "7860", "8188", "11434",
                                                       "1234", "5005", "8012", "8900"};

std::vector<std::string> connect_sources(const Settings& settings) {
  std::vector<std::string> out = {"'self'", "data:", "blob:", host_of(settings, "command_channel")};
  auto remote = connect_origins(settings);
  out.insert(out.end(), remote.begin(), remote.end());
  // Servers of this machine on any port: the local language-model server
  // takes whatever port is free, and a user's own tools listen where they
  // like. (The web view's CORS allow-list cannot name a port either: a
  // listed loopback engine opens its host on every port.) Script from
  // loopback stays refused above.
  out.insert(out.end(), {"http://localhost:*", "http://127.0.0.1:*", "ws://localhost:*", "ws://127.0.0.1:*"});
  std::string live = host_of(settings, "gemini_live");
  out.push_back(is_network_source(live, true) ? live : std::string("wss://generativelanguage.googleapis.com"));
  std::string voice = host_of(settings, "maker_subdomains_wss");
  out.push_back(is_network_source(voice, true) ? voice : std::string("wss://*.zemora.app"));
  return out;
}

}  // namespace

std::vector<std::string> connect_origins(const Settings& settings) {
  std::vector<std::string> out;
  auto add = [&](std::string source) {
    if (std::find(out.begin(), out.end(), source) == out.end()) out.push_back(std::move(source));
  };
  for (const char* role : kConnectRoles) {
    std::string value = host_of(settings, role);
    if (!is_network_source(value, false)) {
      for (const auto& host : kHosts)
        if (std::string_view(host.role) == role) value = host.fallback;
    }
    add(std::move(value));
  }
  for (std::string origin : settings.list("provider_custom_origins", {})) {
    // An origin: a trailing "/" is the same address, a path or a wildcard is not an origin.
    if (origin.size() > 1 && origin.back() == '/' && origin[origin.size() - 2] != '/') origin.pop_back();
    if (is_network_source(origin, false) && origin.find('/', origin.find("//") + 2) == std::string::npos &&
        origin.find('*') == std::string::npos)
      add(std::move(origin));
  }
  for (const std::string& port : settings.list("engine_loopback_ports", kEngineLoopbackPorts)) {
    const std::string a = "http://127.0.0.1:" + port, b = "http://localhost:" + port;
    if (is_network_source(a, false) && port.front() != '0') {
      add(a);
      add(b);
    }
  }
  return out;
}

std::string cors_pattern(std::string_view origin) {
  std::string o(origin);
  const auto authority = o.find("//") + 2;
  const auto path = o.find('/', authority);
  const auto colon = o.find(':', authority);
  if (colon != std::string::npos && (path == std::string::npos || colon < path))
    o.erase(colon, path == std::string::npos ? std::string::npos : path - colon);
  return o.back() == '/' ? o + "*" : o + "/*";
}

std::vector<std::string> cors_allowlist(const Settings& settings) {
  std::vector<std::string> out;
  for (const auto& origin : connect_origins(settings)) {
    std::string pattern = cors_pattern(origin);
    if (std::find(out.begin(), out.end(), pattern) == out.end()) out.push_back(std::move(pattern));
  }
  return out;
}

std::vector<CspDirective> csp_directives(const Settings& settings) {
  auto h = [&](std::string_view role) { return host_of(settings, role); };
  const std::string lh = "http://localhost:*", ip = "http://127.0.0.1:*";
  // Pages of this origin hold the command bridge: script runs only from the
  // asset table (and the hashes added when a page is served), never from a
  // loopback port any local process may open, a CDN or a blob a page
  // assembled. The desktop signs in through the native loopback flow; only
  // a web deployment that names its identity script admits that one script.
  std::vector<std::string> script = {"'self'", "'wasm-unsafe-eval'"};
  if (auto identity = identity_script_source(settings)) script.push_back(std::move(*identity));
  return {
      {"default-src", {"'self'"}},
      {"script-src", std::move(script)},
      {"style-src",
       {"'self'", "'unsafe-inline'", h("cdnjs"), h("google_font_styles"), h("google_accounts")}},
      {"font-src", {"'self'", "data:", h("google_font_files"), h("cdnjs")}},
      {"img-src",
       {"'self'", "data:", "blob:", h("open_vsx"), h("google_user_content"), h("github_avatars"),
        h("google_accounts"), h("maker_subdomains"), lh, ip}},
      {"media-src", {"'self'", "blob:", "data:", "http://127.0.0.1:8188"}},
      // The remote origins a page may reach by fetch are exactly what the
      // host lets past CORS (`connect_origins`); beside them the non-network
      // sources the page uses (the bytes channel, blob: and data: reads),
      // loopback on every port, and the WebSockets of the live voice mode
      // and the voice service.
      {"connect-src", connect_sources(settings)},
      // Generated pages show in sandboxed frames of their own scheme.
      {"frame-src", {"'self'", h("google_accounts"), h("google_api_scripts"), lh, ip, "zemora-preview:"}},
      {"frame-ancestors", {"'none'"}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'none'"}},
      {"worker-src", {"'self'", "blob:", "data:"}},
  };
}

std::string preview_csp(std::string_view origin) {
  const std::string o(origin);
  return join_csp({
      {"default-src", {"'none'"}},
      {"script-src", {"'unsafe-inline'", o}},
      {"style-src", {"'unsafe-inline'", o}},
      {"img-src", {o, "data:", "blob:"}},
      {"media-src", {o, "data:", "blob:"}},
      {"font-src", {o, "data:"}},
      {"connect-src", {"'none'"}},
      {"frame-src", {"'none'"}},
      {"worker-src", {"'none'"}},
      {"form-action", {"'none'"}},
      {"base-uri", {"'none'"}},
      {"frame-ancestors", {"zemora://app"}},
  });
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

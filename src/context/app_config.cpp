#include "context/app_config.hpp"

#include <fmt/format.h>

#include "context/csp.hpp"
#include "core/folders.hpp"
#include "core/json.hpp"

namespace zem::context {

namespace {
constexpr char kProductName[] = "Zemora";
constexpr SemVer kVersion{2, 50, 4};
constexpr char kDefaultManifestUrl[] = "https://zemora.app/downloads/latest.json";
// The updater plug-in's key is supplied by whoever ships signed updates.
constexpr char kUpdaterKeyPlaceholder[] = "REPLACE_WITH_YOUR_UPDATER_PUBLIC_KEY";
}  // namespace

std::string SemVer::text() const { return fmt::format("{}.{}.{}", major, minor, patch); }

std::string update_manifest_url(const Settings& settings) {
  return settings.text("update_manifest_url", kDefaultManifestUrl);
}

AppContext build_app_context(const Settings& settings) {
  AppContext ctx;
  AppConfig& c = ctx.config;
  c.product_name = kProductName;
  c.version = kVersion.text();
  c.identifier = kAppIdentifier;
  c.frontend_dist = "../dist";
  c.dev_url = std::nullopt;

  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = kProductName;
  main.width = 1400;
  main.height = 900;
  main.min_width = 900;
  main.min_height = 600;
  main.center = true;
  main.decorations = false;
  c.windows.push_back(main);

  c.security.csp = build_csp(settings);
  c.security.csp_exempt_directives = {"style-src"};
  c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
  c.bundle.license_file = "installer/LICENSE.txt";

  c.plugins["shell"] = JsonMap{{"open", true}};
  c.plugins["updater"] = JsonMap{
      {"endpoints", JsonMap::array({update_manifest_url(settings)})},
      {"pubkey", settings.text("updater_public_key", kUpdaterKeyPlaceholder)}};

  ctx.package.name = kProductName;
  ctx.package.version = kVersion;
  ctx.package.authors = "Zemora";
  ctx.package.description = "Zemora \u2014 AI-powered desktop editor";
  ctx.package.program_name = "zemora";
  return ctx;
}

std::string debug_optional(const std::optional<std::string>& value) {
  if (!value) return "None";
  return "Some(" + debug_quote(*value) + ")";
}

std::string config_log_line(const AppConfig& c) {
  return fmt::format("config: product={} version={} frontend_dist={} dev_url={}",
                     debug_optional(c.product_name), debug_optional(c.version),
                     debug_optional(c.frontend_dist), debug_optional(c.dev_url));
}

}  // namespace zem::context

/*
 * Assembles the application context from fixed values and a few settings, and draws the window
 * icon in code instead of loading an image. build_app_context fills the configuration first, then
 * the package information, taking name and version from the same constants so that the two cannot
 * differ. The remaining functions render values for the log.
 */
#include "context/app_config.hpp"

#include <algorithm>
#include <cmath>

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
  // The label has to stay in step with the main-window patterns in access_tables.cpp; under a name
  // not listed there, check_access would refuse the window's built-in calls.
  main.label = "main";
  main.url = "index.html";
  main.title = kProductName;
  main.width = 1400;
  main.height = 900;
  main.min_width = 900;
  main.min_height = 600;
  main.center = true;
  // Without the system frame the page needs its own means to move and close the window, which the
  // access table grants to main windows.
  main.decorations = false;
  c.windows.push_back(main);

  c.security.csp = build_csp(settings);
  c.security.cors_allowlist = cors_allowlist(settings);
  // Under CSP, a hash in a directive makes browsers ignore 'unsafe-inline' there; listing
  // "style-src" keeps hashes out of it when pages are served.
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
  ctx.default_window_icon = draw_product_mark(32);
  return ctx;
}

WindowIcon draw_product_mark(int size) {
  // A teal ring around a violet core on a dark rounded square, 4x4 samples
  // per pixel (the same mark as resources/icons).
  auto sample = [](double u, double v, unsigned char out[4]) {
    const double r = 0.22;
    // dx and dy measure how far the point lies beyond the straight part of the square, which
    // reaches 0.28 from the centre. Both are positive only near a corner, where the radius test
    // rounds it off.
    double dx = std::max(std::abs(u - 0.5) - (0.5 - r), 0.0);
    double dy = std::max(std::abs(v - 0.5) - (0.5 - r), 0.0);
    if (dx * dx + dy * dy > r * r) {
      out[0] = out[1] = out[2] = out[3] = 0;
      return;
    }
    double d = std::hypot(u - 0.5, v - 0.5);
    unsigned char c[4] = {8, 8, 16, 255};
    if (d >= 0.27 && d <= 0.37) c[0] = 0, c[1] = 201, c[2] = 177;
    else if (d <= 0.15) c[0] = 123, c[1] = 94, c[2] = 167;
    std::copy(c, c + 4, out);
  };
  // Widening `size` before multiplying avoids int overflow; 32 pixels need 4096 bytes. `size` must
  // not be negative.
  WindowIcon icon{size, size, std::string(static_cast<std::size_t>(size) * size * 4, '\0')};
  constexpr int n = 4;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double acc[4] = {0, 0, 0, 0};
      for (int sy = 0; sy < n; ++sy)
        for (int sx = 0; sx < n; ++sx) {
          unsigned char c[4];
          sample((x + (sx + 0.5) / n) / size, (y + (sy + 0.5) / n) / size, c);
          // Colours are weighted by alpha so that transparent samples do not darken the rim. With
          // 8 of 16 samples on the background and 8 outside, red is 16320 / 2040 = 8, as in the
          // solid area, and alpha is 2040 / 16 = 127.5, rounded to 128.
          for (int k = 0; k < 3; ++k) acc[k] += c[k] * c[3];
          acc[3] += c[3];
        }
      auto* px = reinterpret_cast<unsigned char*>(&icon.rgba[(static_cast<std::size_t>(y) * size + x) * 4]);
      // A pixel with no opaque sample would divide by zero; it keeps the zeros it was created
      // with.
      if (acc[3] > 0)
        for (int k = 0; k < 3; ++k) px[k] = static_cast<unsigned char>(std::lround(acc[k] / acc[3]));
      px[3] = static_cast<unsigned char>(std::lround(acc[3] / (n * n)));
    }
  }
  return icon;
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

// The embedded front end: every file of its build output as a Brotli stream,
// found through a perfect-hash index, with the script-hash lists the page
// policy needs. The table reads a blob that outlives it (the executable's
// embedded bytes, or a file the caller keeps loaded).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/app_config.hpp"
#include "context/asset_table_format.hpp"
#include "core/result.hpp"

namespace zem::context {

class AssetTable {
 public:
  AssetTable() = default;
  // Checks the layout; a blob that is not a table is an error.
  static Result<AssetTable> open(std::string_view blob);

  // Nothing to prepare: the table is read in place.
  void setup() const {}
  // The decompressed file, or nothing when the key is not in the table.
  std::optional<std::string> get(std::string_view key) const;
  // The stored (compressed) bytes.
  std::optional<std::string_view> stored(std::string_view key) const;
  void for_each(const std::function<void(std::string_view key, std::string_view stored)>& fn) const;
  // The global script hashes followed by the page's own.
  std::vector<std::string> script_hashes(std::string_view page_key) const;
  std::vector<std::string> global_script_hashes() const;

  std::size_t size() const { return header_.assets.entry_count; }

 private:
  std::optional<asset_format::Entry> find(const asset_format::IndexHeader& index,
                                          std::string_view key) const;
  std::string_view hash_at(std::uint32_t n) const;

  std::string_view blob_;
  asset_format::Header header_{};
};

// Brotli-decodes a whole stream; fails on a truncated or corrupt stream.
Result<std::string> brotli_decompress(std::string_view stream);

// What a request for the app's own origin is answered with.
struct ServedAsset {
  std::string key;
  std::string body;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // pages only
};

// The request path (without query and fragment): one trailing "/" removed,
// percent escapes decoded, then tried as itself, with ".html", with
// "/index.html", and finally the entry page; always a success while the
// entry page exists.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path,
                                       const SecurityConfig& security);

// The headers an answer of `serve_asset` carries beside its content type:
// the page policy (pages only) and "Cache-Control: no-cache". Whatever
// serves the pages (the desktop host, the page server of the tests) sends
// these, so a page meets one policy wherever it loads.
std::vector<std::pair<std::string, std::string>> served_asset_headers(const ServedAsset& served);

std::string content_type_for(std::string_view key);
std::string percent_decode(std::string_view text);

}  // namespace zem::context

/*
 * Looks up compressed web assets in one binary blob and prepares them as responses.
 * AssetTable::open checks the header and array bounds once, and the lookups build on that. A key
 * is hashed to a bucket, the bucket's displacement leads to a slot, and the slot names an entry
 * whose stored key must equal the one sought. serve_asset maps a request path to such keys,
 * decompresses the body and, for HTML, adds the page's script hashes to the policy.
 * served_asset_headers turns the result into headers.
 */
#include "context/asset_table.hpp"

#include <brotli/decode.h>

#include "context/csp.hpp"
#include "core/utf8.hpp"

namespace zem::context {

namespace af = asset_format;

namespace {

// Dividing the remaining bytes by the width avoids the overflow that count * width could cause. In
// a 100-byte blob, an array of 4-byte items at offset 60 may hold 10 items but not 11. Zero
// buckets or slots are refused even for an empty index, as a hash could not be mapped to any
// position.
bool index_fits(std::string_view blob, const af::IndexHeader& ix) {
  auto within = [&](std::uint64_t off, std::uint64_t count, std::uint64_t width) {
    return off <= blob.size() && count <= (blob.size() - off) / width;
  };
  return ix.bucket_count > 0 && ix.slot_count > 0 && within(ix.buckets_off, ix.bucket_count, 4) &&
         within(ix.slots_off, ix.slot_count, 4) &&
         within(ix.entries_off, ix.entry_count, sizeof(af::Entry));
}

}  // namespace

// The table keeps referring to the caller's bytes, and stored() hands out views into them, so the
// blob must outlive the table and those views.
Result<AssetTable> AssetTable::open(std::string_view blob) {
  AssetTable t;
  if (!af::read_at(blob, 0, t.header_) ||
      std::string_view(t.header_.magic, sizeof t.header_.magic) !=
          std::string_view(af::kMagic, sizeof af::kMagic))
    return fail("not an asset table");
  if (t.header_.version != af::kVersion)
    return fail("asset table version {} is not supported", t.header_.version);
  // hash_at does no checks of its own and relies on these: substr throws when its start lies past
  // the end.
  if (!index_fits(blob, t.header_.assets) || !index_fits(blob, t.header_.pages) ||
      t.header_.hashes_off > blob.size() ||
      t.header_.hash_count > (blob.size() - t.header_.hashes_off) / af::kHashSourceLen ||
      t.header_.global_hash_count > t.header_.hash_count)
    return fail("asset table is truncated");
  t.blob_ = blob;
  return t;
}

std::optional<af::Entry> AssetTable::find(const af::IndexHeader& ix, std::string_view key) const {
  if (ix.entry_count == 0) return std::nullopt;
  std::uint64_t h = af::key_hash(key, ix.seed);
  std::uint32_t displacement = 0;
  // The results of these two reads are not tested because open has verified both arrays; a slot
  // that stayed 0 would count as empty below.
  af::read_at(blob_, ix.buckets_off + 4ull * af::bucket_of(h, ix.bucket_count), displacement);
  std::uint32_t slot = 0;
  af::read_at(blob_, ix.slots_off + 4ull * af::slot_of(h, displacement, ix.slot_count), slot);
  // Slots count entries from 1 and use 0 for empty, so slot 3 reads the entry at index 2.
  if (slot == 0 || slot > ix.entry_count) return std::nullopt;
  af::Entry e;
  if (!af::read_at(blob_, ix.entries_off + (slot - 1) * sizeof(af::Entry), e)) return std::nullopt;
  if (e.key_off > blob_.size() || e.key_len > blob_.size() - e.key_off) return std::nullopt;
  // An unknown key also hashes to some slot, so only this comparison tells a hit from a miss.
  if (blob_.substr(e.key_off, e.key_len) != key) return std::nullopt;
  return e;
}

std::optional<std::string_view> AssetTable::stored(std::string_view key) const {
  auto e = find(header_.assets, key);
  if (!e || e->data_off > blob_.size() || e->data_len > blob_.size() - e->data_off)
    return std::nullopt;
  return blob_.substr(e->data_off, e->data_len);
}

// Decompresses anew on each call. A missing key and a corrupt stream both give nothing, so callers
// cannot tell them apart.
std::optional<std::string> AssetTable::get(std::string_view key) const {
  auto bytes = stored(key);
  if (!bytes) return std::nullopt;
  auto data = brotli_decompress(*bytes);
  if (!data) return std::nullopt;
  return std::move(*data);
}

// Walks the entries in table order without hashing and passes the data still compressed. Entries
// pointing outside the blob are skipped.
void AssetTable::for_each(
    const std::function<void(std::string_view, std::string_view)>& fn) const {
  const auto& ix = header_.assets;
  for (std::uint32_t i = 0; i < ix.entry_count; ++i) {
    af::Entry e;
    if (!af::read_at(blob_, ix.entries_off + i * sizeof(af::Entry), e)) return;
    if (e.key_off > blob_.size() || e.key_len > blob_.size() - e.key_off) continue;
    if (e.data_off > blob_.size() || e.data_len > blob_.size() - e.data_off) continue;
    fn(blob_.substr(e.key_off, e.key_len), blob_.substr(e.data_off, e.data_len));
  }
}

std::string_view AssetTable::hash_at(std::uint32_t n) const {
  return blob_.substr(header_.hashes_off + std::uint64_t(n) * af::kHashSourceLen, af::kHashSourceLen);
}

std::vector<std::string> AssetTable::global_script_hashes() const {
  std::vector<std::string> out;
  for (std::uint32_t i = 0; i < header_.global_hash_count; ++i) out.emplace_back(hash_at(i));
  return out;
}

std::vector<std::string> AssetTable::script_hashes(std::string_view page_key) const {
  std::vector<std::string> out = global_script_hashes();
  if (auto page = find(header_.pages, page_key)) {
    // In the pages index, data_off is the number of the page's first hash, not a byte offset, and
    // aux is how many follow. With data_off 5 and aux 2, hashes 5 and 6 are added after the global
    // ones.
    for (std::uint64_t i = 0; i < page->aux; ++i) {
      std::uint64_t n = page->data_off + i;
      if (n >= header_.hash_count) break;
      out.emplace_back(hash_at(static_cast<std::uint32_t>(n)));
    }
  }
  return out;
}

Result<std::string> brotli_decompress(std::string_view stream) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return fail("cannot start the Brotli decoder");
  std::string out;
  size_t avail_in = stream.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(stream.data());
  uint8_t buf[1 << 16];
  BrotliDecoderResult r;
  // Each round empties the 64 KiB buffer into `out`: 150000 bytes take rounds of 65536, 65536 and
  // 18928. All input is supplied at the start, so a decoder asking for more means a truncated
  // stream and ends the loop.
  do {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  // Bytes left over after a complete stream count as corruption too. The decoder is already
  // released here, on success and failure alike.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0)
    return fail("corrupt Brotli stream");
  return out;
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Malformed escapes stay as they are, so "100%" and "%zz" pass through. Decoding happens once:
    // "%2541" becomes "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Takes what follows the last dot, ignoring case; an unknown or absent extension gives the generic
// binary type.
std::string content_type_for(std::string_view key) {
  auto dot = key.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : to_lower_ascii(key.substr(dot + 1));
  static const std::pair<const char*, const char*> kTypes[] = {
      {"html", "text/html"},       {"htm", "text/html"},
      {"js", "text/javascript"},   {"mjs", "text/javascript"},
      {"css", "text/css"},         {"json", "application/json"},
      {"map", "application/json"}, {"svg", "image/svg+xml"},
      {"ico", "image/vnd.microsoft.icon"}, {"wasm", "application/wasm"},
      {"mp4", "video/mp4"},        {"webm", "video/webm"},
      {"wav", "audio/x-wav"},      {"mp3", "audio/mpeg"},
      {"ogg", "audio/ogg"},        {"png", "image/png"},
      {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},        {"webp", "image/webp"},
      {"avif", "image/avif"},      {"ttf", "font/ttf"},
      {"woff", "font/woff"},       {"woff2", "font/woff2"},
      {"txt", "text/plain"},       {"md", "text/markdown"},
      {"onnx", "application/octet-stream"},
  };
  for (const auto& [e, type] : kTypes)
    if (ext == e) return type;
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path,
                                       const SecurityConfig& security) {
  std::string_view p = request_path;
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = percent_decode(p);
  // Runs after decoding so that an escaped backslash, "%5C", is turned into a slash as well.
  for (auto& c : path)
    if (c == '\\') c = '/';
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);

  // Tried in order: "/settings/" looks for "/settings", "/settings.html", "/settings/index.html"
  // and finally "/index.html". The last lets addresses that only the page's own script knows load
  // the application, and it also answers requests for missing files.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  for (const auto& candidate : candidates) {
    std::string key = "/" + candidate;
    auto body = table.get(key);
    if (!body) continue;
    ServedAsset served;
    served.key = key;
    served.body = std::move(*body);
    served.content_type = content_type_for(key);
    // Tests the key that was found, not the path requested, so a fallback to "/index.html" carries
    // the policy with that page's hashes.
    if (key.size() >= 5 && key.compare(key.size() - 5, 5, ".html") == 0)
      served.content_security_policy =
          csp_with_hashes(security.csp, security.csp_exempt_directives, table.script_hashes(key));
    return served;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> served_asset_headers(const ServedAsset& served) {
  std::vector<std::pair<std::string, std::string>> out;
  if (served.content_security_policy) out.emplace_back("Content-Security-Policy", *served.content_security_policy);
  // "no-cache" lets the web view keep a copy but makes it revalidate before use, so an updated
  // asset is not hidden by an old one.
  out.emplace_back("Cache-Control", "no-cache");
  return out;
}

}  // namespace zem::context

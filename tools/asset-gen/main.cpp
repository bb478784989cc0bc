// asset-gen DIST_DIR OUT_BLOB [--quality N]
//
// Packs every regular file under DIST_DIR into one asset-table blob: each
// file a complete Brotli stream (22-bit window), the perfect-hash indexes
// over the keys, the hash of every ".js" file and, per ".html" page, the
// hashes of its inline scripts. The blob is rewritten only when its content
// changes, so an unchanged front end does not relink the program.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "context/asset_table_format.hpp"
#include "context/script_hashes.hpp"

namespace fs = std::filesystem;
using namespace zem::context;
namespace af = zem::context::asset_format;

namespace {

// Returns the whole file as bytes, with no newline translation. An empty file gives an empty
// string.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  // The test is on `in`, where a failed open leaves its mark. An empty file only makes the
  // insertion into `s` fail, so it passes.
  if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + p.string());
  return s.str();
}

std::string brotli(const std::string& data, int quality) {
  BrotliEncoderState* st = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  BrotliEncoderSetParameter(st, BROTLI_PARAM_QUALITY, static_cast<uint32_t>(quality));
  BrotliEncoderSetParameter(st, BROTLI_PARAM_LGWIN, 22);
  // Capped at 2^30 so the cast to 32 bits cannot cut the size short; it is a tuning hint and does
  // not limit the input.
  BrotliEncoderSetParameter(st, BROTLI_PARAM_SIZE_HINT,
                            static_cast<uint32_t>(std::min<size_t>(data.size(), 1u << 30)));
  std::string out;
  size_t avail_in = data.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(data.data());
  uint8_t buf[1 << 16];
  // All input is offered with FINISH from the first call, and the encoder moves `next_in` and
  // `avail_in` itself, so further rounds drain output 64 KiB at a time. The body runs at least
  // once, so empty data still yields a valid stream.
  for (;;) {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    if (!BrotliEncoderCompressStream(st, BROTLI_OPERATION_FINISH, &avail_in, &next_in, &avail_out,
                                     &next_out, nullptr)) {
      BrotliEncoderDestroyInstance(st);
      throw std::runtime_error("brotli compression failed");
    }
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
    if (BrotliEncoderIsFinished(st)) break;
  }
  BrotliEncoderDestroyInstance(st);
  return out;
}

// What a lookup needs: the seed for the key hash, one displacement per bucket, and per slot the
// entry's number plus one, with 0 for a free slot.
struct BuiltIndex {
  std::uint64_t seed = 0;
  std::vector<std::uint32_t> buckets;
  std::vector<std::uint32_t> slots;
};

// Hash and displace: place the largest buckets first, each with the first
// displacement that lands all its keys on free slots.
BuiltIndex build_index(const std::vector<std::string>& keys) {
  // Keys must be distinct. Two equal keys hash alike and want the same slot under any seed and
  // displacement, so the search below would not end.
  const std::uint32_t n = static_cast<std::uint32_t>(keys.size());
  BuiltIndex idx;
  // Without keys both arrays still get one element, so neither count is 0, and the single slot
  // reads as free.
  if (n == 0) {
    idx.buckets = {0};
    idx.slots = {0};
    return idx;
  }
  // About four keys per bucket and a fifth of the slots spare: 10 keys give 13 / 4 = 3 buckets and
  // 10 + 2 + 1 = 13 slots.
  const std::uint32_t bucket_count = std::max<std::uint32_t>(1, (n + 3) / 4);
  const std::uint32_t slot_count = n + n / 4 + 1;
  for (std::uint64_t seed = 1;; ++seed) {
    std::vector<std::vector<std::uint32_t>> members(bucket_count);
    std::vector<std::uint64_t> hashes(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      hashes[i] = af::key_hash(keys[i], seed);
      members[af::bucket_of(hashes[i], bucket_count)].push_back(i);
    }
    std::vector<std::uint32_t> order(bucket_count);
    for (std::uint32_t b = 0; b < bucket_count; ++b) order[b] = b;
    // Stable, so buckets of equal size keep their numeric order and the same keys give the same
    // blob.
    std::stable_sort(order.begin(), order.end(),
                     [&](auto a, auto b) { return members[a].size() > members[b].size(); });
    std::vector<std::uint32_t> slots(slot_count, 0);
    std::vector<std::uint32_t> disp(bucket_count, 0);
    bool ok = true;
    for (std::uint32_t b : order) {
      // Sizes descend, so the first empty bucket means the rest are empty too; their displacement
      // stays 0.
      if (members[b].empty()) break;
      bool placed = false;
      for (std::uint32_t d = 0; d < 100000 && !placed; ++d) {
        std::vector<std::uint32_t> chosen;
        bool fits = true;
        for (std::uint32_t i : members[b]) {
          std::uint32_t s = af::slot_of(hashes[i], d, slot_count);
          // `slots` is not written until the whole bucket fits, so a clash between two keys of
          // this same bucket shows up only in `chosen`.
          if (slots[s] != 0 || std::find(chosen.begin(), chosen.end(), s) != chosen.end()) {
            fits = false;
            break;
          }
          chosen.push_back(s);
        }
        if (!fits) continue;
        // `chosen[k]` belongs to `members[b][k]`. Key 0 is stored as 1, since 0 marks a free slot.
        for (std::size_t k = 0; k < chosen.size(); ++k) slots[chosen[k]] = members[b][k] + 1;
        disp[b] = d;
        placed = true;
      }
      if (!placed) {
        // One bucket that cannot be placed discards the whole attempt; the next seed regroups the
        // keys and starts with empty slots.
        ok = false;
        break;
      }
    }
    if (ok) {
      idx.seed = seed;
      idx.buckets = std::move(disp);
      idx.slots = std::move(slots);
      return idx;
    }
  }
}

// A growing buffer addressed by offsets, because an append may move the storage and leave pointers
// dangling.
class BlobWriter {
 public:
  std::uint64_t size() const { return out_.size(); }
  std::uint64_t append(std::string_view bytes) {
    std::uint64_t at = out_.size();
    out_.append(bytes);
    return at;
  }
  template <typename T>
  std::uint64_t append_pod(const T& v) {
    return append(std::string_view(reinterpret_cast<const char*>(&v), sizeof v));
  }
  template <typename T>
  void put_pod(std::uint64_t at, const T& v) {
    // Overwrites in place without growing, so the range must already have been appended.
    std::memcpy(out_.data() + at, &v, sizeof v);
  }
  void align(std::size_t a) {
    while (out_.size() % a) out_.push_back('\0');
  }
  std::string& bytes() { return out_; }

 private:
  std::string out_;
};

// The fields depend on the table. For an asset, `data_off` and `data_len` locate its compressed
// bytes. For a page, `data_off` is the number of its first hash, `aux` is how many it has, and
// `data_len` stays 0.
struct PendingEntry {
  std::string key;
  std::uint32_t aux = 0;
  std::uint64_t data_off = 0, data_len = 0;
};

af::IndexHeader write_index(BlobWriter& w, const std::vector<PendingEntry>& entries) {
  std::vector<std::string> keys;
  for (const auto& e : entries) keys.push_back(e.key);
  BuiltIndex idx = build_index(keys);
  af::IndexHeader h;
  h.seed = idx.seed;
  h.bucket_count = static_cast<std::uint32_t>(idx.buckets.size());
  h.slot_count = static_cast<std::uint32_t>(idx.slots.size());
  h.entry_count = static_cast<std::uint32_t>(entries.size());
  w.align(8);
  h.buckets_off = w.size();
  for (auto d : idx.buckets) w.append_pod(d);
  h.slots_off = w.size();
  for (auto s : idx.slots) w.append_pod(s);
  // Buckets and slots are 4 bytes each, so their end may be off by 4: 9 keys give 3 + 12 values,
  // 60 bytes, padded to 64.
  w.align(8);
  h.entries_off = w.size();
  for (const auto& e : entries) {
    (void)e;
    // Blank records reserve one contiguous array, because the key texts go after it and their
    // offsets are not known yet. Record i must match the slot value i + 1.
    w.append_pod(af::Entry{});
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    af::Entry rec;
    rec.key_off = w.append(entries[i].key);
    rec.key_len = static_cast<std::uint32_t>(entries[i].key.size());
    rec.aux = entries[i].aux;
    rec.data_off = entries[i].data_off;
    rec.data_len = entries[i].data_len;
    w.put_pod(h.entries_off + i * sizeof(af::Entry), rec);
  }
  return h;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: asset-gen DIST_DIR OUT_BLOB [--quality N]\n");
    return 2;
  }
  fs::path dist = argv[1];
  fs::path out_path = argv[2];
  int quality = 9;
  // The bound keeps the value's index in range; a final `--quality` with nothing after it leaves 9
  // in force.
  for (int i = 3; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--quality") quality = std::atoi(argv[++i]);

  try {
    std::map<std::string, fs::path> files;  // key -> file, sorted for a stable blob
    std::error_code ec;
    // A missing DIST_DIR is not an error: the map stays empty and a blob with empty indexes is
    // written.
    if (fs::is_directory(dist, ec)) {
      for (auto it = fs::recursive_directory_iterator(dist); it != fs::recursive_directory_iterator();
           ++it) {
        if (!it->is_regular_file()) continue;
        // Forward slashes on any platform, so DIST_DIR/js/a.js gets the key "/js/a.js".
        std::string rel = fs::relative(it->path(), dist).generic_string();
        files["/" + rel] = it->path();
      }
    }

    BlobWriter w;
    af::Header header;
    std::memcpy(header.magic, af::kMagic, sizeof header.magic);
    // Holds the header's place at offset 0; it is overwritten once the offsets and counts are
    // known.
    w.append_pod(header);

    std::vector<std::string> global_hashes;
    std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;
    std::vector<PendingEntry> assets;
    for (const auto& [key, path] : files) {
      std::string data = read_all(path);
      // Hashes are taken from the original text, before compression.
      if (ends_with(key, ".js")) global_hashes.push_back(script_hash_source(data));
      if (ends_with(key, ".html")) {
        std::vector<std::string> hashes;
        for (const auto& script : inline_scripts(data)) hashes.push_back(script_hash_source(script));
        page_hashes.emplace_back(key, std::move(hashes));
      }
      std::string packed = brotli(data, quality);
      PendingEntry e;
      e.key = key;
      e.data_off = w.append(packed);
      e.data_len = packed.size();
      assets.push_back(std::move(e));
    }

    w.align(8);
    header.hashes_off = w.size();
    header.global_hash_count = static_cast<std::uint32_t>(global_hashes.size());
    // Counts hashes, not bytes. With 3 global hashes, a first page with 2 gets `data_off` 3 and
    // `aux` 2, and the next page starts at 5. Hashes are joined without separators, so finding one
    // by number relies on equal lengths.
    std::uint32_t next_hash = 0;
    for (const auto& h : global_hashes) {
      w.append(h);
      ++next_hash;
    }
    std::vector<PendingEntry> pages;
    for (const auto& [key, hashes] : page_hashes) {
      PendingEntry e;
      e.key = key;
      e.data_off = next_hash;
      e.aux = static_cast<std::uint32_t>(hashes.size());
      for (const auto& h : hashes) {
        w.append(h);
        ++next_hash;
      }
      pages.push_back(std::move(e));
    }
    header.hash_count = next_hash;
    header.assets = write_index(w, assets);
    header.pages = write_index(w, pages);
    w.put_pod(0, header);

    std::string existing;
    if (fs::exists(out_path, ec)) existing = read_all(out_path);
    if (existing != w.bytes()) {
      // The error is ignored because a bare file name has no parent to create; a folder that is
      // really missing makes the write below fail.
      fs::create_directories(out_path.parent_path(), ec);
      fs::path tmp = out_path;
      tmp += ".tmp";
      {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(w.bytes().data(), static_cast<std::streamsize>(w.bytes().size()));
        if (!out) throw std::runtime_error("cannot write " + tmp.string());
      }
      // The inner block has closed the stream by now, so the data is flushed before the rename. An
      // earlier failure leaves the old blob untouched.
      fs::rename(tmp, out_path);
    }
    std::printf("asset-gen: %zu files, %zu script hashes, %zu pages, %zu bytes\n", assets.size(),
                global_hashes.size(), pages.size(), w.bytes().size());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "asset-gen: %s\n", e.what());
    return 1;
  }
}

// The embedded asset table's binary layout, shared by the build-time
// generator and the run-time reader. Little-endian, offsets from the start
// of the blob:
//
//   header
//   asset index   perfect-hash index over the asset keys
//   page index    perfect-hash index over the HTML page keys
//   entries       {key_off u64, key_len u32, aux u32, data_off u64, data_len u64}
//                 assets: data = a complete Brotli stream; aux unused
//                 pages:  data = first hash number, aux = count of hashes
//   hashes        fixed 53-byte CSP sources "'sha256-<base64>'": the global
//                 list first, then every page's list
//   strings, data
//
// A perfect-hash index (hash and displace): one 64-bit hash of the key picks
// a bucket, whose displacement picks the slot; the slot names the entry, and
// one key comparison confirms it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace zem::context::asset_format {

inline constexpr char kMagic[8] = {'Z', 'E', 'M', 'A', 'S', 'S', 'E', 'T'};
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kHashSourceLen = 53;  // 'sha256-' + 44 + '

struct IndexHeader {
  std::uint64_t seed = 0;
  std::uint32_t bucket_count = 0;
  std::uint32_t slot_count = 0;
  std::uint64_t buckets_off = 0;  // u32 displacement per bucket
  std::uint64_t slots_off = 0;    // u32 entry number + 1 per slot (0 = empty)
  std::uint64_t entries_off = 0;
  std::uint32_t entry_count = 0;
  std::uint32_t reserved = 0;
};

struct Header {
  char magic[8];
  std::uint32_t version = kVersion;
  std::uint32_t global_hash_count = 0;
  std::uint64_t hashes_off = 0;
  std::uint32_t hash_count = 0;
  std::uint32_t reserved = 0;
  IndexHeader assets;
  IndexHeader pages;
};

struct Entry {
  std::uint64_t key_off = 0;
  std::uint32_t key_len = 0;
  std::uint32_t aux = 0;
  std::uint64_t data_off = 0;
  std::uint64_t data_len = 0;
};

static_assert(sizeof(IndexHeader) == 48 && sizeof(Header) == 128 && sizeof(Entry) == 32);

inline std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

inline std::uint64_t key_hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix64(seed);
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return mix64(h);
}

inline std::uint32_t bucket_of(std::uint64_t h, std::uint32_t bucket_count) {
  return static_cast<std::uint32_t>((h >> 40) % bucket_count);
}

inline std::uint32_t slot_of(std::uint64_t h, std::uint32_t displacement, std::uint32_t slot_count) {
  std::uint64_t f = h & 0xffffffffULL;
  std::uint64_t g = ((h >> 32) & 0xffffffULL) | 1;
  return static_cast<std::uint32_t>((f + static_cast<std::uint64_t>(displacement) * g) % slot_count);
}

template <typename T>
inline bool read_at(std::string_view blob, std::uint64_t off, T& out) {
  if (off > blob.size() || blob.size() - off < sizeof(T)) return false;
  std::memcpy(&out, blob.data() + off, sizeof(T));
  return true;
}

}  // namespace zem::context::asset_format

// Byte buffers that start on a cache line. The kernel copies file and pipe
// data to and from such a buffer several times faster than to one a few
// bytes off, as heap blocks are (four times, for a file read 128 KiB at a
// time), so the buffers large texts pass through are these.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace zem {

inline constexpr std::align_val_t kCacheLineAlignment{64};

struct AlignedBytesDelete {
  void operator()(char* p) const { ::operator delete[](p, kCacheLineAlignment); }
};

using AlignedBytes = std::unique_ptr<char[], AlignedBytesDelete>;

// `size` bytes, not cleared.
inline AlignedBytes aligned_bytes(std::size_t size) {
  return AlignedBytes(static_cast<char*>(::operator new[](size, kCacheLineAlignment)));
}

}  // namespace zem

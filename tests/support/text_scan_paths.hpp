// The text scans (the UTF-8 check, the JSON writer) have a path built for
// SSSE3, taken where the processor has it, and one for SSE2 alone; tests
// run their texts through each path this processor can take, so a fault in
// the one not chosen at start is caught too.
#pragma once

#include "core/text_blocks.hpp"

namespace zem::test {

template <typename Check>
void on_each_scan_path(Check&& check) {
#if defined(__SSE2__)
  const bool chosen = text_blocks::use_ssse3;
  for (const bool ssse3 : {false, true}) {
    if (ssse3 && !chosen) continue;
    text_blocks::use_ssse3 = ssse3;
    check();
  }
  text_blocks::use_ssse3 = chosen;
#else
  check();
#endif
}

}  // namespace zem::test

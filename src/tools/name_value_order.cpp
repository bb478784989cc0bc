#include "tools/name_value_order.hpp"

#include <algorithm>

namespace zem::tools {

void sort_name_value_pairs(std::vector<NameValuePair>& pairs) {
  // std::string compares through char_traits<char>, i.e. as unsigned bytes.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const NameValuePair& a, const NameValuePair& b) { return a.first < b.first; });
}

}  // namespace zem::tools

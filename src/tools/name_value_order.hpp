// Ordering of name-value listings (package scripts, git remotes): by name
// alone, as UTF-8 bytes, stable for equal names.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zem::tools {

using NameValuePair = std::pair<std::string, std::string>;

// Sorts in place: ascending unsigned byte order of the names ("B" before
// "a", a prefix before its extensions); pairs with equal names keep their
// order, the values take no part.
void sort_name_value_pairs(std::vector<NameValuePair>& pairs);

}  // namespace zem::tools

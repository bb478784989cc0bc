/*
 * Checks that pairs are sorted by the bytes of their names and that equal names keep their order.
 */
#include "tools/name_value_order.hpp"

#include <gtest/gtest.h>

namespace zem {
namespace name_value_order_test {
using namespace zem::tools;
namespace {

TEST(NameValueOrder, SortsByNameBytesAndKeepsEqualNamesInOrder) {
  std::vector<NameValuePair> remotes = {{"origin", "x"}, {"backup", "y"}, {"origin", "z"}};
  sort_name_value_pairs(remotes);
  EXPECT_EQ(remotes, (std::vector<NameValuePair>{{"backup", "y"}, {"origin", "x"}, {"origin", "z"}}));

  // Bytes decide, not letters: "B" (42) precedes "a" (61), a prefix precedes the longer name, and
  // C3 A9 follows all ASCII.
  std::vector<NameValuePair> names = {{"b", ""}, {"B", ""}, {"a", ""}, {"ab", ""}, {"\xC3\xA9", ""}};
  sort_name_value_pairs(names);
  std::vector<std::string> order;
  for (const auto& [name, value] : names) order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "ab", "b", "\xC3\xA9"}));

  std::vector<NameValuePair> empty;
  sort_name_value_pairs(empty);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace name_value_order_test
}  // namespace zem

// A large value parsed early in an object is not copied again when the
// object's later members arrive (a file's text in a write call, before the
// call's id): counted by the allocations of a megabyte or more.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "core/json.hpp"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_large{0};
}  // namespace

void* operator new(std::size_t n) {
  if (g_counting.load(std::memory_order_relaxed) && n >= (std::size_t(1) << 20)) ++g_large;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace zem {
namespace json_growth_test {
namespace {

TEST(JsonGrowth, ALargeValueIsAllocatedOnceWhateverFollowsIt) {
  std::string text;
  while (text.size() < (std::size_t(4) << 20)) text += "\tconst s = \"value\" + 'x\\\\y'; // note\n";
  const std::string body = to_json_text(Json(text));
  struct Row {
    const char* what;
    std::string json;
  } rows[] = {
      {"nested, then the id", R"({"cmd":"write_file","args":{"path":"/w/a.txt","content":)" + body + R"(},"id":7})"},
      {"nested, then many keys",
       R"({"cmd":"write_file","args":{"content":)" + body + R"(,"path":"/w/a.txt","a":1,"b":2,"c":3,"d":4,"e":5}, "id":7,"w":"main"})"},
      {"an array of objects", R"([{"content":)" + body + R"(,"a":1,"b":2},{"x":1,"y":2,"z":3,"q":4,"r":5}])"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    g_large = 0;
    g_counting = true;
    auto parsed = parse_json(row.json);
    g_counting = false;
    ASSERT_TRUE(parsed.ok()) << parsed.message();
    EXPECT_EQ(g_large.load(), 1u) << "the text is decoded into its one place";
    const Json& holder = parsed->is_array() ? (*parsed)[0] : parsed->contains("args") ? (*parsed)["args"] : *parsed;
    EXPECT_EQ(holder["content"].get_ref<const std::string&>(), text);
  }
}

}  // namespace
}  // namespace json_growth_test
}  // namespace zem

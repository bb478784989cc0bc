// The large answers written without a tree or a whole copy (whole files,
// listings, search hits) give the same text as the value they stand for,
// whether collected into one text or written block by block to the harness's
// output.
#include <unistd.h>

#include <gtest/gtest.h>

#include "command_harness.hpp"
#include "core/json_stream.hpp"
#include "workspace/directory_listing.hpp"
#include "workspace/file_commands.hpp"
#include "workspace/file_search.hpp"

namespace zem::test {
namespace streamed_answers_test {
namespace {

namespace fs = std::filesystem;

// Text with escapes and characters of every length, long enough to span
// several read blocks, a character straddling each block boundary.
std::string long_text() {
  static constexpr std::string_view kLine = "\tlet \"q\" = a\\b;\n";
  const std::size_t block = 128u << 10;
  std::string text;
  for (std::size_t i = 1; i <= 5; ++i) {
    const std::size_t boundary = i * block - 1;
    while (text.size() + kLine.size() <= boundary) text += kLine;
    text.append(boundary - text.size(), 'x');
    text += i % 2 ? "\xe2\x82\xac" : "\xf0\x9f\x98\x80";
  }
  return text;
}

// Writes a stream's pieces into one text, as the harness writes them out.
std::string pieces_of(JsonStream& stream, std::size_t* count = nullptr) {
  std::string out;
  Status written = stream.write_to([&](std::string_view piece) {
    out.append(piece);
    if (count) ++*count;
    return true;
  });
  EXPECT_TRUE(written) << written.message();
  return out;
}

class StreamedAnswers : public WorkspaceTest {};

TEST_F(StreamedAnswers, WholeFilesComeOutAsTheirJsonString) {
  const std::string text = long_text();
  test::write_file(app() / "long.rs", text);
  auto answer = workspace::read_file_answer(in_app("long.rs"), std::nullopt);
  ASSERT_TRUE(answer) << answer.message();
  ASSERT_TRUE(answer->stream);
  std::size_t pieces = 0;
  EXPECT_EQ(pieces_of(*answer->stream, &pieces), json_quote(text));
  EXPECT_GT(pieces, 1u);
  EXPECT_EQ(answer->stream->size_hint(), json_quote(text).size());
  // Through the dispatcher the same value, collected.
  EXPECT_EQ(h_.call("read_file", {{"path", in_app("long.rs")}}).value, text);
}

TEST_F(StreamedAnswers, AFileThatChangesAfterItsCheckStillGivesAJsonString) {
  test::write_file(app() / "shrinks.txt", long_text());
  auto answer = workspace::read_file_answer(in_app("shrinks.txt"), std::nullopt);
  ASSERT_TRUE(answer) << answer.message();
  // Cut inside a character and overwritten with a byte that is not UTF-8.
  ASSERT_EQ(::truncate((app() / "shrinks.txt").c_str(), (128 << 10) + 1), 0);
  {
    std::FILE* f = std::fopen((app() / "shrinks.txt").c_str(), "r+");
    ASSERT_NE(f, nullptr);
    std::fputc(0xff, f);
    std::fclose(f);
  }
  const std::string written = pieces_of(*answer->stream);
  auto parsed = parse_json(written);
  ASSERT_TRUE(parsed) << parsed.message();
  const std::string now = test::read_file(app() / "shrinks.txt");
  EXPECT_EQ(written, json_quote(now));
}

TEST_F(StreamedAnswers, ListingsAndHitsEqualTheirTrees) {
  for (const char* name : {"b.txt", "A.md", "caf\xe9.TXT", "\"quoted\"", "tab\there", ".hidden"})
    test::write_file(app() / name, "x");
  fs::create_directories(app() / "Sub" / "q-inner");
  test::write_file(app() / "Sub" / "q-inner" / "quiz.rs", "x");
  for (bool hidden : {false, true}) {
    auto tree = workspace::read_dir(app().native(), hidden);
    auto answer = workspace::read_dir_answer(app().native(), hidden);
    ASSERT_TRUE(tree && answer);
    EXPECT_EQ(pieces_of(*answer->stream), to_json_text(*tree)) << hidden;
  }
  for (std::uint64_t max : {0u, 1u, 100u}) {
    auto tree = workspace::search_files(h_.workspace(), app().native(), "Q", max);
    auto answer = workspace::search_files_answer(h_.workspace(), app().native(), "Q", max);
    ASSERT_TRUE(tree && answer);
    EXPECT_EQ(answer->text, to_json_text(*tree)) << max;
  }
}

// The harness writes a streamed value block by block between its frame's
// head and tail; the lines stay whole and in order.
TEST_F(StreamedAnswers, TheHarnessWritesLargeAnswersWhole) {
  const std::string text = long_text();
  test::write_file(app() / "long.rs", text);
  const std::string value = "{\"ok\":true,\"value\":" + json_quote(text) + "}\n";
  auto env = isolated_env(top_ / "env");
  auto invoked = run_program({cli_path().native(), "invoke", "read_file",
                              to_json_text(Json{{"path", in_app("long.rs")}})},
                             env);
  EXPECT_EQ(invoked.out, value);

  std::string lines;
  for (int id = 1; id <= 3; ++id)
    lines += to_json_text(Json{{"id", id}, {"cmd", id == 2 ? "get_home_dir" : "read_file"},
                               {"args", {{"path", in_app("long.rs")}}}}) + "\n";
  auto session = run_program({cli_path().native(), "session"}, env, lines);
  const std::string answer = "\"ok\":true,\"value\":" + json_quote(text) + "}\n";
  EXPECT_EQ(session.out, "{\"id\":1," + answer + "{\"id\":2,\"ok\":true,\"value\":" +
                             json_quote(env.at("HOME")) + "}\n{\"id\":3," + answer);
}

}  // namespace
}  // namespace streamed_answers_test
}  // namespace zem::test

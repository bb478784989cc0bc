// The schedule of Instagram posts: its file, its ids, its sealed tokens and
// its three commands as the web view calls them through zemora-cli.
#include <sys/stat.h>

#include <regex>
#include <set>
#include <thread>

#include "publishing/schedule_fixture.hpp"

namespace zem {
namespace schedule_store_test {
namespace {

namespace fs = std::filesystem;
using publishing::ScheduledPost;
using publishing::ScheduleStore;
using test::FixedKeyProtection;
using test::sample;

// `store()` builds a new object at each call, so whatever one call knows of an earlier one has
// come through the file. The tests therefore check what was saved, not what an object still
// remembers.
class ScheduleStoreTest : public ::testing::Test {
 protected:
  // The fixture does not create the `roaming` folder, so the first save has to.
  fs::path file() const { return dir_ / "roaming" / publishing::kScheduleFileName; }
  ScheduleStore store() const { return ScheduleStore(file(), protection_); }
  // Reports a failed load and returns an empty list, because the ASSERT macros cannot be used in a
  // function that returns a value. Tests check the size before they index the result.
  std::vector<ScheduledPost> load() {
    auto posts = store().load();
    EXPECT_TRUE(posts.ok()) << posts.message();
    return posts.ok() ? *posts : std::vector<ScheduledPost>{};
  }

  test::TempDir dir_;
  // Held by its concrete type so that a test can set `refuse`. The stores share this one object,
  // so the change reaches those made later.
  std::shared_ptr<FixedKeyProtection> protection_ = std::make_shared<test::FixedKeyProtection>();
};

TEST_F(ScheduleStoreTest, AnAbsentFileIsAnEmptyScheduleAndCancellingWritesIt) {
  EXPECT_TRUE(load().empty());
  // Cancelling an id that is not there succeeds and still saves, which is how the file comes into
  // being here.
  ASSERT_TRUE(store().cancel("ig_1_abcdef").ok());
  EXPECT_EQ(test::read_bytes(file()), R"({"posts":[]})");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask takes in the special bits as well, so the mode must be exactly read and write for the
  // owner.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ScheduleStoreTest, IdsAreUniqueAndCarryNoPartOfTheToken) {
  // Same millisecond, same token: the ids must still differ, or one
  // cancel would remove both and the scheduler would publish one twice.
  auto a = store().add(sample("tok-123456"), 1700000000123);
  auto b = store().add(sample("tok-123456"), 1700000000123);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  // The id is made of the time passed to `add` and six hex digits.
  const std::regex form("ig_1700000000123_[0-9a-f]{6}");
  EXPECT_TRUE(std::regex_match(*a, form)) << *a;
  EXPECT_TRUE(std::regex_match(*b, form)) << *b;
  // The token's tail "123456" would itself pass as six hex digits, so matching the form does not
  // rule it out and it needs its own check.
  EXPECT_EQ(a->find("123456"), std::string::npos);

  ASSERT_TRUE(store().cancel(*a).ok());
  auto left = load();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, *b);
}

TEST_F(ScheduleStoreTest, EntriesKeepTheirOrderKeysAndPlainTokensInMemory) {
  // The planned time 42 and the current time 1 differ on purpose: the entry must keep the first,
  // while the second belongs in the id.
  auto id = store().add(sample(test::kSentinel, 42), 1);
  ASSERT_TRUE(id.ok()) << id.message();
  auto posts = load();
  ASSERT_EQ(posts.size(), 1u);
  Json listed = posts[0].to_json();
  std::vector<std::string> keys;
  for (auto& [k, v] : listed.items()) keys.push_back(k);
  // Compared as a list, so the order in which the web view sees the keys is fixed too.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "videoPath", "caption", "accessToken", "igUserId", "igUsername",
                                            "zemToken", "scheduledAtMs", "status", "resultMessage"}));
  EXPECT_EQ(listed["accessToken"], test::kSentinel);
  EXPECT_EQ(listed["zemToken"], std::string("zem-") + test::kSentinel);
  // `sample()` sets neither a status nor a result, so these are the values of a new entry.
  EXPECT_EQ(listed["status"], "pending");
  EXPECT_TRUE(listed["resultMessage"].is_null());
  EXPECT_EQ(listed["scheduledAtMs"], 42);
  // At rest neither token is readable, in any of its parts.
  EXPECT_EQ(test::read_bytes(file()).find("SENTINEL"), std::string::npos);
}

TEST_F(ScheduleStoreTest, PlainTokensAreReadAndSealedAtTheNextSave) {
  // A file written by hand with both tokens unsealed and one member, `extra`, that the store does
  // not know.
  test::write_bytes(file(), R"({"posts":[{"id":"ig_1_aaaaaa","videoPath":"/v","caption":"c","accessToken":"plain-access",)"
                            R"("igUserId":"1","igUsername":"u","zemToken":"plain-zem","scheduledAtMs":5,"status":"error",)"
                            R"("resultMessage":"boom","extra":true}]})");
  auto posts = load();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].access_token, "plain-access");
  EXPECT_EQ(posts[0].zem_token, "plain-zem");
  EXPECT_EQ(posts[0].result_message, "boom");
  // No post has this id, so the call changes no entry and serves to force a save.
  ASSERT_TRUE(store().cancel("other").ok());
  const auto text = test::read_bytes(file());
  // Both tokens begin with "plain-", so one search covers them.
  EXPECT_EQ(text.find("plain-"), std::string::npos) << text;
  // A save writes the known fields afresh, so the unknown member is gone afterwards.
  EXPECT_EQ(text.find("extra"), std::string::npos) << text;
  EXPECT_EQ(load()[0].access_token, "plain-access");
}

TEST_F(ScheduleStoreTest, ABrokenFileFailsTheLoadAndIsNeverOverwritten) {
  // Lacks `igUsername` and `scheduledAtMs` on purpose. Each case adds what it needs, so that the
  // one defect it is about is the one reported.
  const std::string good =
      R"("id":"ig_1_aaaaaa","videoPath":"/v","caption":"c","accessToken":"a","igUserId":"1","zemToken":"z","status":"pending")";
  // Repeated keys are errors here, whereas many JSON parsers quietly keep one of the two values.
  // The texts are fragments, since the full message may say more around them.
  struct Case {
    std::string file;
    std::string error;
  } cases[] = {
      {R"({"posts":[{)" + good + R"(,"scheduledAtMs":5}]})", "missing field `igUsername`"},
      {R"({"posts":[{)" + good + R"(,"igUsername":"u","scheduledAtMs":1.5}]})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"posts":[{)" + good + R"(,"igUsername":"u","scheduledAtMs":5,"id":"again"}]})", "duplicate key `id`"},
      {R"({"posts":{}})", "invalid type: map, expected a sequence"},
      {R"({"posts":[{)" + good + R"(,"igUsername":"u","scheduledAtMs":5,"accessToken":"x"}]})",
       "duplicate key `accessToken`"},
  };
  for (const auto& c : cases) {
    test::write_bytes(file(), c.file);
    auto loaded = store().load();
    ASSERT_FALSE(loaded.ok()) << c.file;
    EXPECT_NE(loaded.message().find(c.error), std::string::npos) << loaded.message();
    // Adding and cancelling must fail as well: a change made on top of a schedule that could not
    // be read would replace the user's posts with an almost empty list.
    EXPECT_FALSE(store().add(sample(), 1).ok());
    EXPECT_FALSE(store().cancel("ig_1_aaaaaa").ok());
    // Compared byte for byte, so even a rewrite with the same meaning would count as a change.
    EXPECT_EQ(test::read_bytes(file()), c.file);
  }
  // A missing result reads as null.
  test::write_bytes(file(), R"({"posts":[{)" + good + R"(,"igUsername":"u","scheduledAtMs":5}]})");
  auto posts = load();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_FALSE(posts[0].result_message.has_value());
}

TEST_F(ScheduleStoreTest, ASealedTokenThatDoesNotOpenFailsTheLoad) {
  ASSERT_TRUE(store().add(sample(), 1).ok());
  // The entry was sealed with the fixture's key and is read with a different one. The load must
  // fail as a whole and not hand out a post whose token is missing.
  auto other = std::make_shared<secrets::SealedDataProtection>([]() -> Result<MasterKey> { return MasterKey{9}; });
  auto loaded = ScheduleStore(file(), other).load();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.message(), "A stored token does not open with this user's key");
}

TEST_F(ScheduleStoreTest, AFailedSaveLeavesTheScheduleAsItWas) {
  auto kept = store().add(sample(), 1);
  // The second entry matters for the cancel below. With a single one, cancelling would leave no
  // token to seal, and the refusing protection would have nothing to refuse.
  auto other = store().add(sample(), 1);
  ASSERT_TRUE(kept.ok() && other.ok());
  const auto before = test::read_bytes(file());
  protection_->refuse = true;
  auto added = store().add(sample(), 2);
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.message(), "The keyring refused");
  // Cancelling seals the remaining entry again, so it fails too, and the entry must then still be
  // there.
  EXPECT_FALSE(store().cancel(*kept).ok());
  protection_->refuse = false;
  auto posts = load();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].id, *kept);
  // The sealed text is unchanged as well, which shows that the file was not written at all during
  // the failed calls.
  EXPECT_EQ(test::read_bytes(file()), before);
}

// Adding means reading the file, changing the list and writing it back. Without a lock around the
// three steps, two threads could read the same list and the later write would drop the other's
// entry.
TEST_F(ScheduleStoreTest, ConcurrentChangesAreAllKept) {
  constexpr int kThreads = 6, kEach = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this] {
      // Each call has its own store, so a lock kept inside one object would not be enough. The six
      // threads also use the same times, so their ids differ by the random part alone.
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(store().add(sample("t", i), i).ok());
    });
  for (auto& t : threads) t.join();
  // 6 threads with 8 entries each must leave 48.
  EXPECT_EQ(load().size(), static_cast<std::size_t>(kThreads * kEach));
}

// ---- through the dispatcher ------------------------------------------------

class ScheduleCommands : public ::testing::Test {
 protected:
  // Starts the program anew for each command, so state passes between calls through the files
  // under the test folder. The reply is the last line of standard output. No output gives a null
  // value and a malformed line a discarded one, neither of which throws, so the caller's check
  // fails with a message.
  Json answer(const std::string& command, const Json& args) {
    auto out = test::run_program({test::cli_path().string(), "invoke", command, args.dump()}, env_);
    outputs_ += out.out + out.err;
    auto lines = test::split_lines(out.out);
    return lines.empty() ? Json() : Json::parse(lines.back(), nullptr, false);
  }
  // The time is a Json value so that a test can also pass a type the command must refuse.
  Json args(const std::string& token, Json at) const {
    return {{"zemToken", "zem-" + token}, {"videoPath", "/v.mp4"}, {"caption", "hello"}, {"accessToken", token},
            {"igUserId", "178"}, {"igUsername", "someone"}, {"scheduledAtMs", at}};
  }

  test::TempDir dir_;
  // Built from `dir_`, which must therefore stay declared above it: members are initialised in the
  // order of their declaration.
  std::map<std::string, std::string> env_ = test::isolated_env(dir_.path());
  std::string outputs_;
};

TEST_F(ScheduleCommands, ScheduleListAndCancel) {
  EXPECT_EQ(answer("instagram_list_scheduled", Json::object()), Json::parse(R"({"ok":true,"value":[]})"))
      << outputs_;
  auto first = answer("instagram_schedule_post", args(test::kSentinel, 1700000000000));
  ASSERT_TRUE(first.value("ok", false)) << first.dump();
  // A time before 1970 is accepted and comes back below as -5.
  auto second = answer("instagram_schedule_post", args("abcd", -5));
  ASSERT_TRUE(second.value("ok", false)) << second.dump();

  auto listed = answer("instagram_list_scheduled", Json::object())["value"];
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], first["value"]);
  // The list gives the token back in plain text: the sealing applies to the file, not to the
  // reply.
  EXPECT_EQ(listed[0]["accessToken"], test::kSentinel);
  EXPECT_EQ(listed[0]["scheduledAtMs"], 1700000000000);
  EXPECT_EQ(listed[1]["scheduledAtMs"], -5);
  EXPECT_TRUE(listed[1]["resultMessage"].is_null());

  EXPECT_EQ(answer("instagram_cancel_scheduled", {{"id", first["value"]}}), Json::parse(R"({"ok":true,"value":null})"));
  // An unknown id gets the same answer as a cancelled one, so cancelling twice does no harm.
  EXPECT_EQ(answer("instagram_cancel_scheduled", {{"id", "ig_0_000000"}}), Json::parse(R"({"ok":true,"value":null})"));
  listed = answer("instagram_list_scheduled", Json::object())["value"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], second["value"]);

  // Nothing the program left under its home shows the token.
  for (auto& e : fs::recursive_directory_iterator(dir_.path())) {
    if (!e.is_regular_file()) continue;
    // Searching for the sentinel's head also finds a copy that was cut short.
    EXPECT_EQ(test::read_bytes(e.path()).find("SENTINEL"), std::string::npos) << e.path();
  }
}

TEST_F(ScheduleCommands, TwoProgramsAddingAtOnceLoseNoEntry) {
  // Two copies of the program (the app and the harness, or a second start)
  // share the one file: every acknowledged entry must be in it.
  constexpr int kEach = 60;
  std::string input;
  // Both programs get these same 60 lines, so matching entries differ only in the ids the store
  // gives them.
  for (int i = 0; i < kEach; ++i)
    input += Json{{"id", i}, {"cmd", "instagram_schedule_post"}, {"args", args("token-" + std::to_string(i), i)}}.dump() + "\n";
  test::ProcessOutput runs[2];
  // Run on a thread of its own so that the two sessions overlap: one after the other, they would
  // not compete for the file.
  std::thread second([&] { runs[1] = test::run_program({test::cli_path().string(), "session"}, env_, input); });
  runs[0] = test::run_program({test::cli_path().string(), "session"}, env_, input);
  second.join();
  std::set<std::string> acknowledged;
  for (const auto& run : runs)
    for (const auto& text : test::split_lines(run.out)) {
      Json a = Json::parse(text, nullptr, false);
      // Only acknowledged entries are counted. Lines that are not a successful reply are passed
      // over, and a shortfall shows in the count below.
      if (a.is_object() && a.value("ok", false)) acknowledged.insert(a["value"].get<std::string>());
    }
  // A set holds an id once, so reaching 120 also shows that the two programs did not hand out the
  // same id.
  EXPECT_EQ(acknowledged.size(), 2u * kEach) << runs[0].out << runs[1].out;
  auto listed = answer("instagram_list_scheduled", Json::object())["value"];
  std::set<std::string> stored;
  for (const auto& entry : listed) stored.insert(entry["id"].get<std::string>());
  // Equality works both ways: no acknowledged entry is lost, and none is stored that was not
  // acknowledged.
  EXPECT_EQ(stored, acknowledged);
}

TEST_F(ScheduleCommands, ATimeThatIsNotAnIntegerIsAnArgumentError) {
  // A fraction and a number in quotes are both refused, not rounded or converted.
  for (Json at : {Json(1.5), Json("1700000000000")}) {
    auto reply = answer("instagram_schedule_post", args("t", at));
    EXPECT_TRUE(reply.value("error", "").starts_with(
        "invalid args `scheduledAtMs` for command `instagram_schedule_post`: invalid type"))
        << reply.dump();
  }
  // The refusal comes before anything is stored, so the schedule is still empty after both
  // attempts.
  EXPECT_EQ(answer("instagram_list_scheduled", Json::object()), Json::parse(R"({"ok":true,"value":[]})"));
}

}  // namespace
}  // namespace schedule_store_test
}  // namespace zem

// The settings store's "secure.bin": values sealed at rest, with the master
// key in a real keyring when one runs, else in a 0600 key file.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/sealed_value.hpp"
#include "ipc/app_handle.hpp"
#include "platform/linux/builtin_ops.hpp"
#include "platform/linux/secure_storage.hpp"
#include "secrets/master_key_file.hpp"
#include "private_bus.hpp"
#include "support/test_env.hpp"

namespace secure_store_test {
using namespace zem::platform::linux_host;
using namespace zem::secrets;

namespace fs = std::filesystem;
using namespace zem;

namespace {

// Each test gets a new temporary root and app. Stores are made on demand, because a second store
// on the same files stands for a restart and shows what really reached the disk.
class SecureStore : public ::testing::Test {
 protected:
  // The environment must be redirected before Folders::from_env reads it, otherwise the store and
  // its key would land in the user's real folders.
  void SetUp() override {
    test::isolate_process_env(dir_.path());
    app_ = std::make_shared<ipc::AppHandle>(std::make_shared<Runtime>(), nullptr, std::make_shared<Settings>(),
                                            Folders::from_env(process_env()));
  }

  // A store as a fresh start of the host sees it.
  std::unique_ptr<platform::linux_host::SettingsStore> fresh_store() {
    return std::make_unique<platform::linux_host::SettingsStore>(app_, platform::linux_host::make_linux_data_protection(app_->folders().local));
  }

  // Returns the resource id that later operations must carry. A failed load is recorded and gives
  // 0, so the test goes on instead of stopping here.
  static std::uint64_t load(platform::linux_host::SettingsStore& s, const char* name = "secure.bin") {
    auto rid = s.call("load", Json{{"path", name}, {"autoSave", true}});
    EXPECT_TRUE(rid) << rid.message();
    return rid ? rid->get<std::uint64_t>() : 0;
  }
  // Takes args by value, so adding the rid leaves the caller's object alone.
  static Result<Json> op(platform::linux_host::SettingsStore& s, std::uint64_t rid, const char* name, Json args = Json::object()) {
    args["rid"] = rid;
    return s.call(name, args);
  }
  // The answer is a pair of value and found flag: ["x", true] for a stored value, [null, false]
  // for an absent one. The result is dereferenced unchecked, so use it only where the call must
  // succeed.
  static Json get(platform::linux_host::SettingsStore& s, std::uint64_t rid, const std::string& key) {
    return *op(s, rid, "get", {{"key", key}});
  }

  // The sealed values lie in the roaming folder and the key file in the local one, so the two are
  // kept apart.
  fs::path secure_file() const { return app_->folders().roaming / "secure.bin"; }
  fs::path key_file() const { return app_->folders().local / secrets::kMasterKeyFileName; }
  Json on_disk() const { return Json::parse(test::read_file(secure_file())); }

  // Every value on disk is sealed and none shows a secret.
  void expect_sealed_on_disk(const std::vector<std::string>& secrets) {
    // Searches the raw text first, which would also catch a secret in a key name or outside the
    // values, then checks that each value is a sealed string.
    const std::string text = test::read_file(secure_file());
    for (const auto& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << s;
    const Json disk = on_disk();
    for (const auto& [k, v] : disk.items()) EXPECT_TRUE(v.is_string() && is_sealed_text(v.get<std::string>())) << k;
  }

  // Locks the collection behind the default alias. Its ASSERT lines end only this helper, not the
  // test that called it.
  static void lock_default_collection() {
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    SecretCollection* login = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                               SECRET_COLLECTION_NONE, nullptr, nullptr);
    ASSERT_NE(login, nullptr);
    GList* objects = g_list_append(nullptr, login);
    // The call returns how many objects were locked, so 1 means that the login collection really
    // is locked now.
    EXPECT_EQ(secret_service_lock_sync(service, objects, nullptr, nullptr, nullptr), 1);
    g_list_free(objects);
    g_object_unref(login);
    g_object_unref(service);
  }

  // Declared before app_ so that it is destroyed after it, and the folder outlasts the app using
  // it.
  test::TempDir dir_;
  std::shared_ptr<ipc::AppHandle> app_;
};

}  // namespace

// No bus is started, so the key has to come from a file. The block ends the first store before the
// files are inspected.
TEST_F(SecureStore, WithoutAKeyringSealsUnderAPrivateKeyFile) {
  {
    auto s = fresh_store();
    auto rid = load(*s);
    ASSERT_TRUE(op(*s, rid, "set", {{"key", "key_openai"}, {"value", "sk-live-abcdef123456"}}));
    ASSERT_TRUE(op(*s, rid, "set", {{"key", "github_token"}, {"value", "ghp_token_value_0001"}}));
  }
  struct stat st;
  ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(secure_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  expect_sealed_on_disk({"sk-live-abcdef123456", "ghp_token_value_0001"});

  // A second store has to find the same key in the key file, or these reads would come back as
  // absent.
  auto s = fresh_store();
  auto rid = load(*s);
  EXPECT_EQ(get(*s, rid, "key_openai"), Json::array({"sk-live-abcdef123456", true}));
  // The names come back in sorted order, not in the order they were set.
  EXPECT_EQ(*op(*s, rid, "keys"), Json::array({"github_token", "key_openai"}));
  EXPECT_EQ(*op(*s, rid, "delete", {{"key", "github_token"}}), Json(true));
  // Read straight after the delete with no save call between, so the change must already be on
  // disk.
  EXPECT_FALSE(on_disk().contains("github_token"));

  // Other store files stay as they were: plain JSON.
  auto other = load(*s, "settings.json");
  ASSERT_TRUE(op(*s, other, "set", {{"key", "theme"}, {"value", "midnight"}}));
  EXPECT_EQ(Json::parse(test::read_file(app_->folders().roaming / "settings.json"))["theme"], "midnight");
}

TEST_F(SecureStore, PlainValuesAreReadAndSealedWhenLoaded) {
  fs::create_directories(secure_file().parent_path());
  test::write_file(secure_file(), R"({"key_old": "sk-plain-legacy-0001", "count": 3})");
  auto s = fresh_store();
  auto rid = load(*s);
  // Nothing has been set yet, so it is the load itself that must have rewritten the plain file in
  // sealed form.
  expect_sealed_on_disk({"sk-plain-legacy-0001"});
  EXPECT_EQ(get(*s, rid, "key_old"), Json::array({"sk-plain-legacy-0001", true}));
  // A value keeps its JSON type through sealing: the number 3 comes back as 3, not as text.
  EXPECT_EQ(get(*s, rid, "count"), Json::array({3, true}));
  ASSERT_TRUE(op(*s, rid, "set", {{"key", "key_new"}, {"value", "sk-new-0002"}}));
  expect_sealed_on_disk({"sk-plain-legacy-0001", "sk-new-0002"});
  auto again = fresh_store();
  auto rid2 = load(*again);
  EXPECT_EQ(get(*again, rid2, "key_old"), Json::array({"sk-plain-legacy-0001", true}));
  EXPECT_EQ(get(*again, rid2, "count"), Json::array({3, true}));
}

TEST_F(SecureStore, AValueUnderAnotherKeyReadsAsAbsentAndIsKept) {
  MasterKey other{};
  other.fill(0x5a);
  // What gets sealed is the JSON form of a value, hence the quotes inside the string. Without them
  // the opened text would not parse as JSON.
  const std::string foreign = *seal_text(other, "\"sk-foreign-0003\"");
  fs::create_directories(secure_file().parent_path());
  test::write_file(secure_file(), Json{{"key_foreign", foreign}}.dump());

  auto s = fresh_store();
  auto rid = load(*s);
  // A value that cannot be opened looks just like a missing one and is left out of the key list
  // too, without making the load fail.
  EXPECT_EQ(get(*s, rid, "key_foreign"), Json::array({nullptr, false}));
  EXPECT_EQ(*op(*s, rid, "keys"), Json::array());
  // This set rewrites the whole file, which is the moment the foreign entry could get lost.
  ASSERT_TRUE(op(*s, rid, "set", {{"key", "key_mine"}, {"value", "sk-mine-0004"}}));
  // Never rewritten under our key, never dropped.
  EXPECT_EQ(on_disk()["key_foreign"], foreign);
  EXPECT_TRUE(on_disk().contains("key_mine"));
  // Setting it replaces it.
  ASSERT_TRUE(op(*s, rid, "set", {{"key", "key_foreign"}, {"value", "sk-replaced"}}));
  EXPECT_NE(on_disk()["key_foreign"], foreign);
  EXPECT_EQ(get(*s, rid, "key_foreign"), Json::array({"sk-replaced", true}));
}

TEST_F(SecureStore, WithoutAKeyASaveFailsAndTheFileStaysWhole) {
  {
    auto s = fresh_store();
    auto rid = load(*s);
    ASSERT_TRUE(op(*s, rid, "set", {{"key", "key_a"}, {"value", "sk-first-0005"}}));
  }
  // A key that can no longer be had: the file holding it is gone and its
  // place is taken by a folder.
  fs::remove(key_file());
  // A folder at this path can neither be read as a key nor be replaced by a newly written key
  // file.
  fs::create_directory(key_file());
  auto s = fresh_store();
  // Called directly because load() would record the expected refusal as a test failure.
  auto refused_load = s->call("load", Json{{"path", "secure.bin"}});
  ASSERT_FALSE(refused_load);
  EXPECT_NE(refused_load.message().find("is not a regular file"), std::string::npos) << refused_load.message();

  // A file with only plain values loads; a save that cannot seal refuses
  // and writes nothing in plain.
  fs::remove(secure_file());
  test::write_file(secure_file(), R"({"key_plain": "sk-plain-0006"})");
  const std::string plain_before = test::read_file(secure_file());
  // Loading succeeds although no key can be had, as no value here needs opening. The file stays
  // plain in that case.
  auto rid = load(*s);
  auto refused = op(*s, rid, "set", {{"key", "key_b"}, {"value", "sk-second-0007"}});
  ASSERT_FALSE(refused);
  // The error text must not repeat the value that was refused.
  EXPECT_EQ(refused.message().find("sk-second"), std::string::npos);
  EXPECT_EQ(test::read_file(secure_file()), plain_before);
  // The refused set must not linger in memory either, or the store would report a value that was
  // never saved.
  EXPECT_EQ(get(*s, rid, "key_b"), Json::array({nullptr, false}));
  EXPECT_EQ(get(*s, rid, "key_plain"), Json::array({"sk-plain-0006", true}));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(secure_file().parent_path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"secure.bin"}) << "no temporary file is left behind";
}

// Here a bus answers but nobody owns the secrets name, which must lead to the key file just as
// having no bus does.
TEST_F(SecureStore, ABusWithoutAKeyringFallsBackAndStartsNone) {
  test::PrivateBus bus(dir_ / "run");
  auto s = fresh_store();
  auto rid = load(*s);
  ASSERT_TRUE(op(*s, rid, "set", {{"key", "key_x"}, {"value", "sk-x-0008"}}));
  EXPECT_TRUE(fs::exists(key_file()));
  // Asking for a keyring must not have started one through bus activation.
  EXPECT_FALSE(bus.name_has_owner("org.freedesktop.secrets"));
}

TEST_F(SecureStore, WithAKeyringTheKeyLivesThereAndAKeyFileMovesIn) {
  // Values sealed earlier under a key file, before a keyring ran.
  auto earlier = secrets::load_or_create_key_file(key_file());
  ASSERT_TRUE(earlier);
  fs::create_directories(secure_file().parent_path());
  test::write_file(secure_file(), Json{{"key_early", *seal_text(*earlier, "\"sk-early-0009\"")}}.dump());

  test::PrivateBus bus(dir_ / "run");
  bus.start_keyring();
  {
    auto s = fresh_store();
    auto rid = load(*s);
    // Readable only if the store took over the existing key; a newly made one would leave this
    // value absent.
    EXPECT_EQ(get(*s, rid, "key_early"), Json::array({"sk-early-0009", true}));
    ASSERT_TRUE(op(*s, rid, "set", {{"key", "key_late"}, {"value", "sk-late-0010"}}));
  }
  EXPECT_FALSE(fs::exists(key_file())) << "the key moved into the keyring";
  expect_sealed_on_disk({"sk-early-0009", "sk-late-0010"});

  auto key = platform::linux_host::secret_service_master_key(key_file());
  // Two layers: the call succeeded, and it found a key. A call can succeed without a key, so both
  // are checked before the double dereference.
  ASSERT_TRUE(key && *key) << key.message();
  EXPECT_EQ(**key, *earlier);
  EXPECT_FALSE(fs::exists(key_file()));
  auto s = fresh_store();
  auto rid = load(*s);
  EXPECT_EQ(get(*s, rid, "key_late"), Json::array({"sk-late-0010", true}));
}

// Neither a key file nor a stored key exists yet, so the first key has to be created in the
// keyring itself.
TEST_F(SecureStore, WithAFreshKeyringNoKeyFileIsWritten) {
  test::PrivateBus bus(dir_ / "run");
  bus.start_keyring();
  auto s = fresh_store();
  auto rid = load(*s);
  ASSERT_TRUE(op(*s, rid, "set", {{"key", "key_k"}, {"value", "sk-k-0011"}}));
  EXPECT_FALSE(fs::exists(key_file()));
  expect_sealed_on_disk({"sk-k-0011"});
  // The keyring's own files hold it, not ours.
  EXPECT_TRUE(fs::exists(app_->folders().home / ".local/share/keyrings/login.keyring"));

  // Locked again, with nobody to type the password: the store waits for the
  // keyring rather than sealing under a second key.
  lock_default_collection();
  // A new store is needed, because the one above has already opened the file with the key.
  auto locked = fresh_store()->call("load", Json{{"path", "secure.bin"}});
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.message(), "The keyring is locked: unlock it to open the secure store");
  EXPECT_FALSE(fs::exists(key_file()));
}
}  // namespace secure_store_test

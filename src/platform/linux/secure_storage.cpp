#include "platform/linux/secure_storage.hpp"

#include <libsecret/secret.h>
#include <unistd.h>

#include "core/base64.hpp"
#include "platform/linux/session_bus.hpp"
#include "secrets/master_key_file.hpp"

namespace zem::platform::linux_host {

namespace fs = std::filesystem;

namespace {

constexpr char kSecretsName[] = "org.freedesktop.secrets";
constexpr char kKeyringLocked[] = "The keyring is locked: unlock it to open the secure store";

const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "com.zemora.desktop.SecureStore",
      SECRET_SCHEMA_NONE,
      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// A Secret Service that is already running (it is never started on demand:
// a fresh keyring would ask for a password nobody may be there to type).
bool secret_service_running() {
  GDBusConnection* bus = existing_session_bus();
  if (!bus) return false;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kSecretsName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      3000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

std::optional<MasterKey> decode_key(const char* text) {
  auto raw = base64_decode(text);
  if (!raw || raw->size() != kMasterKeySize) return std::nullopt;
  MasterKey key{};
  std::copy(raw->begin(), raw->end(), key.begin());
  std::fill(raw->begin(), raw->end(), '\0');
  return key;
}

std::optional<MasterKey> lookup_key() {
  GError* error = nullptr;
  gchar* text = secret_password_lookup_sync(key_schema(), nullptr, &error, "application",
                                            "com.zemora.desktop", "purpose", "secure-store", nullptr);
  g_clear_error(&error);
  if (!text) return std::nullopt;
  auto key = decode_key(text);
  secret_password_free(text);
  return key;
}

// The service and its default collection, for as long as one lookup and
// store take.
struct DefaultCollection {
  SecretService* service = nullptr;
  SecretCollection* collection = nullptr;

  DefaultCollection() {
    GError* error = nullptr;
    service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    g_clear_error(&error);
    if (!service) return;
    collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                  nullptr, &error);
    g_clear_error(&error);
  }
  ~DefaultCollection() {
    if (collection) g_object_unref(collection);
    if (service) g_object_unref(service);
  }
  DefaultCollection(const DefaultCollection&) = delete;
  DefaultCollection& operator=(const DefaultCollection&) = delete;

  // Unlocks the collection when it is locked (the desktop asks the user).
  bool unlock() {
    if (!secret_collection_get_locked(collection)) return true;
    GError* error = nullptr;
    GList* objects = g_list_append(nullptr, collection);
    const bool unlocked = secret_service_unlock_sync(service, objects, nullptr, nullptr, &error) > 0;
    g_list_free(objects);
    g_clear_error(&error);
    return unlocked;
  }
};

bool store_key(const MasterKey& key) {
  GError* error = nullptr;
  std::string text = base64_encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  const bool stored = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Zemora secure store",
                                                 text.c_str(), nullptr, &error, "application", "com.zemora.desktop",
                                                 "purpose", "secure-store", nullptr);
  std::fill(text.begin(), text.end(), '\0');
  g_clear_error(&error);
  return stored;
}

}  // namespace

Result<std::optional<MasterKey>> secret_service_master_key(const fs::path& key_file) {
  using Found = std::optional<MasterKey>;
  if (!secret_service_running()) return Found();
  if (auto found = lookup_key()) return found;
  DefaultCollection keyring;
  if (!keyring.collection) return Found();  // nowhere to keep a key
  // A key behind a lock the user would not open is still the key: never
  // put a second one in its place.
  if (!keyring.unlock()) return fail(kKeyringLocked);
  if (auto found = lookup_key()) return found;
  // A key file from a session without a keyring moves into the keyring, so
  // the values sealed under it stay readable.
  auto from_file = secrets::read_key_file(key_file);
  const bool had_file = from_file && from_file->has_value();
  MasterKey key{};
  if (had_file) {
    key = **from_file;
  } else {
    auto fresh = random_master_key();
    if (!fresh) return Found();
    key = *fresh;
  }
  // Read back what the keyring holds: it is the key every later start finds.
  const bool stored = store_key(key);
  auto kept = stored ? lookup_key() : Found();
  const bool same = kept && *kept == key;
  wipe_master_key(key);
  if (!same) return Found();
  if (had_file) ::unlink(key_file.c_str());
  return kept;
}

Result<MasterKey> linux_master_key(const fs::path& local_folder) {
  const fs::path key_file = local_folder / secrets::kMasterKeyFileName;
  if (auto key = ZEM_TRY(secret_service_master_key(key_file))) return *key;
  return secrets::load_or_create_key_file(key_file);
}

std::shared_ptr<secrets::DataProtection> make_linux_data_protection(fs::path local_folder) {
  return std::make_shared<secrets::SealedDataProtection>(
      [folder = std::move(local_folder)]() { return linux_master_key(folder); });
}

}  // namespace zem::platform::linux_host

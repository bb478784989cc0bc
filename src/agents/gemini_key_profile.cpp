/*
 * Prepares the settings file that makes the Gemini tool sign in with an API key, by merging two
 * members into what is already there. prepare_gemini_key_profile works out the folder and leaves
 * the rest to write_gemini_profile_settings, which creates the folders, reads, checks, changes and
 * saves. A failure before the save leaves an existing settings file as it was.
 */
#include "agents/gemini_key_profile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "core/atomic_file.hpp"
#include "core/folders.hpp"
#include "core/json.hpp"
#include "core/sys_error.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"

namespace zem::agents {

namespace fs = std::filesystem;

namespace {

// Held over the whole read, merge and save, so runs that prepare the profile at the same moment
// take turns.
std::mutex g_profile_mu;

// The file's text; nullopt when it does not exist.
Result<std::optional<std::string>> read_settings_text(const fs::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // A missing file is a normal first run and not an error. A file that exists but is empty gives
    // an empty string instead, which then goes to the parser.
    if (errno == ENOENT) return std::optional<std::string>();
    return fail("Could not read Gemini API key profile: {}", last_os_error_text());
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("Could not read Gemini API key profile: {}", last_os_error_text());
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  // Checked on the whole text and not on each block, because a multi-byte character may be split
  // between two reads.
  if (!is_valid_utf8(text)) return fail("Could not read Gemini API key profile: stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(text));
}

}  // namespace

Result<fs::path> prepare_gemini_key_profile(const ipc::AppHandle& app) {
  const fs::path& local = app.folders().local;
  // A relative path would place the profile under whatever the working folder happens to be.
  if (local.empty() || !local.is_absolute())
    return fail("Could not resolve Gemini API key profile: no local application folder");
  fs::path profile = local / kGeminiKeyProfileFolder;
  ZEM_CHECK(write_gemini_profile_settings(profile));
  return profile;
}

Status write_gemini_profile_settings(const fs::path& profile_folder) {
  std::lock_guard lock(g_profile_mu);
  const fs::path settings_folder = profile_folder / ".gemini";
  // The tool keeps its own state in this home too: private to the user.
  if (auto made = ensure_private_dir(profile_folder); !made)
    return fail("Could not create Gemini API key profile: {}", made.message());
  std::error_code ec;
  // Comes after ensure_private_dir on purpose: create_directories would otherwise make the profile
  // folder itself, with default permissions. It reports no error when the folder already exists.
  fs::create_directories(settings_folder, ec);
  if (ec) return fail("Could not create Gemini API key profile: {}", os_error_text(ec.value()));

  const fs::path file = settings_folder / "settings.json";
  auto text = ZEM_TRY(read_settings_text(file));
  JsonMap root = JsonMap::object();
  if (text) {
    // Parsed this way first to get an error back as a value; JsonMap::parse throws on malformed
    // text, and by then the text is known to be well formed.
    auto parsed = parse_json(*text);
    if (!parsed) return fail("Gemini API key profile has invalid settings: {}", parsed.message());
    root = JsonMap::parse(*text);  // the same document, with keys kept sorted
  }
  if (!root.is_object()) return fail("Gemini API key settings must be an object.");
  auto security = root.find("security");
  // Only an absent member is created. One that is present with another type, such as null or a
  // string, is reported as an error below instead of being overwritten.
  if (security == root.end()) security = root.emplace("security", JsonMap::object()).first;
  if (!security->is_object()) return fail("Gemini API key security settings must be an object.");
  auto auth_member = security->find("auth");
  if (auth_member == security->end()) auth_member = security->emplace("auth", JsonMap::object()).first;
  if (!auth_member->is_object()) return fail("Gemini API key auth settings must be an object.");
  JsonMap& auth = *auth_member;
  // For example, {"ui":{},"security":{"auth":{"selectedType":"oauth-personal"}}} keeps "ui", has
  // selectedType replaced and gains enforcedAuthType; "security" is then written before "ui".
  auth["selectedType"] = "gemini-api-key";
  auth["enforcedAuthType"] = "gemini-api-key";

  // Two-space indent with non-ASCII characters kept as they are; the replace handler substitutes
  // invalid bytes where the default one would throw.
  const std::string pretty = root.dump(2, ' ', false, JsonMap::error_handler_t::replace);
  if (auto saved = write_file_atomic(file, pretty); !saved)
    return fail("Could not save Gemini API key profile: {}", saved.message());
  return ok_status();
}

}  // namespace zem::agents
